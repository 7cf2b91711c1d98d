// The booth's templates and fonts in the operator's window (opened from the
// title bar or with Ctrl+Shift+B): each template of the library drawn as it
// will print with the event name and date typed here, and the fonts page of
// imported families booth texts can use. A template being designed takes the
// whole window; closing the designer comes back to the list on it.
import "./templates.css";
import { useEffect, useRef, useState } from "preact/hooks";
import { invoke, type Template, type BoothTemplateEntry, type UserFamily } from "../../bridge";
import { today } from "../../logic/booth";
import { missingFamilies, missingFontsText } from "../../logic/fonts";
import { t } from "../../logic/i18n";
import { stepTemplate } from "../../logic/templatePreview";
import { Icon, showError, useEscapeCloses, useLanguage } from "../../ui";
import { FontsPage } from "./Fonts";
import { Designer } from "./designer/Designer";
import { designEntry, quoted, renameEntry, TemplateLibraryBar } from "./TemplateLibrary";
import { TemplatePreview } from "./TemplatePreview";

type Tab = "templates" | "fonts";

// The texts typed settle for a moment before the template is painted again.
function useSettled<T>(value: T, ms: number): T {
  const [settled, setSettled] = useState(value);
  useEffect(() => {
    const timer = setTimeout(() => setSettled(value), ms);
    return () => clearTimeout(timer);
  }, [value, ms]);
  return settled;
}

function Templates(p: { select?: string; onDesign: (template: Template) => void }) {
  const [entries, setEntries] = useState<BoothTemplateEntry[] | null>(null);
  const [index, setIndex] = useState(0);
  const [name, setName] = useState(() => t("Event name", "Nama acara"));
  const [date, setDate] = useState(() => today());
  // A change to the library draws the chosen template again: its id stays when its picture changes.
  const [revision, setRevision] = useState(0);
  const list = useRef<HTMLUListElement>(null);
  const shownName = useSettled(name, 250);
  const shownDate = useSettled(date, 250);

  // The imported families, to mark templates whose texts name one not here.
  const [families, setFamilies] = useState<UserFamily[] | null>(null);
  useEffect(() => void invoke("list_user_fonts").then(setFamilies, () => setFamilies(null)), []);
  const missingIn = (entry: BoothTemplateEntry) => (families ? missingFamilies(entry.template.layers, families) : []);
  const chosenMissing = entries?.[index] ? missingFontsText(missingIn(entries[index])) : null;

  // After a change the list is read again, on the template made when there is one.
  const load = (select?: string) =>
    invoke("booth_templates").then(
      (list) => {
        setEntries(list);
        const at = select ? list.findIndex((entry) => entry.template.id === select) : -1;
        setIndex((i) => (at >= 0 ? at : Math.min(i, Math.max(list.length - 1, 0))));
      },
      (error) => {
        setEntries([]);
        showError(error);
      },
    );
  useEffect(() => void load(p.select), []);
  // The list has the keys from the start, so the arrows choose at once.
  useEffect(() => {
    if (entries && entries.length > 0) list.current?.focus();
  }, [entries !== null]);

  const onKey = (e: KeyboardEvent) => {
    if (!entries) return;
    const entry = entries[index];
    if (entry && (e.key === "F2" || e.key === "Enter")) {
      e.preventDefault();
      if (e.key === "F2") void renameEntry(entry, (id) => void load(id));
      else void designEntry(entry, p.onDesign);
      return;
    }
    const next = stepTemplate(entries.length, index, e.key);
    if (next === index || next < 0) return;
    e.preventDefault();
    setIndex(next);
    list.current?.querySelector(`[data-index="${next}"]`)?.scrollIntoView({ block: "nearest" });
  };

  const chosen = entries?.[index] ?? null;
  return (
    <div class="booth-templates">
      <ul
        class="booth-template-list"
        id="booth-template-list"
        role="listbox"
        tabIndex={0}
        ref={list}
        aria-label={t("Templates", "Template")}
        aria-activedescendant={chosen ? `booth-template-${index}` : undefined}
        onKeyDown={onKey}
      >
        {(entries ?? []).map((entry, i) => (
          <li
            key={entry.template.id}
            id={`booth-template-${i}`}
            role="option"
            aria-selected={i === index}
            class={i === index ? "on" : undefined}
            data-index={i}
            data-id={entry.template.id}
            onClick={() => setIndex(i)}
          >
            <span class="booth-template-name">{entry.template.name}</span>
            <span class="muted small">
              {entry.builtin ? t("Built in", "Bawaan") : t("Yours", "Buatan Anda")}
              {entry.usedBy.length > 0 && ` · ${quoted(entry.usedBy)}`}
              {entry.choiceOf.length > 0 && ` · ${t("a guest choice in", "pilihan tamu di")} ${quoted(entry.choiceOf)}`}
              {missingIn(entry).length > 0 && (
                <span class="booth-template-font-missing">
                  {" · "}
                  {t("a font is not installed", "font belum terpasang")}
                </span>
              )}
            </span>
          </li>
        ))}
      </ul>
      <div class="booth-template-view">
        <TemplateLibraryBar
          chosen={chosen}
          onDesign={p.onDesign}
          onChanged={(id) => {
            setRevision((r) => r + 1);
            void load(id);
          }}
        />
        <div class="booth-template-texts">
          <label>
            <span class="muted small">{t("Event name", "Nama acara")}</span>
            <input class="field" id="booth-preview-name" value={name} onInput={(e) => setName(e.currentTarget.value)} />
          </label>
          <label>
            <span class="muted small">{t("Date (YYYY-MM-DD)", "Tanggal (YYYY-MM-DD)")}</span>
            <input class="field" id="booth-preview-date" value={date} onInput={(e) => setDate(e.currentTarget.value)} />
          </label>
        </div>
        {chosenMissing && (
          <p class="template-preview-warning" id="booth-template-fonts-missing" role="note">
            {chosenMissing}
          </p>
        )}
        {chosen && (
          <TemplatePreview
            key={`${chosen.template.id}:${revision}`}
            source={{ templateId: chosen.template.id }}
            name={shownName}
            date={shownDate}
          />
        )}
        {entries && entries.length === 0 && (
          <p class="muted">{t("No template can be read.", "Tidak ada template yang dapat dibaca.")}</p>
        )}
      </div>
    </div>
  );
}

export function BoothPanel({ onClose }: { onClose: () => void }) {
  const [designing, setDesigning] = useState<Template | null>(null);
  const [select, setSelect] = useState<string | undefined>(undefined);
  // The designer has its own keys (Escape leaves it, asking first when changed).
  if (designing) {
    return (
      <Designer
        template={designing}
        onClose={(id) => {
          setSelect(id);
          setDesigning(null);
        }}
      />
    );
  }
  return <LibraryPanel onClose={onClose} select={select} onDesign={setDesigning} />;
}

function LibraryPanel({
  onClose,
  select,
  onDesign,
}: {
  onClose: () => void;
  select?: string;
  onDesign: (template: Template) => void;
}) {
  useLanguage();
  useEscapeCloses(onClose);
  const [tab, setTab] = useState<Tab>("templates");
  return (
    <div class="scrim booth-scrim" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div
        class="dialog booth-panel"
        id="booth-panel"
        role="dialog"
        aria-modal="true"
        aria-label={t("Booth templates and fonts", "Template dan font booth")}
      >
        <header class="booth-panel-head">
          <div class="tabs" role="tablist">
            <button
              id="booth-tab-templates"
              role="tab"
              aria-selected={tab === "templates"}
              class={tab === "templates" ? "on" : undefined}
              onClick={() => setTab("templates")}
            >
              {t("Templates", "Template")}
            </button>
            <button
              id="booth-tab-fonts"
              role="tab"
              aria-selected={tab === "fonts"}
              class={tab === "fonts" ? "on" : undefined}
              onClick={() => setTab("fonts")}
            >
              {t("Fonts", "Font")}
            </button>
          </div>
          <button class="button ghost" id="booth-close" onClick={onClose} title={t("Close (Esc)", "Tutup (Esc)")}>
            <Icon name="close" />
          </button>
        </header>
        {tab === "templates" ? <Templates select={select} onDesign={onDesign} /> : <FontsPage />}
      </div>
    </div>
  );
}
