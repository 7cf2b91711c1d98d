// The template designer: one working copy of a booth template drawn at its
// paper size, its layers listed beside it and the chosen layer (or the page)
// in the inspector, with the compositor's preview of the copy following the
// edits. Every change is a step to undo; Save writes the copy, and leaving
// with changes unsaved asks first.
import "./designer.css";
import { useEffect, useRef, useState } from "preact/hooks";
import {
  invoke,
  type Background,
  type Template,
  type Layer,
  type TemplatePreview as Preview,
  type UserFamily,
} from "../../../bridge";
import { longDate, today } from "../../../logic/booth";
import {
  copyLayers,
  hasCopiedLayers,
  pasteLayers,
  stepWords,
  stepZoom,
  templateImageUrl,
  WorkingHistory,
  zoomLabel,
} from "../../../logic/designer";
import { PX_PER_MM } from "../../../logic/layers";
import {
  builtInFaceRules,
  familyNameOf,
  fontFaceRules,
  missingFamilies,
  missingFontsText,
  textFamilies,
} from "../../../logic/fonts";
import { t } from "../../../logic/i18n";
import { errorsFrom } from "../../../logic/inspector";
import { ask, confirmAction, Icon, showError, useDocumentKeys, useLanguage } from "../../../ui";
import { isTyping } from "../../library/keys";
import { BackgroundInspector, LayerInspector } from "../../layers/inspector";
import { LayerCanvas } from "../../layers/LayerCanvas";
import { LayerList } from "../../layers/LayerList";
import { TemplatePreview } from "../TemplatePreview";
import { TestPrint } from "./TestPrint";

const TOKENS = ["{event}", "{date}"];
const BUILT_IN_RULES = builtInFaceRules();

function message(failure: unknown): string {
  return String((failure as Error)?.message ?? failure);
}

// The event name the preview and the canvas show for "{event}".
const SAMPLE_NAME = () => t("Event name", "Nama acara");

export function Designer(p: {
  template: Template;
  // Called with the id to choose in the library once the designer has closed.
  onClose: (id: string) => void;
}) {
  useLanguage();
  const history = useRef<WorkingHistory<Template> | null>(null);
  if (history.current === null) history.current = new WorkingHistory(p.template);
  const h = history.current;
  const [, redraw] = useState(0);
  const [selected, setSelected] = useState<string[]>([]);
  const [zoom, setZoom] = useState<number | "fit">("fit");
  // The compositor's preview shown large in place of the canvas.
  const [bigPreview, setBigPreview] = useState(false);
  const canvasArea = useRef<HTMLElement>(null);
  // The zoom the canvas shows: the chosen one, or the fit's scale read off the drawing.
  const shownZoom = (): number => {
    if (zoom !== "fit") return zoom;
    const svg = canvasArea.current?.querySelector<SVGSVGElement>("svg.layer-canvas");
    const mm = svg?.viewBox.baseVal.width ?? 0;
    return svg && mm > 0 ? svg.getBoundingClientRect().width / mm / PX_PER_MM : 1;
  };
  const zoomBy = (direction: 1 | -1) => setZoom(stepZoom(shownZoom(), direction));
  // Ctrl and the wheel zoom the canvas; the wheel alone scrolls it.
  const onWheel = (e: WheelEvent) => {
    if (!e.ctrlKey || e.deltaY === 0) return;
    e.preventDefault();
    zoomBy(e.deltaY < 0 ? 1 : -1);
  };
  const [errors, setErrors] = useState<Map<string, string>>(new Map());
  const [status, setStatus] = useState<string>("");
  const [fonts, setFonts] = useState<UserFamily[]>([]);
  const [fontsRead, setFontsRead] = useState(false);
  const [covered, setCovered] = useState<{ slots: number[]; layers: string[] }>({ slots: [], layers: [] });
  const [printing, setPrinting] = useState(false);
  const [saving, setSaving] = useState(false);
  const copy = h.current;
  const ratio = copy.canvas.widthMm / copy.canvas.heightMm;

  useEffect(() => {
    invoke("list_user_fonts").then((list) => {
      setFonts(list);
      setFontsRead(true);
    }, showError);
  }, []);

  const change = (next: Template, label: string, coalesce = false) => {
    h.change(next, label, coalesce);
    redraw((n) => n + 1);
  };
  const changeLayers = (layers: Layer[], label: string, coalesce?: boolean) =>
    change({ ...h.current, layers }, label, coalesce);
  const changeLayer = (layer: Layer, label: string, coalesce?: boolean) =>
    changeLayers(
      h.current.layers.map((l) => (l.id === layer.id ? layer : l)),
      label,
      coalesce,
    );
  const changeBackground = (background: Background, label: string, coalesce?: boolean) =>
    change({ ...h.current, background }, label, coalesce);

  const step = (direction: "undo" | "redo") => {
    const label = direction === "undo" ? h.undo() : h.redo();
    const ids = new Set(h.current.layers.map((l) => l.id));
    setSelected((s) => s.filter((id) => ids.has(id)));
    setStatus(stepWords(direction, label));
    redraw((n) => n + 1);
  };

  const save = async () => {
    if (saving) return;
    setSaving(true);
    const sent = h.current;
    try {
      const stored = await invoke("save_booth_template", { template: sent });
      h.markSaved(stored, sent);
      setErrors(new Map());
      setStatus(t(`Saved “${stored.name}”`, `“${stored.name}” tersimpan`));
    } catch (failure) {
      setErrors(errorsFrom(message(failure), sent));
      setStatus(message(failure));
      showError(failure);
    } finally {
      setSaving(false);
      redraw((n) => n + 1);
    }
  };

  const rename = async () => {
    const name = await ask({
      title: t("Rename template", "Ganti nama template"),
      input: h.current.name,
      confirm: t("Rename", "Ganti nama"),
    });
    if (name === null || name === h.current.name) return;
    try {
      const stored = await invoke("rename_booth_template", { templateId: h.current.id, name });
      const renamed = { ...h.current, name: stored.name };
      // The name is stored at once: a copy without other changes stays clean.
      if (h.dirty()) change(renamed, t("Rename", "Ganti nama"));
      else {
        h.markSaved(renamed);
        redraw((n) => n + 1);
      }
    } catch (failure) {
      showError(failure);
    }
  };

  const leave = async () => {
    if (h.dirty()) {
      const sure = await confirmAction({
        title: t("Leave without saving?", "Keluar tanpa menyimpan?"),
        message: t(`The changes to “${h.current.name}” are lost.`, `Perubahan pada “${h.current.name}” akan hilang.`),
        confirm: t("Leave", "Keluar"),
        danger: true,
      });
      if (!sure) return;
    }
    p.onClose(h.current.id);
  };

  const copySelected = () => {
    const n = copyLayers(h.current.layers, selected);
    if (n > 0) setStatus(t(`Copied ${n} layer(s)`, `${n} lapisan disalin`));
  };
  const paste = () => {
    if (!hasCopiedLayers()) return;
    const added = pasteLayers(h.current.layers);
    changeLayers([...h.current.layers, ...added], t("Paste", "Tempel"));
    setSelected(added.map((l) => l.id));
  };

  useDocumentKeys((e) => {
    // A dialog over the designer keeps its keys.
    if (document.querySelectorAll(".scrim").length > 1) return;
    if (e.key === "Escape") {
      // Escape in a field of the inspector leaves the field (it commits as it
      // blurs) and the next Escape the designer; a layer being renamed keeps it.
      const field = document.activeElement as HTMLElement | null;
      if (isTyping()) {
        if (field?.closest("#designer-inspector")) field.blur();
        return;
      }
      // On the canvas the first Escape lets go of the chosen layers.
      if (e.defaultPrevented || (selected.length > 0 && field?.closest("#designer-canvas"))) return;
      e.preventDefault();
      void leave();
      return;
    }
    const mod = e.ctrlKey || e.metaKey;
    if (!mod) return;
    const key = e.key.toLowerCase();
    if (key === "s") {
      e.preventDefault();
      void save();
      return;
    }
    // A text field keeps its own undo, copy and paste.
    if (isTyping()) return;
    const actions: Record<string, () => void> = {
      z: () => step(e.shiftKey ? "redo" : "undo"),
      c: copySelected,
      v: paste,
      "0": () => setZoom("fit"),
      "1": () => setZoom(1),
      "=": () => zoomBy(1),
      "+": () => zoomBy(1),
      "-": () => zoomBy(-1),
    };
    const run = actions[key];
    if (!run) return;
    e.preventDefault();
    run();
  });

  const one = selected.length === 1 ? (copy.layers.find((l) => l.id === selected[0]) ?? null) : null;
  // Families the texts name that are not here print in DM Sans: said above
  // the inspector, and listed as such in the font menu.
  const missing = fontsRead ? missingFamilies(copy.layers, fonts) : [];
  const missingText = missingFontsText(missing);
  const fontList = [
    ...textFamilies(fonts),
    ...missing.map((id) => ({
      id,
      name: `${familyNameOf(id)} (${t("not installed", "belum terpasang")})`,
      imported: false,
    })),
  ];
  const pickImage = (kind: "logo" | "image" | "overlay" | "background") =>
    invoke("pick_booth_template_image", { templateId: copy.id, kind }).catch((failure) => {
      showError(failure);
      return null;
    });
  const onPreview = (preview: Preview | null) => {
    if (preview) setCovered({ slots: preview.covered, layers: preview.coveredLayers });
  };
  const onRefused = (refusal: string | null) => setErrors(refusal ? errorsFrom(refusal, h.current) : new Map());
  const imageUrl = (path: string) => templateImageUrl(copy.id, path);
  const imageSize = (path: string) =>
    new Promise<{ w: number; h: number } | null>((resolve) => {
      const url = imageUrl(path);
      if (!url) return resolve(null);
      const img = new Image();
      img.onload = () => resolve(img.naturalWidth > 0 ? { w: img.naturalWidth, h: img.naturalHeight } : null);
      img.onerror = () => resolve(null);
      img.src = url;
    });
  const canvasProps = {
    imageUrl,
    canvas: copy.canvas,
    background: copy.background,
    layers: copy.layers,
    zoom,
    covered,
    fonts,
    eventTexts: { event: SAMPLE_NAME(), date: longDate(today()) },
  };
  const strips = copy.print === "stripPair";
  // The compositor's picture of the working copy, large in the canvas's place or beside the inspector.
  const preview = (
    <TemplatePreview
      source={{ template: copy }}
      name={SAMPLE_NAME()}
      date={today()}
      maxEdge="panel"
      ratio={ratio}
      onShown={onPreview}
      onRefused={onRefused}
    />
  );
  return (
    <div class="scrim designer-scrim">
      {/* The faces of every family, for the canvas to draw and measure texts in the compositor's own. */}
      <style>{`${BUILT_IN_RULES}\n${fontFaceRules(fonts)}`}</style>
      <div
        class="designer"
        id="designer"
        role="dialog"
        aria-modal="true"
        aria-label={t("Template designer", "Perancang template")}
        data-dirty={h.dirty() ? "true" : "false"}
      >
        <header class="designer-bar">
          <button
            class="button ghost"
            id="designer-close"
            onClick={() => void leave()}
            title={t("Close (Esc)", "Tutup (Esc)")}
          >
            <Icon name="back" />
          </button>
          <h2 class="designer-name" id="designer-name">
            {copy.name}
            {h.dirty() && <span class="muted"> • {t("unsaved", "belum disimpan")}</span>}
          </h2>
          <button class="button" id="designer-rename" onClick={() => void rename()}>
            {t("Rename…", "Ganti nama…")}
          </button>
          <span class="designer-gap" />
          <button
            class="button"
            id="designer-undo"
            disabled={!h.canUndo()}
            onClick={() => step("undo")}
            title={t("Undo (Ctrl+Z)", "Urungkan (Ctrl+Z)")}
          >
            <Icon name="undo" /> {t("Undo", "Urungkan")}
          </button>
          <button
            class="button"
            id="designer-redo"
            disabled={!h.canRedo()}
            onClick={() => step("redo")}
            title={t("Redo (Ctrl+Shift+Z)", "Ulangi (Ctrl+Shift+Z)")}
          >
            <Icon name="redo" /> {t("Redo", "Ulangi")}
          </button>
          <button class="button" id="designer-copy" disabled={selected.length === 0} onClick={copySelected}>
            {t("Copy", "Salin")}
          </button>
          <button class="button" id="designer-paste" disabled={!hasCopiedLayers()} onClick={paste}>
            {t("Paste", "Tempel")}
          </button>
          <div class="tabs" role="group" aria-label={t("Zoom", "Perbesaran")}>
            <button
              id="designer-zoom-fit"
              class={zoom === "fit" ? "on" : undefined}
              aria-pressed={zoom === "fit"}
              onClick={() => setZoom("fit")}
              title={t("Zoom to fit (Ctrl+0)", "Perbesar agar pas (Ctrl+0)")}
            >
              {t("Fit", "Pas")}
            </button>
            <button
              id="designer-zoom-100"
              class={zoom === 1 ? "on" : undefined}
              aria-pressed={zoom === 1}
              onClick={() => setZoom(1)}
              title={t("Zoom to 100 % (Ctrl+1)", "Perbesar 100 % (Ctrl+1)")}
            >
              {zoomLabel(1)}
            </button>
            <button
              id="designer-zoom-out"
              onClick={() => zoomBy(-1)}
              aria-label={t("Zoom out (Ctrl+−)", "Perkecil (Ctrl+−)")}
              title={t("Zoom out (Ctrl+−)", "Perkecil (Ctrl+−)")}
            >
              −
            </button>
            <span class="designer-zoom-shown" id="designer-zoom" aria-live="polite">
              {zoom === "fit" ? t("Fit", "Pas") : zoomLabel(zoom)}
            </span>
            <button
              id="designer-zoom-in"
              onClick={() => zoomBy(1)}
              aria-label={t("Zoom in (Ctrl+=)", "Perbesar (Ctrl+=)")}
              title={t("Zoom in (Ctrl+=)", "Perbesar (Ctrl+=)")}
            >
              +
            </button>
          </div>
          <button
            class={bigPreview ? "button on" : "button"}
            id="designer-preview-large"
            aria-pressed={bigPreview}
            onClick={() => setBigPreview((on) => !on)}
          >
            {bigPreview ? t("Back to the canvas", "Kembali ke kanvas") : t("Large preview", "Pratinjau besar")}
          </button>
          <button class="button" id="designer-test-print" onClick={() => setPrinting(true)}>
            {t("Test print…", "Cetak uji…")}
          </button>
          <button class="button primary" id="designer-save" disabled={saving} onClick={() => void save()}>
            {t("Save", "Simpan")}
          </button>
        </header>
        <div class="designer-body">
          <aside class="designer-layers">
            <LayerList
              canvas={copy.canvas}
              layers={copy.layers}
              selected={selected}
              onSelect={setSelected}
              onChange={changeLayers}
              pickImage={pickImage}
            />
          </aside>
          {bigPreview ? (
            // The print as the compositor paints it, as large as the canvas's place allows.
            <section class="designer-big-preview" id="designer-big-preview">
              {preview}
            </section>
          ) : (
            <main
              class={strips ? "designer-canvas strips" : "designer-canvas"}
              id="designer-canvas"
              ref={canvasArea}
              onWheel={onWheel}
            >
              <LayerCanvas {...canvasProps} selected={selected} onSelect={setSelected} onChange={changeLayers} />
              {strips && (
                // The guest's print is two strips side by side on one sheet; the second follows the first.
                <LayerCanvas
                  {...canvasProps}
                  selected={[]}
                  onSelect={() => undefined}
                  onChange={() => undefined}
                  readOnly
                />
              )}
            </main>
          )}
          <aside class="designer-side">
            {missingText && (
              <p class="template-preview-warning" id="designer-fonts-missing" role="note">
                {missingText}
              </p>
            )}
            <section class="designer-inspector" id="designer-inspector">
              {one ? (
                <LayerInspector
                  key={one.id}
                  canvas={copy.canvas}
                  layer={one}
                  onChange={changeLayer}
                  errors={errors}
                  fonts={fontList}
                  pickImage={pickImage}
                  imageSize={imageSize}
                  tokens={TOKENS}
                  index={copy.layers.indexOf(one)}
                />
              ) : (
                <BackgroundInspector
                  canvas={copy.canvas}
                  background={copy.background}
                  onChange={changeBackground}
                  errors={errors}
                  pickImage={pickImage}
                />
              )}
            </section>
            {!bigPreview && (
              <section class="designer-preview" id="designer-preview">
                {preview}
              </section>
            )}
          </aside>
        </div>
        <footer class="designer-status muted small" id="designer-status" role="status">
          {status}
        </footer>
        {printing && <TestPrint template={copy} onClose={() => setPrinting(false)} />}
      </div>
    </div>
  );
}
