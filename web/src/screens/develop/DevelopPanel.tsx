// The develop panel beside the loupe: every slider of the develop record in
// its group, the vignette style, the LUT and its strength, crop and
// straighten, auto tone and auto develop, copy, paste and reset. A slider
// draws the picture live while it moves and saves when it is let go; a
// double-click (or Delete while it has the focus) puts it back to neutral.
import { useEffect } from "preact/hooks";
import type { VignetteStyle } from "../../bridge";
import { GROUPS, isNeutral, SLIDERS, sliderDef, VIGNETTE_STYLES, type SliderKey } from "../../logic/develop";
import { t } from "../../logic/i18n";
import { onLetGo, useLanguage, useStore } from "../../ui";
import type { DevelopSession } from "./session";

function shown(key: SliderKey, value: number): string {
  if (key === "exposure") return `${value > 0 ? "+" : ""}${value.toFixed(2)}`;
  return `${value > 0 && sliderDef(key).min < 0 ? "+" : ""}${Math.round(value)}`;
}

export function DevelopPanel({ session }: { session: DevelopSession }) {
  useLanguage();
  useStore(session, (s) => s.version);
  useEffect(() => void session.loadLuts(), [session]);
  const d = session.current;
  const off = !session.loaded;

  const slider = (key: SliderKey) => {
    const def = sliderDef(key);
    const label = t(def.en, def.id);
    const reset = () => {
      if (d[key] === def.neutral) return;
      session.set({ [key]: def.neutral });
      void session.commit(label.toLowerCase());
    };
    return (
      <label class="dev-slider" key={key} onDblClick={reset}>
        <span class="dev-name">{label}</span>
        <span class="dev-value">{shown(key, d[key])}</span>
        <input
          type="range"
          id={`dev-${key}`}
          data-key={key}
          min={def.min}
          max={def.max}
          step={def.step}
          value={d[key]}
          disabled={off}
          title={t("Double-click or Delete to reset", "Klik dua kali atau Delete untuk reset")}
          onInput={(e) => session.set({ [key]: Number(e.currentTarget.value) })}
          {...onLetGo(() => void session.commit(label.toLowerCase()))}
          onKeyDown={(e) => {
            if (e.key === "Delete" || e.key === "Backspace") {
              e.preventDefault();
              reset();
            }
          }}
        />
      </label>
    );
  };

  const lutAmount = d.lut?.amount ?? 100;
  return (
    <div class="develop-panel" id="develop-panel">
      <div class="dev-actions">
        <button class="button" id="dev-auto-tone" disabled={off} onClick={() => void session.auto(false)}>
          {t("Auto tone", "Nada otomatis")}
        </button>
        <button class="button" id="dev-auto" disabled={off} onClick={() => void session.auto(true)}>
          {t("Auto develop", "Edit otomatis")}
        </button>
        <button
          class={`button ${session.cropping ? "active" : ""}`}
          id="dev-crop"
          disabled={off}
          onClick={() => (session.cropping ? session.endCrop(true) : session.startCrop())}
        >
          {t("Crop (R)", "Crop (R)")}
        </button>
        <button
          class={`button ${session.before ? "active" : ""}`}
          id="dev-before"
          disabled={off}
          onClick={() => session.toggleBefore()}
        >
          {t("Before (\\)", "Sebelum (\\)")}
        </button>
      </div>
      <p class="muted small" id="dev-state">
        {off
          ? t("Loading…", "Memuat…")
          : session.before
            ? t("Showing the photo as shot", "Menampilkan foto sesuai asli")
            : isNeutral(d)
              ? t("Not edited", "Belum diedit")
              : t("Edited", "Sudah diedit")}
      </p>
      {GROUPS.map((g) => (
        <section class="dev-group" key={g.group}>
          <h4>{t(g.en, g.id)}</h4>
          {SLIDERS.filter((s) => s.group === g.group).map((s) => slider(s.key))}
          {g.group === "vignette" && (
            <label class="dev-slider">
              <span class="dev-name">{t("Style", "Gaya")}</span>
              <select
                id="dev-vignetteStyle"
                value={d.vignetteStyle}
                disabled={off}
                onChange={(e) => {
                  session.set({ vignetteStyle: e.currentTarget.value as VignetteStyle });
                  void session.commit(t("vignette style", "gaya vinyet"));
                }}
              >
                {VIGNETTE_STYLES.map((v) => (
                  <option key={v.style} value={v.style}>
                    {t(v.en, v.id)}
                  </option>
                ))}
              </select>
            </label>
          )}
        </section>
      ))}
      <section class="dev-group">
        <h4>LUT</h4>
        <label class="dev-slider">
          <span class="dev-name">{t("Look", "Tampilan")}</span>
          <select
            id="dev-lut"
            value={d.lut?.id ?? ""}
            disabled={off}
            onChange={(e) => {
              const id = e.currentTarget.value;
              session.set({ lut: id ? { id, amount: lutAmount } : null });
              void session.commit("LUT");
            }}
          >
            <option value="">{t("None", "Tidak ada")}</option>
            {session.luts.map((l) => (
              <option key={l.id} value={l.id}>
                {l.name}
              </option>
            ))}
          </select>
        </label>
        <label
          class="dev-slider"
          onDblClick={() => {
            if (!d.lut || d.lut.amount === 100) return;
            session.set({ lut: { ...d.lut, amount: 100 } });
            void session.commit(t("LUT strength", "kekuatan LUT"));
          }}
        >
          <span class="dev-name">{t("Strength", "Kekuatan")}</span>
          <span class="dev-value">{Math.round(lutAmount)}</span>
          <input
            type="range"
            id="dev-lutAmount"
            min={0}
            max={100}
            step={1}
            value={lutAmount}
            disabled={off || !d.lut}
            onInput={(e) => d.lut && session.set({ lut: { ...d.lut, amount: Number(e.currentTarget.value) } })}
            {...onLetGo(() => void session.commit(t("LUT strength", "kekuatan LUT")))}
            onKeyDown={(e) => {
              if ((e.key === "Delete" || e.key === "Backspace") && d.lut) {
                e.preventDefault();
                session.set({ lut: { ...d.lut, amount: 100 } });
                void session.commit(t("LUT strength", "kekuatan LUT"));
              }
            }}
          />
        </label>
      </section>
      <div class="dev-actions">
        <button class="button" id="dev-copy" disabled={off} onClick={() => session.actions.copy()}>
          {t("Copy", "Salin")}
        </button>
        <button class="button" id="dev-paste" disabled={!session.clipboard} onClick={() => session.actions.paste()}>
          {t("Paste", "Tempel")}
        </button>
        <button class="button" id="dev-reset" disabled={off} onClick={() => session.actions.reset()}>
          {t("Reset", "Reset")}
        </button>
        <button class="button" id="dev-looks" onClick={() => session.actions.looks()}>
          {t("LUTs and presets…", "LUT dan preset…")}
        </button>
      </div>
    </div>
  );
}
