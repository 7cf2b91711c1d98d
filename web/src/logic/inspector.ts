// The layer inspector's logic: the ranges the template checks keep, number
// entry and stepping, gradient stops, text tokens, boxes in millimetres, and
// the back end's refusal texts read back into the field they are about.
import type { Background, Canvas, Gradient, GradientStop, Layer, Rect, Stroke } from "../bridge";
import { language } from "./i18n";
import { assertNever, boxOf, cornerOf, pictureOf, TAKES_EFFECTS } from "./layers";

// The words of the records' enumerations, as the generated types spell them.
export type LayerKind = Layer["kind"];
export type StrokeDash = NonNullable<Stroke["dash"]>;
export type StrokeCap = NonNullable<Stroke["cap"]>;
export type StrokeJoin = NonNullable<Stroke["join"]>;
export type PhotoMask = Extract<Layer, { kind: "photo" }>["mask"];
export type ShapeKind = Extract<Layer, { kind: "shape" }>["shape"];
export type LineEnd = NonNullable<Extract<Layer, { kind: "shape" }>["startMarker"]>;

// ---- ranges ----

export interface Range {
  min: number;
  max: number;
  step: number;
  // Places shown after the decimal point.
  decimals: number;
}

const range = (min: number, max: number, step: number, decimals: number): Range => ({ min, max, step, decimals });

// The ranges of the template checks, by the record key they bound. Values the
// window shows in other units (opacity in per cent) are scaled where shown.
export const RANGES = {
  opacity: range(0, 100, 1, 0),
  rotation: range(-360, 360, 1, 1),
  radiusMm: range(0, 200, 0.5, 1),
  strokeWidthMm: range(0.05, 50, 0.1, 2),
  outlineWidthMm: range(0.05, 20, 0.1, 2),
  shot: range(1, 4, 1, 0),
  sizeMm: range(0.3, 100, 0.5, 1),
  weight: range(100, 900, 100, 0),
  tracking: range(-0.2, 1, 0.01, 2),
  lineHeight: range(0.5, 3, 0.05, 2),
  curve: range(-100, 100, 1, 0),
  shadowBlurMm: range(0, 20, 0.5, 1),
  shadowOffsetMm: range(-50, 50, 0.5, 1),
  highlightPaddingMm: range(0, 20, 0.5, 1),
  highlightRadiusMm: range(0, 50, 0.5, 1),
  gradientAngle: range(-360, 360, 1, 0),
  stopAt: range(0, 100, 1, 0),
  exposure: range(-5, 5, 0.05, 2),
  slider: range(-100, 100, 1, 0),
  amount: range(0, 100, 1, 0),
  // A background picture's box, in per cent of the canvas.
  backgroundBox: range(1, 600, 1, 0),
  viewBox: range(-1e6, 1e6, 1, 2),
} as const;

export const TEXT_MAX_CHARACTERS = 500;
export const TEXT_MAX_LINES = 12;
export const PATH_MAX_BYTES = 16384;
export const STOPS_MIN = 2;
export const STOPS_MAX = 5;

// ---- number entry ----

// A typed number: a comma as the decimal mark too (Indonesian writes "0,5"),
// a leading minus sign either as "-" or "−". Anything else is not a number.
export function parseNumber(text: string): number | null {
  const s = text.trim().replace("−", "-").replace(",", ".");
  if (!/^[-+]?(\d+\.?\d*|\.\d+)$/.test(s)) return null;
  const n = Number(s);
  return Number.isFinite(n) ? n : null;
}

// A number as the language writes it: "2.5" in English, "2,5" in Indonesian
// (as the back end's messages do; typing takes either mark).
export function formatNumber(value: number, decimals: number): string {
  if (!Number.isFinite(value)) return "";
  const fixed = value.toFixed(decimals);
  // "2.50" reads as "2.5", "3.00" as "3": the places only where they count.
  const short = fixed.includes(".") ? fixed.replace(/\.?0+$/, "") : fixed;
  return language() === "id" ? short.replace(".", ",") : short;
}

// A range as the back end's messages write it: "0.3–100 mm" / "0,3–100 mm".
export function rangeText(r: Range, unit?: string): string {
  const text = `${formatNumber(r.min, r.decimals)}–${formatNumber(r.max, r.decimals)}`;
  return unit ? `${text} ${unit}` : text;
}

// An arrow key's step from `value`, ten steps with Shift, kept in the range
// and on the step's grid of places (so 0.1 + 0.2 shows as 0.3).
export function stepNumber(value: number, direction: 1 | -1, shift: boolean, r: Range): number {
  const base = Number.isFinite(value) ? value : r.min;
  const next = base + direction * r.step * (shift ? 10 : 1);
  const clamped = Math.min(r.max, Math.max(r.min, next));
  const places = Math.max(r.decimals, decimalsOf(r.step));
  return Number(clamped.toFixed(places));
}

function decimalsOf(step: number): number {
  const s = String(step);
  const dot = s.indexOf(".");
  return dot < 0 ? 0 : s.length - dot - 1;
}

// ---- boxes in millimetres ----

// A layer box is kept in fractions of the canvas; the inspector shows it in mm.
export function rectToMm(rect: Rect, canvas: Canvas): Rect {
  return {
    x: rect.x * canvas.widthMm,
    y: rect.y * canvas.heightMm,
    w: rect.w * canvas.widthMm,
    h: rect.h * canvas.heightMm,
  };
}

export function withRectMm(rect: Rect, key: keyof Rect, mm: number, canvas: Canvas): Rect {
  const side = key === "x" || key === "w" ? canvas.widthMm : canvas.heightMm;
  return { ...rect, [key]: side > 0 ? mm / side : 0 };
}

// ---- gradients ----

export function defaultGradient(color: string): Gradient {
  return {
    kind: "linear",
    angle: 90,
    stops: [
      { color, at: 0 },
      { color: "#FFFFFF", at: 1 },
    ],
  };
}

// A new stop in the middle of the widest gap, in the colour of the stop
// before it; a gradient at five stops stays as it is.
export function addStop(gradient: Gradient): Gradient {
  const stops = gradient.stops;
  if (stops.length >= STOPS_MAX) return gradient;
  if (stops.length === 0) return { ...gradient, stops: [{ color: "#000000", at: 0 }] };
  let widest = 0;
  let gap = -1;
  for (let i = 0; i + 1 < stops.length; i++) {
    const g = stops[i + 1].at - stops[i].at;
    if (g > gap) {
      gap = g;
      widest = i;
    }
  }
  const left = stops[widest];
  const at = stops.length === 1 ? Math.min(1, left.at + 0.5) : (left.at + stops[widest + 1].at) / 2;
  const added: GradientStop = { color: left.color, at: Number(at.toFixed(4)) };
  const index = stops.length === 1 ? 1 : widest + 1;
  return { ...gradient, stops: [...stops.slice(0, index), added, ...stops.slice(index)] };
}

// Removes one stop; a gradient keeps at least two.
export function removeStop(gradient: Gradient, index: number): Gradient {
  if (gradient.stops.length <= STOPS_MIN || index < 0 || index >= gradient.stops.length) return gradient;
  return { ...gradient, stops: gradient.stops.filter((_, i) => i !== index) };
}

// A stop moved: the list stays in the order the checks ask for (by position).
export function moveStop(gradient: Gradient, index: number, at: number): Gradient {
  const stops = gradient.stops.map((s, i) => (i === index ? { ...s, at } : s));
  return { ...gradient, stops: stops.slice().sort((a, b) => a.at - b.at) };
}

// ---- records ----

// The record with `key` set to `value`, or without the key when `omit`
// holds: the writer leaves such defaults out, and the window does the same.
export function setOrOmit<T extends object, K extends keyof T>(record: T, key: K, value: T[K], omit: boolean): T {
  const next = { ...record };
  if (omit) delete next[key];
  else next[key] = value;
  return next;
}

// ---- strokes ----

export function defaultStroke(color = "#000000", widthMm = 0.5): Stroke {
  return { color, widthMm };
}

// ---- text tokens ----

// The text with `token` put in place of the selection; the caret after it.
export function insertToken(text: string, start: number, end: number, token: string): { text: string; caret: number } {
  const a = Math.max(0, Math.min(start, text.length));
  const b = Math.max(a, Math.min(end, text.length));
  return { text: text.slice(0, a) + token + text.slice(b), caret: a + token.length };
}

// ---- refusals read back into fields ----

// A page as far as the refusals need it: the template record's members.
export interface RefusedPage {
  layers: Layer[];
  background?: Background;
}

type Locate = (page: RefusedPage, refusal?: string) => string[];

interface RefusalRule {
  // The refusal's words in English and Indonesian.
  words: RegExp;
  // The field paths it names, found in the page the way the check finds them:
  // the first layer that breaks it. Without a page, the layer's own key.
  at: Locate;
  key: string;
  // The key is a layer's although a template member has the same name.
  layer?: true;
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const within = (v: unknown, lo: number, hi: number) => finite(v) && v >= lo && v <= hi;
const plainId = (id: unknown) => typeof id === "string" && /^[A-Za-z0-9_-]{1,40}$/.test(id);
const characters = (s: string) => Array.from(s).length;
const control = (s: string, lineFeed: boolean) =>
  Array.from(s).some((c) => {
    const n = c.codePointAt(0) ?? 0;
    return (n < 0x20 || (n >= 0x7f && n <= 0x9f)) && !(lineFeed && c === "\n");
  });
const styled = (s: Stroke | null | undefined) => !!s && (!!s.dash || !!s.cap || !!s.join);
const stopsValid = (g: Gradient) =>
  g.stops.length >= STOPS_MIN &&
  g.stops.length <= STOPS_MAX &&
  within(g.angle, -360, 360) &&
  g.stops.every((s, i) => within(s.at, 0, 1) && (i === 0 || s.at >= g.stops[i - 1].at));

// A box at least partly on the canvas once turned by its rotation; its sides
// are fractions of the canvas up to ten times it.
function onCanvas(r: Rect, rotation: number, canvas: Canvas): boolean {
  if (!finite(r.x) || !finite(r.y) || !(r.w > 0 && r.w <= 10) || !(r.h > 0 && r.h <= 10)) return false;
  const W = canvas.widthMm;
  const H = canvas.heightMm;
  const cx = (r.x + r.w / 2) * W;
  const cy = (r.y + r.h / 2) * H;
  const angle = (rotation * Math.PI) / 180;
  const c = Math.abs(Math.cos(angle));
  const s = Math.abs(Math.sin(angle));
  const bw = c * r.w * W + s * r.h * H;
  const bh = s * r.w * W + c * r.h * H;
  return (cx - bw / 2) / W < 1 && (cy - bh / 2) / H < 1 && (cx + bw / 2) / W > 0 && (cy + bh / 2) / H > 0;
}

// The first layer for which `field` names a fault, as "layers.<i>.<field>".
function firstLayer(fault: (l: Layer) => string | null): Locate {
  return (page) => {
    for (let i = 0; i < page.layers.length; i++) {
      const field = fault(page.layers[i]);
      if (field !== null) return [`layers.${i}.${field}`];
    }
    return [];
  };
}

const at =
  (...paths: string[]): Locate =>
  () =>
    paths;

// A layer's own colours with their keys, and the pass of the back end's that
// reads them: every shape's, then every photo border, then every text's.
function coloursOf(l: Layer): { pass: number; colours: Array<[string, string]> } {
  const out: Array<[string, string]> = [];
  switch (l.kind) {
    case "shape":
      if (l.fill != null) out.push(["fill", l.fill]);
      if (l.stroke) out.push(["stroke.color", l.stroke.color]);
      l.gradient?.stops.forEach((s, k) => out.push([`gradient.stops.${k}.color`, s.color]));
      return { pass: 0, colours: out };
    case "photo":
      if (l.border) out.push(["border.color", l.border.color]);
      return { pass: 1, colours: out };
    case "text":
      out.push(["color", l.color]);
      if (l.outline) out.push(["outline.color", l.outline.color]);
      if (l.shadow) out.push(["shadow.color", l.shadow.color]);
      if (l.highlight) out.push(["highlight.color", l.highlight.color]);
      return { pass: 2, colours: out };
    case "image":
    case "logo":
    case "frame":
      return { pass: 0, colours: out };
    default:
      return assertNever(l);
  }
}

// Every colour the checks read, in the order they read them, with its path.
function colours(page: RefusedPage): Array<[string, string]> {
  const passes: Array<Array<[string, string]>> = [[], [], [], []];
  page.layers.forEach((l, i) => {
    const own = coloursOf(l);
    for (const [key, colour] of own.colours) passes[own.pass].push([`layers.${i}.${key}`, colour]);
    if (l.effects?.shadow) passes[3].push([`layers.${i}.effects.shadow.color`, l.effects.shadow.color]);
    if (l.effects?.outline) passes[3].push([`layers.${i}.effects.outline.color`, l.effects.outline.color]);
  });
  const out = passes.flat();
  const bg = page.background;
  if (bg?.kind === "color") {
    out.push(["background.color", bg.color]);
    bg.gradient?.stops.forEach((s, k) => out.push([`background.gradient.stops.${k}.color`, s.color]));
  } else if (bg?.kind === "image" && bg.color != null) {
    out.push(["background.color", bg.color]);
  }
  return out;
}

// A layer's line (a photo's border, a shape's stroke) with its key, and
// whether it may have cap and join styles.
function lineOf(l: Layer): { key: string; stroke: Stroke; styled: boolean } | null {
  switch (l.kind) {
    case "photo":
      return l.border ? { key: "border", stroke: l.border, styled: false } : null;
    case "shape":
      return l.stroke ? { key: "stroke", stroke: l.stroke, styled: l.shape === "line" || l.shape === "path" } : null;
    case "text":
    case "image":
    case "logo":
    case "frame":
      return null;
    default:
      return assertNever(l);
  }
}

// The template's own members; every other key of a rule is a layer's.
const PAGE_FIELDS = new Set(["name", "canvas", "background", "backdrop", "layers", "print"]);

// The checks in the order the back end runs them; the first rule whose
// words a refusal holds names its fields.
const RULES: RefusalRule[] = [
  { words: /needs a name of at most|memerlukan nama paling banyak/, key: "name", at: at("name") },
  { words: /size must be .* mm per side|harus .* mm per sisi/, key: "canvas", at: at("canvas") },
  { words: /resolution must be|resolusi .* harus/, key: "canvas.dpi", at: at("canvas.dpi") },
  { words: /megapixels|megapiksel/, key: "canvas", at: at("canvas") },
  {
    words: /every layer needs its own id|setiap lapisan memerlukan id sendiri/,
    key: "id",
    at: (page) => {
      const seen = new Set<string>();
      for (let i = 0; i < page.layers.length; i++) {
        const id = page.layers[i].id;
        if (!plainId(id) || seen.has(id)) return [`layers.${i}.id`];
        seen.add(id);
      }
      return [];
    },
  },
  {
    words: /a layer's name is at most|nama lapisan paling banyak/,
    key: "name",
    layer: true,
    at: firstLayer((l) => (l.name != null && (characters(l.name) > 80 || control(l.name, false)) ? "name" : null)),
  },
  {
    words: /a layer's group needs an id|grup lapisan memerlukan id/,
    key: "group",
    at: firstLayer((l) => (l.group != null && !plainId(l.group) ? "group" : null)),
  },
  {
    words:
      /has at most \d+ (layers|photo places|images)$|needs \d+–\d+ photo places|at most one logo place|cannot have a logo place|photo place that is shown|berisi paling banyak \d+ (lapisan|tempat foto|gambar)$|memerlukan \d+–\d+ tempat foto|satu tempat logo|tidak dapat memiliki tempat logo|tempat foto yang ditampilkan/,
    key: "layers",
    at: at("layers"),
  },
  {
    words: /opacity must be|opasitas lapisan harus/,
    key: "opacity",
    at: firstLayer((l) => (within(l.opacity ?? 1, 0, 1) ? null : "opacity")),
  },
  {
    words: /rotation must be|rotasi lapisan harus/,
    key: "rotation",
    at: firstLayer((l) => (within(l.rotation ?? 0, -360, 360) ? null : "rotation")),
  },
  {
    words: /background image must be at least partly|gambar latar harus berada/,
    key: "background.rect",
    at: at("background.rect"),
  },
  {
    words: /is not a colour|bukan warna/,
    key: "color",
    at: (page, refusal) => {
      const quoted = /“([^”]*)”/.exec(refusal ?? "")?.[1];
      const found = colours(page).find(([, colour]) => colour === quoted);
      return found ? [found[0]] : [];
    },
  },
  {
    words: /every box must be at least partly|setiap kotak harus berada/,
    key: "rect",
    // The canvas is not in the page's layers; the rule is completed in
    // `errorsFrom`, which knows it.
    at: () => [],
  },
  {
    words: /refers to a photo that does not exist|merujuk ke foto yang tidak ada/,
    key: "shot",
    at: firstLayer((l) => (l.kind === "photo" && !(l.shot >= 1 && l.shot <= 4) ? "shot" : null)),
  },
  {
    words: /show the session's photos|menampilkan foto sesi/,
    key: "photo",
    at: firstLayer((l) => (l.kind === "photo" && (l.photo != null || l.crop != null) ? "photo" : null)),
  },
  {
    words: /a photo must cover its place|foto harus menutupi tempatnya/,
    key: "crop",
    at: firstLayer((l) => (l.kind === "photo" && l.crop ? "crop" : null)),
  },
  {
    words: /an image must cover its box|gambar harus menutupi kotaknya/,
    key: "crop",
    at: firstLayer((l) => (l.kind === "image" && l.crop ? "crop" : null)),
  },
  {
    words: /are for Designer pages only|hanya untuk halaman Designer/,
    key: "adjust",
    at: firstLayer((l) => (l.kind === "photo" && (l.cutout || l.adjust) ? (l.adjust ? "adjust" : "cutout") : null)),
  },
  {
    words: /photo filter's values|nilai filter foto/,
    key: "adjust",
    at: firstLayer((l) => (l.kind === "photo" && l.adjust ? "adjust" : null)),
  },
  { words: /background photo must cover|foto latar harus menutupi/, key: "backdrop", at: at("backdrop") },
  {
    words: /texts are at most|teks paling banyak/,
    key: "sizeMm",
    at: firstLayer((l) => {
      if (l.kind !== "text") return null;
      if (characters(l.text) > TEXT_MAX_CHARACTERS || l.text.split("\n").length > TEXT_MAX_LINES) return "text";
      return within(l.sizeMm, 0.3, 100) ? null : "sizeMm";
    }),
  },
  {
    words: /cannot hold control characters|tidak boleh memuat karakter kontrol/,
    key: "text",
    at: firstLayer((l) => (l.kind === "text" && control(l.text, true) ? "text" : null)),
  },
  {
    words: /a font name is at most|nama font paling banyak/,
    key: "font",
    at: firstLayer((l) => (l.kind === "text" && characters(l.font ?? "") > 40 ? "font" : null)),
  },
  {
    words: /text's weight must be|ketebalan teks harus/,
    key: "weight",
    at: firstLayer((l) => (l.kind === "text" && !within(l.weight ?? 500, 100, 900) ? "weight" : null)),
  },
  {
    words: /letter spacing must be|jarak huruf harus/,
    key: "tracking",
    at: firstLayer((l) => (l.kind === "text" && !within(l.tracking, -0.2, 1) ? "tracking" : null)),
  },
  {
    words: /line spacing must be|jarak baris harus/,
    key: "lineHeight",
    at: firstLayer((l) => (l.kind === "text" && !within(l.lineHeight ?? 1, 0.5, 3) ? "lineHeight" : null)),
  },
  {
    words: /text's outline must be|garis tepi teks harus/,
    key: "outline.widthMm",
    at: firstLayer((l) =>
      l.kind === "text" && l.outline && !within(l.outline.widthMm, 0.05, 20) ? "outline.widthMm" : null,
    ),
  },
  {
    words: /text's shadow blurs|bayangan teks memiliki/,
    key: "shadow",
    at: firstLayer((l) => {
      if (l.kind !== "text" || !l.shadow) return null;
      const s = l.shadow;
      if (!within(s.blurMm, 0, 20)) return "shadow.blurMm";
      if (!within(s.xMm, -50, 50)) return "shadow.xMm";
      return within(s.yMm, -50, 50) ? null : "shadow.yMm";
    }),
  },
  {
    words: /text's highlight reaches|sorotan teks menjangkau/,
    key: "highlight",
    at: firstLayer((l) => {
      if (l.kind !== "text" || !l.highlight) return null;
      if (!within(l.highlight.paddingMm, 0, 20)) return "highlight.paddingMm";
      return within(l.highlight.radiusMm, 0, 50) ? null : "highlight.radiusMm";
    }),
  },
  {
    words: /a text bends|lengkungan teks harus/,
    key: "curve",
    at: firstLayer((l) => (l.kind === "text" && !within(l.curve ?? 0, -100, 100) ? "curve" : null)),
  },
  {
    words: /dashes are for shape strokes|garis putus-putus hanya untuk/,
    key: "stroke",
    at: (page) => {
      const text = firstLayer((l) => (l.kind === "text" && styled(l.outline) ? "outline" : null))(page);
      if (text.length) return text;
      return firstLayer((l) => {
        const line = lineOf(l);
        if (line && !line.styled && (line.stroke.cap || line.stroke.join)) return line.key;
        return styled(l.effects?.outline) ? "effects.outline" : null;
      })(page);
    },
  },
  {
    words: /corners must be|sudut harus/,
    key: "radiusMm",
    at: firstLayer((l) => {
      const corner = cornerOf(l);
      if (corner !== null && !within(corner, 0, 200)) return "radiusMm";
      const line = lineOf(l);
      return line && !within(line.stroke.widthMm, 0.05, 50) ? `${line.key}.widthMm` : null;
    }),
  },
  {
    words: /SVG path|path SVG/,
    key: "path.d",
    at: firstLayer((l) => {
      if (l.kind !== "shape") return null;
      const path = l.path ?? null;
      if ((path !== null) !== (l.shape === "path")) return "shape";
      if (path === null) return null;
      const v = path.viewBox;
      const box = within(v.x, -1e6, 1e6) && within(v.y, -1e6, 1e6) && v.w > 0 && v.w <= 1e6 && v.h > 0 && v.h <= 1e6;
      // Whether the data reads is the back end's to say; the first path whose
      // other parts hold is the one it names.
      return box ? "path.d" : "path.viewBox";
    }),
  },
  {
    words: /a gradient has|gradien memiliki/,
    key: "gradient",
    at: firstLayer((l) =>
      l.kind === "shape" && l.gradient && !(l.fill != null && l.shape !== "line" && stopsValid(l.gradient))
        ? "gradient"
        : null,
    ),
  },
  {
    words: /arrowheads or end marks|kepala panah atau tanda ujung/,
    key: "startMarker",
    at: firstLayer((l) => {
      if (l.kind !== "shape" || (!l.startMarker && !l.endMarker)) return null;
      if (l.shape === "line" && l.stroke) return null;
      return l.startMarker ? "startMarker" : "endMarker";
    }),
  },
  {
    words: /effects are for photos|efek untuk foto/,
    key: "effects",
    at: firstLayer((l) => (l.effects ? effectsFault(l) : null)),
  },
  { words: /background's gradient|gradien latar/, key: "background.gradient", at: at("background.gradient") },
  {
    words: /need a full path|memerlukan path lengkap/,
    key: "path",
    at: (page) => {
      const full = (p: string | null | undefined) => typeof p === "string" && p.startsWith("/");
      if (page.background?.kind === "image" && !full(page.background.path)) return ["background.path"];
      return firstLayer((l) => {
        const picture = pictureOf(l);
        if (!picture || (picture.key === "image" && picture.path === null)) return null;
        return full(picture.path) ? null : picture.key;
      })(page);
    },
  },
];

function effectsFault(l: Layer): string | null {
  const e = l.effects;
  if (!e) return null;
  if (!TAKES_EFFECTS[l.kind]) return "effects";
  const s = e.shadow;
  if (s && (!within(s.blurMm, 0, 20) || !within(s.xMm, -50, 50) || !within(s.yMm, -50, 50))) return "effects.shadow";
  const o = e.outline;
  if (o && (!within(o.widthMm, 0.05, 20) || styled(o))) return "effects.outline";
  return null;
}

// The back end's refusal text (a template check, in either language) as the
// field paths it is about: "layers.3.sizeMm", "background.gradient", … With
// the page the refusal was about, the layer is the first one that breaks the
// check, as the back end finds it; without it (or when none is found), the
// path names no layer ("layers.*.sizeMm"). A text no rule knows gives an
// empty map: the caller shows it on its own.
export function errorsFrom(refusal: string, page?: RefusedPage & { canvas?: Canvas }): Map<string, string> {
  const out = new Map<string, string>();
  const text = refusal.trim();
  const rule = RULES.find((r) => r.words.test(text));
  if (!rule) return out;
  let paths: string[] = [];
  if (page) {
    paths = rule.key === "rect" && page.canvas ? onCanvasFault(page.layers, page.canvas) : rule.at(page, text);
  }
  if (paths.length === 0)
    paths = [!rule.layer && PAGE_FIELDS.has(rule.key.split(".")[0]) ? rule.key : `layers.*.${rule.key}`];
  for (const path of paths) out.set(path, text);
  return out;
}

function onCanvasFault(layers: Layer[], canvas: Canvas): string[] {
  for (let i = 0; i < layers.length; i++) {
    const r = boxOf(layers[i]);
    if (r && !onCanvas(r, layers[i].rotation ?? 0, canvas)) return [`layers.${i}.rect`];
  }
  return [];
}

// The refusals about one layer, by the layer's own field ("sizeMm"), from
// a map by the page's paths; "layers.*." paths are about any layer.
export function layerErrors(errors: Map<string, string>, index: number | undefined): Map<string, string> {
  const out = new Map<string, string>();
  const prefix = index === undefined ? null : `layers.${index}.`;
  for (const [path, text] of errors) {
    if (prefix && path.startsWith(prefix)) out.set(path.slice(prefix.length), text);
    else if (path.startsWith("layers.*.")) out.set(path.slice("layers.*.".length), text);
  }
  return out;
}

// The crop of a picture of width/height `picture` filling a box of
// width/height `box` in its own proportions, centred: the whole picture's
// place in units of the box (as "cover" draws it, now to be moved and sized).
export function coverCrop(picture: number, box: number): Rect {
  const p = picture > 0 && Number.isFinite(picture) ? picture : 1;
  const b = box > 0 && Number.isFinite(box) ? box : 1;
  if (p >= b) {
    const w = p / b;
    return { x: (1 - w) / 2, y: 0, w, h: 1 };
  }
  const h = b / p;
  return { x: 0, y: (1 - h) / 2, w: 1, h };
}
