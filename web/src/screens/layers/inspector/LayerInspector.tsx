// The inspector of one layer: its common fields, its box in millimetres,
// every field of its kind's record, and its effects where the checks allow
// them. Every change goes out through `onChange` with the name of the step
// for the undo list; refusals show under the field they name.
import { useRef, useState } from "preact/hooks";
import type { Canvas, Effects, Layer, PhotoAdjust, Rect, ShapePath } from "../../../bridge";
import type { FontChoice } from "../../../logic/fonts";
import {
  coverCrop,
  insertToken,
  layerErrors,
  PATH_MAX_BYTES,
  RANGES,
  rectToMm,
  setOrOmit,
  TEXT_MAX_CHARACTERS,
  withRectMm,
  type LayerKind,
  type PhotoMask,
  type Range,
  type ShapeKind,
} from "../../../logic/inspector";
import { t } from "../../../logic/i18n";
import { assertNever, boxOf, TAKES_EFFECTS, withRect } from "../../../logic/layers";
import { AdjustEditor } from "./AdjustEditor";
import { AddPart, CheckField, ColorField, FieldError, NumberField, Section, SelectField, TextField } from "./fields";
import { lineEndOptions, PaintEditor, ShadowEditor, StrokeEditor, type Errors } from "./paints";
import "./inspector.css";

export type ImageKind = "logo" | "image" | "overlay" | "background";

export interface LayerInspectorProps {
  canvas: Canvas;
  layer: Layer;
  onChange(layer: Layer, label: string, coalesce?: boolean): void;
  // Refusal text by field path: "layers.3.sizeMm" for the layer at `index`,
  // or "layers.*.sizeMm" / "sizeMm" for whichever layer is shown.
  errors: Map<string, string>;
  fonts: FontChoice[];
  pickImage(kind: ImageKind): Promise<string | null>;
  // A picture's size in pixels, for a crop that keeps its proportions.
  imageSize?(path: string): Promise<{ w: number; h: number } | null>;
  tokens?: string[];
  kinds?: LayerKind[];
  // The layer's place in the page's list, to find its refusals.
  index?: number;
}

type Of<K extends LayerKind> = Extract<Layer, { kind: K }>;

interface KindProps<K extends LayerKind> {
  layer: Of<K>;
  set: (next: Of<K>, label: string, coalesce?: boolean) => void;
  errors: Errors;
  inspector: LayerInspectorProps;
}

// The fields of the layer's own kind.
function KindFields({ layer: l, ...rest }: KindProps<LayerKind>) {
  switch (l.kind) {
    case "photo":
      return <PhotoFields layer={l} {...rest} />;
    case "text":
      return <TextFields layer={l} {...rest} />;
    case "shape":
      return <ShapeFields layer={l} {...rest} />;
    case "image":
      return <ImageFields layer={l} {...rest} />;
    case "logo":
    case "frame":
      return <PictureOnly layer={l} {...rest} />;
    default:
      return assertNever(l);
  }
}

export function maskOptions(): Array<{ value: PhotoMask; label: string }> {
  return [
    { value: "rect", label: t("Rectangle", "Persegi panjang") },
    { value: "ellipse", label: t("Ellipse", "Elips") },
    { value: "arch", label: t("Arch", "Lengkung") },
    { value: "triangle", label: t("Triangle", "Segitiga") },
    { value: "star", label: t("Star", "Bintang") },
    { value: "heart", label: t("Heart", "Hati") },
  ];
}

export function LayerInspector(p: LayerInspectorProps) {
  const own = layerErrors(p.errors, p.index);
  const errors: Errors = (path) => own.get(path);
  const l = p.layer;
  const set = (next: Layer, label: string, coalesce?: boolean) => p.onChange(next, label, coalesce);
  const locked = l.locked ?? false;
  const box = boxOf(l);
  return (
    <div class="layer-inspector" data-layer={l.id} data-kind={l.kind}>
      <Section id="layer" title={t("Layer", "Lapisan")}>
        <TextField
          field="name"
          label={t("Name", "Nama")}
          value={l.name ?? ""}
          error={errors("name")}
          onCommit={(name) => set({ ...l, name: name === "" ? null : name }, t("Rename", "Ganti nama"))}
        />
        <div class="inspector-row">
          <CheckField
            field="hidden"
            label={t("Hidden", "Tersembunyi")}
            value={l.hidden ?? false}
            onCommit={(hidden) => set({ ...l, hidden }, hidden ? t("Hide", "Sembunyikan") : t("Show", "Tampilkan"))}
          />
          <CheckField
            field="locked"
            label={t("Locked", "Terkunci")}
            value={locked}
            onCommit={(v) => set({ ...l, locked: v }, v ? t("Lock", "Kunci") : t("Unlock", "Buka kunci"))}
          />
        </div>
        <NumberField
          field="opacity"
          label={t("Opacity", "Opasitas")}
          unit="%"
          scale={100}
          value={l.opacity ?? 1}
          range={RANGES.opacity}
          error={errors("opacity")}
          onCommit={(opacity, coalesce) => set({ ...l, opacity }, t("Opacity", "Opasitas"), coalesce)}
        />
        <NumberField
          field="rotation"
          label={t("Rotation", "Rotasi")}
          unit="°"
          value={l.rotation ?? 0}
          range={RANGES.rotation}
          disabled={locked}
          error={errors("rotation")}
          onCommit={(rotation, coalesce) => set({ ...l, rotation }, t("Rotate", "Putar"), coalesce)}
        />
        <div class="inspector-row">
          <CheckField
            field="flipX"
            label={t("Flip across", "Balik mendatar")}
            value={l.flipX ?? false}
            disabled={locked}
            onCommit={(flipX) => set({ ...l, flipX }, t("Flip", "Balik"))}
          />
          <CheckField
            field="flipY"
            label={t("Flip down", "Balik tegak")}
            value={l.flipY ?? false}
            disabled={locked}
            onCommit={(flipY) => set({ ...l, flipY }, t("Flip", "Balik"))}
          />
        </div>
        <TextField
          field="group"
          label={t("Group", "Grup")}
          placeholder={t("none", "tidak ada")}
          value={l.group ?? ""}
          error={errors("group")}
          onCommit={(group) => set(setOrOmit(l, "group", group.trim(), group.trim() === ""), t("Group", "Grup"))}
        />
        <FieldError field="id" error={errors("id")} />
      </Section>
      {box && (
        <BoxEditor
          canvas={p.canvas}
          rect={box}
          disabled={locked}
          errors={errors}
          onChange={(rect, label, coalesce) => set(withRect(l, rect), label, coalesce)}
        />
      )}
      <KindFields layer={l} set={set} errors={errors} inspector={p} />
      {TAKES_EFFECTS[l.kind] && <EffectsEditor layer={l} set={set} errors={errors} />}
    </div>
  );
}

// The box in mm of the canvas; the record keeps fractions.
function BoxEditor(p: {
  canvas: Canvas;
  rect: Rect;
  disabled: boolean;
  errors: Errors;
  onChange: (rect: Rect, label: string, coalesce?: boolean) => void;
}) {
  const mm = rectToMm(p.rect, p.canvas);
  const side = (key: keyof Rect) => (key === "x" || key === "w" ? p.canvas.widthMm : p.canvas.heightMm);
  const rangeOf = (key: keyof Rect): Range =>
    key === "x" || key === "y"
      ? { min: -10 * side(key), max: 10 * side(key), step: 0.5, decimals: 1 }
      : { min: 0.1, max: 10 * side(key), step: 0.5, decimals: 1 };
  const field = (key: keyof Rect, label: string, undo: string) => (
    <NumberField
      field={`rect.${key}`}
      label={label}
      unit="mm"
      value={mm[key]}
      range={rangeOf(key)}
      disabled={p.disabled}
      onCommit={(v, coalesce) => p.onChange(withRectMm(p.rect, key, v, p.canvas), undo, coalesce)}
    />
  );
  return (
    <Section id="rect" title={t("Position and size", "Posisi dan ukuran")}>
      <FieldError field="rect" error={p.errors("rect")} />
      <div class="inspector-grid">
        {field("x", t("Left", "Kiri"), t("Move", "Pindahkan"))}
        {field("y", t("Top", "Atas"), t("Move", "Pindahkan"))}
        {field("w", t("Width", "Lebar"), t("Resize", "Ubah ukuran"))}
        {field("h", t("Height", "Tinggi"), t("Resize", "Ubah ukuran"))}
      </div>
    </Section>
  );
}

function PhotoFields({ layer: l, set, errors, inspector }: KindProps<"photo">) {
  // Posts have no logo; only their pages carry filters and cut-outs, and
  // only the booth numbers the session's shots.
  const booth = !inspector.kinds || inspector.kinds.includes("logo");
  const label = t("Photo place", "Tempat foto");
  return (
    <Section id="photo" title={label}>
      {booth && (
        <NumberField
          field="shot"
          label={t("Shot", "Jepretan")}
          value={l.shot}
          range={RANGES.shot}
          error={errors("shot")}
          onCommit={(shot, coalesce) => set({ ...l, shot: Math.round(shot) }, t("Shot", "Jepretan"), coalesce)}
        />
      )}
      <SelectField
        field="mask"
        label={t("Shape", "Bentuk")}
        value={l.mask ?? "rect"}
        options={maskOptions()}
        onCommit={(mask) => set({ ...l, mask }, t("Shape", "Bentuk"))}
      />
      <NumberField
        field="radiusMm"
        label={t("Corner radius", "Jari-jari sudut")}
        unit="mm"
        value={l.radiusMm}
        range={RANGES.radiusMm}
        error={errors("radiusMm")}
        onCommit={(radiusMm, coalesce) => set({ ...l, radiusMm }, t("Corners", "Sudut"), coalesce)}
      />
      <FieldError field="photo" error={errors("photo")} />
      <FieldError field="crop" error={errors("crop")} />
      <StrokeEditor
        path="border"
        title={t("Border", "Bingkai")}
        stroke={l.border}
        widthRange={RANGES.strokeWidthMm}
        styles={{ dash: true }}
        errors={errors}
        onChange={(border, undo, coalesce) => set({ ...l, border }, undo, coalesce)}
      />
      {!booth && (
        <>
          <CheckField
            field="cutout"
            label={t("Remove the background", "Hapus latar")}
            value={l.cutout ?? false}
            error={errors("cutout")}
            onCommit={(cutout) => set(setOrOmit(l, "cutout", cutout, !cutout), t("Background removal", "Hapus latar"))}
          />
          <AdjustEditor
            path="adjust"
            adjust={l.adjust ?? null}
            errors={errors}
            onChange={(adjust: PhotoAdjust | null, undo, coalesce) =>
              set(setOrOmit(l, "adjust", adjust, !adjust), undo, coalesce)
            }
          />
        </>
      )}
    </Section>
  );
}

function TextFields({ layer: l, set, errors, inspector }: KindProps<"text">) {
  const area = useRef<HTMLTextAreaElement>(null);
  const booth = !inspector.kinds || inspector.kinds.includes("logo");
  const label = t("Text", "Teks");
  const fonts = inspector.fonts.some((f) => f.id === l.font)
    ? inspector.fonts
    : [...inspector.fonts, { id: l.font ?? "", name: l.font ?? "", imported: true }];
  const insert = (token: string) => {
    const el = area.current;
    const at = insertToken(l.text, el?.selectionStart ?? l.text.length, el?.selectionEnd ?? l.text.length, token);
    set({ ...l, text: at.text }, t("Insert a field", "Sisipkan isian"));
    requestAnimationFrame(() => {
      el?.focus();
      el?.setSelectionRange(at.caret, at.caret);
    });
  };
  const number = (key: "sizeMm" | "tracking" | "lineHeight" | "curve", title: string, range: Range, unit?: string) => (
    <NumberField
      field={key}
      label={title}
      unit={unit}
      value={l[key] ?? (key === "lineHeight" ? 1 : 0)}
      range={range}
      error={errors(key)}
      onCommit={(v, coalesce) => set(setOrOmit(l, key, v, key === "curve" && v === 0), title, coalesce)}
    />
  );
  return (
    <Section id="text" title={label}>
      <label class={`inspector-field textarea${errors("text") ? " refused" : ""}`}>
        <span class="inspector-label">{t("Content", "Isi")}</span>
        <textarea
          ref={area}
          class="field wide"
          rows={3}
          data-field="text"
          maxLength={TEXT_MAX_CHARACTERS * 2}
          aria-invalid={errors("text") ? "true" : undefined}
          value={l.text}
          onInput={(e) => set({ ...l, text: e.currentTarget.value }, label, true)}
          onBlur={(e) => set({ ...l, text: e.currentTarget.value }, label, false)}
        />
        <FieldError field="text" error={errors("text")} />
      </label>
      {(inspector.tokens?.length ?? 0) > 0 && (
        <div class="inspector-tokens" role="group" aria-label={t("Insert a field", "Sisipkan isian")}>
          {inspector.tokens?.map((token) => (
            <button
              key={token}
              type="button"
              class="button ghost small"
              data-token={token}
              onClick={() => insert(token)}
            >
              {token}
            </button>
          ))}
        </div>
      )}
      <SelectField
        field="font"
        label={t("Font", "Font")}
        value={l.font ?? ""}
        options={fonts.map((f) => ({ value: f.id, label: f.imported ? `${f.name} ★` : f.name }))}
        error={errors("font")}
        onCommit={(font) => set({ ...l, font }, t("Font", "Font"))}
      />
      <div class="inspector-row">
        <SelectField
          field="weight"
          label={t("Weight", "Ketebalan")}
          value={String(l.weight ?? 500)}
          options={[100, 200, 300, 400, 500, 600, 700, 800, 900].map((w) => ({ value: String(w), label: String(w) }))}
          error={errors("weight")}
          onCommit={(w) => set({ ...l, weight: Number(w) }, t("Weight", "Ketebalan"))}
        />
        <CheckField
          field="italic"
          label={t("Italic", "Miring")}
          value={l.italic ?? false}
          onCommit={(italic) => set({ ...l, italic }, t("Italic", "Miring"))}
        />
      </div>
      {number("sizeMm", t("Size", "Ukuran"), RANGES.sizeMm, "mm")}
      {/* Not a choice: the compositor always shrinks lines too wide (or a block too tall) for the box. */}
      <span class="inspector-hint" data-hint="sizeMm">
        {t("Shrinks to fit the box", "Mengecil agar muat di kotak")}
      </span>
      {number("tracking", t("Letter spacing", "Jarak huruf"), RANGES.tracking)}
      {number("lineHeight", t("Line spacing", "Jarak baris"), RANGES.lineHeight)}
      <div class="inspector-row">
        <SelectField
          field="align"
          label={t("Alignment", "Perataan")}
          value={l.align}
          options={[
            { value: "left", label: t("Left", "Kiri") },
            { value: "center", label: t("Centre", "Tengah") },
            { value: "right", label: t("Right", "Kanan") },
          ]}
          onCommit={(align) => set({ ...l, align }, t("Alignment", "Perataan"))}
        />
        <SelectField
          field="valign"
          label={t("Vertical", "Vertikal")}
          value={l.valign ?? "middle"}
          options={[
            { value: "top", label: t("Top", "Atas") },
            { value: "middle", label: t("Middle", "Tengah") },
            { value: "bottom", label: t("Bottom", "Bawah") },
          ]}
          onCommit={(valign) => set({ ...l, valign }, t("Alignment", "Perataan"))}
        />
      </div>
      <div class="inspector-row">
        <CheckField
          field="uppercase"
          label={t("Upper case", "Huruf kapital")}
          value={l.uppercase}
          onCommit={(uppercase) => set({ ...l, uppercase }, t("Upper case", "Huruf kapital"))}
        />
        <CheckField
          field="justify"
          label={t("Justify", "Rata kiri-kanan")}
          value={l.justify ?? false}
          onCommit={(justify) => set(setOrOmit(l, "justify", justify, !justify), t("Justify", "Rata kiri-kanan"))}
        />
        {booth && (
          <CheckField
            field="hideWithLogo"
            label={t("Hide when there is a logo", "Sembunyikan bila ada logo")}
            value={l.hideWithLogo}
            onCommit={(hideWithLogo) => set({ ...l, hideWithLogo }, t("Text", "Teks"))}
          />
        )}
      </div>
      {number("curve", t("Curve", "Lengkungan"), RANGES.curve, "%")}
      <ColorField
        field="color"
        label={t("Colour", "Warna")}
        value={l.color}
        error={errors("color")}
        onCommit={(color, coalesce) => set({ ...l, color }, t("Colour", "Warna"), coalesce)}
      />
      {l.highlight ? (
        <Section
          id="highlight"
          title={t("Highlight", "Sorotan")}
          onRemove={() => set(setOrOmit(l, "highlight", null, true), t("Highlight", "Sorotan"))}
        >
          <FieldError field="highlight" error={errors("highlight")} />
          <ColorField
            field="highlight.color"
            label={t("Colour", "Warna")}
            value={l.highlight.color}
            error={errors("highlight.color")}
            onCommit={(color, coalesce) =>
              l.highlight && set({ ...l, highlight: { ...l.highlight, color } }, t("Highlight", "Sorotan"), coalesce)
            }
          />
          <NumberField
            field="highlight.paddingMm"
            label={t("Reach", "Jangkauan")}
            unit="mm"
            value={l.highlight.paddingMm}
            range={RANGES.highlightPaddingMm}
            error={errors("highlight.paddingMm")}
            onCommit={(paddingMm, coalesce) =>
              l.highlight &&
              set({ ...l, highlight: { ...l.highlight, paddingMm } }, t("Highlight", "Sorotan"), coalesce)
            }
          />
          <NumberField
            field="highlight.radiusMm"
            label={t("Corners", "Sudut")}
            unit="mm"
            value={l.highlight.radiusMm}
            range={RANGES.highlightRadiusMm}
            error={errors("highlight.radiusMm")}
            onCommit={(radiusMm, coalesce) =>
              l.highlight && set({ ...l, highlight: { ...l.highlight, radiusMm } }, t("Highlight", "Sorotan"), coalesce)
            }
          />
        </Section>
      ) : (
        <AddPart
          id="highlight"
          label={t("Add highlight", "Tambah sorotan")}
          onAdd={() =>
            set({ ...l, highlight: { color: "#FFFF00", paddingMm: 1, radiusMm: 0 } }, t("Highlight", "Sorotan"))
          }
        />
      )}
      <StrokeEditor
        path="outline"
        title={t("Outline", "Garis tepi")}
        stroke={l.outline}
        widthRange={RANGES.outlineWidthMm}
        styles={{}}
        errors={errors}
        onChange={(outline, undo, coalesce) => set({ ...l, outline }, undo, coalesce)}
      />
      <ShadowEditor
        path="shadow"
        title={t("Shadow", "Bayangan")}
        shadow={l.shadow}
        errors={errors}
        onChange={(shadow, undo, coalesce) => set({ ...l, shadow }, undo, coalesce)}
      />
    </Section>
  );
}

const DEFAULT_PATH: ShapePath = { d: "M 0 0 L 100 0 L 100 100 Z", viewBox: { x: 0, y: 0, w: 100, h: 100 } };

function ShapeFields({ layer: l, set, errors }: KindProps<"shape">) {
  const label = t("Shape", "Bentuk");
  const kind = l.shape ?? "rect";
  const drawn = kind === "line" || kind === "path";
  const reshape = (shape: ShapeKind) => {
    const next = { ...l, shape };
    if (shape === "path") next.path = l.path ?? DEFAULT_PATH;
    else delete next.path;
    if (shape === "line") {
      delete next.gradient;
    } else {
      delete next.startMarker;
      delete next.endMarker;
    }
    // Caps and joins belong to lines and drawn paths only.
    if (next.stroke && shape !== "line" && shape !== "path") {
      next.stroke = setOrOmit(setOrOmit(next.stroke, "cap", null, true), "join", null, true);
    }
    set(next, label);
  };
  const marker = (key: "startMarker" | "endMarker", title: string) => (
    <SelectField
      field={key}
      label={title}
      value={l[key] ?? ""}
      options={lineEndOptions()}
      error={errors(key)}
      disabled={!l.stroke}
      onCommit={(v) => set(setOrOmit(l, key, v === "" ? null : v, v === ""), t("Line ends", "Ujung garis"))}
    />
  );
  return (
    <Section id="shape" title={label}>
      <SelectField<ShapeKind>
        field="shape"
        label={t("Kind", "Jenis")}
        value={kind}
        error={errors("shape")}
        options={[
          { value: "rect", label: t("Rectangle", "Persegi panjang") },
          { value: "ellipse", label: t("Ellipse", "Elips") },
          { value: "triangle", label: t("Triangle", "Segitiga") },
          { value: "star", label: t("Star", "Bintang") },
          { value: "heart", label: t("Heart", "Hati") },
          { value: "line", label: t("Line", "Garis") },
          { value: "path", label: t("Drawn path", "Jalur gambar") },
        ]}
        onCommit={reshape}
      />
      {kind === "rect" && (
        <NumberField
          field="radiusMm"
          label={t("Corner radius", "Jari-jari sudut")}
          unit="mm"
          value={l.radiusMm}
          range={RANGES.radiusMm}
          error={errors("radiusMm")}
          onCommit={(radiusMm, coalesce) => set({ ...l, radiusMm }, t("Corners", "Sudut"), coalesce)}
        />
      )}
      {kind !== "line" && (
        <>
          <CheckField
            field="fill.on"
            label={t("Filled", "Berisi")}
            value={l.fill != null}
            onCommit={(on) =>
              set(setOrOmit({ ...l, fill: on ? "#FFFFFF" : null }, "gradient", l.gradient, !on), t("Fill", "Isian"))
            }
          />
          {l.fill != null && (
            <PaintEditor
              path="fill"
              gradientPath="gradient"
              color={l.fill}
              gradient={l.gradient}
              errors={errors}
              colorLabel={t("Fill", "Isian")}
              onColor={(fill, undo, coalesce) => set({ ...l, fill }, undo, coalesce)}
              onGradient={(gradient, undo, coalesce) =>
                set(setOrOmit(l, "gradient", gradient, !gradient), undo, coalesce)
              }
            />
          )}
        </>
      )}
      <StrokeEditor
        path="stroke"
        title={t("Stroke", "Goresan")}
        stroke={l.stroke}
        widthRange={RANGES.strokeWidthMm}
        styles={{ dash: true, capsAndJoins: drawn }}
        errors={errors}
        onChange={(stroke, undo, coalesce) => {
          const next = { ...l, stroke };
          // Line ends need the stroke they are drawn with.
          if (!stroke) {
            delete next.startMarker;
            delete next.endMarker;
          }
          set(next, undo, coalesce);
        }}
      />
      {kind === "line" && (
        <div class="inspector-row">
          {marker("startMarker", t("Start", "Awal"))}
          {marker("endMarker", t("End", "Akhir"))}
        </div>
      )}
      {kind === "path" && l.path && <PathFields layer={l} set={set} errors={errors} />}
    </Section>
  );
}

function PathFields({ layer: l, set, errors }: Omit<KindProps<"shape">, "inspector">) {
  const path = l.path ?? DEFAULT_PATH;
  const label = t("Path", "Jalur");
  const [draft, setDraft] = useState<string | null>(null);
  const commit = (d: string) => {
    setDraft(null);
    if (d !== path.d) set({ ...l, path: { ...path, d } }, label);
  };
  const bytes = new TextEncoder().encode(draft ?? path.d).length;
  const box = (key: keyof Rect, title: string) => (
    <NumberField
      field={`path.viewBox.${key}`}
      label={title}
      value={path.viewBox[key]}
      range={key === "w" || key === "h" ? { ...RANGES.viewBox, min: 0.01 } : RANGES.viewBox}
      onCommit={(v, coalesce) =>
        set({ ...l, path: { ...path, viewBox: { ...path.viewBox, [key]: v } } }, label, coalesce)
      }
    />
  );
  return (
    <div class="inspector-path">
      <label class={`inspector-field textarea${errors("path.d") ? " refused" : ""}`}>
        <span class="inspector-label">{t("Path data (SVG)", "Data jalur (SVG)")}</span>
        <textarea
          class="field wide mono"
          rows={4}
          spellcheck={false}
          data-field="path.d"
          aria-invalid={errors("path.d") ? "true" : undefined}
          value={draft ?? path.d}
          onInput={(e) => setDraft(e.currentTarget.value)}
          onBlur={(e) => draft !== null && commit(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
              e.preventDefault();
              commit(e.currentTarget.value);
            }
          }}
        />
        <span class={`inspector-hint${bytes > PATH_MAX_BYTES ? " over" : ""}`}>
          {t(`${bytes} of ${PATH_MAX_BYTES} bytes`, `${bytes} dari ${PATH_MAX_BYTES} byte`)}
        </span>
        <FieldError field="path.d" error={errors("path.d")} />
      </label>
      <FieldError field="path.viewBox" error={errors("path.viewBox")} />
      <div class="inspector-grid">
        {box("x", t("View left", "Tampilan kiri"))}
        {box("y", t("View top", "Tampilan atas"))}
        {box("w", t("View width", "Lebar tampilan"))}
        {box("h", t("View height", "Tinggi tampilan"))}
      </div>
      <div class="inspector-row">
        <SelectField
          field="path.fit"
          label={t("Fit", "Penyesuaian")}
          value={path.fit ?? "contain"}
          options={[
            { value: "contain", label: t("Keep proportions", "Jaga proporsi") },
            { value: "stretch", label: t("Stretch", "Regangkan") },
          ]}
          onCommit={(fit) => set({ ...l, path: setOrOmit(path, "fit", fit, fit === "contain") }, label)}
        />
        <CheckField
          field="path.evenOdd"
          label={t("Holes where shapes overlap", "Lubang di tumpukan bentuk")}
          value={path.evenOdd ?? false}
          onCommit={(evenOdd) => set({ ...l, path: setOrOmit(path, "evenOdd", evenOdd, !evenOdd) }, label)}
        />
      </div>
    </div>
  );
}

// A picture chosen through the back end's picker: its refusal (size or
// format) shows under the button, the current path stays.
function PickField(p: {
  field: string;
  label: string;
  kind: ImageKind;
  value: string | null | undefined;
  error?: string;
  none?: string;
  pickImage: (kind: ImageKind) => Promise<string | null>;
  onPicked: (path: string | null) => void;
}) {
  const [refused, setRefused] = useState<string | null>(null);
  const pick = () =>
    p.pickImage(p.kind).then(
      (path) => {
        setRefused(null);
        if (path) p.onPicked(path);
      },
      (failure) => setRefused(String((failure as Error)?.message ?? failure)),
    );
  const name = p.value ? p.value.slice(p.value.lastIndexOf("/") + 1) : (p.none ?? t("none", "tidak ada"));
  const error = refused ?? p.error;
  return (
    <div class={`inspector-field pick${error ? " refused" : ""}`}>
      <span class="inspector-label">{p.label}</span>
      <span class="inspector-input">
        <span class="inspector-file" title={p.value ?? ""}>
          {name}
        </span>
        <button type="button" class="button small" data-field={p.field} onClick={pick}>
          {t("Choose…", "Pilih…")}
        </button>
        {p.none && p.value && (
          <button type="button" class="button ghost small" data-clear={p.field} onClick={() => p.onPicked(null)}>
            {p.none}
          </button>
        )}
      </span>
      <FieldError field={p.field} error={error} />
    </div>
  );
}

function ImageFields({ layer: l, set, errors, inspector }: KindProps<"image">) {
  const label = t("Image", "Gambar");
  return (
    <Section id="image" title={label}>
      <PickField
        field="path"
        label={t("Picture", "Gambar")}
        kind="image"
        value={l.path}
        error={errors("path")}
        pickImage={inspector.pickImage}
        onPicked={(path) => path && set({ ...l, path }, t("Picture", "Gambar"))}
      />
      <SelectField
        field="fit"
        label={t("Fit", "Penyesuaian")}
        value={l.crop ? "crop" : (l.fit ?? "contain")}
        options={[
          { value: "contain", label: t("Whole picture", "Seluruh gambar") },
          { value: "cover", label: t("Fill the box", "Penuhi kotak") },
          { value: "crop", label: t("Cropped", "Dipotong") },
        ]}
        onCommit={(fit) => {
          if (fit !== "crop") return set(setOrOmit({ ...l, fit }, "crop", null, true), t("Fit", "Penyesuaian"));
          // A crop starts as the picture filling the box, in its own proportions.
          const box = (l.rect.w * inspector.canvas.widthMm) / Math.max(l.rect.h * inspector.canvas.heightMm, 1e-6);
          void (inspector.imageSize?.(l.path) ?? Promise.resolve(null)).then((size) =>
            set({ ...l, crop: coverCrop(size ? size.w / size.h : box, box) }, t("Crop", "Potong")),
          );
        }}
      />
      {l.crop && (
        <CropFields crop={l.crop} onCommit={(crop, coalesce) => set({ ...l, crop }, t("Crop", "Potong"), coalesce)} />
      )}
      <SelectField
        field="mask"
        label={t("Shape", "Bentuk")}
        value={l.mask ?? "rect"}
        options={maskOptions()}
        onCommit={(mask) => set(setOrOmit(l, "mask", mask, mask === "rect"), t("Shape", "Bentuk"))}
      />
      <NumberField
        field="radiusMm"
        label={t("Corner radius", "Jari-jari sudut")}
        unit="mm"
        value={l.radiusMm ?? 0}
        range={RANGES.radiusMm}
        error={errors("radiusMm")}
        onCommit={(radiusMm, coalesce) => set({ ...l, radiusMm }, t("Corners", "Sudut"), coalesce)}
      />
      <FieldError field="crop" error={errors("crop")} />
    </Section>
  );
}

// Where the whole picture lies in its box, in per cent of the box: it must
// cover the box and be at most a hundred times as large (the template's check
// says so in the crop's error).
function CropFields(p: { crop: Rect; onCommit: (crop: Rect, coalesce: boolean) => void }) {
  const field = (key: keyof Rect, label: string) => (
    <NumberField
      field={`crop.${key}`}
      label={label}
      unit="%"
      scale={100}
      value={p.crop[key]}
      range={key === "x" || key === "y" ? CROP_PLACE : CROP_SIZE}
      onCommit={(v, coalesce) => p.onCommit({ ...p.crop, [key]: v }, coalesce)}
    />
  );
  return (
    <div class="inspector-grid" data-part="crop">
      {field("x", t("Picture left", "Kiri gambar"))}
      {field("y", t("Picture top", "Atas gambar"))}
      {field("w", t("Picture width", "Lebar gambar"))}
      {field("h", t("Picture height", "Tinggi gambar"))}
    </div>
  );
}
const CROP_PLACE: Range = { min: -9900, max: 0, step: 1, decimals: 1 };
const CROP_SIZE: Range = { min: 100, max: 10000, step: 1, decimals: 1 };

// A logo place shows its own picture or, without one, the event's logo; a
// frame is one picture over the whole canvas.
function PictureOnly({ layer: l, set, errors, inspector }: KindProps<"logo" | "frame">) {
  const logo = l.kind === "logo";
  const title = logo ? t("Logo", "Logo") : t("Frame", "Bingkai");
  const field = logo ? "image" : "path";
  return (
    <Section id={l.kind} title={title}>
      <PickField
        field={field}
        label={t("Picture", "Gambar")}
        kind={logo ? "logo" : "overlay"}
        value={logo ? l.image : l.path}
        error={errors(field)}
        none={logo ? t("The event's logo", "Logo acara") : undefined}
        pickImage={inspector.pickImage}
        onPicked={(path) => {
          if (l.kind === "logo") set({ ...l, image: path }, title);
          else if (path) set({ ...l, path }, title);
        }}
      />
    </Section>
  );
}

// A drop shadow and an outline drawn with the layer (photo places, shapes,
// images and the logo).
function EffectsEditor(p: {
  layer: Layer;
  set: (next: Layer, label: string, coalesce?: boolean) => void;
  errors: Errors;
}) {
  const l = p.layer;
  const effects: Effects = l.effects ?? {};
  const put = (next: Effects, label: string, coalesce?: boolean) =>
    p.set(setOrOmit(l, "effects", next, !next.shadow && !next.outline), label, coalesce);
  return (
    <Section id="effects" title={t("Effects", "Efek")}>
      <FieldError field="effects" error={p.errors("effects")} />
      <ShadowEditor
        path="effects.shadow"
        title={t("Drop shadow", "Bayangan jatuh")}
        shadow={effects.shadow}
        errors={p.errors}
        onChange={(shadow, undo, coalesce) => put(setOrOmit(effects, "shadow", shadow, !shadow), undo, coalesce)}
      />
      <StrokeEditor
        path="effects.outline"
        title={t("Outline", "Garis tepi")}
        stroke={effects.outline}
        widthRange={RANGES.outlineWidthMm}
        styles={{}}
        errors={p.errors}
        onChange={(outline, undo, coalesce) => put(setOrOmit(effects, "outline", outline, !outline), undo, coalesce)}
      />
    </Section>
  );
}
