// The AI panel's logic: what the runtime and models' status means for the
// scores, in plain words, and the download progress the "ai-download" jobs
// report, one model at a time.
import type { AiModelId, AiStatus, ErrorPayload, Events } from "../bridge";
import { t } from "./i18n";

// The scores and results each model gives; without it they are left out.
const LEFT_OUT: Record<AiModelId, { en: string; id: string }> = {
  face_detector: {
    en: "faces, eyes and face sharpness",
    id: "wajah, mata, dan ketajaman wajah",
  },
  face_landmarks: { en: "closed and half-closed eyes", id: "mata terpejam dan setengah terpejam" },
  image_embedding: {
    en: "the aesthetic score, near-duplicate groups and taste",
    id: "skor estetika, grup hampir sama, dan selera",
  },
  face_quality: { en: "face quality", id: "kualitas wajah" },
  expression: { en: "expressions", id: "ekspresi" },
  face_recognition: { en: "people", id: "orang" },
};

export const MODEL_IDS: AiModelId[] = [
  "face_detector",
  "face_landmarks",
  "image_embedding",
  "face_quality",
  "expression",
  "face_recognition",
];

export interface AiNotice {
  // Whether every score the AI gives is out (no runtime, AI off) or only some.
  severity: "all" | "some";
  lines: string[];
}

// What the library says when the AI cannot give every score: none when it can.
export function aiNotice(status: AiStatus | null, enabled: boolean): AiNotice | null {
  if (!status) return null;
  if (!enabled) {
    return {
      severity: "all",
      lines: [
        t(
          "AI is turned off in Settings: faces, eyes, the aesthetic score, near-duplicates and taste are left out of the scores.",
          "AI dimatikan di Pengaturan: wajah, mata, skor estetika, foto hampir sama, dan selera tidak dihitung dalam skor.",
        ),
      ],
    };
  }
  if (!status.runtimeAvailable) {
    return {
      severity: "all",
      lines: [
        t(
          "The AI cannot run: faces, eyes, the aesthetic score, near-duplicates and taste are left out of the scores.",
          "AI tidak dapat berjalan: wajah, mata, skor estetika, foto hampir sama, dan selera tidak dihitung dalam skor.",
        ),
        ...(status.runtimeError ? [status.runtimeError] : []),
      ],
    };
  }
  // Before any model is in place (a first start) one line says it, not one a model.
  if (status.models.every((m) => m.state === "missing")) {
    return {
      severity: "all",
      lines: [
        t(
          "No AI model is installed yet: faces, eyes, the aesthetic score, near-duplicates, expressions and people are left out.",
          "Belum ada model AI yang terpasang: wajah, mata, skor estetika, foto hampir sama, ekspresi, dan orang tidak dihitung.",
        ),
      ],
    };
  }
  const lines: string[] = [];
  for (const m of status.models) {
    if (m.state === "installed") continue;
    const out = LEFT_OUT[m.id];
    const what = out ? t(out.en, out.id) : m.name;
    lines.push(
      m.state === "corrupt"
        ? t(
            `${m.name} is damaged; left out until it is downloaded or imported again: ${what}.`,
            `${m.name} rusak; tidak dihitung sampai diunduh atau diimpor lagi: ${what}.`,
          )
        : t(`${m.name} is not installed; left out: ${what}.`, `${m.name} belum terpasang; tidak dihitung: ${what}.`),
    );
  }
  if (lines.length === 0) return null;
  const required = status.models.some((m) => !m.optional && m.state !== "installed");
  return { severity: required ? "all" : "some", lines };
}

export interface DownloadState {
  jobId: number; // the job that downloads it, for its cancel
  done: number;
  total: number;
  state: "downloading" | "failed";
  // Why it failed: the code tells a refused or unverified file ("model")
  // from a fault of the program ("internal"); the message is what is shown.
  error: ErrorPayload | null;
}

// The running downloads by model after one event of their jobs. Every job
// reports its model first, so a failure (which names only the job) finds its
// model; an ended one (installed, cancelled) leaves the list, a failed one
// stays with its error until it is tried again.
export function applyDownload(
  downloads: Readonly<Record<string, DownloadState>>,
  event: Events["ai-download"],
): Record<string, DownloadState> {
  const next = { ...downloads };
  switch (event.type) {
    case "progress": {
      const { model, done, total } = event.progress;
      next[model] = { jobId: event.jobId, done, total, state: "downloading", error: null };
      break;
    }
    case "finished":
      if (next[event.model]?.jobId === event.jobId) delete next[event.model];
      break;
    case "failed":
      for (const [model, d] of Object.entries(next)) {
        if (d.jobId === event.jobId) next[model] = { ...d, done: 0, state: "failed", error: event.error };
      }
      break;
  }
  return next;
}

// The part done, 0..1; unknown (-1) without a total.
export function downloadFraction(d: DownloadState): number {
  if (d.total <= 0) return -1;
  return Math.max(0, Math.min(1, d.done / d.total));
}

export function modelStateText(state: AiStatus["models"][number]["state"]): string {
  switch (state) {
    case "installed":
      return t("Installed", "Terpasang");
    case "corrupt":
      return t("Damaged", "Rusak");
    case "missing":
      return t("Not installed", "Belum terpasang");
  }
}
