// Preferences and storage: the language (the whole interface follows at
// once), the full-size cache limit, and what the caches hold, with cleaning.
import { useEffect, useState } from "preact/hooks";
import { invoke, type CachePart, type Preferences as Prefs, type StorageReport } from "../bridge";
import { bytes } from "../logic/format";
import { language, setLanguage, t } from "../logic/i18n";
import { confirmAction, Icon, notify, showError, useLanguage } from "../ui";
import { AiPanel } from "./ai/AiPanel";
import { ScoringPanel, TastePanel } from "./ai/ScoringTaste";
import { DrivePanel } from "./drive/DrivePanel";
import { UpdatesPanel } from "./UpdatesPanel";
import { PrivacyPanel } from "./privacy/PrivacyPanel";

interface Props {
  prefs: Prefs;
  onSaved: (prefs: Prefs) => void;
  onClose: () => void;
  projectId?: number | null; // the open project, whose scoring is shown
}

const PARTS: CachePart[] = ["previews", "full", "edited", "masks", "booth", "web"];

function partName(part: string): string {
  switch (part) {
    case "thumbs":
      return t("Thumbnails", "Thumbnail");
    case "previews":
      return t("Previews", "Pratinjau");
    case "full":
      return t("Full-size pictures", "Gambar ukuran penuh");
    case "edited":
      return t("Edited pictures", "Gambar yang diedit");
    case "masks":
      return t("Masks", "Masker");
    case "booth":
      return t("Booth", "Booth");
    case "web":
      return t("Web view cache", "Cache tampilan web");
    case "other":
      return t("Other", "Lainnya");
    default:
      return part;
  }
}

export async function switchLanguage(prefs: Prefs, lang: "en" | "id"): Promise<Prefs> {
  await invoke("set_ui_language", { language: lang });
  const saved = await invoke("save_preferences", { preferences: { ...prefs, language: lang } });
  setLanguage(lang);
  return saved;
}

export function Preferences({ prefs, onSaved, onClose, projectId = null }: Props) {
  useLanguage();
  const [report, setReport] = useState<StorageReport | null>(null);
  const [busy, setBusy] = useState(false);
  const [cacheGb, setCacheGb] = useState(String(prefs.fullCacheGb));

  const load = () => invoke("storage_report").then(setReport, showError);
  useEffect(() => void load(), []);
  useEffect(() => {
    const key = (e: KeyboardEvent) => e.key === "Escape" && !document.querySelector(".scrim") && onClose();
    document.addEventListener("keydown", key);
    return () => document.removeEventListener("keydown", key);
  }, [onClose]);

  const chooseLanguage = async (lang: "en" | "id") => {
    try {
      onSaved(await switchLanguage(prefs, lang));
    } catch (error) {
      showError(error);
    }
  };

  const saveCache = async () => {
    const value = Number(cacheGb);
    if (!Number.isFinite(value) || value < 0)
      return showError(t("Enter a number of gigabytes.", "Masukkan jumlah gigabyte."));
    try {
      onSaved(await invoke("save_preferences", { preferences: { ...prefs, fullCacheGb: value } }));
      notify(t("Saved", "Tersimpan"));
    } catch (error) {
      showError(error);
    }
  };

  const clean = async (parts: CachePart[], includeUnreachable: boolean) => {
    const sure = await confirmAction({
      title: t("Clean the cache?", "Bersihkan cache?"),
      message: t(
        "Cleaned pictures are made again when they are needed.",
        "Gambar yang dibersihkan dibuat ulang saat dibutuhkan.",
      ),
      confirm: t("Clean", "Bersihkan"),
      danger: true,
    });
    if (!sure) return;
    setBusy(true);
    try {
      await invoke("clear_cache", { request: { parts, projects: null, includeUnreachable } });
      notify(t("Cache cleaned", "Cache dibersihkan"));
      await load();
    } catch (error) {
      showError(error);
    } finally {
      setBusy(false);
    }
  };

  const orphans = async () => {
    setBusy(true);
    try {
      await invoke("remove_orphan_caches");
      notify(t("Leftover caches removed", "Cache sisa dihapus"));
      await load();
    } catch (error) {
      showError(error);
    } finally {
      setBusy(false);
    }
  };

  return (
    <div class="sheet-scrim" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div class="sheet" id="preferences">
        <header>
          <h2>{t("Settings", "Pengaturan")}</h2>
          <button class="button ghost" onClick={onClose} title={t("Close", "Tutup")}>
            <Icon name="close" />
          </button>
        </header>
        <section>
          <h3>{t("Language", "Bahasa")}</h3>
          <div class="segmented" role="radiogroup">
            <button id="lang-en" class={language() === "en" ? "on" : ""} onClick={() => chooseLanguage("en")}>
              English
            </button>
            <button id="lang-id" class={language() === "id" ? "on" : ""} onClick={() => chooseLanguage("id")}>
              Bahasa Indonesia
            </button>
          </div>
        </section>
        <AiPanel prefs={prefs} onSaved={onSaved} />
        {projectId !== null && <ScoringPanel projectId={projectId} />}
        <TastePanel projectId={projectId} />
        <DrivePanel projectId={projectId} />
        <UpdatesPanel prefs={prefs} onSaved={onSaved} />
        <PrivacyPanel prefs={prefs} onSaved={onSaved} projectId={projectId} />
        <section>
          <h3>{t("Full-size cache", "Cache ukuran penuh")}</h3>
          <p class="muted small">
            {t(
              "Full-size pictures made for zooming are kept up to this size; the oldest go first.",
              "Gambar ukuran penuh untuk zoom disimpan hingga ukuran ini; yang terlama dihapus lebih dulu.",
            )}
          </p>
          <div class="inline-form">
            <input
              class="field narrow"
              type="number"
              min={0}
              step={1}
              value={cacheGb}
              onInput={(e) => setCacheGb(e.currentTarget.value)}
            />
            <span>GB</span>
            <button class="button" onClick={saveCache}>
              {t("Save", "Simpan")}
            </button>
          </div>
        </section>
        <section>
          <h3>{t("Storage", "Penyimpanan")}</h3>
          {!report ? (
            <p class="muted">{t("Measuring…", "Mengukur…")}</p>
          ) : (
            <>
              <p class="storage-total">
                <strong>{bytes(report.total)}</strong> <span class="muted small">{report.cacheDir}</span>
              </p>
              <table class="storage">
                <tbody>
                  {Object.entries(report.sizes)
                    .filter(([, n]) => n > 0)
                    .map(([part, n]) => (
                      <tr key={part}>
                        <td>{partName(part)}</td>
                        <td class="num">{bytes(n)}</td>
                        <td>
                          {PARTS.includes(part as CachePart) && (
                            <button
                              class="button tiny"
                              disabled={busy}
                              onClick={() => clean([part as CachePart], false)}
                            >
                              {t("Clean", "Bersihkan")}
                            </button>
                          )}
                        </td>
                      </tr>
                    ))}
                </tbody>
              </table>
              {report.projects.length > 0 && (
                <table class="storage">
                  <thead>
                    <tr>
                      <th>{t("Project", "Proyek")}</th>
                      <th class="num">{t("Photos", "Foto")}</th>
                      <th class="num">{t("Cache", "Cache")}</th>
                    </tr>
                  </thead>
                  <tbody>
                    {report.projects.map((p) => (
                      <tr key={p.uuid}>
                        <td>
                          {p.name ?? (
                            <em class="muted">{t("Leftover of a deleted project", "Sisa proyek yang dihapus")}</em>
                          )}
                        </td>
                        <td class="num">{p.photos.toLocaleString()}</td>
                        <td class="num">{bytes(p.total)}</td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              )}
              <div class="inline-form">
                <button class="button" disabled={busy} onClick={() => clean(["previews", "full"], true)}>
                  {t("Clean previews and full-size pictures", "Bersihkan pratinjau dan gambar ukuran penuh")}
                </button>
                <button class="button" disabled={busy} onClick={orphans}>
                  {t("Remove leftover caches", "Hapus cache sisa")}
                </button>
                <button class="button ghost" onClick={() => invoke("reveal_cache_folder").catch(showError)}>
                  <Icon name="reveal" />
                </button>
              </div>
            </>
          )}
        </section>
      </div>
    </div>
  );
}
