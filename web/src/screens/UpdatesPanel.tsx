// Preferences › Updates: this version, the last check and "Check now", a
// version the server offers with its notes, its download and installation
// (the program restarts into it), and whether Movra checks by itself.
import { useEffect, useState } from "preact/hooks";
import { invoke, listen, type Preferences as Prefs, type UpdateStatus } from "../bridge";
import { language, t } from "../logic/i18n";
import { actionOf, lastState, notesOf, progressText, withProgress } from "../logic/updates";
import { Check, showError } from "../ui";

interface Props {
  prefs: Prefs;
  onSaved: (prefs: Prefs) => void;
}

function when(ms: number): string {
  return new Date(ms).toLocaleString(language() === "id" ? "id-ID" : "en-US");
}

export function UpdatesPanel({ prefs, onSaved }: Props) {
  const [status, setStatus] = useState<UpdateStatus | null>(null);
  const [checking, setChecking] = useState(false);
  const [message, setMessage] = useState<string | null>(null);

  useEffect(() => {
    invoke("update_status").then(setStatus, showError);
    const offStatus = listen("updates", setStatus);
    // The update jobs of any window: their progress and last state over the
    // status; a failure is said, and the status says where it left things.
    const offProgress = listen("update-progress", (event) => {
      if (event.type === "failed") {
        setMessage(event.error.message);
        invoke("update_status").then(setStatus, showError);
        return;
      }
      const progress = event.type === "progress" ? event.progress : lastState(event);
      setStatus((current) => (current ? withProgress(current, progress) : current));
    });
    return () => {
      offStatus();
      offProgress();
    };
  }, []);

  const checkNow = async () => {
    setChecking(true);
    setMessage(null);
    try {
      const checked = await invoke("check_for_updates");
      setStatus(checked);
      if (!checked.available) setMessage(t("Movra is up to date.", "Movra sudah versi terbaru."));
    } catch (error) {
      setMessage(error instanceof Error ? error.message : String(error));
    } finally {
      setChecking(false);
    }
  };

  const act = async () => {
    if (!status) return;
    const action = actionOf(status);
    setMessage(null);
    try {
      // Installing a package not yet held downloads it first; the job's
      // events tell the rest.
      await invoke(action === "install" ? "install_update" : "download_update");
    } catch (error) {
      // A refusal starts no job.
      setMessage(error instanceof Error ? error.message : String(error));
    }
  };

  const setAuto = async (on: boolean) => {
    try {
      onSaved(await invoke("save_preferences", { preferences: { ...prefs, autoCheckUpdates: on } }));
    } catch (error) {
      showError(error);
    }
  };

  const available = status?.available ?? null;
  const action = status ? actionOf(status) : null;
  const line = status ? progressText(status.download) : null;
  return (
    <section id="updates-panel">
      <h3>{t("Updates", "Pembaruan")}</h3>
      {!status ? (
        <p class="muted reading">{t("Reading the update status…", "Membaca status pembaruan…")}</p>
      ) : (
        <>
          <p id="updates-version">
            {t(
              `Movra ${status.currentVersion} (build ${status.build})`,
              `Movra ${status.currentVersion} (build ${status.build})`,
            )}
          </p>
          <p class="muted small" id="updates-last-check">
            {status.lastCheckedAt === null
              ? t("Not checked yet.", "Belum diperiksa.")
              : t(`Last checked ${when(status.lastCheckedAt)}`, `Terakhir diperiksa ${when(status.lastCheckedAt)}`)}
          </p>
          <div class="inline-form">
            <button class="button" id="updates-check" disabled={checking || status.installing} onClick={checkNow}>
              {checking ? t("Checking…", "Memeriksa…") : t("Check now", "Periksa sekarang")}
            </button>
          </div>
          {available && (
            <div id="updates-available">
              <p>
                <strong>{t(`Version ${available.version} is available`, `Versi ${available.version} tersedia`)}</strong>{" "}
                <span class="muted small">{available.pubDate}</span>
              </p>
              {notesOf(available) && <p class="small updates-notes">{notesOf(available)}</p>}
              {!status.canInstall ? (
                <p class="muted small">
                  {t(
                    "This copy of Movra can't replace itself. Install the new version the way you installed this one.",
                    "Salinan Movra ini tidak dapat mengganti dirinya sendiri. Instal versi baru dengan cara Anda menginstal versi ini.",
                  )}
                </p>
              ) : (
                action && (
                  <button class="button primary" id="updates-act" onClick={act}>
                    {action === "install" ? t("Install and restart", "Instal dan mulai ulang") : t("Download", "Unduh")}
                  </button>
                )
              )}
            </div>
          )}
          {line && (
            <p class="small" id="updates-progress" role="status">
              {line}
            </p>
          )}
          {message && (
            <p class="small" id="updates-message" role="status">
              {message}
            </p>
          )}
          <Check
            id="updates-auto"
            checked={prefs.autoCheckUpdates}
            onChange={(on) => void setAuto(on)}
            label={t("Check for updates automatically", "Periksa pembaruan secara otomatis")}
          />
        </>
      )}
    </section>
  );
}
