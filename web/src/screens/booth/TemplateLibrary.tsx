// The template library's actions beside the list: a new template of a paper
// size (opened in the designer at once), designing one of the operator's own
// or a copy of a preset, renaming, a copy of the chosen one, deleting one of
// the operator's own (the
// back end refuses one an event uses, naming the events), a background
// picture for one of the operator's own, and exchange files written and read
// through the system's dialogs.
import { useRef, useState } from "preact/hooks";
import { invoke, type Template, type BoothTemplateEntry, type TemplateSize } from "../../bridge";
import { missingFamilies, missingFontsText } from "../../logic/fonts";
import { t } from "../../logic/i18n";
import { ask, confirmAction, FormDialog, notify, showError, useFocusOnShow } from "../../ui";

const SIZES: { size: TemplateSize; label: () => string }[] = [
  { size: "portrait4x6", label: () => t("4 × 6 in, portrait", "4 × 6 in, tegak") },
  { size: "landscape4x6", label: () => t("4 × 6 in, landscape", "4 × 6 in, mendatar") },
  { size: "strip2x6", label: () => t("2 × 6 in strips", "Strip 2 × 6 in") },
  { size: "portrait5x7", label: () => t("5 × 7 in, portrait", "5 × 7 in, tegak") },
  { size: "landscape5x7", label: () => t("5 × 7 in, landscape", "5 × 7 in, mendatar") },
];

function NewTemplate(p: { onDone: (made: Template | null) => void }) {
  const [name, setName] = useState("");
  const [size, setSize] = useState<TemplateSize>("portrait4x6");
  const [error, setError] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);
  // The name takes the keys once the form is shown.
  useFocusOnShow(field);
  const submit = () =>
    invoke("create_booth_template", { name, size }).then(p.onDone, (failure) =>
      setError(String((failure as Error)?.message ?? failure)),
    );
  return (
    <FormDialog
      id="booth-template-new"
      onOutside={() => p.onDone(null)}
      onSubmit={submit}
      onKeyDown={(e) => e.key === "Escape" && p.onDone(null)}
    >
      <h2>{t("New template", "Template baru")}</h2>
      <label>
        <span class="muted small">{t("Name", "Nama")}</span>
        <input
          class="field wide"
          id="booth-template-new-name"
          value={name}
          ref={field}
          onInput={(e) => setName(e.currentTarget.value)}
        />
      </label>
      <label>
        <span class="muted small">{t("Paper", "Kertas")}</span>
        <select
          class="field"
          id="booth-template-new-size"
          value={size}
          onChange={(e) => setSize(e.currentTarget.value as TemplateSize)}
        >
          {SIZES.map((s) => (
            <option key={s.size} value={s.size}>
              {s.label()}
            </option>
          ))}
        </select>
      </label>
      {error && (
        <p class="template-preview-warning" id="booth-template-new-error" role="alert">
          {error}
        </p>
      )}
      <div class="dialog-buttons">
        <button type="button" class="button" onClick={() => p.onDone(null)}>
          {t("Cancel", "Batal")}
        </button>
        <button type="submit" class="button primary" id="booth-template-new-create">
          {t("Create", "Buat")}
        </button>
      </div>
    </FormDialog>
  );
}

// A preset is never changed: designing one designs a copy, named first.
export async function designEntry(entry: BoothTemplateEntry, onDesign: (template: Template) => void) {
  if (!entry.builtin) return onDesign(entry.template);
  const name = await ask({
    title: t("Duplicate and design", "Duplikatkan dan rancang"),
    input: t(`${entry.template.name} copy`, `${entry.template.name} salinan`),
    confirm: t("Duplicate", "Duplikatkan"),
  });
  if (name === null) return;
  invoke("duplicate_booth_template", { templateId: entry.template.id, name }).then(onDesign, showError);
}

export async function renameEntry(entry: BoothTemplateEntry, onChanged: (id?: string) => void) {
  if (entry.builtin) return;
  const name = await ask({
    title: t("Rename template", "Ganti nama template"),
    input: entry.template.name,
    confirm: t("Rename", "Ganti nama"),
  });
  if (name === null || name === entry.template.name) return;
  invoke("rename_booth_template", { templateId: entry.template.id, name }).then(
    (renamed) => onChanged(renamed.id),
    showError,
  );
}

// Event names as the messages quote them: “A”, “B”.
export const quoted = (names: string[]) => names.map((n) => `“${n}”`).join(", ");

// The delete question: the template and its pictures, and every event using
// it, as its main template (the delete is refused until another is chosen)
// or as a guest choice (it leaves that event's choices).
export function deleteQuestion(entry: BoothTemplateEntry): string {
  const lines = [
    t(
      `“${entry.template.name}” and its pictures are removed.`,
      `“${entry.template.name}” beserta gambarnya akan dihapus.`,
    ),
  ];
  const main = entry.usedBy.length,
    choice = entry.choiceOf.length;
  if (main > 0) {
    lines.push(
      t(
        `It is the template of ${quoted(entry.usedBy)}: choose another template for ${main === 1 ? "that event" : "those events"} first.`,
        `Template ini dipakai oleh ${quoted(entry.usedBy)}. Pilih template lain untuk acara tersebut terlebih dahulu.`,
      ),
    );
  }
  if (choice > 0) {
    lines.push(
      t(
        `Guests of ${quoted(entry.choiceOf)} can choose it: it leaves ${choice === 1 ? "that event's" : "those events'"} choices.`,
        `Tamu ${quoted(entry.choiceOf)} dapat memilihnya: template ini keluar dari pilihan acara tersebut.`,
      ),
    );
  }
  return lines.join(" ");
}

// `onChanged` reloads the list and chooses the template of that id (none: keep the place).
export function TemplateLibraryBar(p: {
  chosen: BoothTemplateEntry | null;
  onChanged: (id?: string) => void;
  onDesign: (template: Template) => void;
}) {
  const [making, setMaking] = useState(false);
  const chosen = p.chosen;
  const duplicate = async () => {
    if (!chosen) return;
    const name = await ask({
      title: t("Duplicate template", "Duplikatkan template"),
      input: t(`${chosen.template.name} copy`, `${chosen.template.name} salinan`),
      confirm: t("Duplicate", "Duplikatkan"),
    });
    if (name === null) return;
    invoke("duplicate_booth_template", { templateId: chosen.template.id, name }).then(
      (made) => p.onChanged(made.id),
      showError,
    );
  };
  const remove = async () => {
    if (!chosen || chosen.builtin) return;
    const sure = await confirmAction({
      title: t("Delete this template?", "Hapus template ini?"),
      message: deleteQuestion(chosen),
      confirm: t("Delete", "Hapus"),
      danger: true,
    });
    if (!sure) return;
    invoke("delete_booth_template", { templateId: chosen.template.id }).then(() => p.onChanged(), showError);
  };
  // The program stores the picked file beside the template and answers its
  // path; the template takes it as its background when saved.
  const pickBackground = async () => {
    if (!chosen || chosen.builtin) return;
    try {
      const path = await invoke("pick_booth_template_image", { templateId: chosen.template.id, kind: "background" });
      if (path === null) return;
      const saved = await invoke("save_booth_template", {
        template: { ...chosen.template, background: { kind: "image", path, rect: null, color: null } },
      });
      p.onChanged(saved.id);
    } catch (error) {
      showError(error);
    }
  };
  const exportFile = () => {
    if (!chosen) return;
    invoke("export_booth_template", { templateId: chosen.template.id }).then((path) => {
      if (path) notify(t(`Saved ${path}`, `Tersimpan di ${path}`));
    }, showError);
  };
  // A template file carries no fonts: the outcome names its texts' families this computer lacks.
  const importFile = () =>
    invoke("import_booth_template").then(async (made) => {
      if (!made) return;
      p.onChanged(made.id);
      const families = await invoke("list_user_fonts").catch(() => null);
      const missing = families && missingFontsText(missingFamilies(made.layers, families));
      if (missing) notify(t(`Imported “${made.name}”. ${missing}.`, `“${made.name}” diimpor. ${missing}.`));
    }, showError);
  return (
    <div class="booth-template-actions" id="booth-template-actions">
      <button class="button" id="booth-template-create" onClick={() => setMaking(true)}>
        {t("New…", "Baru…")}
      </button>
      {chosen?.builtin ? (
        <button class="button" id="booth-template-design" onClick={() => void designEntry(chosen, p.onDesign)}>
          {t("Duplicate and design…", "Duplikatkan dan rancang…")}
        </button>
      ) : (
        <button
          class="button"
          id="booth-template-design"
          disabled={!chosen}
          onClick={() => chosen && void designEntry(chosen, p.onDesign)}
        >
          {t("Design…", "Rancang…")}
        </button>
      )}
      <button
        class="button"
        id="booth-template-rename"
        disabled={!chosen || chosen.builtin}
        onClick={() => chosen && void renameEntry(chosen, p.onChanged)}
        title={t("Rename (F2)", "Ganti nama (F2)")}
      >
        {t("Rename…", "Ganti nama…")}
      </button>
      <button class="button" id="booth-template-duplicate" disabled={!chosen} onClick={duplicate}>
        {t("Duplicate…", "Duplikatkan…")}
      </button>
      <button class="button" id="booth-template-delete" disabled={!chosen || chosen.builtin} onClick={remove}>
        {t("Delete", "Hapus")}
      </button>
      <button
        class="button"
        id="booth-template-background"
        disabled={!chosen || chosen.builtin}
        onClick={() => void pickBackground()}
      >
        {t("Background picture…", "Gambar latar…")}
      </button>
      <button class="button" id="booth-template-export" disabled={!chosen || chosen.builtin} onClick={exportFile}>
        {t("Export…", "Ekspor…")}
      </button>
      <button class="button" id="booth-template-import" onClick={importFile}>
        {t("Import…", "Impor…")}
      </button>
      {making && (
        <NewTemplate
          onDone={(made) => {
            setMaking(false);
            // A new template is blank: it opens in the designer at once.
            if (made) p.onDesign(made);
          }}
        />
      )}
    </div>
  );
}
