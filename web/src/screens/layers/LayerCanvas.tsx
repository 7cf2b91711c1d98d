// A page's layers drawn in the window, and edited there: selection by click
// (Shift adds) or by a band, a drag moves (snapping to the canvas and the
// other layers, with guides; not while Alt is held), eight handles size
// (Shift keeps the ratio), a handle above turns, arrow keys nudge, Delete
// removes.
//
// The SVG's user unit is the millimetre of the canvas, so a zoom is only the
// element's size. A drag never waits on the caller: each pointer move is
// drawn on the next animation frame from the drag's own copy of the layers,
// and passed on with `coalesce` set (at most every CHANGE_EVERY_MS); the
// release passes the last one without.
//
// As an `overlay` it draws only the editing (outlines, handles, guides, a
// clear box to take each layer `edits` accepts) over a page its caller
// draws, and hands each drag frame to `onDraft` for that drawing.
import type { JSX } from "preact";
import { memo } from "preact/compat";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import type { Background, Canvas, Gradient, Layer, Stroke, UserFamily } from "../../bridge";
import { textFace } from "../../logic/fonts";
import { t } from "../../logic/i18n";
import {
  HANDLES,
  assertNever,
  boxOf,
  centre,
  cornerOf,
  corners,
  dragLayers,
  fitScale,
  gradientLine,
  hitTest,
  inBand,
  layerMm,
  movable,
  nudge,
  outlinePath,
  pictureOf,
  PX_PER_MM,
  removeLayers,
  resizeBox,
  rotationTowards,
  stepOrder,
  TAKES_EFFECTS,
  toFraction,
  viewBoxTransform,
  withRect,
  type Guide,
  type Handle,
  type MmRect,
  type Point,
} from "../../logic/layers";
import { layOutText } from "../../logic/textLayout";
import { useLanguage } from "../../ui";
import "./layers.css";
import { measureLine, measuringFont, useFontEpoch } from "./measureText";

export interface LayerCanvasProps {
  canvas: Canvas;
  background?: Background | null;
  layers: Layer[];
  selected: string[];
  zoom: number | "fit";
  onSelect(ids: string[]): void;
  // Every change of the layers; `label` names the step for undo ("Move", …), `coalesce` is true while one
  // drag goes on (the caller keeps one undo step for the whole drag).
  onChange(layers: Layer[], label: string, coalesce?: boolean): void;
  photoUrl?(layer: Layer): string | null;
  imageUrl?(path: string): string | null;
  covered?: { slots: number[]; layers: string[] };
  readOnly?: boolean;
  // The imported font families, whose records give their faces' metrics.
  fonts?: UserFamily[];
  // What "{event}" and "{date}" are drawn as, the sample texts the preview
  // paints too (a text shows its tokens on hover); the tokens when not given.
  eventTexts?: { event: string; date: string };
  overlay?: boolean;
  // The layers that may be chosen and moved (all when not given); the others are still snapped to.
  edits?(layer: Layer): boolean;
  // An arrow key's step in mm (1 when not given): a post page moves by its own pixels.
  stepMm?: number;
  // The layers as a drag has them on each frame, null once it ends.
  onDraft?(layers: Layer[] | null): void;
  // As an overlay, the layers it still draws itself (under its editing), as
  // the designer draws them: a post page's texts, in their own faces.
  draws?(layer: Layer): boolean;
}

// How often, at most, a drag's frames are passed on to the caller (ms): the
// canvas draws every frame itself, and the caller's panels and preview
// follow at this pace instead of redrawing with each frame.
const CHANGE_EVERY_MS = 100;
// How near, in screen pixels, a moving box snaps to a target.
const SNAP_PX = 6;
// The margin around the page, in screen pixels (an overlay's box reaches that far past the page).
export const MARGIN_PX = 24;
// The handles' size and the rotate handle's distance above the box, in screen pixels.
const HANDLE_PX = 9;
const ROTATE_PX = 22;

type Drag =
  | { mode: "move"; start: Layer[]; from: Point; ids: string[]; hit: string }
  | { mode: "resize"; start: Layer[]; id: string; box: MmRect; rotation: number; handle: Handle }
  | { mode: "rotate"; start: Layer[]; id: string; about: Point }
  | { mode: "band"; from: Point; add: string[] };

interface Pending {
  drag: Drag;
  at: Point;
  shift: boolean;
  // Alt held: the drag does not snap.
  free: boolean;
  moved: boolean;
  frame: number;
  sent: number; // when a frame was last passed on
}

let canvasCount = 0;

const NO_FONTS: UserFamily[] = [];

export function LayerCanvas(p: LayerCanvasProps) {
  useLanguage();
  const fontEpoch = useFontEpoch();
  const areaRef = useRef<HTMLDivElement>(null);
  const svgRef = useRef<SVGSVGElement>(null);
  const [area, setArea] = useState({ w: 0, h: 0 });
  const [draft, setDraft] = useState<{ layers: Layer[]; guides: Guide[] } | null>(null);
  const [band, setBand] = useState<MmRect | null>(null);
  const pending = useRef<Pending | null>(null);
  // Ids inside one document must not collide between two canvases (the two strips of a sheet).
  const uid = useRef(`lc${++canvasCount}`).current;
  const props = useRef(p);
  props.current = p;

  useLayoutEffect(() => {
    const el = areaRef.current;
    if (!el) return;
    const measure = () => setArea({ w: el.clientWidth, h: el.clientHeight });
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  useEffect(() => () => cancelAnimationFrame(pending.current?.frame ?? 0), []);

  const { canvas } = p;
  const scale = p.zoom === "fit" ? fitScale(canvas, area.w, area.h) : p.zoom * PX_PER_MM;
  // A margin around the page inside the drawing, where handles past the
  // page's edges can still be taken (the window finds nothing outside an SVG's box).
  const pad = MARGIN_PX / scale;
  const layers = draft?.layers ?? p.layers;
  const selected = new Set(p.selected);
  const edits = p.edits ?? (() => true);
  const pickable = p.layers.filter(edits);

  const toCanvas = (e: { clientX: number; clientY: number }): Point => {
    const r = svgRef.current!.getBoundingClientRect();
    return {
      x: ((e.clientX - r.left) / r.width) * (canvas.widthMm + 2 * pad) - pad,
      y: ((e.clientY - r.top) / r.height) * (canvas.heightMm + 2 * pad) - pad,
    };
  };

  // One frame of a drag: the layers as the pointer now has them.
  const step = (q: Pending): { layers: Layer[]; guides: Guide[]; label: string } | null => {
    const d = q.drag;
    const cv = props.current.canvas;
    if (d.mode === "move") {
      const r = dragLayers(d.start, d.ids, q.at.x - d.from.x, q.at.y - d.from.y, cv, q.free ? 0 : SNAP_PX / scale);
      return { ...r, label: t("Move", "Pindahkan") };
    }
    if (d.mode === "resize") {
      const box = resizeBox(d.box, d.rotation, d.handle, q.at, q.shift);
      const out = d.start.map((l) => (l.id === d.id ? withRect(l, toFraction(box, cv)) : l));
      return { layers: out, guides: [], label: t("Resize", "Ubah ukuran") };
    }
    if (d.mode === "rotate") {
      const rotation = rotationTowards(d.about, q.at, q.shift);
      const out = d.start.map((l) => (l.id === d.id ? { ...l, rotation } : l));
      return { layers: out, guides: [], label: t("Rotate", "Putar") };
    }
    return null;
  };

  const frame = () => {
    const q = pending.current;
    if (!q) return;
    q.frame = 0;
    if (q.drag.mode === "band") {
      const f = q.drag.from;
      setBand({
        x: Math.min(f.x, q.at.x),
        y: Math.min(f.y, q.at.y),
        w: Math.abs(q.at.x - f.x),
        h: Math.abs(q.at.y - f.y),
      });
      return;
    }
    const r = step(q);
    if (!r) return;
    setDraft({ layers: r.layers, guides: r.guides });
    props.current.onDraft?.(r.layers);
    const now = performance.now();
    if (now - q.sent >= CHANGE_EVERY_MS) {
      q.sent = now;
      props.current.onChange(r.layers, r.label, true);
    }
  };

  const begin = (e: PointerEvent, drag: Drag) => {
    try {
      svgRef.current?.setPointerCapture(e.pointerId);
    } catch {
      // A pointer the window no longer knows (a synthetic one): the drag
      // follows the moves over the canvas only.
    }
    pending.current = { drag, at: toCanvas(e), shift: e.shiftKey, free: e.altKey, moved: false, frame: 0, sent: 0 };
  };

  const onPointerDown = (e: JSX.TargetedPointerEvent<SVGSVGElement>) => {
    if (e.button !== 0) return;
    svgRef.current?.focus();
    const at = toCanvas(e);
    const target = e.target as Element;
    const handle = target.closest("[data-handle]")?.getAttribute("data-handle");
    if (handle && !p.readOnly) {
      const id = p.selected[0];
      const layer = p.layers.find((l) => l.id === id);
      if (!layer) return;
      e.preventDefault();
      if (handle === "rotate") {
        begin(e, { mode: "rotate", start: p.layers, id, about: centre(layerMm(layer, canvas)) });
      } else {
        const box = layerMm(layer, canvas);
        begin(e, { mode: "resize", start: p.layers, id, box, rotation: layer.rotation, handle: handle as Handle });
      }
      return;
    }
    const hit = hitTest(pickable, canvas, at);
    if (!hit) {
      const add = e.shiftKey ? p.selected : [];
      if (!e.shiftKey && p.selected.length > 0) p.onSelect([]);
      begin(e, { mode: "band", from: at, add });
      return;
    }
    let ids = p.selected;
    if (e.shiftKey) {
      ids = selected.has(hit) ? ids.filter((i) => i !== hit) : [...ids, hit];
      p.onSelect(ids);
      return;
    }
    if (!selected.has(hit)) {
      ids = [hit];
      p.onSelect(ids);
    }
    if (p.readOnly || movable(p.layers, ids).length === 0) return;
    e.preventDefault();
    begin(e, { mode: "move", start: p.layers, from: at, ids, hit });
  };

  const onPointerMove = (e: JSX.TargetedPointerEvent<SVGSVGElement>) => {
    const q = pending.current;
    if (!q) return;
    q.at = toCanvas(e);
    q.shift = e.shiftKey;
    q.free = e.altKey;
    q.moved = true;
    if (!q.frame) q.frame = requestAnimationFrame(frame);
  };

  const onPointerUp = (e: JSX.TargetedPointerEvent<SVGSVGElement>) => {
    const q = pending.current;
    if (!q) return;
    pending.current = null;
    cancelAnimationFrame(q.frame);
    if (svgRef.current?.hasPointerCapture(e.pointerId)) svgRef.current.releasePointerCapture(e.pointerId);
    q.at = toCanvas(e);
    q.shift = e.shiftKey;
    q.free = e.altKey;
    if (q.drag.mode === "band") {
      const f = q.drag.from;
      const r = {
        x: Math.min(f.x, q.at.x),
        y: Math.min(f.y, q.at.y),
        w: Math.abs(q.at.x - f.x),
        h: Math.abs(q.at.y - f.y),
      };
      setBand(null);
      if (r.w > 0.5 || r.h > 0.5) p.onSelect([...new Set([...q.drag.add, ...inBand(pickable, canvas, r)])]);
      return;
    }
    const r = q.moved ? step(q) : null;
    setDraft(null);
    if (r) {
      p.onChange(r.layers, r.label, false);
      p.onDraft?.(null);
    }
    // A click without a drag on one of several chosen layers chooses it alone.
    else if (q.drag.mode === "move" && q.drag.ids.length > 1) p.onSelect([q.drag.hit]);
  };

  const onKeyDown = (e: JSX.TargetedKeyboardEvent<SVGSVGElement>) => {
    if (p.readOnly || pending.current) return;
    const ids = p.selected;
    if (ids.length === 0) return;
    const ctrl = e.ctrlKey || e.metaKey;
    if (e.key.startsWith("Arrow") && !ctrl && !e.altKey) {
      const out = nudge(p.layers, ids, e.key, e.shiftKey, canvas, p.stepMm);
      e.preventDefault();
      if (out && out !== p.layers) p.onChange(out, t("Move", "Pindahkan"));
    } else if ((e.key === "Delete" || e.key === "Backspace") && !ctrl) {
      e.preventDefault();
      p.onChange(removeLayers(p.layers, ids), t("Delete", "Hapus"));
      p.onSelect([]);
    } else if (ctrl && (e.key === "]" || e.key === "[")) {
      e.preventDefault();
      const forward = e.key === "]";
      p.onChange(
        stepOrder(p.layers, ids, forward ? 1 : -1),
        forward ? t("Bring forward", "Bawa ke depan") : t("Send backward", "Kirim ke belakang"),
      );
    } else if (e.key === "Escape") {
      p.onSelect([]);
    }
  };

  const covered = new Set([
    ...(p.covered?.layers ?? []),
    ...p.layers.filter((l) => l.kind === "photo" && p.covered?.slots.includes(l.shot)).map((l) => l.id),
  ]);
  const one = p.selected.length === 1 ? layers.find((l) => l.id === p.selected[0]) : undefined;
  const handles = one && !one.locked && !p.readOnly && boxOf(one) ? one : null;
  const px = 1 / scale; // one screen pixel in mm

  // One layer as the print draws it, over the page or on the canvas.
  const drawing = (layer: Layer, isCovered: boolean) => (
    <LayerDrawing
      key={layer.id}
      layer={layer}
      widthMm={canvas.widthMm}
      heightMm={canvas.heightMm}
      uid={uid}
      url={pictureUrl(layer, p.photoUrl, p.imageUrl)}
      covered={isCovered}
      fonts={p.fonts ?? NO_FONTS}
      fontEpoch={layer.kind === "text" ? fontEpoch : 0}
      eventText={p.eventTexts?.event ?? null}
      dateText={p.eventTexts?.date ?? null}
    />
  );
  return (
    <div class={`layer-canvas-area${p.overlay ? " overlay" : ""}`} ref={areaRef}>
      <svg
        ref={svgRef}
        class={`layer-canvas${p.readOnly ? " read-only" : ""}${draft ? " dragging" : ""}${p.overlay ? " overlay" : ""}`}
        viewBox={`${-pad} ${-pad} ${canvas.widthMm + 2 * pad} ${canvas.heightMm + 2 * pad}`}
        width={(canvas.widthMm + 2 * pad) * scale}
        height={(canvas.heightMm + 2 * pad) * scale}
        // Lower case: on an SVG element the attribute is not renamed, and "tabIndex" would not make it focusable.
        tabindex={p.readOnly ? -1 : 0}
        role="application"
        aria-label={t("Page canvas", "Kanvas halaman")}
        data-scale={scale.toFixed(4)}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={onPointerUp}
        onKeyDown={onKeyDown}
      >
        {p.overlay ? (
          <>
            {p.draws && (
              <>
                <defs>
                  <clipPath id={`${uid}-page`}>
                    <rect width={canvas.widthMm} height={canvas.heightMm} />
                  </clipPath>
                </defs>
                <g class="layer-drawn" clip-path={`url(#${uid}-page)`}>
                  {layers.filter((l) => !l.hidden && p.draws?.(l)).map((layer) => drawing(layer, false))}
                </g>
              </>
            )}
            <g class="layer-hits">
              {layers
                .filter((l) => !l.hidden && edits(l))
                .map((l) => (
                  <polygon key={l.id} class="layer-hit" data-layer={l.id} points={outlinePoints(l, canvas)} />
                ))}
            </g>
          </>
        ) : (
          <>
            <defs>
              <clipPath id={`${uid}-page`}>
                <rect width={canvas.widthMm} height={canvas.heightMm} />
              </clipPath>
            </defs>
            <rect class="page-sheet" width={canvas.widthMm} height={canvas.heightMm} />
            <g clip-path={`url(#${uid}-page)`}>
              <BackgroundDrawing canvas={canvas} background={p.background ?? null} imageUrl={p.imageUrl} uid={uid} />
              {layers.map((layer) => (layer.hidden ? null : drawing(layer, covered.has(layer.id))))}
            </g>
          </>
        )}
        <g class="layer-overlay">
          {layers
            .filter((l) => selected.has(l.id) && !l.hidden)
            .map((l) => (
              <polygon
                key={l.id}
                class={`selection-outline${l.locked ? " locked" : ""}`}
                points={outlinePoints(l, canvas)}
              />
            ))}
          {handles && <Handles layer={handles} canvas={canvas} px={px} />}
          {draft?.guides.map((g, i) =>
            g.axis === "x" ? (
              <line key={i} class="snap-guide" x1={g.at} x2={g.at} y1={0} y2={canvas.heightMm} />
            ) : (
              <line key={i} class="snap-guide" y1={g.at} y2={g.at} x1={0} x2={canvas.widthMm} />
            ),
          )}
          {band && <rect class="select-band" x={band.x} y={band.y} width={band.w} height={band.h} />}
        </g>
      </svg>
    </div>
  );
}

// A layer's turned box as the points of an SVG polygon.
function outlinePoints(layer: Layer, canvas: Canvas): string {
  return corners(layerMm(layer, canvas), layer.rotation)
    .map((c) => `${c.x},${c.y}`)
    .join(" ");
}

function Handles(p: { layer: Layer; canvas: Canvas; px: number }) {
  const box = layerMm(p.layer, p.canvas);
  const [nw, ne, se, sw] = corners(box, p.layer.rotation);
  const mid = (a: Point, b: Point) => ({ x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 });
  const at: Record<Handle, Point> = { nw, n: mid(nw, ne), ne, e: mid(ne, se), se, s: mid(se, sw), sw, w: mid(sw, nw) };
  const size = HANDLE_PX * p.px;
  const a = (p.layer.rotation * Math.PI) / 180;
  const top = at.n;
  const knob = { x: top.x + Math.sin(a) * ROTATE_PX * p.px, y: top.y - Math.cos(a) * ROTATE_PX * p.px };
  return (
    <g class="layer-handles" stroke-width={1.5 * p.px}>
      <line class="rotate-stem" x1={top.x} y1={top.y} x2={knob.x} y2={knob.y} />
      <circle class="rotate-handle" data-handle="rotate" cx={knob.x} cy={knob.y} r={size * 0.6} />
      {HANDLES.map((h) => (
        <rect
          key={h}
          class={`resize-handle handle-${h}`}
          data-handle={h}
          x={at[h].x - size / 2}
          y={at[h].y - size / 2}
          width={size}
          height={size}
          transform={`rotate(${p.layer.rotation} ${at[h].x} ${at[h].y})`}
        />
      ))}
    </g>
  );
}

// ---- drawing ----

function dashArray(stroke: Stroke): string | undefined {
  const w = stroke.widthMm;
  if (stroke.dash === "dashed") return `${w * 3} ${w * 2}`;
  if (stroke.dash === "dotted") return `0.001 ${w * 2}`;
  return undefined;
}

function strokeProps(stroke: Stroke | null | undefined, scaleBy = 1) {
  if (!stroke) return { stroke: "none" };
  return {
    stroke: stroke.color,
    "stroke-width": stroke.widthMm / scaleBy,
    "stroke-dasharray": dashArray(stroke),
    "stroke-linecap": stroke.cap ?? (stroke.dash === "dotted" ? "round" : "butt"),
    "stroke-linejoin": stroke.join ?? "miter",
  };
}

function GradientDef(p: { id: string; gradient: Gradient; w: number; h: number }) {
  const stops = p.gradient.stops.map((s, i) => <stop key={i} offset={s.at} stop-color={s.color} />);
  if (p.gradient.kind === "radial") {
    return (
      <radialGradient id={p.id} gradientUnits="userSpaceOnUse" cx={p.w / 2} cy={p.h / 2} r={Math.hypot(p.w, p.h) / 2}>
        {stops}
      </radialGradient>
    );
  }
  const l = gradientLine(p.gradient.angle, p.w, p.h);
  return (
    <linearGradient id={p.id} gradientUnits="userSpaceOnUse" {...l}>
      {stops}
    </linearGradient>
  );
}

function BackgroundDrawing(p: {
  canvas: Canvas;
  background: Background | null;
  imageUrl?: (path: string) => string | null;
  uid: string;
}) {
  const { widthMm: w, heightMm: h } = p.canvas;
  const b = p.background;
  if (!b) return <rect class="page-blank" width={w} height={h} fill="#ffffff" />;
  if (b.kind === "color") {
    const id = `${p.uid}-bg`;
    return (
      <g>
        {b.gradient && (
          <defs>
            <GradientDef id={id} gradient={b.gradient} w={w} h={h} />
          </defs>
        )}
        <rect width={w} height={h} fill={b.gradient ? `url(#${id})` : b.color} />
      </g>
    );
  }
  const url = p.imageUrl?.(b.path) ?? null;
  const r = b.rect;
  return (
    <g>
      <rect width={w} height={h} fill={b.color ?? "#ffffff"} />
      {url &&
        (r ? (
          <image href={url} x={r.x * w} y={r.y * h} width={r.w * w} height={r.h * h} preserveAspectRatio="none" />
        ) : (
          <image href={url} width={w} height={h} preserveAspectRatio="xMidYMid slice" />
        ))}
    </g>
  );
}

// Plain values only, so that a caller's new functions or canvas object on
// each drawing do not redraw every layer.
interface DrawingProps {
  layer: Layer;
  widthMm: number;
  heightMm: number;
  uid: string;
  url: string | null; // the picture a photo place, image, logo or frame shows
  covered: boolean;
  fonts: UserFamily[];
  // Changes when a font has loaded: a text measured with a stand-in redraws.
  fontEpoch: number;
  eventText: string | null;
  dateText: string | null;
}

function pictureUrl(
  layer: Layer,
  photoUrl: ((layer: Layer) => string | null) | undefined,
  imageUrl: ((path: string) => string | null) | undefined,
): string | null {
  if (layer.kind === "photo") return photoUrl?.(layer) ?? null;
  const path = pictureOf(layer)?.path;
  return path ? (imageUrl?.(path) ?? null) : null;
}

// Unchanged layers keep their objects through a drag, so only the moving ones redraw.
const LayerDrawing = memo(function LayerDrawing(p: DrawingProps) {
  const { layer } = p;
  const box = layerMm(layer, { widthMm: p.widthMm, heightMm: p.heightMm, dpi: 0 });
  const c = centre(box);
  const fx = layer.flipX ? -1 : 1,
    fy = layer.flipY ? -1 : 1;
  const transform =
    `translate(${c.x} ${c.y}) rotate(${layer.rotation}) scale(${fx} ${fy}) ` + `translate(${-box.w / 2} ${-box.h / 2})`;
  const id = `${p.uid}-${layer.id}`;
  const shadow = layer.effects?.shadow;
  const outline = layer.effects?.outline;
  return (
    <g
      class={`layer-shape kind-${layer.kind}${layer.locked ? " locked" : ""}${p.covered ? " covered" : ""}`}
      data-layer={layer.id}
      opacity={layer.opacity}
      transform={transform}
      filter={shadow ? `url(#${id}-fx)` : undefined}
    >
      {shadow && (
        <defs>
          <filter id={`${id}-fx`} x="-50%" y="-50%" width="200%" height="200%">
            <feDropShadow
              dx={shadow.xMm * fx}
              dy={shadow.yMm * fy}
              stdDeviation={shadow.blurMm / 2}
              flood-color={shadow.color}
            />
          </filter>
        </defs>
      )}
      <Content {...p} w={box.w} h={box.h} id={id} />
      {outline && TAKES_EFFECTS[layer.kind] && (
        <path
          d={outlinePath(outlineKind(layer), box.w, box.h, radiusOf(layer))}
          fill="none"
          {...strokeProps(outline)}
        />
      )}
      {p.covered && <rect class="covered-mark" width={box.w} height={box.h} />}
    </g>
  );
});

function outlineKind(layer: Layer): string {
  switch (layer.kind) {
    case "photo":
    case "image":
      return layer.mask ?? "rect";
    case "shape":
      return layer.shape ?? "rect";
    case "text":
    case "logo":
    case "frame":
      return "rect";
    default:
      return assertNever(layer);
  }
}

function radiusOf(layer: Layer): number {
  return cornerOf(layer) ?? 0;
}

// A picture in its box: by its crop (where the whole picture lies, in units of
// the box), else fitted ("slice" covers, "meet" shows it whole).
function Picture(p: {
  url: string;
  w: number;
  h: number;
  crop?: { x: number; y: number; w: number; h: number } | null;
  cover: boolean;
}) {
  if (p.crop) {
    return (
      <image
        href={p.url}
        x={p.crop.x * p.w}
        y={p.crop.y * p.h}
        width={p.crop.w * p.w}
        height={p.crop.h * p.h}
        preserveAspectRatio="none"
      />
    );
  }
  return (
    <image href={p.url} width={p.w} height={p.h} preserveAspectRatio={p.cover ? "xMidYMid slice" : "xMidYMid meet"} />
  );
}

// A stand-in for a picture the page does not have yet.
function Placeholder(p: { w: number; h: number; label: string; clip?: string }) {
  const size = Math.max(1, Math.min(p.w, p.h) * 0.14);
  return (
    <g class="layer-placeholder">
      <path d={p.clip ?? outlinePath("rect", p.w, p.h)} class="placeholder-fill" />
      <text x={p.w / 2} y={p.h / 2} font-size={size} text-anchor="middle" dominant-baseline="central">
        {p.label}
      </text>
    </g>
  );
}

function Content(p: DrawingProps & { w: number; h: number; id: string }) {
  const { layer, w, h, id } = p;
  switch (layer.kind) {
    case "photo":
    case "image":
    case "logo": {
      // A picture clipped to the layer's outline, or a stand-in until there is one.
      const d = outlinePath(outlineKind(layer), w, h, radiusOf(layer));
      const label =
        layer.kind === "photo"
          ? t(`Photo ${layer.shot}`, `Foto ${layer.shot}`)
          : layer.kind === "logo"
            ? t("Logo", "Logo")
            : t("Image", "Gambar");
      const crop = layer.kind === "logo" ? null : layer.crop;
      const cover = layer.kind === "photo" || (layer.kind === "image" && layer.fit === "cover");
      return (
        <g>
          <defs>
            <clipPath id={`${id}-clip`}>
              <path d={d} />
            </clipPath>
          </defs>
          <g clip-path={`url(#${id}-clip)`}>
            {p.url ? (
              <Picture url={p.url} w={w} h={h} crop={crop} cover={cover} />
            ) : (
              <Placeholder w={w} h={h} label={label} clip={d} />
            )}
          </g>
          {layer.kind === "photo" && layer.border && <path d={d} fill="none" {...strokeProps(layer.border)} />}
        </g>
      );
    }
    case "frame": {
      const url = p.url;
      return url ? <image href={url} width={w} height={h} preserveAspectRatio="none" /> : null;
    }
    case "shape":
      return <ShapeContent {...p} />;
    case "text":
      return <TextContent {...p} />;
    default:
      return assertNever(layer);
  }
}

function ShapeContent(p: DrawingProps & { w: number; h: number; id: string }) {
  const { layer, w, h, id } = p;
  if (layer.kind !== "shape") return null;
  const gradient = layer.gradient && layer.shape !== "line" ? layer.gradient : null;
  const fill = layer.shape === "line" ? "none" : gradient ? `url(#${id}-paint)` : (layer.fill ?? "none");
  const defs = gradient && (
    <defs>
      <GradientDef id={`${id}-paint`} gradient={gradient} w={w} h={h} />
    </defs>
  );
  if (layer.shape === "path" && layer.path) {
    const vb = layer.path.viewBox;
    const s = layer.path.fit === "stretch" ? Math.sqrt((w / vb.w) * (h / vb.h)) : Math.min(w / vb.w, h / vb.h);
    return (
      <g>
        {defs}
        <path
          d={layer.path.d}
          transform={viewBoxTransform(vb, layer.path.fit, w, h)}
          fill={fill}
          fill-rule={layer.path.evenOdd ? "evenodd" : "nonzero"}
          {...strokeProps(layer.stroke, s > 0 ? s : 1)}
        />
      </g>
    );
  }
  const sw = layer.stroke?.widthMm ?? 0;
  return (
    <g>
      {defs}
      <path d={outlinePath(layer.shape ?? "rect", w, h, layer.radiusMm)} fill={fill} {...strokeProps(layer.stroke)} />
      {layer.shape === "line" && layer.stroke && (
        <>
          {layer.startMarker && (
            <LineEndMark end={layer.startMarker} x={0} y={h / 2} dir={-1} width={sw} color={layer.stroke.color} />
          )}
          {layer.endMarker && (
            <LineEndMark end={layer.endMarker} x={w} y={h / 2} dir={1} width={sw} color={layer.stroke.color} />
          )}
        </>
      )}
    </g>
  );
}

function LineEndMark(p: { end: string; x: number; y: number; dir: 1 | -1; width: number; color: string }) {
  const s = Math.max(p.width * 3, 0.5);
  const { x, y, dir } = p;
  switch (p.end) {
    case "circle":
      return <circle cx={x} cy={y} r={s / 2} fill={p.color} />;
    case "bar":
      return <line x1={x} x2={x} y1={y - s} y2={y + s} stroke={p.color} stroke-width={p.width} />;
    case "filledArrow":
      return (
        <path
          d={`M${x + dir * s * 0.2} ${y} L${x - dir * s} ${y - s * 0.6} L${x - dir * s} ${y + s * 0.6} Z`}
          fill={p.color}
        />
      );
    default:
      return (
        <path
          d={`M${x - dir * s} ${y - s * 0.6} L${x} ${y} L${x - dir * s} ${y + s * 0.6}`}
          fill="none"
          stroke={p.color}
          stroke-width={p.width}
        />
      );
  }
}

// A text laid out by the compositor's rules with the page's copy of its
// face: each piece drawn on its baseline where the layout puts it.
function TextContent(p: DrawingProps & { w: number; h: number; id: string }) {
  const { layer, w, h, id } = p;
  if (layer.kind !== "text") return null;
  // The tokens replaced first and the result upper-cased, as the compositor does.
  const filled =
    p.eventText === null || p.dateText === null
      ? layer.text
      : layer.text.replaceAll("{event}", p.eventText).replaceAll("{date}", p.dateText);
  const text = layer.uppercase ? filled.toLocaleUpperCase() : filled;
  // The face the compositor picks for the wish, asked for as it is (an
  // italic-only script for an upright wish): the page loads and draws that one.
  const face = textFace(p.fonts, layer.font ?? "dm-sans", layer.weight ?? 500, layer.italic ?? false);
  const { family, weight, italic } = face;
  const css = measuringFont(family, weight, italic);
  // The size is the height from descender to ascender line; the font size is the em.
  const em = layer.sizeMm / (face.ascent + face.descent);
  const unjoined = (layer.tracking ?? 0) !== 0 || (layer.curve ?? 0) !== 0;
  const lines = text.split("\n").map((line) => {
    const m = measureLine(css, line, unjoined);
    return { ...m, natural: m.natural * em, clusters: m.clusters.map((c) => ({ ...c, advance: c.advance * em })) };
  });
  const layout = layOutText(layer, lines, face, w, h, layer.sizeMm);
  const fit = layout.runs[0]?.fit ?? 1;
  // The outline lies around the letters: drawn twice as wide under the fill
  // (in the style, a "px" is a user unit: a millimetre before the fit).
  const outline = layer.outline
    ? {
        stroke: layer.outline.color,
        strokeWidth: `${(layer.outline.widthMm * 2) / (fit > 0 ? fit : 1)}px`,
        strokeLinejoin: "round",
      }
    : {};
  const style = { fontFamily: family, fontWeight: String(weight), fontStyle: italic ? "italic" : "normal", ...outline };
  const shadow = layer.shadow;
  const hl = layer.highlight;
  return (
    <g>
      {filled !== layer.text && <title>{layer.text}</title>}
      {shadow && (
        <defs>
          <filter id={`${id}-ts`} x="-50%" y="-50%" width="200%" height="200%">
            <feDropShadow dx={shadow.xMm} dy={shadow.yMm} stdDeviation={shadow.blurMm / 2} flood-color={shadow.color} />
          </filter>
        </defs>
      )}
      {hl && layout.highlight && <path d={layout.highlight} fill={hl.color} />}
      <g
        class="text-glyphs"
        font-size={em}
        fill={layer.color}
        style={style}
        paint-order={layer.outline ? "stroke" : undefined}
        filter={shadow ? `url(#${id}-ts)` : undefined}
      >
        {layout.runs.map((run, i) =>
          // A space alone draws nothing; spaces inside a line keep their width.
          /^\s*$/.test(run.text) ? null : (
            <text
              key={i}
              transform={`translate(${run.x} ${run.y}) rotate(${run.rotate}) scale(${run.fit})`}
              x={run.dx}
              style={run.spacing ? { letterSpacing: `${run.spacing}px` } : undefined}
            >
              {run.text.replace(/ /g, "\u00a0")}
            </text>
          ),
        )}
      </g>
    </g>
  );
}
