// The AI in the preferences: the runtime (found or not, why, and Locate), the
// six models with their state, size and licence (download with progress and
// cancel, import a file, remove), and the AI settings.
import { useState } from "preact/hooks";
import { invoke, type AiModelStatus, type Preferences } from "../../bridge";
import { aiNotice, downloadFraction, modelStateText } from "../../logic/ai";
import { bytes } from "../../logic/format";
import { t } from "../../logic/i18n";
import { confirmAction, notify, showError, useLanguage } from "../../ui";
import { useAiStatus } from "./useAi";
import "./ai.css";

interface Props {
  prefs: Preferences;
  onSaved: (prefs: Preferences) => void;
}

export function AiPanel({ prefs, onSaved }: Props) {
  useLanguage();
  const { status, downloads, reload } = useAiStatus();
  const [busy, setBusy] = useState<string | null>(null);

  // One change at a time; the status is read again after each.
  const run = async (what: string, work: () => Promise<void>) => {
    setBusy(what);
    try {
      await work();
    } catch (error) {
      showError(error);
    } finally {
      setBusy(null);
      await reload();
    }
  };

  const locate = () =>
    run("runtime", async () => {
      const path = await invoke("choose_ai_runtime");
      if (path) notify(t("The AI runtime is set", "Runtime AI sudah diatur"));
    });

  const settings = (enabled: boolean, gpu: boolean) =>
    run("settings", async () => {
      await invoke("set_ai_settings", { enabled, gpu });
      onSaved(await invoke("get_preferences"));
    });

  const importModel = (m: AiModelStatus) =>
    run(m.id, async () => {
      if (await invoke("import_model", { model: m.id }))
        notify(t(`${m.name} is installed`, `${m.name} sudah terpasang`));
    });

  const removeModel = async (m: AiModelStatus) => {
    const sure = await confirmAction({
      title: t(`Remove ${m.name}?`, `Hapus ${m.name}?`),
      message: t(
        "The scores it gives are left out until it is installed again.",
        "Skor yang diberikannya tidak dihitung sampai dipasang lagi.",
      ),
      confirm: t("Remove", "Hapus"),
      danger: true,
    });
    if (sure)
      await run(m.id, async () => {
        await invoke("remove_model", { model: m.id });
      });
  };

  // The download is a job: its events draw the progress and its end.
  const download = (m: AiModelStatus) => {
    invoke("download_model", { model: m.id }).catch(showError);
  };

  const notice = status ? aiNotice(status, prefs.aiEnabled) : null;

  return (
    <section id="ai-panel">
      <h3>{t("AI and models", "AI dan model")}</h3>
      <label class="check">
        <input
          type="checkbox"
          id="ai-enabled"
          checked={prefs.aiEnabled}
          disabled={busy !== null}
          onChange={(e) => settings(e.currentTarget.checked, prefs.gpuAcceleration)}
        />
        {t(
          "Use AI for faces, eyes, the aesthetic score and taste",
          "Gunakan AI untuk wajah, mata, skor estetika, dan selera",
        )}
      </label>
      <label class="check">
        <input
          type="checkbox"
          id="ai-gpu"
          checked={prefs.gpuAcceleration}
          disabled={busy !== null}
          onChange={(e) => settings(prefs.aiEnabled, e.currentTarget.checked)}
        />
        {t("Use the graphics card when it can", "Gunakan kartu grafis bila bisa")}
      </label>
      {!status ? (
        <p class="muted reading">{t("Reading the AI's state…", "Membaca keadaan AI…")}</p>
      ) : (
        <>
          <div class={`ai-runtime ${status.runtimeAvailable ? "ok" : "missing"}`} id="ai-runtime">
            <div>
              <strong>
                {status.runtimeAvailable
                  ? t("AI runtime available", "Runtime AI tersedia")
                  : t("AI runtime not found", "Runtime AI tidak ditemukan")}
              </strong>
              <p class="muted small">
                {status.runtimeAvailable
                  ? [status.runtimePath, status.provider].filter(Boolean).join(" · ")
                  : status.runtimeError}
              </p>
            </div>
            <button class="button" id="ai-locate" disabled={busy !== null} onClick={locate}>
              {t("Locate…", "Pilih lokasi…")}
            </button>
          </div>
          <table class="models" id="ai-models">
            <tbody>
              {status.models.map((m) => {
                const d = downloads[m.id];
                const fraction = d ? downloadFraction(d) : 0;
                return (
                  <tr key={m.id} data-model={m.id} data-state={m.state}>
                    <td>
                      <div class="model-name">
                        {m.name}
                        {m.optional && <span class="muted small"> · {t("optional", "opsional")}</span>}
                      </div>
                      <div class="muted small">{m.purpose}</div>
                      <div class="muted small">
                        {bytes(m.bytes)} · {t("Licence", "Lisensi")} {m.license}
                        {m.attribution ? ` · ${m.attribution}` : ""}
                      </div>
                      {d && d.state === "downloading" && (
                        <div class="model-progress">
                          <span class="bar">
                            <span
                              class={`fill ${fraction < 0 ? "indeterminate" : ""}`}
                              style={fraction >= 0 ? { width: `${fraction * 100}%` } : undefined}
                            />
                          </span>
                          <span class="muted small">
                            {bytes(d.done)} / {bytes(d.total)}
                          </span>
                        </div>
                      )}
                      {d && d.state === "failed" && d.error && (
                        <div class="model-error small" data-code={d.error.code}>
                          {d.error.message}
                        </div>
                      )}
                    </td>
                    <td class={`model-state ${m.state}`}>{modelStateText(m.state)}</td>
                    <td class="model-actions">
                      <div class="model-buttons">
                        {d && d.state === "downloading" ? (
                          <button
                            class="button tiny"
                            data-action="cancel"
                            onClick={() => invoke("cancel_model_download", { jobId: d.jobId }).catch(showError)}
                          >
                            {t("Cancel", "Batal")}
                          </button>
                        ) : (
                          <>
                            {m.url && m.state !== "installed" && (
                              <button
                                class="button tiny"
                                data-action="download"
                                disabled={busy !== null}
                                onClick={() => download(m)}
                              >
                                {t("Download", "Unduh")}
                              </button>
                            )}
                            <button
                              class="button tiny"
                              data-action="import"
                              disabled={busy !== null}
                              onClick={() => importModel(m)}
                            >
                              {t("Import…", "Impor…")}
                            </button>
                            {m.state !== "missing" && (
                              <button
                                class="button tiny"
                                data-action="remove"
                                disabled={busy !== null}
                                onClick={() => removeModel(m)}
                              >
                                {t("Remove", "Hapus")}
                              </button>
                            )}
                          </>
                        )}
                      </div>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
          {notice && (
            <ul class="ai-left-out muted small" id="ai-left-out">
              {notice.lines.map((line) => (
                <li key={line}>{line}</li>
              ))}
            </ul>
          )}
        </>
      )}
    </section>
  );
}
