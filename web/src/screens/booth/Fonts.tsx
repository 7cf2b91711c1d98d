// The booth operator's "Fonts" page: the imported font families, each with a
// sample drawn in its own faces, Import (the system open dialog; each file
// that was refused is listed with its reason) and Remove after a
// confirmation. The booth panel of the main window (BoothPanel) holds it.
import "./fonts.css";
import { useEffect, useState } from "preact/hooks";
import { invoke, type FontImportFailure, type UserFamily } from "../../bridge";
import { cssFamily, faceLabel, fontFaceRules, afterImport } from "../../logic/fonts";
import { t } from "../../logic/i18n";
import { confirmAction, showError } from "../../ui";

const SAMPLE = "Aa Bb Cc 0123 — The quick brown fox";

export function FontsPage() {
  const [families, setFamilies] = useState<UserFamily[] | null>(null);
  const [failed, setFailed] = useState<FontImportFailure[]>([]);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    invoke("list_user_fonts").then(setFamilies, (error) => {
      setFamilies([]);
      showError(error);
    });
  }, []);

  const importFonts = async () => {
    setBusy(true);
    try {
      const result = await invoke("import_user_fonts");
      setFamilies((current) => afterImport(current ?? [], result));
      setFailed(result ? result.failed : []);
    } catch (error) {
      showError(error);
    } finally {
      setBusy(false);
    }
  };

  const remove = async (family: UserFamily) => {
    const sure = await confirmAction({
      title: t(`Remove “${family.name}”?`, `Hapus “${family.name}”?`),
      message: t(
        "Texts that use this font will draw in the default font.",
        "Teks yang memakai font ini akan digambar dengan font bawaan.",
      ),
      confirm: t("Remove", "Hapus"),
      danger: true,
    });
    if (!sure) return;
    try {
      setFamilies(await invoke("remove_user_font", { id: family.id }));
    } catch (error) {
      showError(error);
    }
  };

  return (
    <section class="fonts-page" id="fonts-page">
      <style>{fontFaceRules(families ?? [])}</style>
      <header class="fonts-head">
        <h2>{t("Fonts", "Font")}</h2>
        <span class="spacer" />
        <button id="fonts-import" class="button" disabled={busy} onClick={() => void importFonts()}>
          {t("Import", "Impor")}
        </button>
      </header>
      {failed.length > 0 && (
        <ul class="fonts-failed" id="fonts-failed">
          {failed.map((f) => (
            <li key={f.file}>{f.message}</li>
          ))}
        </ul>
      )}
      {families && families.length === 0 && (
        <p class="muted" id="fonts-empty">
          {t(
            "No imported fonts yet. Import .ttf or .otf files to use them in booth texts.",
            "Belum ada font impor. Impor berkas .ttf atau .otf untuk memakainya di teks booth.",
          )}
        </p>
      )}
      <ul class="fonts-list">
        {(families ?? []).map((family) => (
          <li key={family.id} class="fonts-family" data-id={family.id}>
            <div class="fonts-name">
              <strong>{family.name}</strong>
              <span class="muted small">
                {family.faces.map((f) => faceLabel(f.weights, f.italic, t("italic", "miring"))).join(", ")}
              </span>
            </div>
            <p class="fonts-sample" style={{ fontFamily: `"${cssFamily(family)}", sans-serif` }}>
              {SAMPLE}
            </p>
            <button class="button ghost fonts-remove" onClick={() => void remove(family)}>
              {t("Remove", "Hapus")}
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}
