// Where a booth text's letters go in its box, by the compositor's own rules,
// so that the designer's canvas puts them where the print will: lines too
// wide (or a block too tall) shrink to fit, lines align and justify in the
// box, and a curved text bends every line on circles about one centre.
//
// The letters' advances come from the caller (measured in the page's copy of
// the font); everything else is the compositor's arithmetic. Lengths are in
// any one unit (the canvas uses millimetres): `size` is the height from the
// font's descender line to its ascender line, as the compositor reads a
// text's size.
import type { Layer, UserFamily } from "../bridge";
import { textFace } from "./fonts";

export type TextForm = Extract<Layer, { kind: "text" }>;

// One cluster of a line: the letters that stay together (a letter with its
// marks), as drawn on its own when the line is arranged or curved.
export interface MeasuredCluster {
  text: string;
  advance: number;
}

export interface MeasuredLine {
  text: string;
  clusters: MeasuredCluster[];
  // The line's width as shaped whole (kerning and, when not tracked or
  // curved, ligatures), without tracking.
  natural: number;
}

// Ascender and descender lines of the face, as fractions of its em (both positive).
export interface FaceMetrics {
  ascent: number;
  descent: number;
}

// A piece of text drawn at (x, y) on its baseline, turned by `rotate`
// degrees about that point and scaled by `fit`; `dx` moves it along its own
// baseline first (a curved letter is centred on its point of the circle).
export interface TextRun {
  text: string;
  x: number;
  y: number;
  dx: number;
  rotate: number;
  fit: number;
  // Letter spacing before the fit (a whole plain line only).
  spacing: number;
}

export interface TextLayoutResult {
  runs: TextRun[];
  // The highlight boxes as path data, or "" when none.
  highlight: string;
}

// The circles of a curved text: each line's radius `r`, arc length `b`,
// extra per stretched space and start `e` along its circle, the shared
// centre (cx, cy) in the box, the fit, and the band each line's letters
// fill (from `r - inner` to `r + outer`).
export interface CurveArc {
  r: number;
  b: number;
  extra: number;
  e: number;
}
export interface CurveGeometry {
  arcs: CurveArc[];
  cx: number;
  cy: number;
  fit: number;
  theta0: number;
  dir: 1 | -1;
  outer: number;
  inner: number;
}

const TAU = 2 * Math.PI;

function trackOf(item: TextForm, size: number): number {
  return (item.tracking ?? 0) * size;
}

function stepOf(item: TextForm, size: number): number {
  return (item.lineHeight ?? 1) * size;
}

// Whether a cluster has something other than white space (the Unicode
// White_Space property, which JavaScript's \s does not quite follow).
function visible(text: string): boolean {
  return /[^\t-\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]/u.test(text);
}

// A line's arranged width: its clusters and the tracking between them.
function arrangedWidth(line: MeasuredLine, trackpx: number): number {
  let width = 0;
  for (const c of line.clusters) width += c.advance;
  if (line.clusters.length > 0) width += (line.clusters.length - 1) * trackpx;
  return width;
}

// The spaces that stretch when a line is justified: one-space clusters with
// something visible on each side.
function stretchable(line: MeasuredLine): boolean[] {
  const vis = line.clusters.map((c) => visible(c.text));
  return line.clusters.map((c, k) => c.text === " " && vis.slice(0, k).some(Boolean) && vis.slice(k + 1).some(Boolean));
}

// The ascender's height above the baseline and the descender's depth under
// it, at a size that is their sum.
function extents(face: FaceMetrics, size: number): { a: number; d: number } {
  const unit = face.ascent + face.descent;
  return { a: (face.ascent / unit) * size, d: (face.descent / unit) * size };
}

function widest(widths: number[]): number {
  let W = 0;
  for (const w of widths) if (!Number.isNaN(w)) W = Math.max(W, w);
  return W;
}

// None when no line has a width.
export function curveGeometry(
  item: TextForm,
  lines: MeasuredLine[],
  face: FaceMetrics,
  w: number,
  h: number,
  size: number,
): CurveGeometry | null {
  const curve = item.curve ?? 0;
  const { a, d } = extents(face, size);
  const step = stepOf(item, size);
  const trackpx = trackOf(item, size);
  const n = lines.length;
  const widths = lines.map((l) => arrangedWidth(l, trackpx));
  const gaps = lines.map((l) => stretchable(l).filter(Boolean).length);
  const W = widest(widths);
  if (!(W > 0)) return null;
  const theta = (Math.abs(curve) / 100) * TAU;
  const dir = curve > 0 ? 1 : -1;
  const wide = Math.max(
    0,
    widths.findIndex((x) => x === W),
  );
  const outer = dir > 0 ? a : d,
    inner = dir > 0 ? d : a;
  const m = dir > 0 ? n - 1 - wide : wide;
  const innermost = m * step + inner;
  const R = Number.isNaN(W / theta) ? innermost : Math.max(W / theta, innermost);
  const theta0 = (-dir * Math.PI) / 2;
  let minx = Infinity,
    miny = Infinity,
    maxx = -Infinity,
    maxy = -Infinity;
  const add = (px: number, py: number) => {
    minx = Math.min(minx, px);
    maxx = Math.max(maxx, px);
    miny = Math.min(miny, py);
    maxy = Math.max(maxy, py);
  };
  const arcs: CurveArc[] = [];
  for (let i = 0; i < n; i++) {
    const width = widths[i];
    const r = R - (i - wide) * dir * step;
    const justified = !!item.justify && i + 1 < n && gaps[i] > 0 && width > 0;
    const arc: CurveArc = justified
      ? { r, b: W, extra: (W - width) / gaps[i], e: -W / 2 }
      : {
          r,
          b: width,
          extra: 0,
          e: item.align === "left" ? -W / 2 : item.align === "center" ? -width / 2 : W / 2 - width,
        };
    arcs.push(arc);
    if (!(width > 0)) continue;
    let lo = theta0 + (dir * arc.e) / arc.r,
      hi = theta0 + (dir * (arc.e + arc.b)) / arc.r;
    if (lo > hi) [lo, hi] = [hi, lo];
    const ro = arc.r + outer,
      ri = arc.r - inner;
    if (hi - lo >= TAU) {
      add(-ro, -ro);
      add(ro, ro);
      continue;
    }
    for (const ang of [lo, hi]) {
      add(ri * Math.cos(ang), ri * Math.sin(ang));
      add(ro * Math.cos(ang), ro * Math.sin(ang));
    }
    for (let q = Math.ceil(lo / (Math.PI / 2)) * (Math.PI / 2); q <= hi; q += Math.PI / 2) {
      add(ro * Math.cos(q), ro * Math.sin(q));
    }
  }
  if (!Number.isFinite(minx) || !Number.isFinite(miny)) return null;
  const Wb = maxx - minx,
    Hb = maxy - miny;
  const fit = Math.min(w / Wb, 1, h / Hb);
  let cx = -minx * fit,
    cy = -miny * fit;
  if (item.align === "center") cx = (w - Wb * fit) / 2 - minx * fit;
  if (item.align === "right") cx = w - maxx * fit;
  const valign = item.valign ?? "middle";
  if (valign === "middle") cy = (h - Hb * fit) / 2 - miny * fit;
  if (valign === "bottom") cy = h - maxy * fit;
  return { arcs, cx, cy, fit, theta0, dir, outer, inner };
}

// A rounded rectangle as path data (the corners as quarter ellipses).
function roundedRect(x: number, y: number, w: number, h: number, r: number): string {
  if (r <= 0) return `M${x} ${y}H${x + w}V${y + h}H${x}Z`;
  return (
    `M${x + r} ${y}H${x + w - r}A${r} ${r} 0 0 1 ${x + w} ${y + r}V${y + h - r}` +
    `A${r} ${r} 0 0 1 ${x + w - r} ${y + h}H${x + r}A${r} ${r} 0 0 1 ${x} ${y + h - r}V${y + r}` +
    `A${r} ${r} 0 0 1 ${x + r} ${y}Z`
  );
}

// The arc of a circle about (cx, cy) from angle `from` by `span` (either
// way), as path data continuing the current point, in pieces under a half turn.
function arcTo(cx: number, cy: number, r: number, from: number, span: number): string {
  const pieces = Math.max(1, Math.ceil(Math.abs(span) / (Math.PI * 0.9)));
  let d = "";
  for (let k = 1; k <= pieces; k++) {
    const ang = from + (span * k) / pieces;
    d += `A${r} ${r} 0 0 ${span > 0 ? 1 : 0} ${cx + r * Math.cos(ang)} ${cy + r * Math.sin(ang)}`;
  }
  return d;
}

// The pieces of a text drawn in a w × h box at `size`, and its highlight.
export function layOutText(
  item: TextForm,
  lines: MeasuredLine[],
  face: FaceMetrics,
  w: number,
  h: number,
  size: number,
): TextLayoutResult {
  const { a, d } = extents(face, size);
  const step = stepOf(item, size);
  const trackpx = trackOf(item, size);
  const n = lines.length;
  const curve = item.curve ?? 0;
  const valign = item.valign ?? "middle";
  const hl = item.highlight ?? null;
  const runs: TextRun[] = [];
  const plain = !item.justify && !hl && curve === 0;
  if (plain) {
    const widths = lines.map((l) => l.natural + Math.max(l.clusters.length - 1, 0) * trackpx);
    const W = widest(widths);
    let fit = W > 0 ? Math.min(w / W, 1) : 1;
    const T = size + (n - 1) * step;
    if (n >= 2) fit = Math.min(h / T, fit);
    const y0 = valign === "middle" ? (h - T * fit) / 2 : valign === "bottom" ? h - T * fit : 0;
    lines.forEach((line, i) => {
      const x = item.align === "center" ? (w - widths[i] * fit) / 2 : item.align === "right" ? w - widths[i] * fit : 0;
      if (line.text === "") return;
      runs.push({ text: line.text, x, y: y0 + fit * (i * step + a), dx: 0, rotate: 0, fit, spacing: trackpx });
    });
    return { runs, highlight: "" };
  }

  const widths = lines.map((l) => arrangedWidth(l, trackpx));
  const stretch = lines.map(stretchable);
  const gaps = stretch.map((s) => s.filter(Boolean).length);
  const W = widest(widths);
  const justified = (i: number) => !!item.justify && i + 1 < n && gaps[i] > 0 && widths[i] > 0;
  const perUnit = item.sizeMm > 0 ? size / item.sizeMm : 0;
  const pad = hl ? hl.paddingMm * perUnit : 0;
  const radius = hl ? hl.radiusMm * perUnit : 0;
  let highlight = "";

  if (curve === 0) {
    let fit = W > 0 ? Math.min(w / W, 1) : 1;
    const T = a + d + (n - 1) * step;
    if (n >= 2) fit = Math.min(h / T, fit);
    const yoff = valign === "middle" ? (h - T * fit) / 2 : valign === "bottom" ? h - T * fit : 0;
    lines.forEach((line, i) => {
      let start = 0,
        extra = 0,
        span = fit * widths[i];
      if (justified(i)) {
        extra = (w - fit * widths[i]) / gaps[i];
        span = w;
      } else if (item.align === "center") start = (w - span) / 2;
      else if (item.align === "right") start = w - span;
      const baseline = yoff + fit * (i * step + a);
      let xk = 0,
        gk = 0;
      line.clusters.forEach((c, k) => {
        runs.push({ text: c.text, x: start + fit * xk + gk * extra, y: baseline, dx: 0, rotate: 0, fit, spacing: 0 });
        xk += c.advance + trackpx;
        gk += stretch[i][k] ? 1 : 0;
      });
      if (hl && widths[i] > 0) {
        const hw = span + 2 * pad * fit,
          hh = (a + d + 2 * pad) * fit;
        const r = Math.max(Math.min(radius * fit, hw / 2, hh / 2), 0);
        highlight += roundedRect(start - pad * fit, baseline - (a + pad) * fit, hw, hh, r);
      }
    });
    return { runs, highlight };
  }

  const g = curveGeometry(item, lines, face, w, h, size);
  if (!g) return { runs, highlight };
  const { arcs, cx, cy, fit, theta0, dir } = g;
  lines.forEach((line, i) => {
    const arc = arcs[i];
    let xk = 0,
      gk = 0;
    line.clusters.forEach((c, k) => {
      const s = arc.e + xk + gk * arc.extra + c.advance / 2;
      const phi = theta0 + (dir * s) / arc.r;
      runs.push({
        text: c.text,
        x: cx + fit * arc.r * Math.cos(phi),
        y: cy + fit * arc.r * Math.sin(phi),
        dx: -c.advance / 2,
        rotate: ((phi + (dir * Math.PI) / 2) * 180) / Math.PI,
        fit,
        spacing: 0,
      });
      xk += c.advance + trackpx;
      gk += stretch[i][k] ? 1 : 0;
    });
    if (hl && widths[i] > 0) {
      let lo = theta0 + (dir * (arc.e - pad)) / arc.r,
        hi = theta0 + (dir * (arc.e + arc.b + pad)) / arc.r;
      if (lo > hi) [lo, hi] = [hi, lo];
      if (hi - lo >= TAU) hi = lo + TAU - 0.000001;
      const ro = (arc.r + g.outer + pad) * fit,
        ri = Math.max(arc.r - g.inner - pad, 0) * fit;
      highlight +=
        `M${cx + ro * Math.cos(lo)} ${cy + ro * Math.sin(lo)}` +
        arcTo(cx, cy, ro, lo, hi - lo) +
        `L${cx + ri * Math.cos(hi)} ${cy + ri * Math.sin(hi)}` +
        arcTo(cx, cy, ri, hi, lo - hi) +
        "Z";
    }
  });
  return { runs, highlight };
}

// The metrics of the face the compositor lays a text out with (`textFace`).
export function faceMetrics(families: UserFamily[], font: string, weight: number, italic: boolean): FaceMetrics {
  const { ascent, descent } = textFace(families, font, weight, italic);
  return { ascent, descent };
}

// The clusters of a line: its grapheme clusters.
export function clustersOf(line: string): string[] {
  if (typeof Intl !== "undefined" && "Segmenter" in Intl) {
    return Array.from(new Intl.Segmenter(undefined, { granularity: "grapheme" }).segment(line), (s) => s.segment);
  }
  return Array.from(line);
}
