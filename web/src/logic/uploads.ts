// The Drive upload queue as the window shows it: the list kept from the
// "drive-upload" events and the `drive_uploads` reply, how an upload's
// state, progress and message read, and what may be done with it.
import type { DriveUpload, Events, UploadProgress, UploadState } from "../bridge";
import { bytes } from "./format";
import { count, t } from "./i18n";
import { Store } from "./store";

type UploadEvent = Events["drive-upload"];

// The queue's order: by when the upload was made, then by id.
function before(a: DriveUpload, b: DriveUpload): number {
  return a.createdAt - b.createdAt || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
}

// The uploads, in the queue's order. Events that come before the first list
// are held and replayed over it: the queue may send them while the window
// is still asking, and the list alone could be older than they are.
export class UploadList extends Store {
  uploads: readonly DriveUpload[] = [];
  loaded = false;
  private held: UploadEvent[] = [];

  receive(event: UploadEvent): void {
    if (!this.loaded) {
      this.held.push(event);
      return;
    }
    this.uploads = applyEvent(this.uploads, event);
    this.changed();
  }

  load(list: DriveUpload[]): void {
    let next: readonly DriveUpload[] = [...list].sort(before);
    for (const event of this.held) next = applyEvent(next, event);
    this.held = [];
    this.uploads = next;
    this.loaded = true;
    this.changed();
  }

  find(id: string): DriveUpload | undefined {
    return this.uploads.find((u) => u.id === id);
  }
}

export function applyEvent(list: readonly DriveUpload[], event: UploadEvent): readonly DriveUpload[] {
  if (event.type === "removed") return list.filter((u) => u.id !== event.id);
  const rest = list.filter((u) => u.id !== event.upload.id);
  return [...rest, event.upload].sort(before);
}

// The uploads still to finish (the title bar's count).
export function unfinished(list: readonly DriveUpload[]): number {
  return list.filter((u) => u.state !== "done").length;
}

export function stateText(state: UploadState): string {
  switch (state) {
    case "queued":
      return t("Waiting", "Menunggu");
    case "uploading":
      return t("Uploading", "Mengunggah");
    case "offline":
      return t("Offline", "Luring");
    case "paused":
      return t("Paused", "Dijeda");
    case "done":
      return t("Done", "Selesai");
  }
}

// "3 of 10 files · 1.2 MB of 5.0 MB"
export function progressText(p: UploadProgress): string {
  const of = t("of", "dari");
  return `${p.done} ${of} ${count(p.total, "file", "files", "file")} · ${bytes(p.bytesDone)} ${of} ${bytes(p.bytesTotal)}`;
}

// The share of the bytes sent, 0 to 1; an upload of nothing is whole.
export function progressShare(p: UploadProgress): number {
  if (p.bytesTotal <= 0) return p.total > 0 && p.done < p.total ? 0 : 1;
  return Math.min(1, Math.max(0, p.bytesDone / p.bytesTotal));
}

// The line under an upload: why it waits or stopped, or what it became.
export function messageOf(u: DriveUpload): string | null {
  switch (u.state) {
    case "offline":
      return (
        u.error ??
        t("Google Drive cannot be reached; trying again soon.", "Google Drive tidak terjangkau; segera dicoba lagi.")
      );
    case "paused":
      return u.error ?? t("Paused. Resume to go on.", "Dijeda. Lanjutkan untuk meneruskan.");
    case "queued":
      return t("Waits for the uploads before it.", "Menunggu unggahan sebelumnya.");
    case "uploading":
      return u.progress.current;
    case "done":
      return u.share
        ? `${count(u.share.files, "file", "files", "file")} ${t("in", "di")} “${u.share.folderName}”, ${t("shared by link", "dibagikan lewat tautan")}`
        : null;
  }
}

export interface UploadActions {
  pause: boolean;
  resume: boolean;
  // Unfinished: stopped, and what it made in Drive goes to the Drive trash
  // (asked first). Finished: only taken off the list.
  discard: "discard" | "remove";
  link: string | null;
}

export function actionsOf(u: DriveUpload): UploadActions {
  const running = u.state === "queued" || u.state === "uploading" || u.state === "offline";
  return {
    pause: running,
    resume: u.state === "paused",
    discard: u.state === "done" ? "remove" : "discard",
    link: u.state === "done" && u.share ? u.share.link : null,
  };
}
