// What fills the canvas under the layers: a colour (with a gradient over it)
// or a picture filling the canvas or a box of it, with a colour around it;
// on post pages also the blurred photo backdrop's blur and dim.
import type { Backdrop, Background, Canvas, Rect } from "../../../bridge";
import { RANGES, setOrOmit } from "../../../logic/inspector";
import { t } from "../../../logic/i18n";
import { CheckField, ColorField, FieldError, NumberField, Section, SelectField } from "./fields";
import type { ImageKind } from "./LayerInspector";
import { PaintEditor } from "./paints";
import "./inspector.css";

export interface BackgroundInspectorProps {
  canvas: Canvas;
  background: Background;
  onChange(background: Background, label: string, coalesce?: boolean): void;
  // Refusal text by field path ("background.gradient", "backdrop").
  errors: Map<string, string>;
  pickImage(kind: ImageKind): Promise<string | null>;
  // Post pages: the blurred photo under the layers, when there is one.
  backdrop?: Backdrop | null;
  onBackdropChange?(backdrop: Backdrop | null, label: string, coalesce?: boolean): void;
}

const WHOLE: Rect = { x: 0, y: 0, w: 1, h: 1 };

export function BackgroundInspector(p: BackgroundInspectorProps) {
  const errors = (path: string) => p.errors.get(path);
  const bg = p.background;
  const label = t("Background", "Latar");
  const pick = () =>
    p.pickImage("background").then(
      (path) => path && p.onChange({ kind: "image", path, rect: null, color: null }, label),
      () => undefined,
    );
  return (
    <div class="layer-inspector background-inspector" data-kind="background">
      <Section id="background" title={label}>
        <FieldError field="background" error={errors("background")} />
        <SelectField
          field="background.kind"
          label={t("Fill", "Isian")}
          value={bg.kind}
          options={[
            { value: "color", label: t("Colour or gradient", "Warna atau gradien") },
            { value: "image", label: t("Picture", "Gambar") },
          ]}
          onCommit={(kind) => {
            if (kind === bg.kind) return;
            if (kind === "color") p.onChange({ kind: "color", color: bg.color ?? "#FFFFFF" }, label);
            else void pick();
          }}
        />
        {bg.kind === "color" ? (
          <PaintEditor
            path="background.color"
            gradientPath="background.gradient"
            color={bg.color}
            gradient={bg.gradient}
            errors={errors}
            onColor={(color, undo, coalesce) => p.onChange({ ...bg, color }, undo, coalesce)}
            onGradient={(gradient, undo, coalesce) =>
              p.onChange(setOrOmit(bg, "gradient", gradient, !gradient), undo, coalesce)
            }
          />
        ) : (
          <PictureFields {...p} background={bg} />
        )}
      </Section>
      {p.backdrop && p.onBackdropChange && (
        <BackdropFields backdrop={p.backdrop} errors={errors} onChange={p.onBackdropChange} />
      )}
    </div>
  );
}

function PictureFields(p: BackgroundInspectorProps & { background: Extract<Background, { kind: "image" }> }) {
  const bg = p.background;
  const errors = (path: string) => p.errors.get(path);
  const label = t("Background", "Latar");
  const rect = bg.rect ?? null;
  const box = (key: keyof Rect, title: string) => (
    <NumberField
      field={`background.rect.${key}`}
      label={title}
      unit="%"
      scale={100}
      value={(rect ?? WHOLE)[key]}
      range={key === "w" || key === "h" ? RANGES.backgroundBox : { ...RANGES.backgroundBox, min: -600, max: 100 }}
      onCommit={(v, coalesce) => p.onChange({ ...bg, rect: { ...(rect ?? WHOLE), [key]: v } }, label, coalesce)}
    />
  );
  return (
    <>
      <div class="inspector-field pick">
        <span class="inspector-label">{t("Picture", "Gambar")}</span>
        <span class="inspector-input">
          <span class="inspector-file" title={bg.path}>
            {bg.path.slice(bg.path.lastIndexOf("/") + 1)}
          </span>
          <button
            type="button"
            class="button small"
            data-field="background.path"
            onClick={() =>
              p.pickImage("background").then(
                (path) => path && p.onChange({ ...bg, path }, label),
                () => undefined,
              )
            }
          >
            {t("Choose…", "Pilih…")}
          </button>
        </span>
        <FieldError field="background.path" error={errors("background.path")} />
      </div>
      <CheckField
        field="background.rect.on"
        label={t("In a box of its own", "Dalam kotak sendiri")}
        value={rect !== null}
        onCommit={(on) => p.onChange({ ...bg, rect: on ? WHOLE : null }, t("Fit", "Penyesuaian"))}
      />
      <FieldError field="background.rect" error={errors("background.rect")} />
      {rect && (
        <div class="inspector-grid">
          {box("x", t("Left", "Kiri"))}
          {box("y", t("Top", "Atas"))}
          {box("w", t("Width", "Lebar"))}
          {box("h", t("Height", "Tinggi"))}
        </div>
      )}
      <CheckField
        field="background.color.on"
        label={t("Colour around the picture", "Warna di sekitar gambar")}
        value={bg.color != null}
        onCommit={(on) => p.onChange({ ...bg, color: on ? "#FFFFFF" : null }, label)}
      />
      {bg.color != null && (
        <ColorField
          field="background.color"
          label={t("Colour", "Warna")}
          value={bg.color}
          error={errors("background.color")}
          onCommit={(color, coalesce) => p.onChange({ ...bg, color }, label, coalesce)}
        />
      )}
    </>
  );
}

function BackdropFields(p: {
  backdrop: Backdrop;
  errors: (path: string) => string | undefined;
  onChange: (backdrop: Backdrop | null, label: string, coalesce?: boolean) => void;
}) {
  const b = p.backdrop;
  const label = t("Background photo", "Foto latar");
  return (
    <Section id="backdrop" title={label} onRemove={() => p.onChange(null, label)}>
      <FieldError field="backdrop" error={p.errors("backdrop")} />
      <NumberField
        field="backdrop.blurMm"
        label={t("Blur", "Blur")}
        unit="mm"
        value={b.blurMm ?? 0}
        range={{ min: 0, max: 40, step: 0.5, decimals: 1 }}
        onCommit={(blurMm, coalesce) => p.onChange({ ...b, blurMm }, label, coalesce)}
      />
      <NumberField
        field="backdrop.dim"
        label={t("Dim", "Redupkan")}
        unit="%"
        scale={100}
        value={b.dim ?? 0}
        range={{ min: 0, max: 80, step: 1, decimals: 0 }}
        onCommit={(dim, coalesce) => p.onChange({ ...b, dim }, label, coalesce)}
      />
    </Section>
  );
}
