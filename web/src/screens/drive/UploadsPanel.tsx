// The Drive uploads: every exported folder on its way to Google Drive, with
// its state, progress and why it waits or stopped; pause, resume, discard,
// and the share link of a finished one. The list lives for the whole window
// (the title bar counts what is unfinished), kept from the queue's
// "drive-upload" events over the list read at start.
import "./drive.css";
import { useRef, useState } from "preact/hooks";
import { invoke, listen, type DriveUpload } from "../../bridge";
import { stepCursor } from "../../logic/galleries";
import { count, t } from "../../logic/i18n";
import { keysFor, matches } from "../../logic/shortcuts";
import {
  actionsOf,
  messageOf,
  progressShare,
  progressText,
  stateText,
  unfinished,
  UploadList,
} from "../../logic/uploads";
import {
  confirmAction,
  Icon,
  notify,
  showError,
  useDocumentKeys,
  useFocusOnShow,
  useLanguage,
  useStore,
} from "../../ui";

export const uploadList = new UploadList();

// Asks the window to show the uploads (the Drive browser's button sends it).
export const OPEN_UPLOADS = "bfx-open-uploads";

let following = false;

// Starts following the queue; once per window.
export function followUploads(): void {
  if (following) return;
  following = true;
  try {
    listen("drive-upload", (event) => uploadList.receive(event));
  } catch (error) {
    showError(error);
  }
  invoke("drive_uploads").then(
    (list) => uploadList.load(list),
    (error) => {
      uploadList.load([]);
      showError(error);
    },
  );
}

// The title bar's button: shown while there is an upload, with the count of
// the unfinished ones.
export function UploadsButton({ onOpen }: { onOpen: () => void }) {
  useLanguage();
  const list = useStore(uploadList, (s) => s.uploads);
  if (list.length === 0) return null;
  const left = unfinished(list);
  return (
    <button id="uploads-button" class="button ghost" title={t("Drive uploads", "Unggahan Drive")} onClick={onOpen}>
      <Icon name="share" />
      {left > 0 && <span class="badge">{left}</span>}
    </button>
  );
}

export async function pauseOrResume(u: DriveUpload): Promise<void> {
  const can = actionsOf(u);
  try {
    if (can.pause) await invoke("drive_upload_pause", { id: u.id });
    else if (can.resume) await invoke("drive_upload_resume", { id: u.id });
  } catch (error) {
    showError(error);
  }
}

async function discard(u: DriveUpload): Promise<void> {
  if (actionsOf(u).discard === "discard") {
    const sure = await confirmAction({
      title: t(`Discard the upload “${u.folderName}”?`, `Buang unggahan “${u.folderName}”?`),
      message: t(
        "It stops, and what it already sent goes to the Drive trash. The exported files on this computer are deleted.",
        "Unggahan berhenti, dan yang sudah terkirim masuk ke sampah Drive. File ekspor di komputer ini dihapus.",
      ),
      confirm: t("Discard", "Buang"),
      danger: true,
    });
    if (!sure) return;
  }
  try {
    await invoke("drive_upload_discard", { id: u.id });
  } catch (error) {
    showError(error);
  }
}

const openLink = (url: string) => invoke("open_share_link", { url }).catch(showError);

export function UploadsPanel({ onClose }: { onClose: () => void }) {
  useLanguage();
  const list = useStore(uploadList, (s) => s.uploads);
  const loaded = useStore(uploadList, (s) => s.loaded);
  const [at, setAt] = useState(0);
  const root = useRef<HTMLDivElement>(null);
  useFocusOnShow(root);
  const shown = list[Math.min(at, list.length - 1)];

  const onKey = (e: KeyboardEvent) => {
    // A question asked over the panel takes its own keys.
    const scrims = document.querySelectorAll(".scrim");
    if (scrims[scrims.length - 1] !== root.current?.parentElement) return;
    const key = (en: string) => matches(e, keysFor("uploads", en));
    const act = (f: () => unknown) => {
      e.preventDefault();
      e.stopPropagation();
      void f();
    };
    if (e.key === "Escape") act(onClose);
    else if (e.key === "ArrowDown" || e.key === "ArrowUp")
      act(() => setAt(stepCursor(at, list.length, e.key === "ArrowDown" ? 1 : -1)));
    else if (key("Pause or resume")) act(() => shown && pauseOrResume(shown));
    else if (key("Discard the upload…")) act(() => shown && discard(shown));
    else if (key("Open the share link"))
      act(() => {
        const link = shown && actionsOf(shown).link;
        if (link) return openLink(link);
        notify(t("Only a finished upload has a share link.", "Hanya unggahan yang selesai punya tautan berbagi."));
      });
  };
  useDocumentKeys(onKey, true);

  return (
    <div class="scrim uploads-scrim" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div class="dialog uploads-panel" id="uploads-panel" role="dialog" aria-modal="true" ref={root} tabIndex={-1}>
        <header class="drive-head">
          <h2 class="drive-path">{t("Drive uploads", "Unggahan Drive")}</h2>
          <button class="button ghost" onClick={onClose} title={t("Close", "Tutup")}>
            <Icon name="close" />
          </button>
        </header>
        <ul class="drive-rows" id="uploads-rows">
          {loaded && list.length === 0 && (
            <li class="muted drive-empty">
              {t(
                "Nothing is being uploaded. Exports to Google Drive show here.",
                "Tidak ada yang sedang diunggah. Ekspor ke Google Drive tampil di sini.",
              )}
            </li>
          )}
          {list.map((u, i) => {
            const can = actionsOf(u);
            const message = messageOf(u);
            return (
              <li
                key={u.id}
                class={`upload-row${i === at ? " cursor" : ""}`}
                data-id={u.id}
                data-state={u.state}
                onClick={() => setAt(i)}
              >
                <div class="upload-line">
                  <strong class="drive-name">{u.folderName}</strong>
                  <span class={`pill upload-state ${u.state}`}>{stateText(u.state)}</span>
                  <span class="spacer" />
                  {can.pause && (
                    <button class="button tiny upload-pause" onClick={() => void pauseOrResume(u)}>
                      {t("Pause", "Jeda")}
                    </button>
                  )}
                  {can.resume && (
                    <button class="button tiny upload-resume" onClick={() => void pauseOrResume(u)}>
                      {t("Resume", "Lanjutkan")}
                    </button>
                  )}
                  {can.link && (
                    <button class="button tiny upload-link" onClick={() => void openLink(can.link!)}>
                      <Icon name="reveal" /> {t("Open the share link", "Buka tautan berbagi")}
                    </button>
                  )}
                  <button class="button tiny upload-discard" onClick={() => void discard(u)}>
                    {can.discard === "discard"
                      ? t("Discard…", "Buang…")
                      : t("Remove from the list", "Hapus dari daftar")}
                  </button>
                </div>
                <span class="meter">
                  <span style={{ width: `${Math.round(progressShare(u.progress) * 100)}%` }} />
                </span>
                <div class="upload-line muted small">
                  <span class="upload-progress">{progressText(u.progress)}</span>
                  <span class="spacer" />
                  <span>{u.account}</span>
                </div>
                {message && (
                  <p class={`upload-message small${u.error ? " problem" : ""}`} role={u.error ? "alert" : undefined}>
                    {message}
                  </p>
                )}
                {u.withheld > 0 && (
                  <p class="muted small">
                    {count(
                      u.withheld,
                      "photo held back: it is withheld from sharing.",
                      "photos held back: they are withheld from sharing.",
                      "foto ditahan karena tidak boleh dibagikan.",
                    )}
                  </p>
                )}
              </li>
            );
          })}
        </ul>
      </div>
    </div>
  );
}
