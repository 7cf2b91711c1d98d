// What the progress bar says about a processing run.
import type { ProcessingStatus } from "../bridge";
import { duration } from "./format";
import { t } from "./i18n";

export function stageName(stage: string): string {
  switch (stage) {
    case "scan":
      return t("Scanning folders", "Memindai folder");
    case "thumbnails":
      return t("Making thumbnails", "Membuat thumbnail");
    case "hashing":
      return t("Checking files", "Memeriksa berkas");
    case "grouping":
      return t("Grouping similar shots", "Mengelompokkan foto mirip");
    case "analysis":
      return t("Analysing", "Menganalisis");
    case "ai":
      return t("AI analysis", "Analisis AI");
    case "faces":
      return t("Recognising faces", "Mengenali wajah");
    default:
      return stage;
  }
}

export interface ProgressLine {
  running: boolean;
  label: string;
  done: number;
  total: number;
  fraction: number; // 0..1, or -1 when unknown
  detail: string; // rate and time left
}

// `problems`: the files the Problems section lists (failed, missing or
// damaged), the number said once the run rests; a stage's failures are not
// files (a healthy clip is neither hashed nor analysed, and counts in both).
export function summarize(status: ProcessingStatus, problems: number | null): ProgressLine {
  const stage = status.activeStage ?? "";
  const current = status.stages.find((s) => s.stage === stage);
  if (status.running && stage === "scan" && status.scan) {
    return {
      running: true,
      label: stageName("scan"),
      done: status.scan.found,
      total: 0,
      fraction: -1,
      detail: `${status.scan.found.toLocaleString()} ${t("files found", "berkas ditemukan")}`,
    };
  }
  if (status.running && current) {
    const parts: string[] = [];
    if (current.rate !== null && current.rate > 0)
      parts.push(`${current.rate.toFixed(1)} ${t("photos/s", "foto/dtk")}`);
    if (current.etaSeconds !== null && current.etaSeconds > 0) {
      parts.push(`${duration(current.etaSeconds)} ${t("left", "lagi")}`);
    }
    return {
      running: true,
      label: stageName(stage),
      done: current.done,
      total: current.total,
      fraction: current.total > 0 ? Math.min(1, current.done / current.total) : -1,
      detail: parts.join(" · "),
    };
  }
  if (status.running)
    return { running: true, label: t("Processing", "Memproses"), done: 0, total: 0, fraction: -1, detail: "" };
  const failed = problems ?? 0;
  let label = status.cancelled ? t("Processing paused", "Pemrosesan dijeda") : t("Up to date", "Sudah terbaru");
  if (status.lastError) label = status.lastError;
  return {
    running: false,
    label,
    done: 0,
    total: 0,
    fraction: -1,
    detail: failed > 0 ? `${failed.toLocaleString()} ${t("could not be read", "tidak dapat dibaca")}` : "",
  };
}
