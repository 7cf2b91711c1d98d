// Paints, strokes and effects: the parts several layer kinds and the
// background share. Each editor gets its record, its path (the prefix of its
// fields' `data-field` and of the refusals it shows) and a commit.
import type { Gradient, Stroke, TextShadow } from "../../../bridge";
import {
  addStop,
  defaultGradient,
  moveStop,
  RANGES,
  removeStop,
  STOPS_MAX,
  STOPS_MIN,
  setOrOmit,
  type LineEnd,
  type StrokeDash,
} from "../../../logic/inspector";
import { t } from "../../../logic/i18n";
import { AddPart, ColorField, FieldError, NumberField, Section, SelectField } from "./fields";

export type Commit<T> = (value: T, label: string, coalesce?: boolean) => void;
export type Errors = (path: string) => string | undefined;

export function GradientEditor(p: { path: string; gradient: Gradient; errors: Errors; onChange: Commit<Gradient> }) {
  const g = p.gradient;
  const label = t("Gradient", "Gradien");
  return (
    <div class="inspector-gradient" data-field={p.path} data-part="gradient">
      <FieldError field={p.path} error={p.errors(p.path)} />
      <SelectField
        field={`${p.path}.kind`}
        label={t("Kind", "Jenis")}
        value={g.kind}
        options={[
          { value: "linear", label: t("Linear", "Linier") },
          { value: "radial", label: t("Radial", "Radial") },
        ]}
        onCommit={(kind) => p.onChange({ ...g, kind }, label)}
      />
      {g.kind === "linear" && (
        <NumberField
          field={`${p.path}.angle`}
          label={t("Angle", "Sudut")}
          unit="°"
          value={g.angle}
          range={RANGES.gradientAngle}
          error={p.errors(`${p.path}.angle`)}
          onCommit={(angle, coalesce) => p.onChange({ ...g, angle }, label, coalesce)}
        />
      )}
      <ol class="inspector-stops" aria-label={t("Colour stops", "Titik warna")}>
        {g.stops.map((stop, i) => (
          <li key={i} data-stop={i}>
            <ColorField
              field={`${p.path}.stops.${i}.color`}
              label={t(`Stop ${i + 1}`, `Titik ${i + 1}`)}
              value={stop.color}
              error={p.errors(`${p.path}.stops.${i}.color`)}
              onCommit={(color, coalesce) =>
                p.onChange({ ...g, stops: g.stops.map((s, k) => (k === i ? { ...s, color } : s)) }, label, coalesce)
              }
            />
            <NumberField
              field={`${p.path}.stops.${i}.at`}
              label={t("At", "Posisi")}
              unit="%"
              scale={100}
              value={stop.at}
              range={RANGES.stopAt}
              error={p.errors(`${p.path}.stops.${i}.at`)}
              onCommit={(at, coalesce) => p.onChange(moveStop(g, i, at), label, coalesce)}
            />
            <button
              type="button"
              class="button ghost small"
              data-remove-stop={i}
              disabled={g.stops.length <= STOPS_MIN}
              aria-label={t(`Remove stop ${i + 1}`, `Hapus titik ${i + 1}`)}
              onClick={() => p.onChange(removeStop(g, i), label)}
            >
              ×
            </button>
          </li>
        ))}
      </ol>
      <button
        type="button"
        class="button ghost small"
        data-add-stop={p.path}
        disabled={g.stops.length >= STOPS_MAX}
        onClick={() => p.onChange(addStop(g), label)}
      >
        {t("Add a stop", "Tambah titik")}
      </button>
    </div>
  );
}

// A solid colour with an optional gradient over it (shapes and the colour
// background keep the colour as their fill beside the gradient).
export function PaintEditor(p: {
  path: string;
  gradientPath: string;
  color: string;
  gradient: Gradient | null | undefined;
  errors: Errors;
  colorLabel?: string;
  onColor: Commit<string>;
  onGradient: Commit<Gradient | null>;
}) {
  const fill = p.colorLabel ?? t("Colour", "Warna");
  return (
    <div class="inspector-paint">
      <SelectField
        field={`${p.gradientPath}.paint`}
        label={t("Paint", "Cat")}
        value={p.gradient ? "gradient" : "solid"}
        options={[
          { value: "solid", label: t("Solid colour", "Warna polos") },
          { value: "gradient", label: t("Gradient", "Gradien") },
        ]}
        onCommit={(kind) =>
          p.onGradient(kind === "gradient" ? defaultGradient(p.color || "#000000") : null, t("Paint", "Cat"))
        }
      />
      <ColorField
        field={p.path}
        label={fill}
        value={p.color}
        error={p.errors(p.path)}
        onCommit={(c, coalesce) => p.onColor(c, fill, coalesce)}
      />
      {p.gradient && (
        <GradientEditor path={p.gradientPath} gradient={p.gradient} errors={p.errors} onChange={p.onGradient} />
      )}
    </div>
  );
}

export interface StrokeStyles {
  dash?: boolean;
  capsAndJoins?: boolean;
}

// A stroke: colour and width, and the styles the checks allow where it is
// drawn (dashes on shape strokes and photo borders, caps and joins on lines
// and drawn shapes).
export function StrokeEditor(p: {
  path: string;
  title: string;
  stroke: Stroke | null | undefined;
  widthRange: (typeof RANGES)["strokeWidthMm"] | (typeof RANGES)["outlineWidthMm"];
  styles: StrokeStyles;
  errors: Errors;
  onChange: Commit<Stroke | null>;
}) {
  const s = p.stroke;
  if (!s) {
    return (
      <AddPart
        id={p.path}
        label={t(`Add ${p.title.toLowerCase()}`, `Tambah ${p.title.toLowerCase()}`)}
        onAdd={() => p.onChange({ color: "#000000", widthMm: 0.5 }, p.title)}
      />
    );
  }
  const set = (next: Stroke, coalesce?: boolean) => p.onChange(next, p.title, coalesce);
  // A style put back to the default leaves the record, as the writer does.
  const style = <K extends "dash" | "cap" | "join">(key: K, value: Stroke[K] | "") =>
    set(setOrOmit(s, key, value === "" ? null : value, value === ""));
  const styleSelect = <K extends "cap" | "join">(
    key: K,
    label: string,
    options: Array<{ value: NonNullable<Stroke[K]>; label: string }>,
  ) => (
    <SelectField<"" | NonNullable<Stroke[K]>>
      field={`${p.path}.${key}`}
      label={label}
      value={s[key] ?? ""}
      options={[{ value: "", label: t("Standard", "Standar") }, ...options]}
      onCommit={(v) => style(key, v)}
    />
  );
  return (
    <Section id={p.path} title={p.title} onRemove={() => p.onChange(null, p.title)}>
      <FieldError field={p.path} error={p.errors(p.path)} />
      <ColorField
        field={`${p.path}.color`}
        label={t("Colour", "Warna")}
        value={s.color}
        error={p.errors(`${p.path}.color`)}
        onCommit={(color, coalesce) => set({ ...s, color }, coalesce)}
      />
      <NumberField
        field={`${p.path}.widthMm`}
        label={t("Width", "Lebar")}
        unit="mm"
        value={s.widthMm}
        range={p.widthRange}
        error={p.errors(`${p.path}.widthMm`)}
        onCommit={(widthMm, coalesce) => set({ ...s, widthMm }, coalesce)}
      />
      {(p.styles.dash || s.dash) && (
        <SelectField<"" | StrokeDash>
          field={`${p.path}.dash`}
          label={t("Dashes", "Putus-putus")}
          value={s.dash ?? ""}
          options={[
            { value: "", label: t("Solid", "Utuh") },
            { value: "dashed", label: t("Dashed", "Putus-putus") },
            { value: "dotted", label: t("Dotted", "Titik-titik") },
          ]}
          onCommit={(v) => style("dash", v)}
        />
      )}
      {(p.styles.capsAndJoins || s.cap || s.join) && (
        <>
          {styleSelect("cap", t("Ends", "Ujung"), [
            { value: "butt", label: t("Flat", "Datar") },
            { value: "round", label: t("Round", "Bulat") },
            { value: "square", label: t("Square", "Persegi") },
          ])}
          {styleSelect("join", t("Corners", "Sudut"), [
            { value: "miter", label: t("Sharp", "Tajam") },
            { value: "round", label: t("Round", "Bulat") },
            { value: "bevel", label: t("Bevelled", "Serong") },
          ])}
        </>
      )}
    </Section>
  );
}

export function lineEndOptions(): Array<{ value: "" | LineEnd; label: string }> {
  return [
    { value: "", label: t("None", "Tidak ada") },
    { value: "arrow", label: t("Arrow", "Panah") },
    { value: "filledArrow", label: t("Filled arrow", "Panah penuh") },
    { value: "circle", label: t("Circle", "Lingkaran") },
    { value: "bar", label: t("Bar", "Palang") },
  ];
}

// A shadow: blur and offset in mm and its colour (texts and layer effects).
export function ShadowEditor(p: {
  path: string;
  title: string;
  shadow: TextShadow | null | undefined;
  errors: Errors;
  onChange: Commit<TextShadow | null>;
}) {
  const s = p.shadow;
  if (!s) {
    return (
      <AddPart
        id={p.path}
        label={t(`Add ${p.title.toLowerCase()}`, `Tambah ${p.title.toLowerCase()}`)}
        onAdd={() => p.onChange({ color: "#00000080", blurMm: 1, xMm: 0.5, yMm: 0.5 }, p.title)}
      />
    );
  }
  const set = (next: TextShadow, coalesce?: boolean) => p.onChange(next, p.title, coalesce);
  const number = (key: "blurMm" | "xMm" | "yMm", label: string) => (
    <NumberField
      field={`${p.path}.${key}`}
      label={label}
      unit="mm"
      value={s[key]}
      range={key === "blurMm" ? RANGES.shadowBlurMm : RANGES.shadowOffsetMm}
      error={p.errors(`${p.path}.${key}`)}
      onCommit={(v, coalesce) => set({ ...s, [key]: v }, coalesce)}
    />
  );
  return (
    <Section id={p.path} title={p.title} onRemove={() => p.onChange(null, p.title)}>
      <FieldError field={p.path} error={p.errors(p.path)} />
      <ColorField
        field={`${p.path}.color`}
        label={t("Colour", "Warna")}
        value={s.color}
        error={p.errors(`${p.path}.color`)}
        onCommit={(color, coalesce) => set({ ...s, color }, coalesce)}
      />
      {number("blurMm", t("Blur", "Blur"))}
      {number("xMm", t("Across", "Mendatar"))}
      {number("yMm", t("Down", "Menurun"))}
    </Section>
  );
}
