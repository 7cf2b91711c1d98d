// A booth template as it will print: painted by the program with placeholder
// photos and the event's name and date, with its size in pixels and a
// warning naming the photo places that the layers above hide. A stored
// template is drawn by its id; the designer's unsaved copy by its record.
// One picture is asked for at a time, no more often than every 150 ms, and
// the states typed meanwhile are skipped for the newest; the picture is asked
// for again when the language changes (the date is written out in words).
import { useEffect, useRef, useState } from "preact/hooks";
import { invoke, type Template, type TemplatePreview as Preview } from "../../bridge";
import { PreviewPacer, previewEdge } from "../../logic/designer";
import { language, t } from "../../logic/i18n";
import { coveredWarning, sizeLabel } from "../../logic/templatePreview";
import { useLanguage } from "../../ui";

export type PreviewSource = { templateId: string } | { template: Template };

interface Ask {
  source: PreviewSource;
  name: string;
  date: string;
  logoPath: string | null;
  maxEdge: number | null;
}

function askFor(a: Ask): Promise<Preview> {
  const texts = { name: a.name, date: a.date, logoPath: a.logoPath, maxEdge: a.maxEdge };
  return "templateId" in a.source
    ? invoke("render_booth_template", { templateId: a.source.templateId, ...texts })
    : invoke("preview_booth_template", { template: a.source.template, ...texts });
}

// The picture's box in device pixels, followed as the window is sized.
function usePanelSize(box: { current: HTMLElement | null }): { w: number; h: number } | null {
  const [size, setSize] = useState<{ w: number; h: number } | null>(null);
  useEffect(() => {
    const element = box.current;
    if (!element) return;
    const measure = () => setSize({ w: element.clientWidth, h: element.clientHeight });
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  return size;
}

export function TemplatePreview(p: {
  source: PreviewSource;
  name: string;
  date: string;
  logoPath?: string | null;
  // A longest edge in pixels, or "panel": the size of the box it is drawn in.
  maxEdge?: number | "panel";
  // The canvas' width over its height, for "panel".
  ratio?: number;
  onShown?: (preview: Preview | null) => void;
  // The program's refusal of the record, or null once it draws again.
  onRefused?: (refusal: string | null) => void;
}) {
  useLanguage();
  const [shown, setShown] = useState<Preview | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(true);
  const box = useRef<HTMLDivElement>(null);
  const panel = usePanelSize(box);
  const told = useRef(p);
  told.current = p;
  const pacer = useRef<PreviewPacer<Ask, Preview> | null>(null);
  if (pacer.current === null) {
    pacer.current = new PreviewPacer<Ask, Preview>(askFor, (preview, failure, settled) => {
      setShown(preview);
      const refusal = failure === null ? null : String((failure as Error)?.message ?? failure);
      setError(refusal);
      setBusy(!settled);
      told.current.onShown?.(preview);
      told.current.onRefused?.(refusal);
    });
  }
  useEffect(() => () => pacer.current?.stop(), []);

  const edge =
    p.maxEdge === "panel"
      ? panel
        ? previewEdge(panel.w, panel.h, p.ratio ?? 1, window.devicePixelRatio || 1)
        : null
      : (p.maxEdge ?? null);
  const waiting = p.maxEdge === "panel" && edge === null;
  const lang = language();
  const key = JSON.stringify([p.source, p.name, p.date, p.logoPath ?? null, edge, lang]);
  useEffect(() => {
    if (waiting) return;
    setBusy(true);
    pacer.current?.request({
      source: p.source,
      name: p.name,
      date: p.date,
      logoPath: p.logoPath ?? null,
      maxEdge: edge,
    });
  }, [key, waiting]);

  const warning = shown ? coveredWarning(shown.covered) : null;
  return (
    <figure class="template-preview" id="template-preview" data-busy={busy ? "true" : "false"} aria-busy={busy}>
      <div class="template-preview-picture" ref={box}>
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
