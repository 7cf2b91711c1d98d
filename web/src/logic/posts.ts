// The post editor's own rules: the formats it offers, the kinds of post,
// the posting plan moved by drag or key, where a page's layers and a
// photo's facts sit on the drawn page, and the "bfx" addresses of the
// images a page names.
import type { Layer, LayerFields, PostFacts, PostFormat, PostKind, PostSummary, Rect } from "../bridge";
import { count, t } from "./i18n";

export interface FormatChoice {
  id: string;
  width: number;
  height: number;
  pageLimit: number | null; // the platform's page limit; null: none
  en: string;
  idText: string;
}

// The formats the editor offers ("original" and "custom" are sized apart).
export const POST_FORMATS: FormatChoice[] = [
  { id: "ig-portrait", width: 1080, height: 1350, pageLimit: 20, en: "Instagram portrait", idText: "Instagram potret" },
  { id: "ig-grid", width: 1080, height: 1440, pageLimit: 20, en: "Instagram grid", idText: "Kisi Instagram" },
  { id: "ig-square", width: 1080, height: 1080, pageLimit: 20, en: "Instagram square", idText: "Instagram persegi" },
  {
    id: "ig-landscape",
    width: 1080,
    height: 566,
    pageLimit: 20,
    en: "Instagram landscape",
    idText: "Instagram lanskap",
  },
  { id: "ig-story", width: 1080, height: 1920, pageLimit: null, en: "Instagram story", idText: "Instagram story" },
  { id: "tiktok-photo", width: 1080, height: 1920, pageLimit: 35, en: "TikTok photo", idText: "Foto TikTok" },
  {
    id: "threads-portrait",
    width: 1080,
    height: 1350,
    pageLimit: 10,
    en: "Threads portrait",
    idText: "Threads potret",
  },
  { id: "threads-square", width: 1080, height: 1080, pageLimit: 10, en: "Threads square", idText: "Threads persegi" },
  { id: "fb-portrait", width: 1080, height: 1350, pageLimit: 10, en: "Facebook portrait", idText: "Facebook potret" },
  { id: "fb-square", width: 1080, height: 1080, pageLimit: 10, en: "Facebook square", idText: "Facebook persegi" },
  { id: "pinterest", width: 1000, height: 1500, pageLimit: 5, en: "Pinterest", idText: "Pinterest" },
  { id: "print-4r", width: 1200, height: 1800, pageLimit: null, en: "Print 4R", idText: "Cetak 4R" },
  { id: "print-5r", width: 1500, height: 2100, pageLimit: null, en: "Print 5R", idText: "Cetak 5R" },
  { id: "print-a4", width: 2480, height: 3508, pageLimit: null, en: "Print A4", idText: "Cetak A4" },
];

export const CUSTOM_MIN = 237;
export const CUSTOM_MAX = 5905;

// A custom size, or the reason it cannot be one.
export function customFormat(width: number, height: number): PostFormat | string {
  const ok = (n: number) => Number.isInteger(n) && n >= CUSTOM_MIN && n <= CUSTOM_MAX;
  if (!ok(width) || !ok(height)) {
    return t("Each side is 237–5905 px.", "Setiap sisi 237–5905 px.");
  }
  return { id: "custom", width, height };
}

export function formatOf(id: string): PostFormat | null {
  const f = POST_FORMATS.find((x) => x.id === id);
  return f ? { id: f.id, width: f.width, height: f.height } : null;
}

export function formatName(format: PostFormat): string {
  const f = POST_FORMATS.find((x) => x.id === format.id);
  const size = `${format.width} × ${format.height}`;
  if (!f) return format.id === "custom" ? t(`Custom ${size}`, `Kustom ${size}`) : size;
  return `${t(f.en, f.idText)} · ${size}`;
}

export function kindName(kind: PostKind): string {
  if (kind.kind === "panorama") return t(`Panorama of ${kind.slides} slides`, `Panorama ${kind.slides} slide`);
  if (kind.kind === "puzzle") return t(`Puzzle ${kind.cols} × ${kind.rows}`, `Puzzle ${kind.cols} × ${kind.rows}`);
  return t("Carousel", "Carousel");
}

// One summary line under a post's name.
export function summaryLine(s: PostSummary): string {
  const pages = count(s.pageCount, "page", "pages", "halaman");
  const photos = count(s.photoCount, "photo", "photos", "foto");
  const planned =
    s.feedOrder === null
      ? t("not planned", "belum direncanakan")
      : t(`#${s.feedOrder + 1} in the plan`, `#${s.feedOrder + 1} dalam rencana`);
  return `${kindName(s.kind)} · ${pages} · ${photos} · ${planned}`;
}

// The plan after moving the post `id` to `to` among the planned posts (the
// list's first ones); a post not yet planned joins the plan there.
export function movedPlan(list: PostSummary[], id: number, to: number): number[] {
  const planned = list.filter((s) => s.feedOrder !== null).map((s) => s.id);
  const rest = planned.filter((p) => p !== id);
  const at = Math.max(0, Math.min(to, rest.length));
  rest.splice(at, 0, id);
  return rest;
}

// A box in fractions of the page as CSS percentages.
export function boxStyle(rect: { x: number; y: number; w: number; h: number }): Record<string, string> {
  const pct = (n: number) => `${(n * 100).toFixed(3)}%`;
  return { left: pct(rect.x), top: pct(rect.y), width: pct(rect.w), height: pct(rect.h) };
}

// The "bfx" address of an image a page names by full path: a post's own
// folder ("posts/<uuid>/<name>") or a saved design's ("post-designs/<id>/<name>").
export function imageAddress(path: string): string | null {
  const parts = path.split("/").filter((p) => p !== "");
  if (parts.length < 3) return null;
  const [root, folder, name] = parts.slice(-3);
  if (!/^[0-9a-f]{24}\.(png|jpg)$/.test(name) || !/^[0-9a-fA-F-]{36}$/.test(folder)) return null;
  if (root === "posts") return `bfx://localhost/post/${folder}/${name}`;
  if (root === "post-designs") return `bfx://localhost/post-design/${folder}/${name}`;
  return null;
}

// Where a picture drawn to cover a place lies, in fractions of the place
// (centred; the part outside is cut off): facts given in fractions of the
// picture are placed on this box.
export function coverBox(placeAspect: number, pictureAspect: number): { x: number; y: number; w: number; h: number } {
  if (!(placeAspect > 0) || !(pictureAspect > 0)) return { x: 0, y: 0, w: 1, h: 1 };
  if (pictureAspect > placeAspect) {
    const w = pictureAspect / placeAspect;
    return { x: (1 - w) / 2, y: 0, w, h: 1 };
  }
  const h = placeAspect / pictureAspect;
  return { x: 0, y: (1 - h) / 2, w: 1, h };
}

// A layer of one kind of element.
export type LayerOf<K extends Layer["kind"]> = Extract<Layer, { kind: K }>;

// A new layer's own keys as the program reads a layer that leaves them out.
export function layerFields(id: string): LayerFields {
  return { id, name: null, hidden: false, locked: false, opacity: 1, rotation: 0, flipX: false, flipY: false };
}

// An image layer over `rect` showing the picture at `path` whole.
export function imageLayer(id: string, rect: Rect, path: string): LayerOf<"image"> {
  return { ...layerFields(id), kind: "image", rect, path, fit: "contain", radiusMm: 0 };
}

// An empty photo place over `rect`.
export function photoPlace(
  id: string,
  rect: Rect,
  radiusMm = 0,
  border: LayerOf<"photo">["border"] = null,
): LayerOf<"photo"> {
  return { ...layerFields(id), kind: "photo", rect, shot: 0, radiusMm, mask: "rect", border };
}

// The photo places of a page with their photo ids, in layer order.
export function placedPhotos(layers: Layer[]): number[] {
  return layers.flatMap((l) => (l.kind === "photo" && l.photo ? [l.photo.id] : []));
}

// The facts a photo place shows over its picture, in fractions of the place.
export interface FactMarks {
  faces: { x: number; y: number; w: number; h: number }[];
  subject: { x: number; y: number } | null;
  badges: string[];
}

export function factMarks(f: PostFacts): FactMarks {
  const badges: string[] = [];
  if (f.best) badges.push(t("Best", "Terbaik"));
  if (f.score !== null) badges.push(t(`Score ${Math.round(f.score)}`, `Skor ${Math.round(f.score)}`));
  if (f.decision === "pick") badges.push(t("Pick", "Pick"));
  if (f.decision === "reject") badges.push(t("Reject", "Tolak"));
  if (f.rating > 0) badges.push("★".repeat(f.rating));
  const finite = (n: number | null): n is number => n !== null && Number.isFinite(n);
  return {
    faces: f.faces
      .filter((b) => b.every(finite))
      .map((b) => ({ x: b[0] as number, y: b[1] as number, w: b[2] as number, h: b[3] as number })),
    subject: f.subject && f.subject.every(finite) ? { x: f.subject[0] as number, y: f.subject[1] as number } : null,
    badges,
  };
}

// The warning over a post some of whose photos are withheld from sharing.
export function withheldText(withheld: number): string | null {
  if (withheld === 0) return null;
  return count(
    withheld,
    "photo of this post is withheld from sharing",
    "photos of this post are withheld from sharing",
    "foto post ini ditahan dari berbagi",
  );
}
