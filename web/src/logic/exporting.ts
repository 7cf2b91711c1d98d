// The export dialog's logic: the options it starts from (the remembered
// preferences over the defaults), the example names of the first photos as
// the back end will write them, what a scope is called, the time left of a
// running export and the outcome in plain words.
import type {
  ExportOptions,
  ExportPreferences,
  ExportProgress,
  ExportScope,
  ExportSummary,
  FaceBlur,
  FaceBlurCheck,
  FileNaming,
  JpegOptions,
  RenderFormat,
} from "../bridge";
import { count, t } from "./i18n";

export const DEFAULT_JPEG: JpegOptions = {
  format: "jpeg",
  longEdge: 2048,
  quality: 85,
  metadata: "basic",
  includeLocation: false,
  naming: { mode: "original", template: "{project}_{seq}" },
  watermark: {
    enabled: false,
    text: "",
    logoPath: null,
    anchor: "bottomRight",
    margin: 3,
    size: 20,
    opacity: 70,
    color: "white",
  },
  faceBlur: "off",
  colorSpace: "srgb",
  sixteenBit: false,
};

// The dialog's options: every key present (the back end lets a sender leave some out).
export type ExportSettings = Required<ExportOptions>;

export const DEFAULT_OPTIONS: ExportSettings = {
  format: "jpeg",
  copyOriginals: false,
  jpeg: DEFAULT_JPEG,
  keepFolderStructure: false,
  folderPerMoment: false,
  includeExistingSidecars: true,
  writeXmp: false,
  xmpLocation: "destination",
  pickLabel: null,
  fileList: false,
  csvManifest: false,
  subfolder: null,
  withholdFromClients: false,
  trimVideos: true,
};

// The options a new export starts from: the remembered format and rendering
// settings; "originals" means the copies of the originals.
export function optionsFrom(prefs: ExportPreferences | null): ExportSettings {
  if (!prefs) return DEFAULT_OPTIONS;
  return {
    ...DEFAULT_OPTIONS,
    format: prefs.format,
    copyOriginals: prefs.format === "originals",
    jpeg: { ...DEFAULT_JPEG, ...prefs.jpeg, watermark: { ...DEFAULT_JPEG.watermark, ...prefs.jpeg.watermark } },
  };
}

// Why the options cannot start an export, or null; the back end refuses the same.
export function optionsProblem(options: ExportSettings, destination: string | null): string | null {
  if (!destination) return t("Choose the folder to export to.", "Pilih folder tujuan ekspor.");
  if (
    options.format !== "jpeg" &&
    !options.copyOriginals &&
    !options.writeXmp &&
    !options.fileList &&
    !options.csvManifest
  )
    return t("Choose at least one thing to export.", "Pilih setidaknya satu hal untuk diekspor.");
  if (options.format === "jpeg") {
    const problem = templateProblem(options.jpeg.naming);
    if (problem) return problem;
    const edge = options.jpeg.longEdge;
    if (edge !== null && (!Number.isInteger(edge) || edge < 256 || edge > 30000))
      return t("The long edge is 256 to 30,000 pixels.", "Sisi panjang 256 sampai 30.000 piksel.");
  }
  return null;
}

const TOKENS = ["original", "seq", "date", "time", "project"];

// The first fault of a naming template, as the back end words it, or null.
export function templateProblem(naming: FileNaming): string | null {
  if (naming.mode !== "template") return null;
  const text = naming.template;
  if ([...text].length > 120) return t("Use at most 120 characters.", "Gunakan paling banyak 120 karakter.");
  for (let i = 0; i < text.length; i++) {
    if (text[i] === "}") return t("A “}” has no matching “{”.", "Ada “}” tanpa pasangan “{”.");
    if (text[i] !== "{") continue;
    const close = text.indexOf("}", i + 1);
    if (close < 0) return t("A “{” is not closed with “}”.", "Ada “{” yang tidak ditutup dengan “}”.");
    const name = text.slice(i + 1, close);
    if (!TOKENS.includes(name))
      return t(
        `Unknown name part “{${name}}”. Use {original}, {seq}, {date}, {time} or {project}.`,
        `Bagian nama “{${name}}” tidak dikenal. Gunakan {original}, {seq}, {date}, {time}, atau {project}.`,
      );
    i = close;
  }
  return null;
}

const EXTENSIONS: Record<RenderFormat, string> = { jpeg: "jpg", png: "png", webp: "webp", tiff: "tif" };

// Control characters and the nine characters file systems refuse become "-";
// white space and dots are trimmed at both ends; at most 180 characters.
export function sanitizeName(text: string): string {
  const chars = [...text].map((c) => (/[\u0000-\u001f\u007f/\\:*?"<>|]/.test(c) ? "-" : c));
  const trims = (c: string) => c === "." || /\s/.test(c);
  let begin = 0;
  let end = chars.length;
  while (begin < end && trims(chars[begin])) begin++;
  while (end > begin && trims(chars[end - 1])) end--;
  const cut = chars.slice(begin, begin + Math.min(end - begin, 180));
  while (cut.length > 0 && trims(cut[cut.length - 1])) cut.pop();
  return cut.join("");
}

function stemOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot <= 0 ? name : name.slice(0, dot);
}

// Capture times are the camera's wall clock, kept as if it were UTC.
function civil(ms: number | null, date: boolean): string {
  if (ms === null) return "";
  const d = new Date(ms);
  const two = (n: number) => String(n).padStart(2, "0");
  return date
    ? `${String(d.getUTCFullYear()).padStart(4, "0")}-${two(d.getUTCMonth() + 1)}-${two(d.getUTCDate())}`
    : `${two(d.getUTCHours())}${two(d.getUTCMinutes())}${two(d.getUTCSeconds())}`;
}

export interface NamedPhoto {
  fileName: string;
  captureTime: number | null;
}

// The names the first photos get, numbered as in an export of `total` photos.
export function exampleNames(jpeg: JpegOptions, photos: NamedPhoto[], project: string, total: number): string[] {
  const extension = EXTENSIONS[jpeg.format];
  const digits = Math.max(3, String(Math.max(total, 1)).length);
  return photos.map((photo, index) => {
    const stem = stemOf(photo.fileName);
    let name = stem;
    if (jpeg.naming.mode === "template" && jpeg.naming.template.trim() !== "" && !templateProblem(jpeg.naming)) {
      name = jpeg.naming.template.replace(/\{(\w+)\}/g, (_, token: string) => {
        switch (token) {
          case "seq":
            return String(index + 1).padStart(digits, "0");
          case "date":
            return civil(photo.captureTime, true);
          case "time":
            return civil(photo.captureTime, false);
          case "project":
            return project;
          default:
            return stem;
        }
      });
    }
    const base = sanitizeName(name) || sanitizeName(stem) || "photo";
    return `${base}.${extension}`;
  });
}

export function scopeName(scope: ExportScope): string {
  switch (scope.type) {
    case "picks":
      return t("Picks", "Pick");
    case "bestShots":
      return t("Best Shots", "Best Shot");
    case "photos":
      return count(scope.ids.length, "selected photo", "selected photos", "foto dipilih");
    case "query":
      return t("Photos in view", "Foto yang tampil");
  }
}

export function faceBlurName(mode: FaceBlur): string {
  switch (mode) {
    case "off":
      return t("No face blur", "Tanpa sensor wajah");
    case "private":
      return t("Blur people marked Do not share", "Sensor orang yang ditandai Jangan dibagikan");
    case "allButNamed":
      return t("Blur every face but named people", "Sensor semua wajah kecuali orang bernama");
  }
}

// The face blur check in a sentence: what will be blurred and what is left out.
export function faceBlurSentence(check: FaceBlurCheck): string {
  const parts = [
    count(check.faces, "face will be blurred", "faces will be blurred", "wajah akan disensor") +
      (check.faces > 0 ? ` ${t("in", "di")} ${count(check.photosWithFaces, "photo", "photos", "foto")}` : ""),
  ];
  if (check.leftOut > 0)
    parts.push(
      count(
        check.leftOut,
        "photo is left out: its faces could not be checked",
        "photos are left out: their faces could not be checked",
        "foto dilewati: wajahnya tidak dapat diperiksa",
      ),
    );
  return `${parts.join("; ")}.`;
}

// Said beside a copy of the originals when photos in scope are edited: the
// copies leave the edits out.
export function editedSentence(edited: number, total: number): string {
  const n = (v: number) => v.toLocaleString(t("en-US", "id-ID"));
  if (total === 1)
    return t(
      "The photo is edited; the original is copied without the edits",
      "Foto ini telah diedit; file asli disalin tanpa hasil edit",
    );
  return t(
    `${n(edited)} of the ${n(total)} photos ${edited === 1 ? "is" : "are"} edited; the originals are copied without the edits`,
    `${n(edited)} dari ${n(total)} foto telah diedit; file asli disalin tanpa hasil edit`,
  );
}

// Seconds left from the bytes written so far, or null before there is a pace.
export function secondsLeft(progress: ExportProgress | { bytesDone: number; bytesTotal: number }, elapsedMs: number) {
  if (progress.bytesDone <= 0 || elapsedMs < 500 || progress.bytesTotal <= progress.bytesDone) return null;
  return ((progress.bytesTotal - progress.bytesDone) * elapsedMs) / progress.bytesDone / 1000;
}

export function fraction(done: number, total: number): number {
  return total > 0 ? Math.min(1, Math.max(0, done / total)) : 0;
}

export interface OutcomeLine {
  kind: "written" | "skipped" | "failed" | "withheld" | "blurred" | "cancelled";
  text: string;
}

export function outcomeLines(summary: ExportSummary): OutcomeLine[] {
  const written = summary.copied + summary.rendered;
  const lines: OutcomeLine[] = [];
  if (summary.cancelled) lines.push({ kind: "cancelled", text: t("The export was stopped.", "Ekspor dihentikan.") });
  lines.push({
    kind: "written",
    text:
      count(written, "photo written", "photos written", "foto ditulis") +
      (summary.sidecars > 0 ? `, ${count(summary.sidecars, "sidecar", "sidecars", "sidecar")}` : ""),
  });
  const skipped = new Set(summary.issues.filter((i) => i.kind === "skipped").map((i) => i.fileName)).size;
  const failed = new Set(summary.issues.filter((i) => i.kind === "failed").map((i) => i.fileName)).size;
  if (skipped > 0)
    lines.push({ kind: "skipped", text: count(skipped, "photo skipped", "photos skipped", "foto dilewati") });
  if (failed > 0) lines.push({ kind: "failed", text: count(failed, "photo failed", "photos failed", "foto gagal") });
  if (summary.withheld > 0)
    lines.push({
      kind: "withheld",
      text: count(
        summary.withheld,
        "withheld photo left out",
        "withheld photos left out",
        "foto yang ditahan tidak diekspor",
      ),
    });
  if (summary.blurredFaces > 0)
    lines.push({
      kind: "blurred",
      text: count(summary.blurredFaces, "face blurred", "faces blurred", "wajah disensor"),
    });
  return lines;
}
