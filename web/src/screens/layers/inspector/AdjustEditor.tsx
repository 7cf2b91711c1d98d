// A photo place's filter on a post page: the look's name and tone values,
// a LUT of the library with its strength, the look's strength, the
// photographer's own tone values and the four simple sliders.
import { useEffect, useState } from "preact/hooks";
import { invoke, type AdjustTone, type LutInfo, type PhotoAdjust } from "../../../bridge";
import { RANGES, setOrOmit } from "../../../logic/inspector";
import { t } from "../../../logic/i18n";
import { AddPart, FieldError, NumberField, Section, SelectField, TextField } from "./fields";
import type { Commit, Errors } from "./paints";

type ToneKey = keyof AdjustTone;

export function toneSliders(): Array<{ key: ToneKey; label: string }> {
  return [
    { key: "temperature", label: t("Temperature", "Suhu") },
    { key: "tint", label: t("Tint", "Rona") },
    { key: "exposure", label: t("Exposure", "Eksposur") },
    { key: "contrast", label: t("Contrast", "Kontras") },
    { key: "highlights", label: t("Highlights", "Sorotan") },
    { key: "shadows", label: t("Shadows", "Bayangan") },
    { key: "whites", label: t("Whites", "Putih") },
    { key: "blacks", label: t("Blacks", "Hitam") },
    { key: "vibrance", label: t("Vibrance", "Vibransi") },
    { key: "saturation", label: t("Saturation", "Saturasi") },
  ];
}

// A tone value at 0 leaves the record, as the writer leaves it out.
function withTone(tone: AdjustTone | undefined, key: ToneKey, value: number): AdjustTone {
  return setOrOmit(tone ?? {}, key, value, value === 0);
}

function ToneEditor(p: {
  path: "tone" | "manual";
  title: string;
  tone: AdjustTone | undefined;
  errors: Errors;
  onChange: (tone: AdjustTone, coalesce: boolean) => void;
}) {
  return (
    <Section id={`adjust.${p.path}`} title={p.title}>
      {toneSliders().map(({ key, label }) => (
        <NumberField
          key={key}
          field={`adjust.${p.path}.${key}`}
          label={label}
          unit={key === "exposure" ? t("stops", "stop") : undefined}
          value={p.tone?.[key] ?? 0}
          range={key === "exposure" ? RANGES.exposure : RANGES.slider}
          error={p.errors(`adjust.${p.path}.${key}`)}
          onCommit={(v, coalesce) => p.onChange(withTone(p.tone, key, v), coalesce)}
        />
      ))}
    </Section>
  );
}

export function AdjustEditor(p: {
  path: "adjust";
  adjust: PhotoAdjust | null;
  errors: Errors;
  onChange: Commit<PhotoAdjust | null>;
}) {
  const [luts, setLuts] = useState<LutInfo[]>([]);
  const label = t("Photo filter", "Filter foto");
  const a = p.adjust;
  useEffect(() => {
    if (!a) return;
    let live = true;
    invoke("list_luts").then(
      (list) => live && setLuts(list),
      () => live && setLuts([]),
    );
    return () => {
      live = false;
    };
  }, [a === null]);
  if (!a)
    return (
      <AddPart id="adjust" label={t("Add a photo filter", "Tambah filter foto")} onAdd={() => p.onChange({}, label)} />
    );
  const set = (next: PhotoAdjust, coalesce?: boolean) => p.onChange(next, label, coalesce);
  const simple = (key: "brightness" | "contrast" | "saturation" | "warmth", title: string) => (
    <NumberField
      field={`adjust.${key}`}
      label={title}
      value={a[key] ?? 0}
      range={RANGES.slider}
      error={p.errors(`adjust.${key}`)}
      onCommit={(v, coalesce) => set(setOrOmit(a, key, v, v === 0), coalesce)}
    />
  );
  const lutOptions = [
    { value: "", label: t("No LUT", "Tanpa LUT") },
    ...luts.map((l) => ({ value: l.id, label: l.name })),
    ...(a.lut && !luts.some((l) => l.id === a.lut?.id) ? [{ value: a.lut.id, label: a.lut.id.slice(0, 12) }] : []),
  ];
  return (
    <Section id="adjust" title={label} onRemove={() => p.onChange(null, label)}>
      <FieldError field="adjust" error={p.errors("adjust")} />
      <TextField
        field="adjust.look"
        label={t("Look", "Tampilan")}
        placeholder={t("none", "tidak ada")}
        value={a.look ?? ""}
        error={p.errors("adjust.look")}
        onCommit={(look) => set(setOrOmit(a, "look", look, look.trim() === ""))}
      />
      <NumberField
        field="adjust.amount"
        label={t("Strength", "Kekuatan")}
        unit="%"
        value={a.amount ?? 100}
        range={RANGES.amount}
        error={p.errors("adjust.amount")}
        onCommit={(amount, coalesce) => set(setOrOmit(a, "amount", amount, amount === 100), coalesce)}
      />
      <SelectField
        field="adjust.lut.id"
        label={t("LUT", "LUT")}
        value={a.lut?.id ?? ""}
        options={lutOptions}
        error={p.errors("adjust.lut")}
        onCommit={(id) => set(setOrOmit(a, "lut", { id, amount: a.lut?.amount ?? 100 }, id === ""))}
      />
      {a.lut && (
        <NumberField
          field="adjust.lut.amount"
          label={t("LUT strength", "Kekuatan LUT")}
          unit="%"
          value={a.lut.amount}
          range={RANGES.amount}
          onCommit={(amount, coalesce) => a.lut && set({ ...a, lut: { ...a.lut, amount } }, coalesce)}
        />
      )}
      {simple("brightness", t("Brightness", "Kecerahan"))}
      {simple("contrast", t("Contrast", "Kontras"))}
      {simple("saturation", t("Saturation", "Saturasi"))}
      {simple("warmth", t("Warmth", "Kehangatan"))}
      <ToneEditor
        path="tone"
        title={t("The look's tone", "Nada tampilan")}
        tone={a.tone}
        errors={p.errors}
        onChange={(tone, coalesce) => set({ ...a, tone }, coalesce)}
      />
      <ToneEditor
        path="manual"
        title={t("Own tone", "Nada sendiri")}
        tone={a.manual}
        errors={p.errors}
        onChange={(manual, coalesce) => set({ ...a, manual }, coalesce)}
      />
    </Section>
  );
}
