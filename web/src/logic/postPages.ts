// A post's pages as the editor changes them: their pixel sizes and canvases,
// the page limit of the post's format, and adding, duplicating, deleting and
// moving pages with the page's stored layout kept beside it.
import type { Layer, PageLayout, PostDoc, PostFormat, PostKind, Template } from "../bridge";
import { count, t } from "./i18n";
import { layerFields, photoPlace, POST_FORMATS, type LayerOf } from "./posts";

// The store's own bounds of a post.
export const MAX_PAGES = 100;
export const ORIGINAL_MIN = 237;
export const ORIGINAL_MAX = 20000;
const ORIGINAL_PIXELS = 120_000_000;
const DPI = 300;
const MM_PER_INCH = Math.fround(25.4);

// Millimetres of a side of `px` pixels at 300 dpi, as the store makes a blank
// page: the size read back from them is exactly `px` again.
export function sideMm(px: number): number {
  return Math.fround((px * MM_PER_INCH) / DPI);
}

// The pixels of a side of `mm` millimetres at the canvas' dpi, as the store counts them.
export function sidePx(mm: number, dpi = DPI): number {
  return Math.max(1, Math.round(Math.fround((Math.fround(mm) / MM_PER_INCH) * dpi)));
}

// The whole canvas of a page: a panorama is its slides side by side, a
// puzzle its tiles in rows.
export function pagePixels(format: PostFormat, kind: PostKind): { width: number; height: number } {
  if (kind.kind === "panorama") return { width: format.width * kind.slides, height: format.height };
  if (kind.kind === "puzzle") return { width: format.width * kind.cols, height: format.height * kind.rows };
  return { width: format.width, height: format.height };
}

export function blankPage(id: string, name: string, width: number, height: number): Template {
  return {
    id,
    name,
    canvas: { widthMm: sideMm(width), heightMm: sideMm(height), dpi: DPI },
    background: { kind: "color", color: "#FFFFFF" },
    print: "single",
    layers: [],
  };
}

// An "original" size for a photo of `width` × `height` (6000 × 4000 when it
// gives none): scaled down into 20000 px a side and 120 megapixels, or up
// until its shorter side is 237 px.
export function originalSize(width: number, height: number): { width: number; height: number } {
  let w = width > 0 && height > 0 ? width : 6000;
  let h = width > 0 && height > 0 ? height : 4000;
  const down = Math.min(1, ORIGINAL_MAX / w, ORIGINAL_MAX / h, Math.sqrt(ORIGINAL_PIXELS / (w * h)));
  if (down < 1) [w, h] = [Math.floor(w * down), Math.floor(h * down)];
  const up = ORIGINAL_MIN / Math.min(w, h);
  if (up > 1) [w, h] = [Math.ceil(w * up), Math.ceil(h * up)];
  const clamp = (n: number) => Math.max(ORIGINAL_MIN, Math.min(ORIGINAL_MAX, n));
  return { width: clamp(w), height: clamp(h) };
}

// The most pages a post of this format and kind may have: the platform's
// limit for a carousel, one page for a panorama or a puzzle.
export function pageLimit(format: PostFormat, kind: PostKind): number {
  if (kind.kind !== "pages") return 1;
  return POST_FORMATS.find((f) => f.id === format.id)?.pageLimit ?? MAX_PAGES;
}

// The refusal of one page more than the limit, in the store's words.
export function pageLimitText(limit: number): string {
  return limit === 1
    ? t("a panorama or a puzzle is one page", "panorama atau puzzle terdiri dari satu halaman")
    : t(`a design has 1–${limit} pages`, `design berisi 1–${limit} halaman`);
}

// How the post goes out: its pages, slides or tiles, as it will be published.
export function publishedText(format: PostFormat, kind: PostKind, pages: number): string {
  const size = `${format.width} × ${format.height}`;
  if (kind.kind === "panorama") return count(kind.slides, `slide of ${size}`, `slides of ${size}`, `slide ${size}`);
  if (kind.kind === "puzzle") {
    const tiles = kind.cols * kind.rows;
    return count(tiles, `tile of ${size}`, `tiles of ${size}`, `ubin ${size}`);
  }
  if (format.id === "original")
    return count(pages, "page at its photo's size", "pages at their photos' sizes", "halaman seukuran fotonya");
  if (format.id === "ig-story") return count(pages, "story", "stories", "story");
  return count(pages, `page of ${size}`, `pages of ${size}`, `halaman ${size}`);
}

// A page id not yet used in the post.
function freshPageId(doc: PostDoc): string {
  const used = new Set(doc.pages.map((p) => p.id));
  let n = doc.pages.length + 1;
  while (used.has(`page-${n}`)) n++;
  return `page-${n}`;
}

// The layouts list as long as the pages (the store pads it the same way).
function paddedLayouts(doc: PostDoc): PageLayout[] {
  return doc.pages.map((_, i) => doc.layouts[i] ?? null);
}

export type PageChange = { doc: PostDoc; page: number } | { refused: string };

// A blank page after page `at`, of the post's size (an "original" post's new
// page takes the size of the page it follows).
export function addPage(doc: PostDoc, at: number): PageChange {
  const limit = pageLimit(doc.format, doc.kind);
  if (doc.pages.length >= limit) return { refused: pageLimitText(limit) };
  const id = freshPageId(doc);
  const after = doc.pages[at];
  const size =
    doc.format.id === "original" && after
      ? {
          width: sidePx(after.canvas.widthMm, after.canvas.dpi),
          height: sidePx(after.canvas.heightMm, after.canvas.dpi),
        }
      : pagePixels(doc.format, doc.kind);
  const page = blankPage(
    id,
    t(`Page ${doc.pages.length + 1}`, `Halaman ${doc.pages.length + 1}`),
    size.width,
    size.height,
  );
  return inserted(doc, at + 1, page, null);
}

// A copy of page `at` with its layout, right after it.
export function duplicatePage(doc: PostDoc, at: number): PageChange {
  const limit = pageLimit(doc.format, doc.kind);
  const source = doc.pages[at];
  if (!source) return { refused: pageLimitText(limit) };
  if (doc.pages.length >= limit) return { refused: pageLimitText(limit) };
  const copy: Template = structuredClone(source);
  copy.id = freshPageId(doc);
  return inserted(doc, at + 1, copy, structuredClone(paddedLayouts(doc)[at] ?? null));
}

function inserted(doc: PostDoc, at: number, page: Template, layout: PageLayout): PageChange {
  const pages = [...doc.pages];
  const layouts = paddedLayouts(doc);
  pages.splice(at, 0, page);
  layouts.splice(at, 0, layout);
  return { doc: { ...doc, pages, layouts }, page: at };
}

// Without page `at`; a post keeps at least one page.
export function deletePage(doc: PostDoc, at: number): PageChange {
  if (doc.pages.length <= 1 || !doc.pages[at]) return { refused: pageLimitText(pageLimit(doc.format, doc.kind)) };
  const layouts = paddedLayouts(doc).filter((_, i) => i !== at);
  return {
    doc: { ...doc, pages: doc.pages.filter((_, i) => i !== at), layouts },
    page: Math.min(at, doc.pages.length - 2),
  };
}

// Page `from` moved to place `to`, its layout with it.
export function movePage(doc: PostDoc, from: number, to: number): PageChange | null {
  const n = doc.pages.length;
  if (from < 0 || from >= n || to < 0 || to >= n || from === to) return null;
  const pages = [...doc.pages];
  const layouts = paddedLayouts(doc);
  const [page] = pages.splice(from, 1);
  const [layout] = layouts.splice(from, 1);
  pages.splice(to, 0, page as Template);
  layouts.splice(to, 0, layout ?? null);
  return { doc: { ...doc, pages, layouts }, page: to };
}

// What the new-post dialog asks for.
export interface NewPostChoice {
  formatId: string; // an id of POST_FORMATS, "custom" or "original"
  width: number; // a custom size
  height: number;
  landscape: boolean; // a custom or print size turned on its side
  kind: "pages" | "panorama" | "puzzle";
  pages: number; // a carousel's pages
  slides: number;
  cols: number;
  rows: number;
  photos: { id: number; width: number; height: number }[]; // the chosen photos, in order, with their sizes
}

export interface NewPostPlan {
  format: PostFormat;
  kind: PostKind;
  pages: Template[];
}

// A format that may be turned to landscape: the print sizes and a custom one.
export function turnable(formatId: string): boolean {
  return formatId === "custom" || formatId.startsWith("print-");
}

const placeAll = (id: string, photo: number): Layer => ({
  ...photoPlace(id, { x: 0, y: 0, w: 1, h: 1 }),
  photo: { id: photo },
});

// The post the dialog's choice makes, or the reason it cannot be made. An
// "original" post has a page per photo at the photo's own size, the photo
// filling it; other posts start with blank pages.
export function newPostPlan(c: NewPostChoice): NewPostPlan | string {
  const kindText = t(
    "a panorama has 2–10 slides and a puzzle 1–3 columns of 1–4 rows",
    "panorama berisi 2–10 slide dan puzzle 1–3 kolom dengan 1–4 baris",
  );
  const whole = (n: number, low: number, high: number) => Number.isInteger(n) && n >= low && n <= high;
  if (c.formatId === "original") {
    if (c.kind !== "pages")
      return t(
        "a design of the photos' original size is a carousel of pages, not a panorama or a puzzle",
        "design berukuran asli foto berupa carousel halaman, bukan panorama atau puzzle",
      );
    const photos = c.photos.slice(0, MAX_PAGES);
    const sizes = photos.length > 0 ? photos.map((p) => originalSize(p.width, p.height)) : [originalSize(0, 0)];
    const first = sizes[0] as { width: number; height: number };
    const pages = sizes.map((s, i) => {
      const page = blankPage(`page-${i + 1}`, t(`Page ${i + 1}`, `Halaman ${i + 1}`), s.width, s.height);
      const photo = photos[i];
      return photo ? { ...page, layers: [placeAll(`place-${i + 1}`, photo.id)] } : page;
    });
    return { format: { id: "original", ...first }, kind: { kind: "pages" }, pages };
  }
  let format: PostFormat;
  if (c.formatId === "custom") {
    if (!whole(c.width, 237, 5905) || !whole(c.height, 237, 5905))
      return t("Each side is 237–5905 px.", "Setiap sisi 237–5905 px.");
    format = { id: "custom", width: c.width, height: c.height };
  } else {
    const f = POST_FORMATS.find((x) => x.id === c.formatId);
    if (!f) return t("Choose a format.", "Pilih format.");
    format = { id: f.id, width: f.width, height: f.height };
  }
  if (c.landscape && turnable(format.id) && format.height > format.width)
    format = { ...format, width: format.height, height: format.width };
  const kind: PostKind =
    c.kind === "panorama"
      ? { kind: "panorama", slides: c.slides }
      : c.kind === "puzzle"
        ? { kind: "puzzle", cols: c.cols, rows: c.rows }
        : { kind: "pages" };
  if (kind.kind === "panorama" && !whole(kind.slides, 2, 10)) return kindText;
  if (kind.kind === "puzzle" && (!whole(kind.cols, 1, 3) || !whole(kind.rows, 1, 4))) return kindText;
  const limit = pageLimit(format, kind);
  const many = kind.kind === "pages" ? c.pages : 1;
  if (!whole(many, 1, limit)) return pageLimitText(limit);
  const size = pagePixels(format, kind);
  const pages = Array.from({ length: many }, (_, i) =>
    blankPage(`page-${i + 1}`, t(`Page ${i + 1}`, `Halaman ${i + 1}`), size.width, size.height),
  );
  return { format, kind, pages };
}

// A title text near the top of the page, centred, a twelfth of the page high.
export function titleLayer(page: Template): LayerOf<"text"> {
  const used = new Set(page.layers.map((l) => l.id));
  let n = 1;
  while (used.has(`text-${n}`)) n++;
  return {
    ...layerFields(`text-${n}`),
    kind: "text",
    text: t("Title", "Judul"),
    rect: { x: 0.1, y: 0.04, w: 0.8, h: 0.12 },
    font: "dm-sans",
    weight: 600,
    italic: false,
    sizeMm: Math.fround(Math.min(page.canvas.heightMm, page.canvas.widthMm) / 12),
    lineHeight: 1,
    color: "#1A1A1A",
    align: "center",
    valign: "middle",
    tracking: 0,
    uppercase: false,
    hideWithLogo: false,
    outline: null,
    shadow: null,
  };
}
