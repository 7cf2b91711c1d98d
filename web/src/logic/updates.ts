// What the Updates section of the preferences says: the notes in the
// interface language, the line under the version, and which buttons apply.
import type { AvailableUpdate, Events, UpdateProgress, UpdateStatus } from "../bridge";
import { bytes } from "./format";
import { language, t } from "./i18n";

export function notesOf(available: AvailableUpdate): string {
  return language() === "id" ? available.notesId : available.notesEn;
}

// The state a finished update job ended in: its event without the envelope.
export function lastState(event: Extract<Events["update-progress"], { type: "finished" }>): UpdateProgress {
  const { type: _type, jobId: _jobId, ...state } = event;
  return state;
}

// A progress report laid over the status, when it is newer news.
export function withProgress(status: UpdateStatus, progress: UpdateProgress): UpdateStatus {
  return { ...status, download: progress, installing: progress.phase !== "ready" && progress.phase !== "failed" };
}

// The line that says where the download or installation is.
export function progressText(progress: UpdateProgress | null): string | null {
  if (!progress) return null;
  switch (progress.phase) {
    case "downloading":
      if (progress.total && progress.total > 0) {
        const percent = Math.min(100, Math.floor((progress.downloaded * 100) / progress.total));
        return t(
          `Downloading ${progress.version}: ${percent}% of ${bytes(progress.total)}`,
          `Mengunduh ${progress.version}: ${percent}% dari ${bytes(progress.total)}`,
        );
      }
      return t(
        `Downloading ${progress.version}: ${bytes(progress.downloaded)}`,
        `Mengunduh ${progress.version}: ${bytes(progress.downloaded)}`,
      );
    case "ready":
      return progress.error ?? t(`${progress.version} is ready to install.`, `${progress.version} siap diinstal.`);
    case "installing":
      return t(`Installing ${progress.version}…`, `Menginstal ${progress.version}…`);
    case "restarting":
      return t("Installed. Movra is restarting…", "Terinstal. Movra sedang dimulai ulang…");
    case "failed":
      return progress.error;
  }
}

export type UpdateAction = "download" | "install" | null;

// What the one button next to a found version does: nothing while work runs
// or where this copy cannot replace itself; install once the package is held.
export function actionOf(status: UpdateStatus): UpdateAction {
  if (!status.available || !status.canInstall || status.installing) return null;
  const progress = status.download;
  if (progress && progress.version === status.available.version && progress.phase === "ready") return "install";
  return "download";
}
