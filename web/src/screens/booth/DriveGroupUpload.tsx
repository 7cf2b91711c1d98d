// The chosen sessions' final photos put into a named folder inside the
// event's Drive folder (a table, a family, a group of friends): the folders
// already there are offered as names, the program's refusals stay in the
// dialog, and once queued the upload's progress is shown as the uploads
// queue reports it. The Drive uploads panel keeps it afterwards.
import { useEffect, useRef, useState } from "preact/hooks";
import { invoke, listen, type DriveFolder, type DriveUpload } from "../../bridge";
import { count, t } from "../../logic/i18n";
import { messageOf as uploadLine, progressShare, progressText, stateText } from "../../logic/uploads";
import { FormDialog, Icon, useEscapeCloses, useLanguage } from "../../ui";

function messageOf(error: unknown): string {
  if (typeof error === "string") return error;
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === "string" ? message : String(error);
}

export function DriveGroupUpload({ sessionIds, onClose }: { sessionIds: number[]; onClose: () => void }) {
  useLanguage();
  useEscapeCloses(onClose);
  const [name, setName] = useState("");
  const [folders, setFolders] = useState<DriveFolder[] | null>(null);
  const [foldersProblem, setFoldersProblem] = useState<string | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [upload, setUpload] = useState<DriveUpload | null>(null);
  const field = useRef<HTMLInputElement>(null);
  const close = useRef<HTMLButtonElement>(null);
  const first = sessionIds[0];

  useEffect(() => {
    field.current?.focus();
    if (first === undefined) return;
    let stale = false;
    invoke("booth_drive_folders", { sessionId: first }).then(
      (list) => !stale && setFolders(list),
      (error) => !stale && setFoldersProblem(messageOf(error)),
    );
    return () => void (stale = true);
  }, [first]);

  // The queued upload as the queue reports it, until it is taken off the list.
  const uploadId = upload?.id ?? null;
  useEffect(() => {
    if (uploadId === null) return;
    close.current?.focus(); // the name field is done with; Enter or Esc closes

    return listen("drive-upload", (event) => {
      if (event.type === "changed" && event.upload.id === uploadId) setUpload(event.upload);
    });
  }, [uploadId]);

  const send = async () => {
    if (busy || upload) return onClose();
    setBusy(true);
    setProblem(null);
    try {
      setUpload(await invoke("booth_drive_folder_upload", { sessionIds, name }));
    } catch (error) {
      setProblem(messageOf(error));
      field.current?.focus();
    } finally {
      setBusy(false);
    }
  };

  const line = upload ? uploadLine(upload) : null;
  return (
    <FormDialog class="booth-group-upload" id="booth-group-upload" onOutside={onClose} onSubmit={() => void send()}>
      <h2>{t("Upload to a Drive folder", "Unggah ke folder Drive")}</h2>
      <p class="muted" id="booth-group-count">
        {t(
          `The final photos of ${count(sessionIds.length, "session", "sessions", "")} go into a folder of this name inside the event's Drive folder.`,
          `Foto final ${count(sessionIds.length, "", "", "sesi")} masuk ke folder bernama ini di dalam folder Drive acara.`,
        )}
      </p>
      <label class="booth-field">
        <span>{t("Folder name", "Nama folder")}</span>
        <input
          ref={field}
          id="booth-group-name"
          class="field wide"
          list="booth-group-folders"
          value={name}
          disabled={upload !== null}
          onInput={(e) => setName(e.currentTarget.value)}
        />
      </label>
      <datalist id="booth-group-folders">
        {(folders ?? []).map((f) => (
          <option key={f.id} value={f.name} />
        ))}
      </datalist>
      {folders && folders.length > 0 && upload === null && (
        <div class="booth-printer-buttons" id="booth-group-existing">
          {folders.map((f) => (
            <button
              type="button"
              key={f.id}
              class={`button tiny${f.name === name.trim() ? " on" : ""}`}
              data-folder={f.name}
              onClick={() => setName(f.name)}
            >
              {f.name}
            </button>
          ))}
        </div>
      )}
      {foldersProblem && (
        <p class="muted small" id="booth-group-folders-problem">
          {t(
            `The folders already there cannot be listed: ${foldersProblem}`,
            `Folder yang sudah ada tidak dapat ditampilkan: ${foldersProblem}`,
          )}
        </p>
      )}
      {upload && (
        <div class="booth-group-progress" id="booth-group-progress" data-state={upload.state}>
          <p>
            <strong>{stateText(upload.state)}</strong> · {progressText(upload.progress)}
          </p>
          <progress max={100} value={Math.round(progressShare(upload.progress) * 100)} />
          {line && <p class="muted small">{line}</p>}
        </div>
      )}
      {problem !== null && (
        <p class="booth-problem" id="booth-group-problem" role="alert">
          <Icon name="alert" /> {problem}
        </p>
      )}
      <div class="dialog-buttons">
        <button type="button" class="button" id="booth-group-cancel" ref={close} onClick={onClose}>
          {upload ? t("Close", "Tutup") : t("Cancel", "Batal")}
        </button>
        {upload === null && (
          <button type="submit" class="button primary" id="booth-group-send" disabled={busy}>
            {t("Upload", "Unggah")}
          </button>
        )}
      </div>
    </FormDialog>
  );
}
