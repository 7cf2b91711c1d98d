// The cut-out switch of the post editor and the looks of its photo places:
// each photo's cut-out state as prepare_cutouts answers it and "post-cutout"
// events change it, the words shown for it and for the engine's support,
// and the query that asks the "adjusted" and "edge" pictures for a look (the
// same letters as the back end's look key, so equal looks share its cache).
import type {
  AdjustTone,
  CutoutEvent,
  CutoutReply,
  CutoutStatus,
  CutoutSupport,
  ErrorPayload,
  Events,
  Rect,
  PhotoAdjust,
  Template,
} from "../bridge";
import { t } from "./i18n";
import { JobEvents } from "./jobs";

export type CutoutStates = ReadonlyMap<number, CutoutStatus>;

// The replies of prepare_cutouts laid over the known states.
export function withReplies(states: CutoutStates, replies: CutoutReply[]): CutoutStates {
  const next = new Map(states);
  for (const reply of replies) next.set(reply.photoId, reply.status);
  return next;
}

// An event of the project shown; one of another project changes nothing.
export function withEvent(states: CutoutStates, projectId: number, event: CutoutEvent): CutoutStates {
  if (event.projectId !== projectId) return states;
  const next = new Map(states);
  next.set(event.photoId, event.status);
  return next;
}

// The cut-out worker's events, by the number of the worker the replies of
// prepare_cutouts name: its photos made (`made`), or why it stopped
// (`failed`). Workers are numbered in the order they start, so a reply
// naming an older one than the one followed (replies may cross) changes
// nothing.
export class CutoutWorkers {
  private followed = 0;
  private readonly events: JobEvents<Events["post-cutout"]>;

  constructor(made: (e: CutoutEvent) => void, failed: (error: ErrorPayload) => void) {
    this.events = new JobEvents((e) => {
      if (e.type === "progress") made(e.progress);
      else if (e.type === "failed") failed(e.error);
    });
  }

  receive(e: Events["post-cutout"]): void {
    this.events.receive(e);
  }

  // The worker a reply named, none when it queued nothing.
  named(jobId: number | null): void {
    if (jobId === null || jobId <= this.followed) return;
    this.followed = jobId;
    this.events.started(jobId);
  }
}

// The photos still being made.
export function pendingIds(states: CutoutStates): number[] {
  return [...states].filter(([, s]) => s.state === "pending").map(([id]) => id);
}

export function statusText(status: CutoutStatus | undefined): string {
  if (!status) return "";
  switch (status.state) {
    case "ready":
      return t("Cut out", "Sudah dipotong");
    case "pending":
      return t("Removing the background…", "Menghapus latar…");
    case "noSubject":
      return t("No subject found", "Subjek tidak ditemukan");
    case "unavailable":
      return status.reason;
    case "failed":
      return status.message;
  }
}

// The note beside the switch: none when any subject can be cut out.
export function supportNote(support: CutoutSupport | null): string | null {
  return support ? support.note : null;
}

// Whether the switch can be turned on for a photo.
export function canCutOut(support: CutoutSupport | null, status: CutoutStatus | undefined): boolean {
  if (status?.state === "ready") return true;
  return !!support?.engine && status?.state !== "noSubject";
}

const TONE_KEYS: (keyof AdjustTone)[] = [
  "temperature",
  "tint",
  "exposure",
  "contrast",
  "highlights",
  "shadows",
  "whites",
  "blacks",
  "vibrance",
  "saturation",
];

// Three decimals, halves up, without "-0".
function num(v: number | undefined, fallback = 0): string {
  const x = v === undefined || !Number.isFinite(v) ? fallback : v;
  const r = Math.floor(x * 1000 + 0.5) / 1000;
  return String(r === 0 ? 0 : r);
}

function tone(values: Partial<AdjustTone> | undefined): string[] {
  return TONE_KEYS.map((k) => num(values?.[k]));
}

// The look's query ("t=…&m=…&a=…&q=…&l=…"); empty for no look.
export function lookQuery(adjust: PhotoAdjust | null | undefined): string {
  if (!adjust) return "";
  const parts: string[] = [];
  const t10 = tone(adjust.tone);
  if (t10.some((v) => v !== "0")) parts.push("t=" + t10.join(","));
  const amount = num(adjust.amount, 100);
  if (amount !== "100") parts.push("m=" + amount);
  const a10 = tone(adjust.manual);
  if (a10.some((v) => v !== "0")) parts.push("a=" + a10.join(","));
  const quick = [adjust.brightness, adjust.contrast, adjust.saturation, adjust.warmth].map((v) => num(v));
  if (quick.some((v) => v !== "0")) parts.push("q=" + quick.join(","));
  if (adjust.lut) parts.push(`l=${encodeURIComponent(adjust.lut.id)},${num(adjust.lut.amount)}`);
  return parts.join("&");
}

// The query of an adjusted picture within `edge` pixels.
export function adjustedQuery(adjust: PhotoAdjust | null | undefined, edge: number): string {
  const look = lookQuery(adjust);
  const w = `w=${Math.max(1, Math.round(edge))}`;
  return look ? `${look}&${w}` : w;
}

// The long side in the page's own pixels of a place, so that its picture is
// asked at the size the page is made at (the back end keeps it within its
// limits).
export function placeEdge(rect: Rect, canvas: Template["canvas"]): number {
  const px = (mm: number) => (mm / 25.4) * canvas.dpi;
  const edge = Math.max(rect.w * px(canvas.widthMm), rect.h * px(canvas.heightMm));
  return Number.isFinite(edge) && edge > 0 ? Math.round(edge) : 1;
}

// The look a place stores, when it is one: anything else is no look.
export function placeAdjust(value: unknown): PhotoAdjust | null {
  return value !== null && typeof value === "object" && !Array.isArray(value) ? (value as PhotoAdjust) : null;
}
