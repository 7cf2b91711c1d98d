// A booth template as it will print: painted by the program with placeholder
// photos and the event's name and date, with its size in pixels and a
// warning naming the photo places that the layers above hide. A stored
// template is drawn by its id; the editor's unsaved copy by its record.
// Only the newest request's picture is shown, and the picture is asked for
// again when the language changes (the date is written out in words).
import { useEffect, useRef, useState } from "preact/hooks";
import { invoke, type Template, type TemplatePreview as Preview } from "../../bridge";
import { language, t } from "../../logic/i18n";
import { coveredWarning, sizeLabel } from "../../logic/templatePreview";
import { useLanguage } from "../../ui";

export type PreviewSource = { templateId: string } | { template: Template };

export function TemplatePreview(p: {
  source: PreviewSource;
  name: string;
  date: string;
  logoPath?: string | null;
  maxEdge?: number;
}) {
  useLanguage();
  const [shown, setShown] = useState<Preview | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(true);
  const asked = useRef(0);
  const lang = language();
  const key = JSON.stringify([p.source, p.name, p.date, p.logoPath ?? null, p.maxEdge ?? null, lang]);

  useEffect(() => {
    const ask = ++asked.current;
    setBusy(true);
    const texts = { name: p.name, date: p.date, logoPath: p.logoPath ?? null, maxEdge: p.maxEdge ?? null };
    const call =
      "templateId" in p.source
        ? invoke("render_booth_template", { templateId: p.source.templateId, ...texts })
        : invoke("preview_booth_template", { template: p.source.template, ...texts });
    call.then(
      (preview) => {
        if (ask !== asked.current) return;
        setShown(preview);
        setError(null);
        setBusy(false);
      },
      (failure) => {
        if (ask !== asked.current) return;
        setShown(null);
        setError(String((failure as Error)?.message ?? failure));
        setBusy(false);
      },
    );
  }, [key]);

  const warning = shown ? coveredWarning(shown.covered) : null;
  return (
    <figure class="template-preview" id="template-preview" data-busy={busy ? "true" : "false"} aria-busy={busy}>
      <div class="template-preview-picture">
        {shown && (
          <img
            id="template-preview-img"
            src={shown.dataUrl}
            width={shown.width}
            height={shown.height}
            alt={t("The template with placeholder photos", "Template dengan foto contoh")}
          />
        )}
      </div>
      <figcaption>
        {shown && (
          <span class="muted small" id="template-preview-size">
            {sizeLabel(shown)}
          </span>
        )}
        {warning && (
          <p class="template-preview-warning" id="template-preview-covered" role="alert">
            {warning}
          </p>
        )}
        {error && (
          <p class="template-preview-warning" id="template-preview-error" role="alert">
            {error}
          </p>
        )}
      </figcaption>
    </figure>
  );
}
