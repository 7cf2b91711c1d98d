// A test print of the working copy: the composite at print size with a
// chosen event's name, date and logo, and for strips the sheet the printer
// gets (two strips side by side), so the operator checks them before the
// event without printing.
import { useEffect, useRef, useState } from "preact/hooks";
import { invoke, type BoothEvent, type Template, type TemplatePreview as Preview } from "../../../bridge";
import { today } from "../../../logic/booth";
import { t } from "../../../logic/i18n";
import { FormDialog, useDocumentKeys } from "../../../ui";

// The largest picture the program paints for a preview: a 4 × 6 or 2 × 6
// print at 300 dpi whole.
export const PRINT_EDGE = 1800;

export function TestPrint(p: { template: Template; onClose: () => void }) {
  const [events, setEvents] = useState<BoothEvent[] | null>(null);
  const [chosen, setChosen] = useState<number | null>(null);
  const [name, setName] = useState(() => t("Event name", "Nama acara"));
  const [date, setDate] = useState(() => today());
  const [picture, setPicture] = useState<Preview | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const field = useRef<HTMLSelectElement>(null);
  useEffect(() => {
    invoke("list_booth_events").then(setEvents, () => setEvents([]));
    field.current?.focus();
  }, []);
  // Escape closes it wherever the focus went (the Render button is disabled while it paints).
  useDocumentKeys((e) => {
    if (e.key === "Escape") p.onClose();
  });
  const event = events?.find((e) => e.id === chosen) ?? null;
  const choose = (id: number | null) => {
    setChosen(id);
    const picked = events?.find((e) => e.id === id);
    if (picked) {
      setName(picked.name);
      setDate(picked.date);
    }
  };
  const render = () => {
    setBusy(true);
    invoke("preview_booth_template", {
      template: p.template,
      name,
      date,
      logoPath: event?.settings.logoPath ?? null,
      maxEdge: PRINT_EDGE,
    }).then(
      (made) => {
        setPicture(made);
        setError(null);
        setBusy(false);
      },
      (failure) => {
        setPicture(null);
        setError(String((failure as Error)?.message ?? failure));
        setBusy(false);
      },
    );
  };
  const strips = p.template.print === "stripPair";
  return (
    <FormDialog
      class="designer-print"
      id="designer-test-print-dialog"
      onOutside={p.onClose}
      onSubmit={render}
      onKeyDown={(e) => e.key === "Escape" && p.onClose()}
    >
      <h2>{t("Test print", "Cetak uji")}</h2>
      <div class="designer-print-fields">
        <label>
          <span class="muted small">{t("Event", "Acara")}</span>
          <select
            class="field"
            id="designer-print-event"
            ref={field}
            value={chosen === null ? "" : String(chosen)}
            onChange={(e) => choose(e.currentTarget.value === "" ? null : Number(e.currentTarget.value))}
          >
            <option value="">{t("None: the texts below", "Tidak ada: teks di bawah")}</option>
            {(events ?? []).map((e) => (
              <option key={e.id} value={String(e.id)}>
                {e.name} · {e.date}
              </option>
            ))}
          </select>
        </label>
        <label>
          <span class="muted small">{t("Event name", "Nama acara")}</span>
          <input class="field" id="designer-print-name" value={name} onInput={(e) => setName(e.currentTarget.value)} />
        </label>
        <label>
          <span class="muted small">{t("Date (YYYY-MM-DD)", "Tanggal (YYYY-MM-DD)")}</span>
          <input class="field" id="designer-print-date" value={date} onInput={(e) => setDate(e.currentTarget.value)} />
        </label>
      </div>
      <div class="designer-print-sheet" id="designer-print-sheet" data-busy={busy ? "true" : "false"}>
        {picture && (
          <>
            <img
              id="designer-print-img"
              src={picture.dataUrl}
              width={picture.width}
              height={picture.height}
              alt={t("The composite as printed", "Komposit seperti dicetak")}
            />
            {strips && <img src={picture.dataUrl} width={picture.width} height={picture.height} alt="" />}
          </>
        )}
      </div>
      {picture && (
        <p class="muted small" id="designer-print-size">
          {strips
            ? t(
                `${picture.width} × ${picture.height} px per strip, two strips on the sheet`,
                `${picture.width} × ${picture.height} px per strip, dua strip pada lembar`,
              )
            : `${picture.width} × ${picture.height} px`}
        </p>
      )}
      {error && (
        <p class="template-preview-warning" id="designer-print-error" role="alert">
          {error}
        </p>
      )}
      <div class="dialog-buttons">
        <button type="button" class="button" onClick={p.onClose}>
          {t("Close", "Tutup")}
        </button>
        <button type="submit" class="button primary" id="designer-print-render" disabled={busy}>
          {t("Render", "Render")}
        </button>
      </div>
    </FormDialog>
  );
}
