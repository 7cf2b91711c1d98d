// The project's grouping settings. Saving them groups the photos again in
// the background; the status line shows the run and the grid follows.
import { useEffect, useState } from "preact/hooks";
import { invoke, type GroupingSettings, type Project } from "../../bridge";
import { t } from "../../logic/i18n";
import { notify, showError, useLanguage } from "../../ui";

interface Field {
  key: "burstGapSeconds" | "timeWindowSeconds" | "visualDuplicateDistance" | "nearDuplicateSimilarity";
  min: number;
  max: number;
  whole: boolean;
  en: string;
  id: string;
}

// The ranges the back end saves.
export const GROUPING_FIELDS: Field[] = [
  {
    key: "burstGapSeconds",
    min: 0.1,
    max: 60,
    whole: false,
    en: "Longest pause inside a burst (seconds)",
    id: "Jeda terlama dalam burst (detik)",
  },
  {
    key: "timeWindowSeconds",
    min: 0,
    max: 86400,
    whole: false,
    en: "Similar shots taken within (seconds)",
    id: "Foto mirip diambil dalam rentang (detik)",
  },
  {
    key: "visualDuplicateDistance",
    min: 0,
    max: 16,
    whole: true,
    en: "How different duplicates may look (0–16)",
    id: "Seberapa beda duplikat boleh terlihat (0–16)",
  },
  {
    key: "nearDuplicateSimilarity",
    min: 0.5,
    max: 0.999,
    whole: false,
    en: "How alike similar shots must be (0.5–0.999)",
    id: "Seberapa mirip foto yang serupa (0,5–0,999)",
  },
];

export function groupingError(g: GroupingSettings): string | null {
  for (const f of GROUPING_FIELDS) {
    const v = g[f.key];
    if (!Number.isFinite(v) || v < f.min || v > f.max || (f.whole && !Number.isInteger(v))) {
      return t(`“${f.en}” must be from ${f.min} to ${f.max}`, `“${f.id}” harus dari ${f.min} sampai ${f.max}`);
    }
  }
  return null;
}

export function GroupingDialog({ project, onClose }: { project: Project; onClose: () => void }) {
  useLanguage();
  const [settings, setSettings] = useState<GroupingSettings | null>(null);
  const [texts, setTexts] = useState<Record<string, string>>({});
  const [saving, setSaving] = useState(false);
  useEffect(() => {
    invoke("get_grouping_settings", { projectId: project.id }).then(setSettings, (e) => {
      showError(e);
      onClose();
    });
  }, [project.id]);
  if (!settings) return null;
  const error = groupingError(settings);

  const save = async () => {
    if (error || saving) return;
    setSaving(true);
    try {
      await invoke("set_grouping_settings", { projectId: project.id, grouping: settings });
      notify(t("Saved; the photos are grouped again", "Tersimpan; foto dikelompokkan lagi"));
      onClose();
    } catch (e) {
      showError(e);
      setSaving(false);
    }
  };

  return (
    <div
      class="scrim"
      onMouseDown={(e) => e.target === e.currentTarget && onClose()}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Escape") onClose();
      }}
    >
      <form
        class="dialog"
        id="grouping-settings"
        role="dialog"
        aria-modal="true"
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <h2>{t("Grouping similar shots", "Pengelompokan foto mirip")}</h2>
        <div class="rules">
          {GROUPING_FIELDS.map((f) => (
            <label class="rule number" key={f.key}>
              <span>{t(f.en, f.id)}</span>
              <input
                class="field narrow"
                inputMode="decimal"
                data-setting={f.key}
                value={texts[f.key] ?? String(settings[f.key])}
                onInput={(e) => {
                  const text = e.currentTarget.value;
                  setTexts((old) => ({ ...old, [f.key]: text }));
                  const n = text.trim() === "" ? Number.NaN : Number(text.replace(",", "."));
                  setSettings({ ...settings, [f.key]: n });
                }}
              />
            </label>
          ))}
          <label class="check rule">
            <input
              type="checkbox"
              checked={settings.crossCamera}
              onChange={(e) => setSettings({ ...settings, crossCamera: e.currentTarget.checked })}
            />
            <span>{t("Group shots from different cameras", "Kelompokkan foto dari kamera berbeda")}</span>
          </label>
        </div>
        {error && <p class="form-error">{error}</p>}
        <div class="dialog-buttons">
          <button type="button" class="button" onClick={onClose}>
            {t("Cancel", "Batal")}
          </button>
          <button type="submit" class="button primary" disabled={error !== null || saving}>
            {t("Save and group again", "Simpan dan kelompokkan lagi")}
          </button>
        </div>
      </form>
    </div>
  );
}
