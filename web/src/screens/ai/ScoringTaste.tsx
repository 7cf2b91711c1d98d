// A project's scoring preset and the taste model, in the preferences while a
// project is open: the preset rescoring the project, and what taste learned
// from, with learning now and forgetting.
import { useEffect, useState } from "preact/hooks";
import { invoke, type ScoringConfig, type ScoringPreset, type TasteStatus } from "../../bridge";
import { t } from "../../logic/i18n";
import { tasteSummary } from "../../logic/taste";
import { confirmAction, notify, showError, useLanguage } from "../../ui";

const PRESETS: { id: ScoringPreset; en: string; in: string }[] = [
  { id: "general", en: "General", in: "Umum" },
  { id: "portrait", en: "Portrait", in: "Potret" },
  { id: "wedding", en: "Wedding", in: "Pernikahan" },
  { id: "event", en: "Event", in: "Acara" },
  { id: "landscape", en: "Landscape", in: "Lanskap" },
  { id: "wildlife", en: "Wildlife", in: "Satwa liar" },
  { id: "street", en: "Street", in: "Jalanan" },
  { id: "product", en: "Product", in: "Produk" },
];

export function ScoringPanel({ projectId }: { projectId: number }) {
  useLanguage();
  const [config, setConfig] = useState<ScoringConfig | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    invoke("get_scoring_config", { projectId }).then(setConfig, showError);
  }, [projectId]);
  const choose = async (preset: ScoringPreset) => {
    setBusy(true);
    try {
      setConfig(await invoke("set_scoring", { projectId, preset, customWeights: config?.customWeights ?? null }));
      notify(t("The photos are scored again", "Foto dinilai ulang"));
    } catch (error) {
      showError(error);
    } finally {
      setBusy(false);
    }
  };
  return (
    <section id="scoring-panel">
      <h3>{t("Scoring", "Penilaian")}</h3>
      <p class="muted small">
        {t(
          "The preset weighs sharpness, exposure, faces, eyes and the aesthetic score for this kind of shoot.",
          "Preset menimbang ketajaman, eksposur, wajah, mata, dan skor estetika untuk jenis pemotretan ini.",
        )}
      </p>
      <select
        class="field"
        id="scoring-preset"
        disabled={!config || busy}
        value={config?.preset ?? ""}
        onChange={(e) => choose(e.currentTarget.value as ScoringPreset)}
      >
        {PRESETS.map((p) => (
          <option key={p.id} value={p.id}>
            {t(p.en, p.in)}
          </option>
        ))}
      </select>
    </section>
  );
}

export function TastePanel({ projectId }: { projectId: number | null }) {
  useLanguage();
  const [status, setStatus] = useState<TasteStatus | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    invoke("taste_status").then(setStatus, showError);
  }, []);
  const args = projectId !== null ? { projectId } : {};
  const learn = async () => {
    setBusy(true);
    try {
      setStatus(await invoke("learn_taste", args));
      notify(t("Taste has learned from your marks", "Selera sudah belajar dari tanda Anda"));
    } catch (error) {
      showError(error);
    } finally {
      setBusy(false);
    }
  };
  const forget = async () => {
    const sure = await confirmAction({
      title: t("Forget your taste?", "Lupakan selera Anda?"),
      message: t(
        "The taste scores go; your marks stay. Taste can learn again from them.",
        "Skor selera dihapus; tanda Anda tetap. Selera dapat belajar lagi darinya.",
      ),
      confirm: t("Forget", "Lupakan"),
      danger: true,
    });
    if (!sure) return;
    setBusy(true);
    try {
      setStatus(await invoke("forget_taste", args));
    } catch (error) {
      showError(error);
    } finally {
      setBusy(false);
    }
  };
  const summary = status ? tasteSummary(status) : null;
  return (
    <section id="taste-panel">
      <h3>{t("Taste", "Selera")}</h3>
      {!summary || !status ? (
        <p class="muted reading">{t("Reading…", "Membaca…")}</p>
      ) : (
        <>
          <p id="taste-status">
            {summary.learned ?? t("Taste has not learned yet.", "Selera belum belajar.")}
            {summary.newMarks > 0 &&
              ` ${t(`${summary.newMarks} new marks since.`, `${summary.newMarks} tanda baru sejak itu.`)}`}
          </p>
          {summary.waiting && <p class="muted small">{summary.waiting}</p>}
          {status.notes?.map((n) => (
            <p key={n} class="muted small">
              {n}
            </p>
          ))}
          <p class="muted small">
            {t(
              "Sort the grid by “Taste” to see the photos most like your own picks first.",
              "Urutkan kisi menurut “Selera” untuk melihat foto yang paling mirip pick Anda lebih dulu.",
            )}
          </p>
          <div class="inline-form">
            <button class="button" id="taste-learn" disabled={busy || !summary.canLearn} onClick={learn}>
              {busy ? t("Learning…", "Belajar…") : t("Learn now", "Pelajari sekarang")}
            </button>
            <button class="button" id="taste-forget" disabled={busy || !status.model} onClick={forget}>
              {t("Forget", "Lupakan")}
            </button>
          </div>
        </>
      )}
    </section>
  );
}
