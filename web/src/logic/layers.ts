// Editing a page's layers: geometry, snapping, order, copies and new layers.
//
// A layer's box is stored in fractions of the canvas; the editing works in
// millimetres, where a turn keeps its angles (a fraction of a 4×6 canvas is
// not square). Rotation turns the box about its centre; flips mirror the
// content inside the box and leave the box where it is.
import type { Canvas, Layer, Rect } from "../bridge";
import { t } from "./i18n";

export type LayerKind = Layer["kind"];
// What the add menu offers: the six kinds, and a shape drawn from SVG path data.
export type NewLayerKind = LayerKind | "path";

export interface Point {
  x: number;
  y: number;
}
// A box in millimetres of the canvas.
export interface MmRect {
  x: number;
  y: number;
  w: number;
  h: number;
}
// The resize handles by the compass, and the rotate handle.
export type Handle = "nw" | "n" | "ne" | "e" | "se" | "s" | "sw" | "w";
export const HANDLES: Handle[] = ["nw", "n", "ne", "e", "se", "s", "sw", "w"];

// A guide drawn while a box snaps: a vertical line at x = `at` or a horizontal one at y = `at`, in mm.
export interface Guide {
  axis: "x" | "y";
  at: number;
}

// The smallest side a handle leaves a box with.
export const MIN_SIDE_MM = 1;
const FULL: Rect = { x: 0, y: 0, w: 1, h: 1 };

// ---- boxes ----

// ---- kinds ----
//
// What differs by kind is asked here, by switches with no `default` but this
// one: a new kind fails the type check at every switch that must handle it.

export function assertNever(value: never): never {
  throw new Error(`a layer kind no switch handles: ${JSON.stringify(value)}`);
}

// A layer's box; the frame covers the whole canvas and has none of its own.
export function boxOf(layer: Layer): Rect | null {
  switch (layer.kind) {
    case "photo":
    case "shape":
    case "text":
    case "image":
    case "logo":
      return layer.rect;
    case "frame":
      return null;
    default:
      return assertNever(layer);
  }
}

// The picture file a layer shows and the key holding it; a logo place may
// have none. Photo places show photos, not files.
export function pictureOf(layer: Layer): { key: "path" | "image"; path: string | null } | null {
  switch (layer.kind) {
    case "image":
    case "frame":
      return { key: "path", path: layer.path };
    case "logo":
      return { key: "image", path: layer.image ?? null };
    case "photo":
    case "shape":
    case "text":
      return null;
    default:
      return assertNever(layer);
  }
}

// A layer's corner radius in mm; null for kinds without corners.
export function cornerOf(layer: Layer): number | null {
  switch (layer.kind) {
    case "photo":
    case "shape":
    case "image":
      return layer.radiusMm ?? 0;
    case "text":
    case "logo":
    case "frame":
      return null;
    default:
      return assertNever(layer);
  }
}

// Which kinds take a shadow and an outline (texts have their own).
export const TAKES_EFFECTS: Record<LayerKind, boolean> = {
  photo: true,
  shape: true,
  text: false,
  image: true,
  logo: true,
  frame: false,
};

export function rectOf(layer: Layer): Rect {
  return boxOf(layer) ?? FULL;
}

// The spread names `rect` on each kind it keeps: one without a box fails here.
export function withRect(layer: Layer, rect: Rect): Layer {
  return layer.kind === "frame" ? layer : { ...layer, rect };
}

export function toMm(rect: Rect, canvas: Canvas): MmRect {
  return {
    x: rect.x * canvas.widthMm,
    y: rect.y * canvas.heightMm,
    w: rect.w * canvas.widthMm,
    h: rect.h * canvas.heightMm,
  };
}

export function toFraction(box: MmRect, canvas: Canvas): Rect {
  return {
    x: box.x / canvas.widthMm,
    y: box.y / canvas.heightMm,
    w: box.w / canvas.widthMm,
    h: box.h / canvas.heightMm,
  };
}

export function layerMm(layer: Layer, canvas: Canvas): MmRect {
  return toMm(rectOf(layer), canvas);
}

export function centre(box: MmRect): Point {
  return { x: box.x + box.w / 2, y: box.y + box.h / 2 };
}

const RAD = Math.PI / 180;

function turn(p: Point, about: Point, degrees: number): Point {
  const c = Math.cos(degrees * RAD),
    s = Math.sin(degrees * RAD);
  const dx = p.x - about.x,
    dy = p.y - about.y;
  return { x: about.x + dx * c - dy * s, y: about.y + dx * s + dy * c };
}

// The box's corners after the turn, clockwise from the top left (as drawn
// before the turn), in mm.
export function corners(box: MmRect, rotation: number): Point[] {
  const c = centre(box);
  return [
    { x: box.x, y: box.y },
    { x: box.x + box.w, y: box.y },
    { x: box.x + box.w, y: box.y + box.h },
    { x: box.x, y: box.y + box.h },
  ].map((p) => turn(p, c, rotation));
}

// The upright box around the turned one.
export function bounds(box: MmRect, rotation: number): MmRect {
  const pts = corners(box, rotation);
  const xs = pts.map((p) => p.x),
    ys = pts.map((p) => p.y);
  const x = Math.min(...xs),
    y = Math.min(...ys);
  return { x, y, w: Math.max(...xs) - x, h: Math.max(...ys) - y };
}

export function layerBounds(layer: Layer, canvas: Canvas): MmRect {
  return bounds(layerMm(layer, canvas), layer.rotation);
}

export function contains(box: MmRect, rotation: number, p: Point): boolean {
  const local = turn(p, centre(box), -rotation);
  return local.x >= box.x && local.x <= box.x + box.w && local.y >= box.y && local.y <= box.y + box.h;
}

// The topmost shown layer under the point. A frame covers the page, so it is
// found only where nothing else is (it would otherwise hide every layer under it).
export function hitTest(layers: Layer[], canvas: Canvas, p: Point): string | null {
  let frame: string | null = null;
  for (let i = layers.length - 1; i >= 0; i--) {
    const l = layers[i];
    if (l.hidden) continue;
    if (!boxOf(l)) {
      frame ??= l.id;
      continue;
    }
    if (contains(layerMm(l, canvas), l.rotation, p)) return l.id;
  }
  return frame;
}

// The layers whose turned boxes meet the upright band (rubber band selection).
export function inBand(layers: Layer[], canvas: Canvas, band: MmRect): string[] {
  return layers
    .filter((l) => !l.hidden && boxOf(l))
    .filter((l) => {
      const b = layerBounds(l, canvas);
      return b.x < band.x + band.w && b.x + b.w > band.x && b.y < band.y + band.h && b.y + b.h > band.y;
    })
    .map((l) => l.id);
}

// ---- groups and selection ----

// The ids with every other member of their groups, in page order.
export function withGroups(layers: Layer[], ids: string[]): string[] {
  const chosen = new Set(ids);
  const groups = new Set(layers.filter((l) => chosen.has(l.id) && l.group).map((l) => l.group));
  return layers.filter((l) => chosen.has(l.id) || (l.group && groups.has(l.group))).map((l) => l.id);
}

// What a drag moves: the chosen layers and their groups, without the locked ones and frames.
export function movable(layers: Layer[], ids: string[]): string[] {
  const all = new Set(withGroups(layers, ids));
  return layers.filter((l) => all.has(l.id) && !l.locked && boxOf(l)).map((l) => l.id);
}

// ---- move, resize, rotate ----

function mapIds(layers: Layer[], ids: string[], f: (l: Layer) => Layer): Layer[] {
  const set = new Set(ids);
  // Unchanged layers keep their objects, so the canvas redraws only what moved.
  return layers.map((l) => (set.has(l.id) ? f(l) : l));
}

export function moveLayers(layers: Layer[], ids: string[], dxMm: number, dyMm: number, canvas: Canvas): Layer[] {
  if (dxMm === 0 && dyMm === 0) return layers;
  return mapIds(layers, movable(layers, ids), (l) => {
    const r = rectOf(l);
    return withRect(l, { ...r, x: r.x + dxMm / canvas.widthMm, y: r.y + dyMm / canvas.heightMm });
  });
}

// An arrow key's step: `stepMm` (1 mm unless the canvas counts in pixels of
// its own), ten of them with Shift.
export function nudge(
  layers: Layer[],
  ids: string[],
  key: string,
  shift: boolean,
  canvas: Canvas,
  stepMm = 1,
): Layer[] | null {
  const step = (shift ? 10 : 1) * stepMm;
  const d: Record<string, [number, number]> = {
    ArrowLeft: [-step, 0],
    ArrowRight: [step, 0],
    ArrowUp: [0, -step],
    ArrowDown: [0, step],
  };
  const by = d[key];
  if (!by) return null;
  return moveLayers(layers, ids, by[0], by[1], canvas);
}

const SIDE: Record<Handle, [number, number]> = {
  nw: [-1, -1],
  n: [0, -1],
  ne: [1, -1],
  e: [1, 0],
  se: [1, 1],
  s: [0, 1],
  sw: [-1, 1],
  w: [-1, 0],
};

// The box after dragging `handle` to the pointer `p` (mm): the opposite side
// or corner stays where it was on the page, also on a turned box. With
// `keepRatio` a corner keeps the box's proportions (a side handle scales both
// sides about the middle of the fixed side).
export function resizeBox(
  start: MmRect,
  rotation: number,
  handle: Handle,
  p: Point,
  keepRatio: boolean,
  minSide = MIN_SIDE_MM,
): MmRect {
  const [sx, sy] = SIDE[handle];
  const c = centre(start);
  // The pointer in the box's own frame, from its centre.
  const local = turn(p, c, -rotation);
  const lx = local.x - c.x,
    ly = local.y - c.y;
  const hw = start.w / 2,
    hh = start.h / 2;
  // The fixed point in the box's own frame.
  const fx = -sx * hw,
    fy = -sy * hh;
  let w = sx === 0 ? start.w : Math.max(minSide, sx * (lx - fx));
  let h = sy === 0 ? start.h : Math.max(minSide, sy * (ly - fy));
  if (keepRatio && start.w > 0 && start.h > 0) {
    const ratio = start.w / start.h;
    if (sx !== 0 && sy !== 0) {
      // The larger pull wins, so the corner follows the pointer on one side.
      if (w / start.w > h / start.h) h = w / ratio;
      else w = h * ratio;
    } else if (sx !== 0) h = w / ratio;
    else w = h * ratio;
    if (w < minSide) {
      w = minSide;
      h = w / ratio;
    }
    if (h < minSide) {
      h = minSide;
      w = h * ratio;
    }
  }
  // The new centre in the box's own frame: the fixed point plus half the new size towards the handle.
  const ncx = sx === 0 ? 0 : fx + (sx * w) / 2;
  const ncy = sy === 0 ? 0 : fy + (sy * h) / 2;
  const nc = turn({ x: c.x + ncx, y: c.y + ncy }, c, rotation);
  return { x: nc.x - w / 2, y: nc.y - h / 2, w, h };
}

// A turn stays within -180 to 180 degrees (the record accepts -360 to 360).
export function normalAngle(degrees: number): number {
  let a = degrees % 360;
  if (a > 180) a -= 360;
  if (a <= -180) a += 360;
  return Object.is(a, -0) ? 0 : a;
}

// The rotation that points the rotate handle (above the box's top) at the
// pointer; with `snap` in steps of 15 degrees.
export function rotationTowards(c: Point, p: Point, snap: boolean): number {
  const a = Math.atan2(p.y - c.y, p.x - c.x) / RAD + 90;
  return normalAngle(snap ? Math.round(a / 15) * 15 : Math.round(a * 10) / 10);
}

// ---- snapping ----

// The box's left, centre and right (or top, middle and bottom).
function stops(a: number, size: number): number[] {
  return [a, a + size / 2, a + size];
}

// Snaps a moving box (its upright bounds, mm) to the canvas' edges and centre
// and to the other boxes' edges and centres, each axis on its own, when one of
// its stops lies within `tolerance` mm of a target. Returns the shift to
// apply and the guides of the targets it snapped to.
export function snapBox(
  box: MmRect,
  others: MmRect[],
  canvas: Canvas,
  tolerance: number,
): { dx: number; dy: number; guides: Guide[] } {
  const axis = (pos: number, size: number, canvasSide: number, key: "x" | "y") => {
    const targets = [0, canvasSide / 2, canvasSide];
    for (const o of others) targets.push(...stops(key === "x" ? o.x : o.y, key === "x" ? o.w : o.h));
    let best: number | null = null;
    for (const s of stops(pos, size)) {
      for (const t of targets) {
        const d = t - s;
        if (Math.abs(d) <= tolerance && (best === null || Math.abs(d) < Math.abs(best))) best = d;
      }
    }
    if (best === null) return { d: 0, guides: [] as Guide[] };
    const moved = stops(pos + best, size);
    // Every target the snapped box now touches is drawn, once.
    const at = [...new Set(targets.filter((t) => moved.some((m) => Math.abs(m - t) < 1e-6)))];
    return { d: best, guides: at.map((a) => ({ axis: key, at: a })) };
  };
  const x = axis(box.x, box.w, canvas.widthMm, "x");
  const y = axis(box.y, box.h, canvas.heightMm, "y");
  return { dx: x.d, dy: y.d, guides: [...x.guides, ...y.guides] };
}

// The upright bounds of several layers together.
export function unionBounds(layers: Layer[], ids: string[], canvas: Canvas): MmRect | null {
  const set = new Set(ids);
  const boxes = layers.filter((l) => set.has(l.id)).map((l) => layerBounds(l, canvas));
  if (boxes.length === 0) return null;
  const x = Math.min(...boxes.map((b) => b.x)),
    y = Math.min(...boxes.map((b) => b.y));
  const r = Math.max(...boxes.map((b) => b.x + b.w)),
    b = Math.max(...boxes.map((b) => b.y + b.h));
  return { x, y, w: r - x, h: b - y };
}

// A drag of `ids` by (dx, dy) mm from `start`, snapped against the shown layers that do not move.
export function dragLayers(
  start: Layer[],
  ids: string[],
  dx: number,
  dy: number,
  canvas: Canvas,
  tolerance: number,
): { layers: Layer[]; guides: Guide[] } {
  const moving = movable(start, ids);
  const box = unionBounds(start, moving, canvas);
  if (!box) return { layers: start, guides: [] };
  const set = new Set(moving);
  const others = start.filter((l) => !set.has(l.id) && !l.hidden && boxOf(l)).map((l) => layerBounds(l, canvas));
  const snap = tolerance > 0 ? snapBox({ ...box, x: box.x + dx, y: box.y + dy }, others, canvas, tolerance) : null;
  return {
    layers: moveLayers(start, moving, dx + (snap?.dx ?? 0), dy + (snap?.dy ?? 0), canvas),
    guides: snap?.guides ?? [],
  };
}

// ---- order ----

// Moves the chosen layers one step towards the front (+1) or the back (-1),
// each past its next unchosen neighbour; chosen layers keep their own order.
export function stepOrder(layers: Layer[], ids: string[], dir: 1 | -1): Layer[] {
  const set = new Set(ids);
  const out = [...layers];
  const order = dir === 1 ? [...out.keys()].reverse() : [...out.keys()];
  for (const i of order) {
    const j = i + dir;
    if (!set.has(out[i].id) || j < 0 || j >= out.length || set.has(out[j].id)) continue;
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

// Moves one layer to `index` of the list without it (the drop place of a drag in the list).
export function moveTo(layers: Layer[], id: string, index: number): Layer[] {
  const from = layers.findIndex((l) => l.id === id);
  if (from < 0) return layers;
  const out = layers.filter((l) => l.id !== id);
  out.splice(Math.max(0, Math.min(index, out.length)), 0, layers[from]);
  return out;
}

// The page order after the list's row of `id` is dropped before row `slot`
// of the list, which shows the front layer first (`slot` = the row count:
// after the last row).
export function dropInList(layers: Layer[], id: string, slot: number): Layer[] {
  const at = layers.findIndex((l) => l.id === id);
  if (at < 0) return layers;
  const row = layers.length - 1 - at;
  const listIndex = slot > row ? slot - 1 : slot;
  return moveTo(layers, id, layers.length - 1 - listIndex);
}

// ---- copies, removal, new layers ----

// An id free in `layers` (ids are 1-40 ASCII letters, digits, - or _).
export function freeId(taken: Iterable<string>, stem: string): string {
  const used = new Set(taken);
  const base = stem.replace(/[^A-Za-z0-9_-]/g, "").slice(0, 30) || "layer";
  for (let n = 1; ; n++) {
    const id = `${base}-${n}`;
    if (!used.has(id)) return id;
  }
}

// Copies of the chosen layers right above each original, moved by `offsetMm`,
// with new ids; copied group members form a new group of their own.
export function duplicate(
  layers: Layer[],
  ids: string[],
  canvas: Canvas,
  offsetMm = 3,
): { layers: Layer[]; ids: string[] } {
  const set = new Set(ids);
  const taken = new Set(layers.map((l) => l.id));
  for (const l of layers) if (l.group) taken.add(l.group);
  const groups = new Map<string, string>();
  const out: Layer[] = [];
  const made: string[] = [];
  for (const l of layers) {
    out.push(l);
    if (!set.has(l.id)) continue;
    const id = freeId(taken, l.kind);
    taken.add(id);
    let group = l.group;
    if (group) {
      let g = groups.get(group);
      if (!g) {
        g = freeId(taken, group);
        taken.add(g);
        groups.set(group, g);
      }
      group = g;
    }
    const copy = { ...structuredClone(l), id, ...(group ? { group } : {}) };
    const r = rectOf(copy);
    out.push(withRect(copy, { ...r, x: r.x + offsetMm / canvas.widthMm, y: r.y + offsetMm / canvas.heightMm }));
    made.push(id);
  }
  return { layers: out, ids: made };
}

export function removeLayers(layers: Layer[], ids: string[]): Layer[] {
  const set = new Set(ids);
  return layers.filter((l) => !set.has(l.id));
}

// A box of `w` × `h` mm in the middle of the canvas, inside it where it fits.
function middle(canvas: Canvas, w: number, h: number): Rect {
  const fw = Math.min(w / canvas.widthMm, 0.9),
    fh = Math.min(h / canvas.heightMm, 0.9);
  return { x: (1 - fw) / 2, y: (1 - fh) / 2, w: fw, h: fh };
}

// A new layer of `kind` that the back end accepts as it stands: pictures need
// the full path of a picked file (`path`), a logo place may go without one;
// a photo place shows the next shot after the places there are.
export function newLayer(
  kind: NewLayerKind,
  canvas: Canvas,
  existing: Layer[] = [],
  path: string | null = null,
): Layer {
  const id = freeId(
    existing.map((l) => l.id),
    kind,
  );
  const common = {
    id,
    name: null,
    hidden: false,
    locked: false,
    opacity: 1,
    rotation: 0,
    flipX: false,
    flipY: false,
  };
  const side = Math.min(canvas.widthMm, canvas.heightMm);
  switch (kind) {
    case "photo": {
      const shots = existing.filter((l) => l.kind === "photo").length;
      return {
        ...common,
        kind: "photo",
        rect: middle(canvas, side * 0.6, side * 0.45),
        shot: Math.min(4, shots + 1),
        radiusMm: 0,
        mask: "rect",
        border: null,
      };
    }
    case "text":
      return {
        ...common,
        kind: "text",
        // In the language of the screen: posts draw no event fields, so no placeholder is the default.
        text: t("Text", "Teks"),
        rect: middle(canvas, canvas.widthMm * 0.8, Math.max(10, side * 0.12)),
        font: "dm-sans",
        weight: 500,
        italic: false,
        sizeMm: Math.max(3, Math.round(side * 0.06)),
        lineHeight: 1,
        color: "#1C1A17",
        align: "center",
        valign: "middle",
        tracking: 0,
        uppercase: false,
        hideWithLogo: false,
        outline: null,
        shadow: null,
      };
    case "shape":
    case "path":
      return {
        ...common,
        kind: "shape",
        rect: middle(canvas, side * 0.4, side * 0.4),
        shape: kind === "path" ? "path" : "rect",
        fill: "#C9B99A",
        stroke: null,
        radiusMm: 0,
        ...(kind === "path" ? { path: { d: "M50 0 L100 100 L0 100 Z", viewBox: { x: 0, y: 0, w: 100, h: 100 } } } : {}),
      };
    case "image":
      return {
        ...common,
        kind: "image",
        rect: middle(canvas, side * 0.4, side * 0.4),
        path: path ?? "",
        fit: "contain",
        radiusMm: 0,
      };
    case "logo":
      return { ...common, kind: "logo", rect: middle(canvas, side * 0.3, side * 0.15), image: path };
    case "frame":
      return { ...common, kind: "frame", path: path ?? "" };
  }
}

// Whether a new layer of `kind` needs a picked picture first.
export function needsPicture(kind: NewLayerKind): boolean {
  switch (kind) {
    case "image":
    case "frame":
      return true;
    case "photo":
    case "shape":
    case "path":
    case "text":
    case "logo":
      return false;
    default:
      return assertNever(kind);
  }
}

// ---- drawing outlines ----

const KAPPA = 0.5522847498;
const STAR = [
  [0.5, 0],
  [0.6180391, 0.3819544],
  [0.9999772, 0.3819696],
  [0.6909912, 0.6180456],
  [0.8090029, 1.0000093],
  [0.5, 0.763958],
  [0.1909971, 1.0000093],
  [0.3090087, 0.6180456],
  [0.0000228, 0.3819696],
  [0.3819609, 0.3819544],
];
const HEART = [
  [0.5, 1.0, 0.0, 0.667, 0.0, 0.333],
  [0.0, 0.111, 0.15, 0.0, 0.3, 0.0],
  [0.4, 0.0, 0.5, 0.111, 0.5, 0.222],
  [0.5, 0.111, 0.6, 0.0, 0.7, 0.0],
  [0.85, 0.0, 1.0, 0.111, 1.0, 0.333],
  [1.0, 0.667, 0.5, 1.0, 0.5, 1.0],
];

const n = (v: number) => String(Math.round(v * 1000) / 1000);

// The SVG path of an outline filling the box (0, 0, w, h), as the compositor
// draws it: shapes' kinds and photo masks share the words.
export function outlinePath(kind: string, w: number, h: number, radius = 0): string {
  switch (kind) {
    case "ellipse": {
      const rx = w / 2,
        ry = h / 2;
      return `M${n(w)} ${n(ry)} A${n(rx)} ${n(ry)} 0 1 1 0 ${n(ry)} A${n(rx)} ${n(ry)} 0 1 1 ${n(w)} ${n(ry)} Z`;
    }
    case "triangle":
      return `M${n(w / 2)} 0 L${n(w)} ${n(h)} L0 ${n(h)} Z`;
    case "star":
      return STAR.map(([x, y], i) => `${i ? "L" : "M"}${n(x * w)} ${n(y * h)}`).join(" ") + " Z";
    case "heart":
      return (
        `M${n(w / 2)} ${n(h)} ` +
        HEART.map((c) => `C${c.map((v, i) => n(i % 2 ? v * h : v * w)).join(" ")}`).join(" ") +
        " Z"
      );
    case "arch": {
      const t = Math.max(0, Math.min(h, w / 2)),
        k = KAPPA;
      return (
        `M0 ${n(h)} L0 ${n(t)} C0 ${n(t - k * t)} ${n(w / 2 - (k * w) / 2)} 0 ${n(w / 2)} 0 ` +
        `C${n(w / 2 + (k * w) / 2)} 0 ${n(w)} ${n(t - k * t)} ${n(w)} ${n(t)} L${n(w)} ${n(h)} Z`
      );
    }
    case "line":
      return `M0 ${n(h / 2)} L${n(w)} ${n(h / 2)}`;
    default: {
      const r = Math.max(0, Math.min(radius, w / 2, h / 2));
      if (r === 0) return `M0 0 H${n(w)} V${n(h)} H0 Z`;
      return (
        `M${n(r)} 0 H${n(w - r)} A${n(r)} ${n(r)} 0 0 1 ${n(w)} ${n(r)} V${n(h - r)} ` +
        `A${n(r)} ${n(r)} 0 0 1 ${n(w - r)} ${n(h)} H${n(r)} A${n(r)} ${n(r)} 0 0 1 0 ${n(h - r)} V${n(r)} ` +
        `A${n(r)} ${n(r)} 0 0 1 ${n(r)} 0 Z`
      );
    }
  }
}

// The SVG transform mapping a path's view box onto the box (0, 0, w, h), by its fit.
export function viewBoxTransform(viewBox: Rect, fit: "contain" | "stretch" | undefined, w: number, h: number): string {
  let sx = w / viewBox.w,
    sy = h / viewBox.h,
    tx: number,
    ty: number;
  if (fit === "stretch") {
    tx = -viewBox.x * sx;
    ty = -viewBox.y * sy;
  } else {
    const s = Math.min(sx, sy);
    sx = sy = s;
    tx = (w - viewBox.w * s) / 2 - viewBox.x * s;
    ty = (h - viewBox.h * s) / 2 - viewBox.y * s;
  }
  return `matrix(${n(sx)} 0 0 ${n(sy)} ${n(tx)} ${n(ty)})`;
}

// ---- zoom ----

// CSS pixels per mm at 100 %: a CSS pixel is 1/96 inch, so at 100 % the page
// shows at its printed size on a screen of 96 pixels per inch.
export const PX_PER_MM = 96 / 25.4;

// The scale (CSS px per mm) that fits the canvas into the area with a margin.
export function fitScale(canvas: Canvas, areaW: number, areaH: number, margin = 24): number {
  const s = Math.min((areaW - 2 * margin) / canvas.widthMm, (areaH - 2 * margin) / canvas.heightMm);
  return s > 0 && Number.isFinite(s) ? s : PX_PER_MM;
}

// The ends of a linear gradient across the box (0, 0, w, h), as the
// compositor lays it: 0 degrees runs from the bottom (first stop) to the top,
// turning clockwise, the line long enough that the box's corners meet its ends.
export function gradientLine(angle: number, w: number, h: number): { x1: number; y1: number; x2: number; y2: number } {
  const a = angle * RAD;
  const v = (Math.abs(w * Math.sin(a)) + Math.abs(h * Math.cos(a))) / 2;
  const dx = v * Math.sin(a),
    dy = -v * Math.cos(a);
  return { x1: w / 2 - dx, y1: h / 2 - dy, x2: w / 2 + dx, y2: h / 2 + dy };
}

// ---- names ----

export function kindLabel(kind: NewLayerKind): string {
  switch (kind) {
    case "photo":
      return t("Photo place", "Tempat foto");
    case "text":
      return t("Text", "Teks");
    case "shape":
      return t("Shape", "Bentuk");
    case "path":
      return t("Path", "Jalur");
    case "image":
      return t("Image", "Gambar");
    case "logo":
      return t("Logo", "Logo");
    case "frame":
      return t("Frame", "Bingkai");
  }
}

// What the add menu and the list call a layer's kind: a shape drawn from path data is a path.
export function kindOf(layer: Layer): NewLayerKind {
  return layer.kind === "shape" && layer.shape === "path" ? "path" : layer.kind;
}

// The name the list shows: the layer's own, else its kind with what tells it
// apart (a photo place's shot, the start of a text).
export function layerLabel(layer: Layer): string {
  if (layer.name) return layer.name;
  if (layer.kind === "photo") return `${kindLabel("photo")} ${layer.shot}`;
  if (layer.kind === "text") {
    const first = layer.text.split("\n")[0].trim();
    return first ? (first.length > 24 ? `${first.slice(0, 23)}…` : first) : kindLabel("text");
  }
  return kindLabel(kindOf(layer));
}

// A name typed in the list as the record takes it: no control characters, at
// most 80 characters, trimmed; none when empty (the list then shows the kind).
export function typedName(text: string): string | null {
  const name = text.replace(/[\u0000-\u001f\u007f-\u009f]/g, "").trim();
  return name === "" ? null : Array.from(name).slice(0, 80).join("").trim();
}
