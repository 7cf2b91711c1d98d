// The photobooth events' screens without the page: the event form as the
// operator edits it and the settings it sends, and how counters, runs and
// sessions read. The back end checks every rule; the form only keeps what
// the screens cannot change (a webcam's device) as the event has it.
import type {
  BoothEvent,
  BoothSessionStatus,
  BoothSettings,
  BoothSource,
  BoothTemplateEntry,
  EventCounters,
  EventLog,
  LoggedRun,
  OpenRun,
} from "../bridge";
import { duration, when } from "./format";
import { count, t } from "./i18n";

export const MAX_SHOTS = 4;
export const MAX_COUNTDOWN = 10;
export const MAX_COPIES = 10;
export const DEFAULT_HOT_TIMEOUT = 30;

export interface EventForm {
  name: string;
  date: string;
  location: string | null; // a new event's base folder; null: the default one
  template: string;
  choices: string[]; // the other templates guests may choose
  shots: number;
  countdown: number;
  blink: boolean;
  source: BoothSource["kind"];
  hotFolder: string;
  hotTimeout: string;
  webcam: { deviceId: string | null; deviceLabel: string | null };
  camera: Extract<BoothSource, { kind: "camera" }> | null; // the tethered camera chosen
  output: "save" | "print";
  printer: string;
  copies: number;
  download: boolean;
  via: "wifi" | "googleDrive";
  wifiName: string;
  wifiPassword: string;
  kiosk: boolean;
  logo: string | null;
  drive: BoothSettings["drive"];
}

// Today in the computer's time zone, as the date field wants it.
// A "YYYY-MM-DD" date as the compositor writes it for "{date}": "5 March
// 2026" / "5 Maret 2026"; anything else unchanged.
export function longDate(date: string): string {
  const m = /^(\d{1,4})-(\d{1,2})-(\d{1,2})$/.exec(date);
  if (!m) return date;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const days = [31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];
  const leap = (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0;
  if (mo < 1 || mo > 12 || d < 1 || d > days[mo - 1] || (mo === 2 && d === 29 && !leap)) return date;
  const months = t(
    "January February March April May June July August September October November December",
    "Januari Februari Maret April Mei Juni Juli Agustus September Oktober November Desember",
  ).split(" ");
  return `${d} ${months[mo - 1]} ${y}`;
}

export function today(now: Date = new Date()): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

export function newEventForm(date: string): EventForm {
  return {
    name: "",
    date,
    location: null,
    template: "strip-3",
    choices: [],
    shots: 3,
    countdown: 3,
    blink: false,
    source: "webcam",
    hotFolder: "",
    hotTimeout: String(DEFAULT_HOT_TIMEOUT),
    webcam: { deviceId: null, deviceLabel: null },
    camera: null,
    output: "save",
    printer: "",
    copies: 1,
    download: false,
    via: "wifi",
    wifiName: "",
    wifiPassword: "",
    kiosk: false,
    logo: null,
    drive: { account: null, place: null },
  };
}

export function editEventForm(event: BoothEvent): EventForm {
  const s = event.settings;
  const form = newEventForm(event.date);
  form.name = event.name;
  form.template = s.template;
  form.choices = s.templates.filter((id) => id !== s.template);
  form.shots = s.shots;
  form.countdown = s.countdown;
  form.blink = s.blinkCheck === "warn";
  form.source = s.source.kind;
  if (s.source.kind === "hotFolder") {
    form.hotFolder = s.source.path;
    form.hotTimeout = String(s.source.timeoutSeconds);
  } else if (s.source.kind === "webcam") {
    form.webcam = { deviceId: s.source.deviceId, deviceLabel: s.source.deviceLabel };
  } else {
    form.camera = s.source;
  }
  form.output = s.output.mode;
  form.printer = s.output.printer ?? "";
  form.copies = s.output.copies;
  form.download = s.download.enabled;
  form.via = s.download.via;
  form.wifiName = s.download.wifiName ?? "";
  form.wifiPassword = s.download.wifiPassword ?? "";
  form.kiosk = s.kiosk;
  form.logo = s.logoPath;
  form.drive = s.drive;
  return form;
}

// A whole number of seconds, or the default when the field holds none.
function seconds(text: string): number {
  const trimmed = text.trim();
  return /^\d{1,6}$/.test(trimmed) ? Number(trimmed) : DEFAULT_HOT_TIMEOUT;
}

// Texts go as typed; the back end trims them and refuses what breaks a rule.
export function formSettings(form: EventForm): BoothSettings {
  let source: BoothSource;
  if (form.source === "hotFolder") {
    source = { kind: "hotFolder", path: form.hotFolder, timeoutSeconds: seconds(form.hotTimeout) };
  } else if (form.source === "camera") {
    // No camera chosen yet: the back end's refusal asks for one.
    source = form.camera ?? { kind: "camera", driver: "", cameraId: null, model: null };
  } else {
    source = { kind: "webcam", ...form.webcam };
  }
  return {
    template: form.template,
    templates: form.choices.length > 0 ? [form.template, ...form.choices.filter((id) => id !== form.template)] : [],
    shots: form.shots,
    countdown: form.countdown,
    blinkCheck: form.blink ? "warn" : "off",
    source,
    output: { mode: form.output, printer: form.printer === "" ? null : form.printer, copies: form.copies },
    download: {
      enabled: form.download,
      via: form.via,
      wifiName: form.wifiName === "" ? null : form.wifiName,
      wifiPassword: form.wifiPassword === "" ? null : form.wifiPassword,
    },
    drive: form.drive,
    kiosk: form.kiosk,
    logoPath: form.logo,
  };
}

// A template's name with what it prints on, for the template lists.
export function templateLabel(entry: BoothTemplateEntry): string {
  const paper =
    entry.paper === "sheet4x6"
      ? t("4 × 6 in sheet", "lembar 4 × 6 in")
      : entry.paper === "strips2x6"
        ? t("two 2 × 6 in strips", "dua strip 2 × 6 in")
        : entry.paper === "sheet5x7"
          ? t("5 × 7 in sheet", "lembar 5 × 7 in")
          : null;
  return paper ? `${entry.template.name} (${paper})` : entry.template.name;
}

export function counterLine(c: EventCounters): string {
  const parts = [
    count(c.sessions, "session", "sessions", "sesi"),
    count(c.photos, "photo", "photos", "foto"),
    count(c.prints, "print", "prints", "cetakan"),
    count(c.runs, "run", "runs", "kali berjalan"),
  ];
  if (c.runMs > 0) parts.push(duration(c.runMs / 1000));
  return parts.join(" · ");
}

export function statusText(status: BoothSessionStatus): string {
  switch (status) {
    case "capturing":
      return t("Taking photos", "Mengambil foto");
    case "review":
      return t("In review", "Ditinjau");
    case "printed":
      return t("Printed", "Dicetak");
    case "saved":
      return t("Saved", "Disimpan");
    case "kept":
      return t("Kept", "Disimpan sebagian");
    case "cancelled":
      return t("Cancelled", "Dibatalkan");
    case "failed":
      return t("Failed", "Gagal");
    case "deleted":
      return t("Deleted", "Dihapus");
  }
}

// Sessions with a final photo the export can copy.
export function exportable(status: BoothSessionStatus): boolean {
  return status === "printed" || status === "saved" || status === "kept";
}

// Every session of the log, in the order it shows them.
export function logSessions(log: EventLog): EventLog["earlier"] {
  return [...log.runs.flatMap((r) => r.sessions), ...log.earlier];
}

// Each chosen session gives one file: its composite (the strip or sheet the
// guest saw), not its single photos.
export function exportLabel(chosen: number): string {
  if (chosen === 0) return t("Export composites…", "Ekspor komposit…");
  return t(`Export ${count(chosen, "composite", "composites", "")}…`, `Ekspor ${count(chosen, "", "", "komposit")}…`);
}

export function exportedText(done: { folder: string; count: number }): string {
  return t(
    `${count(done.count, "composite", "composites", "")} exported to ${done.folder}`,
    `${count(done.count, "", "", "komposit")} diekspor ke ${done.folder}`,
  );
}

// What the operator is told at start-up about a run the program did not stop.
export function interruptedText(run: OpenRun): string {
  const cut = run.session;
  const kept = cut
    ? t(
        ` Session ${String(cut.number).padStart(4, "0")} was cut short; it stays in the event log with its ${count(cut.photos, "photo", "photos", "")}.`,
        ` Sesi ${String(cut.number).padStart(4, "0")} terhenti di tengah jalan; sesi itu tetap ada di log acara beserta ${count(cut.photos, "", "", "foto")}-nya.`,
      )
    : "";
  return t(
    `“${run.eventName}” was interrupted: it ran from ${when(run.startedAt)} and was last seen at ${when(run.lastSeen)}.${kept} Start it again with its guest screen?`,
    `“${run.eventName}” terputus: acara berjalan sejak ${when(run.startedAt)} dan terakhir terlihat ${when(run.lastSeen)}.${kept} Mulai lagi dengan layar tamunya?`,
  );
}

// A run of the log still open while the booth does not run it: the program
// ended without stopping it. `current` is whether this is the running event's
// newest run.
export function interrupted(run: LoggedRun, current: boolean): boolean {
  return run.endedAt === null && !current;
}

// How a run of the event log reads.
export function runTitle(run: LoggedRun, current: boolean): string {
  if (run.endedAt !== null) return `${when(run.startedAt)} – ${when(run.endedAt)}`;
  if (current) return t(`Running since ${when(run.startedAt)}`, `Berjalan sejak ${when(run.startedAt)}`);
  return t(
    `Interrupted: ran from ${when(run.startedAt)}, last seen ${when(run.lastSeen)}`,
    `Terputus: berjalan sejak ${when(run.startedAt)}, terakhir terlihat ${when(run.lastSeen)}`,
  );
}

// A session an interrupted run left half-way reads as cut short until the
// event starts again and settles it.
export function sessionText(status: BoothSessionStatus, inInterrupted: boolean): string {
  if (inInterrupted && (status === "capturing" || status === "review")) return t("Cut short", "Terhenti");
  return statusText(status);
}
