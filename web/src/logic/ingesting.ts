// The card ingest dialog's logic: the options it starts from, the naming
// template read and filled in as the back end does for the live example, the
// example's folder levels, the preview's days with their sizes, the progress
// in figures and the card's status in plain words.
import type { CardStatus, IngestOptions, IngestPreview, IngestProgress, IngestSample, IngestSummary } from "../bridge";
import { bytes } from "./format";
import { count, t } from "./i18n";

export const DEFAULT_INGEST: IngestOptions = {
  jobName: "",
  jobFolder: false,
  dateFolders: true,
  rename: false,
  template: "{date}_{job}_{seq}",
  photos: true,
  videos: true,
  cameraFolders: false,
  cameraNames: {},
  folderNames: {},
  skipDays: [],
};

const TOKENS = ["date", "time", "job", "seq", "original", "camera"];
const REFUSED = /[\u0000-\u001f\u007f/\\:*?"<>|]/;
const SEPARATORS = "_- .";

type Part = { token: boolean; text: string };

// The template's parts, or the first fault in the back end's words.
export function parseTemplate(text: string): Part[] | string {
  if (text.trim() === "") return t("Enter a naming template.", "Masukkan template nama.");
  if ([...text].length > 120) return t("Use at most 120 characters.", "Gunakan paling banyak 120 karakter.");
  if (text.startsWith("."))
    return t("A file name cannot start with a dot.", "Nama file tidak boleh diawali dengan titik.");
  const parts: Part[] = [];
  let pos = 0;
  for (;;) {
    let brace = pos;
    while (brace < text.length && text[brace] !== "{" && text[brace] !== "}") brace++;
    const literal = text.slice(pos, brace);
    const refused = [...literal].find((c) => REFUSED.test(c));
    if (refused) return t(`File names cannot contain “${refused}”.`, `Nama file tidak boleh berisi “${refused}”.`);
    if (literal) parts.push({ token: false, text: literal });
    if (brace >= text.length) break;
    if (text[brace] === "}") return t("A “}” has no matching “{”.", "Ada “}” tanpa pasangan “{”.");
    const close = text.indexOf("}", brace + 1);
    if (close < 0) return t("A “{” is not closed with “}”.", "Ada “{” yang tidak ditutup dengan “}”.");
    const name = text.slice(brace + 1, close);
    if (!TOKENS.includes(name))
      return t(
        `“{${name}}” is not a naming token. Use {date}, {time}, {job}, {seq}, {original} or {camera}.`,
        `“{${name}}” bukan token nama. Gunakan {date}, {time}, {job}, {seq}, {original}, atau {camera}.`,
      );
    parts.push({ token: true, text: name });
    pos = close + 1;
  }
  if (!parts.some((p) => p.token))
    return t(
      "Add at least one token, such as {seq} or {original}, so that every photo gets its own name.",
      "Tambahkan setidaknya satu token, misalnya {seq} atau {original}, agar setiap foto mendapat nama sendiri.",
    );
  return parts;
}

export interface NameFields {
  date: string; // YYYY-MM-DD
  time: string; // HHMMSS
  job: string;
  original: string; // the card file's stem
  camera: string;
  seq: number;
}

const safe = (text: string) =>
  [...text]
    .map((c) => (REFUSED.test(c) ? "-" : c))
    .join("")
    .replace(/^[\s.]+|[\s.]+$/g, "");

// A name as the copy gets it: an empty token takes the separator beside it along.
export function renderName(template: string, fields: NameFields): string | null {
  const parts = parseTemplate(template);
  if (typeof parts === "string") return null;
  let out = "";
  let dropNext = false;
  for (const part of parts) {
    if (!part.token) {
      let literal = part.text;
      if (dropNext && literal && SEPARATORS.includes(literal[0])) literal = literal.slice(1);
      out += literal;
      dropNext = false;
      continue;
    }
    const value =
      part.text === "date"
        ? fields.date
        : part.text === "time"
          ? fields.time
          : part.text === "original"
            ? [...fields.original].map((c) => (REFUSED.test(c) ? "-" : c)).join("")
            : part.text === "job"
              ? safe(fields.job)
              : part.text === "camera"
                ? safe(fields.camera)
                : String(fields.seq).padStart(4, "0");
    if (value) {
      out += value;
      dropNext = false;
    } else if (out && SEPARATORS.includes(out[out.length - 1])) {
      out = out.slice(0, -1);
    } else {
      dropNext = true;
    }
  }
  let begin = 0;
  let end = out.length;
  while (begin < end && SEPARATORS.includes(out[begin])) begin++;
  while (end > begin && SEPARATORS.includes(out[end - 1])) end--;
  out = out.slice(begin, end);
  return out || fields.original;
}

function stemAndExtension(fileName: string): [string, string] {
  const dot = fileName.lastIndexOf(".");
  return dot <= 0 ? [fileName, ""] : [fileName.slice(0, dot), fileName.slice(dot)];
}

// The first copy's path below the destination: its folder levels (the job
// folder, the day's folder under its chosen name, the camera's folder) and
// its name, from the card's first shot.
export function examplePath(options: IngestOptions, sample: IngestSample, cameraFolder: string | null): string {
  const levels: string[] = [];
  const job = options.jobName.trim();
  if (options.jobFolder && job) levels.push(job);
  if (options.dateFolders) levels.push(options.folderNames[`day:${sample.date}`]?.trim() || sample.date);
  if (options.cameraFolders) levels.push(cameraFolder ?? "Unknown camera");
  const [stem, extension] = stemAndExtension(sample.fileName);
  const name = options.rename
    ? (renderName(options.template, {
        date: sample.date,
        time: sample.time,
        job,
        original: stem,
        camera: sample.camera ?? "",
        seq: 1,
      }) ?? stem)
    : stem;
  return [...levels, `${name}${extension}`].join("/");
}

export interface DayLine {
  date: string;
  photos: number;
  videos: number;
  bytes: number;
  skipped: boolean;
}

// The preview's days, newest first, each marked when it is left out.
export function dayLines(preview: IngestPreview, options: IngestOptions): DayLine[] {
  return [...preview.days]
    .sort((a, b) => (a.date < b.date ? 1 : a.date > b.date ? -1 : 0))
    .map((d) => ({ ...d, skipped: options.skipDays.includes(d.date) }));
}

// What the ingest will copy: the days not left out.
export function chosenTotals(lines: DayLine[]): { photos: number; videos: number; bytes: number } {
  return lines
    .filter((l) => !l.skipped)
    .reduce((a, l) => ({ photos: a.photos + l.photos, videos: a.videos + l.videos, bytes: a.bytes + l.bytes }), {
      photos: 0,
      videos: 0,
      bytes: 0,
    });
}

export function toggleDay(options: IngestOptions, date: string): IngestOptions {
  const skipDays = options.skipDays.includes(date)
    ? options.skipDays.filter((d) => d !== date)
    : [...options.skipDays, date].sort();
  return { ...options, skipDays };
}

// Too little room for what is chosen on a target, in words; null when it fits.
export function spaceProblem(free: number | null, needed: number, which: "destination" | "backup"): string | null {
  if (free === null || free >= needed) return null;
  return which === "destination"
    ? t(
        `The destination has ${bytes(free)} free; the copy needs ${bytes(needed)}.`,
        `Tujuan memiliki ruang kosong ${bytes(free)}; salinan memerlukan ${bytes(needed)}.`,
      )
    : t(
        `The backup has ${bytes(free)} free; the copy needs ${bytes(needed)}.`,
        `Cadangan memiliki ruang kosong ${bytes(free)}; salinan memerlukan ${bytes(needed)}.`,
      );
}

export function progressLine(p: IngestProgress): string {
  if (p.phase !== "copying") return t("Looking at the card…", "Memeriksa kartu…");
  return `${count(p.done, "file copied and verified", "files copied and verified", "file disalin dan diverifikasi")} ${t("of", "dari")} ${p.total.toLocaleString()} · ${bytes(p.bytesDone)} / ${bytes(p.bytesTotal)}`;
}

export function summaryLines(s: IngestSummary): string[] {
  const lines = [
    count(s.copied, "file copied and verified", "files copied and verified", "file disalin dan diverifikasi"),
  ];
  if (s.backup) lines.push(count(s.backedUp, "file backed up", "files backed up", "file dicadangkan"));
  if (s.skipped > 0)
    lines.push(count(s.skipped, "file was already there", "files were already there", "file sudah ada"));
  if (s.leftOut > 0) lines.push(count(s.leftOut, "file left out", "files left out", "file tidak disalin"));
  if (s.issues.length > 0) lines.push(count(s.issues.length, "problem", "problems", "masalah"));
  return lines;
}

// The card's status: safe to format only when every file is in each target.
export function cardStatusText(status: CardStatus): string {
  if (status.safeToFormat) return t("Safe to format", "Aman untuk diformat");
  if (status.unplugged)
    return t(
      `Not safe to format: ${status.unplugged} is not connected.`,
      `Belum aman diformat: ${status.unplugged} tidak terhubung.`,
    );
  if (status.missing > 0)
    return t(
      `Not safe to format: ${count(status.missing, "file is", "files are", "file")} not copied yet (${bytes(status.missingBytes)}).`,
      `Belum aman diformat: ${count(status.missing, "file is", "files are", "file")} belum disalin (${bytes(status.missingBytes)}).`,
    );
  if (status.others > 0)
    return t(
      `Not safe to format: ${count(status.others, "other file", "other files", "file lain")} on the card are not copied by an ingest.`,
      `Belum aman diformat: ${count(status.others, "other file", "other files", "file lain")} di kartu tidak disalin oleh Ingest.`,
    );
  return t("Not safe to format yet.", "Belum aman untuk diformat.");
}
