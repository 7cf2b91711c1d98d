// The layouts the post editor puts on a page: its presets and grids (photo
// places in cells of the page, with a gap, a margin, rounded corners, a
// background and a frame) and saved designs, the entry kept for the page in
// the post's `layouts`, and the photos that fill the new places: those the
// page showed before, then the tray's photos no page shows yet, in tray order.
import type { PageLayout, PostDoc, Layer, Template } from "../bridge";
import { t } from "./i18n";
import { sideMm, sidePx } from "./postPages";
import { photoPlace, type LayerOf } from "./posts";

function frameStroke(d: Decoration): LayerOf<"photo">["border"] {
  return { color: d.frameColor, widthMm: sideMm(d.frame), dash: null, cap: null, join: null };
}

// One cell of a layout on its own grid: column, row, and how many of each it spans.
type Cell = [col: number, row: number, cols: number, rows: number];

export interface LayoutPreset {
  id: string;
  en: string;
  idText: string;
  cols: number;
  rows: number;
  cells: Cell[];
}

export const LAYOUT_PRESETS: LayoutPreset[] = [
  { id: "single", en: "One photo", idText: "Satu foto", cols: 1, rows: 1, cells: [[0, 0, 1, 1]] },
  {
    id: "side-by-side",
    en: "Two side by side",
    idText: "Dua berdampingan",
    cols: 2,
    rows: 1,
    cells: [
      [0, 0, 1, 1],
      [1, 0, 1, 1],
    ],
  },
  {
    id: "stacked",
    en: "Two stacked",
    idText: "Dua bertumpuk",
    cols: 1,
    rows: 2,
    cells: [
      [0, 0, 1, 1],
      [0, 1, 1, 1],
    ],
  },
  {
    id: "one-and-two",
    en: "One large and two",
    idText: "Satu besar dan dua",
    cols: 2,
    rows: 2,
    cells: [
      [0, 0, 1, 2],
      [1, 0, 1, 1],
      [1, 1, 1, 1],
    ],
  },
  {
    id: "top-and-three",
    en: "One on top and three",
    idText: "Satu di atas dan tiga",
    cols: 3,
    rows: 3,
    cells: [
      [0, 0, 3, 2],
      [0, 2, 1, 1],
      [1, 2, 1, 1],
      [2, 2, 1, 1],
    ],
  },
  {
    id: "filmstrip",
    en: "Three in a row",
    idText: "Tiga sebaris",
    cols: 3,
    rows: 1,
    cells: [
      [0, 0, 1, 1],
      [1, 0, 1, 1],
      [2, 0, 1, 1],
    ],
  },
];

export const GRID_MAX = 6;

// A page's look around its places, in pixels of the page.
export interface Decoration {
  gap: number;
  margin: number;
  radius: number;
  background: string | null; // the page's colour; null keeps the page's background
  frame: number; // the places' frame width; 0: none
  frameColor: string;
}

export const PLAIN: Decoration = { gap: 24, margin: 24, radius: 0, background: null, frame: 0, frameColor: "#FFFFFF" };

export type LayoutChoice =
  | { kind: "preset"; id: string }
  | { kind: "grid"; cols: number; rows: number }
  | { kind: "design"; source: "mine"; id: string; name: string };

export function layoutName(choice: LayoutChoice): string {
  if (choice.kind === "design") return choice.name;
  if (choice.kind === "grid") return t(`Grid ${choice.cols} × ${choice.rows}`, `Kisi ${choice.cols} × ${choice.rows}`);
  const preset = LAYOUT_PRESETS.find((p) => p.id === choice.id);
  return preset ? t(preset.en, preset.idText) : choice.id;
}

// The entry the post keeps for a page laid out this way.
export function layoutEntry(choice: LayoutChoice, decoration: Decoration): PageLayout {
  if (choice.kind === "design") {
    return {
      key: `design:${choice.source}:${choice.id}`,
      design: { source: choice.source, id: choice.id, style: "saved" },
    };
  }
  const description = choice.kind === "grid" ? { cols: choice.cols, rows: choice.rows } : null;
  return {
    key: description ? `grid:${JSON.stringify(description)}` : `preset:${choice.kind === "preset" ? choice.id : ""}`,
    name: layoutName(choice),
    options: description ?? {},
    gap: decoration.gap,
    margin: decoration.margin,
    radius: decoration.radius,
    background: decoration.background,
    frame: decoration.frame,
    frameColor: decoration.frameColor,
  };
}

// What the stored entry of a page says it was laid out with, if the editor made it.
export function layoutOf(entry: PageLayout | undefined): LayoutChoice | null {
  if (!entry) return null;
  const [kind, ...rest] = entry.key.split(":");
  const tail = rest.join(":");
  if (kind === "preset" && LAYOUT_PRESETS.some((p) => p.id === tail)) return { kind: "preset", id: tail };
  if (kind === "grid") {
    try {
      const g = JSON.parse(tail) as { cols?: unknown; rows?: unknown };
      if (validGrid(g.cols) && validGrid(g.rows)) return { kind: "grid", cols: g.cols, rows: g.rows };
    } catch {
      return null;
    }
  }
  if (kind === "design" && rest[0] === "mine" && rest[1]) {
    return { kind: "design", source: "mine", id: rest.slice(1).join(":"), name: String(entry.name ?? rest[1]) };
  }
  return null;
}

function validGrid(n: unknown): n is number {
  return typeof n === "number" && Number.isInteger(n) && n >= 1 && n <= GRID_MAX;
}

// The rects of a preset or grid's places in fractions of a page of W × H px.
export function layoutRects(
  choice: Exclude<LayoutChoice, { kind: "design" }>,
  width: number,
  height: number,
  decoration: Decoration,
): { x: number; y: number; w: number; h: number }[] {
  const preset =
    choice.kind === "preset"
      ? LAYOUT_PRESETS.find((p) => p.id === choice.id)
      : {
          cols: choice.cols,
          rows: choice.rows,
          cells: Array.from({ length: choice.cols * choice.rows }, (_, i): Cell => [
            i % choice.cols,
            Math.floor(i / choice.cols),
            1,
            1,
          ]),
        };
  if (!preset) return [];
  // Gaps and margins wider than the page leave every cell at least a pixel.
  const margin = Math.max(0, Math.min(decoration.margin, (Math.min(width, height) - preset.cols) / 2));
  const room = (side: number, n: number) =>
    Math.max(0, Math.min(decoration.gap, (side - 2 * margin - n) / Math.max(1, n - 1)));
  const gapX = room(width, preset.cols);
  const gapY = room(height, preset.rows);
  const cellW = (width - 2 * margin - (preset.cols - 1) * gapX) / preset.cols;
  const cellH = (height - 2 * margin - (preset.rows - 1) * gapY) / preset.rows;
  return preset.cells.map(([c, r, cs, rs]) => ({
    x: (margin + c * (cellW + gapX)) / width,
    y: (margin + r * (cellH + gapY)) / height,
    w: (cs * cellW + (cs - 1) * gapX) / width,
    h: (rs * cellH + (rs - 1) * gapY) / height,
  }));
}

// The tray's photos that no page of the post shows, in tray order.
export function unusedPhotos(doc: PostDoc): number[] {
  const shown = new Set(
    doc.pages.flatMap((p) => p.layers.flatMap((l) => (l.kind === "photo" && l.photo ? [l.photo.id] : []))),
  );
  return doc.photoIds.filter((id) => !shown.has(id));
}

// Fills the empty photo places of `page` in layer order: first with
// `previous` (the photos the page showed before its layout changed), then
// with `spare`, which loses the photos it gives.
export function filled(page: Template, previous: number[], spare: number[]): Template {
  const queue = [...previous];
  const layers = page.layers.map((l) => {
    if (l.kind !== "photo" || l.photo) return l;
    const id = queue.length > 0 ? queue.shift() : spare.shift();
    return id === undefined ? l : { ...l, photo: { id } };
  });
  // Photos of the page that found no place go back to the spare ones.
  spare.unshift(...queue);
  return { ...page, layers };
}

function photosOf(page: Template): number[] {
  return page.layers.flatMap((l) => (l.kind === "photo" && l.photo ? [l.photo.id] : []));
}

// `page` laid out by a preset or grid: its photo places replaced by the
// layout's (drawn first, under the texts and images it keeps), filled.
export function laidOut(
  page: Template,
  choice: Exclude<LayoutChoice, { kind: "design" }>,
  decoration: Decoration,
  spare: number[],
): Template {
  const width = sidePx(page.canvas.widthMm, page.canvas.dpi);
  const height = sidePx(page.canvas.heightMm, page.canvas.dpi);
  const stamp = Date.now().toString(36);
  const border = decoration.frame > 0 ? frameStroke(decoration) : null;
  const places: Layer[] = layoutRects(choice, width, height, decoration).map((rect, i) =>
    photoPlace(`place-${stamp}-${i}`, rect, sideMm(decoration.radius), border),
  );
  const kept = page.layers.filter((l) => l.kind !== "photo");
  const background =
    decoration.background === null ? page.background : { kind: "color" as const, color: decoration.background };
  return filled({ ...page, background, layers: [...places, ...kept] }, photosOf(page), spare);
}

// `design` (a saved design's page) put on `page`: the page keeps its id and
// canvas; the design's empty places are filled.
export function designed(page: Template, design: Template, spare: number[]): Template {
  return filled({ ...design, id: page.id, name: page.name, canvas: page.canvas }, photosOf(page), spare);
}

// The post with `lay` applied to the pages `which`, each page's entry set;
// the photos to fill with are taken in tray order as the pages go.
export function withLayout(
  doc: PostDoc,
  which: number[],
  lay: (page: Template, spare: number[]) => Template,
  entry: PageLayout,
): PostDoc {
  const spare = unusedPhotos(doc);
  const chosen = new Set(which);
  const pages = doc.pages.map((page, i) => (chosen.has(i) ? lay(page, spare) : page));
  const layouts = doc.pages.map((_, i) => (chosen.has(i) ? entry : (doc.layouts[i] ?? null)));
  return { ...doc, pages, layouts };
}
