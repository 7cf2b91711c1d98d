// Settings › Google Drive: the connected accounts (the active one used for
// uploads and browsing), connecting another through the browser (waiting,
// with a cancel), switching, disconnecting, the account's storage, and the
// browser of the program's own folder in Drive.
import "./drive.css";
import { useEffect, useState } from "preact/hooks";
import { invoke, type CommandError, type DriveStatus, type DriveStorage } from "../../bridge";
import { storageText } from "../../logic/drive";
import { t } from "../../logic/i18n";
import { confirmAction, Icon, notify, showError, useLanguage } from "../../ui";
import { DriveBrowser } from "./DriveBrowser";

export function DrivePanel({ projectId = null }: { projectId?: number | null }) {
  useLanguage();
  const [status, setStatus] = useState<DriveStatus | null>(null);
  // "reading" while asked: its line is kept, so the buttons below it do not move when it comes.
  const [storage, setStorage] = useState<DriveStorage | "reading" | null>(null);
  const [waiting, setWaiting] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const [browsing, setBrowsing] = useState(false);

  const show = (next: DriveStatus) => {
    setStatus(next);
    setStorage(next.email !== null ? "reading" : null);
    if (next.email !== null) invoke("drive_storage").then(setStorage, () => setStorage(null));
  };
  useEffect(() => void invoke("drive_status").then(show, showError), []);

  const connect = async () => {
    setWaiting(true);
    setProblem(null);
    try {
      show(await invoke("drive_connect"));
      notify(t("Google Drive is connected", "Google Drive terhubung"));
    } catch (error) {
      const e = error as CommandError;
      if (e.code === "cancelled") notify(t("Not connected", "Tidak terhubung"));
      else setProblem(e.message);
      void invoke("drive_status").then(show, () => undefined);
    } finally {
      setWaiting(false);
    }
  };

  const use = async (email: string) => {
    try {
      show(await invoke("drive_use_account", { email }));
    } catch (error) {
      showError(error);
    }
  };

  const disconnect = async (email: string) => {
    const sure = await confirmAction({
      title: t(`Disconnect ${email}?`, `Putuskan ${email}?`),
      message: t(
        "Movra forgets this account's sign-in. The files in Drive stay.",
        "Movra melupakan proses masuk akun ini. File di Drive tetap ada.",
      ),
      confirm: t("Disconnect", "Putuskan"),
      danger: true,
    });
    if (!sure) return;
    try {
      show(await invoke("drive_disconnect", { email }));
    } catch (error) {
      showError(error);
    }
  };

  const used = storage && storage !== "reading" ? storageText(storage) : null;
  return (
    <section id="drive-panel">
      <h3>Google Drive</h3>
      {status === null ? (
        <p class="muted reading">{t("Reading…", "Membaca…")}</p>
      ) : !status.available ? (
        <p class="muted" id="drive-unavailable">
          {t("Google Drive is not set up in this build of Movra.", "Google Drive belum disiapkan di build Movra ini.")}
        </p>
      ) : (
        <>
          {status.accounts.length === 0 ? (
            <p class="muted" id="drive-none">
              {t("No Google account is connected.", "Belum ada akun Google yang terhubung.")}
            </p>
          ) : (
            <ul class="drive-accounts" id="drive-accounts">
              {status.accounts.map((email) => (
                <li key={email} class={email === status.email ? "active" : ""} data-email={email}>
                  <span class="drive-email">{email}</span>
                  {email === status.email ? (
                    <span class="pill">{t("In use", "Dipakai")}</span>
                  ) : (
                    <button class="button tiny drive-use" onClick={() => void use(email)}>
                      {t("Use", "Pakai")}
                    </button>
                  )}
                  <button class="button tiny drive-disconnect" onClick={() => void disconnect(email)}>
                    {t("Disconnect", "Putuskan")}
                  </button>
                </li>
              ))}
            </ul>
          )}
          {storage === "reading" && (
            <div class="drive-storage reading">
              <span class="muted small">{t("Reading…", "Membaca…")}</span>
            </div>
          )}
          {used && (
            <div class="drive-storage" id="drive-storage">
              <span class="muted small">{used.text}</span>
              {used.share !== null && (
                <span class="meter">
                  <span style={{ width: `${Math.round(used.share * 100)}%` }} />
                </span>
              )}
            </div>
          )}
          {waiting ? (
            <div class="inline-form" id="drive-waiting">
              <span class="muted">
                {t("Finish signing in in your browser…", "Selesaikan proses masuk di peramban…")}
              </span>
              <button class="button" id="drive-cancel" onClick={() => void invoke("drive_cancel_connect")}>
                {t("Cancel", "Batal")}
              </button>
            </div>
          ) : (
            <div class="inline-form">
              <button class="button" id="drive-connect" onClick={() => void connect()}>
                <Icon name="plus" /> {t("Connect a Google account…", "Hubungkan akun Google…")}
              </button>
              {status.email !== null && (
                <button class="button" id="drive-browse" onClick={() => setBrowsing(true)}>
                  <Icon name="folder" /> {t("Movra's folder in Drive…", "Folder Movra di Drive…")}
                </button>
              )}
            </div>
          )}
          {problem && (
            <p class="drive-problem" id="drive-problem" role="alert">
              {problem}
            </p>
          )}
        </>
      )}
      {browsing && <DriveBrowser projectId={projectId} onClose={() => setBrowsing(false)} />}
    </section>
  );
}
