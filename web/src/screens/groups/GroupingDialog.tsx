// The project's grouping settings. Saving them groups the photos again in
// the background; the status line shows the run and the grid follows.
import { useEffect, useState } from "preact/hooks";
import { invoke, type GroupingSettings, type Project } from "../../bridge";
import { groupingError, GROUPING_FIELDS } from "../../logic/groups";
import { t } from "../../logic/i18n";
import { FormDialog, notify, showError, useLanguage } from "../../ui";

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
    <FormDialog
      id="grouping-settings"
      onOutside={onClose}
      onSubmit={() => void save()}
      onKeyDown={(e) => e.key === "Escape" && onClose()}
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
    </FormDialog>
  );
}
