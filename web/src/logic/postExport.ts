// The rules of a post's way out: the page preview's empty places, the export
// dialog's options and the pages it writes, the withheld photos those pages
// show (confirmed before they may leave), the start's arguments for a folder
// or Google Drive, and the progress and the outcome in plain words.
import type {
  DriveUpload,
  ExportProgress,
  PostDoc,
  PostExportOptions,
  PostExportSummary,
  PostPrivacy,
  Layer,
  Template,
} from "../bridge";
import { bytes } from "./format";
import { count, t } from "./i18n";
import { addShortcuts, nameScreen } from "./shortcuts";
import type { LayerOf } from "./posts";

export const DEFAULT_POST_OPTIONS: PostExportOptions = {
  format: "jpeg",
  quality: 92,
  metadata: false,
  subfolder: null,
  pages: null,
  allowWithheld: false,
};

export const QUALITY_MIN = 60;
export const QUALITY_MAX = 100;

// A quality from the slider or a typed value: a whole number within what
// the export honours.
export function clampQuality(value: number): number {
  if (!Number.isFinite(value)) return DEFAULT_POST_OPTIONS.quality;
  return Math.max(QUALITY_MIN, Math.min(QUALITY_MAX, Math.round(value)));
}

const shows = (layer: Layer): layer is LayerOf<"photo"> => layer.kind === "photo" && !layer.hidden && layer.opacity > 0;

// The photo places a page shows without a photo, as boxes in fractions of
// the page, so that the preview can mark where a photo is still missing.
export function emptyPlaces(page: Template): { id: string; x: number; y: number; w: number; h: number }[] {
  return page.layers.flatMap((l) => (shows(l) && !l.photo ? [{ id: l.id, ...l.rect }] : []));
}

export function emptyPlacesText(n: number): string {
  if (n === 0) return t("Every photo place is filled", "Semua tempat foto terisi");
  return count(n, "empty photo place", "empty photo places", "tempat foto kosong");
}

// The photos the given pages show (visible places with a photo, and the
// backdrop's photo), each once in order of first use: what the export
// checks against the withheld photos.
export function shownPhotos(post: PostDoc, pages: number[]): number[] {
  const seen = new Set<number>();
  for (const index of pages) {
    const page = post.pages[index];
    if (!page) continue;
    for (const layer of page.layers) if (shows(layer) && layer.photo) seen.add(layer.photo.id);
    if (page.backdrop) seen.add(page.backdrop.photo.id);
  }
  return [...seen];
}

// The pages ticked in the dialog as the export's `pages`: null when every
// page is ticked (the export then writes all of them), else the ticked
// indices in ascending order.
export function pagesOption(ticked: boolean[]): number[] | null {
  if (ticked.every(Boolean)) return null;
  return ticked.flatMap((on, i) => (on ? [i] : []));
}

// The page indices the export writes.
export function pagesWritten(ticked: boolean[]): number[] {
  return pagesOption(ticked) ?? ticked.map((_, i) => i);
}

// Page numbers as the window says them: "page 2", "pages 2, 3 and 5"
// ("halaman 2, 3 dan 5"), from page indices in ascending order.
export function pagesText(pages: number[]): string {
  const numbers = pages.map((i) => String(i + 1));
  const and = t(" and ", " dan ");
  const listed = numbers.length <= 1 ? numbers.join("") : `${numbers.slice(0, -1).join(", ")}${and}${numbers.at(-1)}`;
  return numbers.length === 1 ? t(`page ${listed}`, `halaman ${listed}`) : t(`pages ${listed}`, `halaman ${listed}`);
}

// The pages among `pages` that show one of the post's withheld photos.
export function withheldPages(privacy: PostPrivacy | null, post: PostDoc, pages: number[]): number[] {
  const held = new Set((privacy?.photos ?? []).filter((w) => w.postId === post.id).map((w) => w.photoId));
  return pages.filter((i) => shownPhotos(post, [i]).some((id) => held.has(id)));
}

// Where the photo places without a photo are, before the export writes
// them blank: how many on each of the given pages that has any.
export function emptyOnPages(post: PostDoc, pages: number[]): { page: number; places: number }[] {
  return pages.flatMap((i) => {
    const places = post.pages[i] ? emptyPlaces(post.pages[i]).length : 0;
    return places > 0 ? [{ page: i, places }] : [];
  });
}

export function emptyWarning(empty: { page: number; places: number }[]): string | null {
  const places = empty.reduce((sum, e) => sum + e.places, 0);
  if (places === 0) return null;
  const where = pagesText(empty.map((e) => e.page));
  const n = count(places, "photo place is", "photo places are", "tempat foto");
  return t(`${n} empty, on ${where}: they are written blank.`, `${n} kosong, di ${where}: tempat itu ditulis polos.`);
}

export interface WithheldOnPages {
  photos: number;
  marked: number;
  waiting: number;
}

// The withheld photos among those the chosen pages show, by reason.
export function withheldOnPages(privacy: PostPrivacy | null, post: PostDoc, pages: number[]): WithheldOnPages {
  const shown = new Set(shownPhotos(post, pages));
  const reasons = new Map<number, "marked" | "waiting">();
  for (const w of privacy?.photos ?? []) {
    if (w.postId !== post.id || !shown.has(w.photoId)) continue;
    // A photo marked for one reason and waiting for another counts as marked.
    if (reasons.get(w.photoId) !== "marked") reasons.set(w.photoId, w.reason);
  }
  const marked = [...reasons.values()].filter((r) => r === "marked").length;
  return { photos: reasons.size, marked, waiting: reasons.size - marked };
}

// What the confirmation says before withheld photos may leave.
export function withheldQuestion(w: WithheldOnPages): string | null {
  if (w.photos === 0) return null;
  const parts: string[] = [];
  if (w.marked > 0)
    parts.push(
      count(
        w.marked,
        "shows someone marked Do not share",
        "show someone marked Do not share",
        "menampilkan orang yang ditandai Jangan dibagikan",
      ),
    );
  if (w.waiting > 0)
    parts.push(
      count(
        w.waiting,
        "has faces not recognised yet",
        "have faces not recognised yet",
        "memiliki wajah yang belum dikenali",
      ),
    );
  return t(
    `Of the photos on these pages, ${parts.join(" and ")}.`,
    `Dari foto di halaman ini, ${parts.join(" dan ")}.`,
  );
}

export type Destination = { kind: "folder"; path: string | null } | { kind: "drive"; folder: string | null };

export interface StartArgs {
  projectId: number;
  postIds: number[];
  options: PostExportOptions;
  destination: string | null;
  toDrive: boolean;
  driveFolder: string | null;
}

// The start's arguments, or why the export cannot start yet.
export function startArgs(
  post: PostDoc,
  options: PostExportOptions,
  ticked: boolean[],
  where: Destination,
  withheld: WithheldOnPages,
): StartArgs | string {
  const pages = pagesOption(ticked);
  if (pages !== null && pages.length === 0) return t("Choose at least one page.", "Pilih setidaknya satu halaman.");
  if (withheld.photos > 0 && !options.allowWithheld)
    return t(
      "Confirm that the withheld photos may be shared, or leave their pages out.",
      "Konfirmasikan bahwa foto yang ditahan boleh dibagikan, atau lewati halamannya.",
    );
  if (where.kind === "folder" && (where.path === null || !where.path.startsWith("/")))
    return t("Choose a folder to export to.", "Pilih folder tujuan ekspor.");
  const subfolder = options.subfolder?.trim() ? options.subfolder.trim() : null;
  return {
    projectId: post.projectId,
    postIds: [post.id],
    options: {
      ...options,
      quality: clampQuality(options.quality),
      subfolder,
      pages,
      allowWithheld: withheld.photos > 0 && options.allowWithheld,
    },
    destination: where.kind === "folder" ? where.path : null,
    toDrive: where.kind === "drive",
    driveFolder: where.kind === "drive" ? where.folder : null,
  };
}

// The running export in one line: files handled of all, the bytes written,
// and the problems so far.
export function progressLine(p: ExportProgress): string {
  const parts = [
    `${p.done.toLocaleString()} / ${count(p.total, "file", "files", "berkas")}`,
    t(`${bytes(p.bytesDone)} written`, `${bytes(p.bytesDone)} ditulis`),
  ];
  if (p.issues > 0) parts.push(count(p.issues, "problem", "problems", "masalah"));
  return parts.join(" · ");
}

export function progressFraction(p: ExportProgress | null): number {
  if (!p || p.total <= 0) return 0;
  return Math.max(0, Math.min(1, p.done / p.total));
}

export interface OutcomeLine {
  kind: "cancelled" | "written" | "issues" | "empty" | "upload";
  text: string;
}

export function outcomeLines(s: PostExportSummary, upload: DriveUpload | null): OutcomeLine[] {
  const lines: OutcomeLine[] = [];
  if (s.cancelled)
    lines.push({
      kind: "cancelled",
      text: t(
        "The export was stopped; the files written so far stay.",
        "Ekspor dihentikan; berkas yang sudah ditulis tetap ada.",
      ),
    });
  lines.push({
    kind: "written",
    text: `${count(s.files, "file written", "files written", "berkas ditulis")} (${bytes(s.bytes)})`,
  });
  if (s.issues.length > 0)
    lines.push({ kind: "issues", text: count(s.issues.length, "problem", "problems", "masalah") });
  if (s.emptyPlaces > 0)
    lines.push({
      kind: "empty",
      text: count(
        s.emptyPlaces,
        "photo place was left empty",
        "photo places were left empty",
        "tempat foto dibiarkan kosong",
      ),
    });
  if (upload)
    lines.push({
      kind: "upload",
      text: t(
        `Uploading to Google Drive as “${upload.folderName}”`,
        `Diunggah ke Google Drive sebagai “${upload.folderName}”`,
      ),
    });
  return lines;
}

// The point under an element where the share popover points.
export function shareAnchor(rect: { left: number; width: number; bottom: number }): { x: number; y: number } {
  return { x: Math.round(rect.left + rect.width / 2), y: Math.round(rect.bottom) };
}

// The keys of the editor's preview, export and share, and of the export dialog.
nameScreen("post-export", "Post export", "Ekspor post");
addShortcuts(
  {
    screen: "post",
    keys: ["P"],
    en: "Show the page preview, or hide it",
    id: "Tampilkan pratinjau halaman, atau sembunyikan",
  },
  { screen: "post", keys: ["E"], en: "Export the post…", id: "Ekspor post…" },
  { screen: "post", keys: ["Shift+S"], en: "Share the page…", id: "Bagikan halaman…" },
  { screen: "posts", keys: ["E"], en: "Export the post…", id: "Ekspor post…" },
  { screen: "post-export", keys: ["Enter"], en: "Start the export", id: "Mulai ekspor" },
  { screen: "post-export", keys: ["Ctrl+D"], en: "Choose the destination", id: "Pilih tujuan" },
  { screen: "post-export", keys: ["Ctrl+R"], en: "Show the exported files", id: "Tampilkan file yang diekspor" },
  { screen: "post-export", keys: ["Esc"], en: "Stop the export, or close", id: "Hentikan ekspor, atau tutup" },
);
