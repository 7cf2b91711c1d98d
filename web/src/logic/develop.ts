// The develop panel's logic: the sliders of the develop record with their
// ranges and neutral values, the live-preview query the "develop" picture
// route reads, the one-at-a-time live requests where the newest value wins,
// the undo history of develop changes, crops fitted to an aspect and a
// straightening angle, and the Lightroom groups not applied, in words.
import type { Crop, Develop, LightroomNotApplied, VignetteStyle } from "../bridge";
import { t } from "./i18n";
import { History } from "./undo";

// The edit menu's accelerators, shown beside its items; the window's menu
// takes these keys before the page sees them.
export const DEVELOP_ACCELERATORS: Record<string, string> = {
  autoTone: "CmdOrCtrl+U",
  copySettings: "CmdOrCtrl+Shift+C",
  pasteSettings: "CmdOrCtrl+Shift+V",
  resetSettings: "CmdOrCtrl+Shift+R",
  readLightroomEdits: "CmdOrCtrl+Shift+L",
};

export type SliderKey = Exclude<keyof Develop, "vignetteStyle" | "crop" | "lut">;

export interface SliderDef {
  key: SliderKey;
  en: string;
  id: string;
  min: number;
  max: number;
  step: number;
  neutral: number;
  // Tone-only sliders change the picture without a spatial pass.
  group: "white" | "tone" | "presence" | "vignette" | "grain";
}

// In the record's field order: the live query sends the values in this order.
export const SLIDERS: readonly SliderDef[] = [
  { key: "temperature", en: "Temperature", id: "Suhu", min: -100, max: 100, step: 1, neutral: 0, group: "white" },
  { key: "tint", en: "Tint", id: "Rona", min: -100, max: 100, step: 1, neutral: 0, group: "white" },
  { key: "exposure", en: "Exposure", id: "Eksposur", min: -5, max: 5, step: 0.05, neutral: 0, group: "tone" },
  { key: "contrast", en: "Contrast", id: "Kontras", min: -100, max: 100, step: 1, neutral: 0, group: "tone" },
  { key: "highlights", en: "Highlights", id: "Sorotan", min: -100, max: 100, step: 1, neutral: 0, group: "tone" },
  { key: "shadows", en: "Shadows", id: "Bayangan", min: -100, max: 100, step: 1, neutral: 0, group: "tone" },
  { key: "whites", en: "Whites", id: "Putih", min: -100, max: 100, step: 1, neutral: 0, group: "tone" },
  { key: "blacks", en: "Blacks", id: "Hitam", min: -100, max: 100, step: 1, neutral: 0, group: "tone" },
  { key: "texture", en: "Texture", id: "Tekstur", min: -100, max: 100, step: 1, neutral: 0, group: "presence" },
  { key: "clarity", en: "Clarity", id: "Kejernihan", min: -100, max: 100, step: 1, neutral: 0, group: "presence" },
  { key: "dehaze", en: "Dehaze", id: "Hapus kabut", min: -100, max: 100, step: 1, neutral: 0, group: "presence" },
  { key: "vibrance", en: "Vibrance", id: "Vibrance", min: -100, max: 100, step: 1, neutral: 0, group: "presence" },
  {
    key: "saturation",
    en: "Saturation",
    id: "Saturasi",
    min: -100,
    max: 100,
    step: 1,
    neutral: 0,
    group: "presence",
  },
  { key: "vignetteAmount", en: "Amount", id: "Jumlah", min: -100, max: 100, step: 1, neutral: 0, group: "vignette" },
  {
    key: "vignetteMidpoint",
    en: "Midpoint",
    id: "Titik tengah",
    min: 0,
    max: 100,
    step: 1,
    neutral: 50,
    group: "vignette",
  },
  {
    key: "vignetteRoundness",
    en: "Roundness",
    id: "Kebulatan",
    min: -100,
    max: 100,
    step: 1,
    neutral: 0,
    group: "vignette",
  },
  {
    key: "vignetteFeather",
    en: "Feather",
    id: "Kelembutan",
    min: 0,
    max: 100,
    step: 1,
    neutral: 50,
    group: "vignette",
  },
  {
    key: "vignetteHighlights",
    en: "Highlights",
    id: "Sorotan",
    min: 0,
    max: 100,
    step: 1,
    neutral: 0,
    group: "vignette",
  },
  { key: "grainAmount", en: "Amount", id: "Jumlah", min: 0, max: 100, step: 1, neutral: 0, group: "grain" },
  { key: "grainSize", en: "Size", id: "Ukuran", min: 0, max: 100, step: 1, neutral: 25, group: "grain" },
  { key: "grainRoughness", en: "Roughness", id: "Kekasaran", min: 0, max: 100, step: 1, neutral: 50, group: "grain" },
];

export const GROUPS: readonly { group: SliderDef["group"]; en: string; id: string }[] = [
  { group: "white", en: "White balance", id: "White balance" },
  { group: "tone", en: "Tone", id: "Nada" },
  { group: "presence", en: "Presence", id: "Kehadiran" },
  { group: "vignette", en: "Vignette", id: "Vinyet" },
  { group: "grain", en: "Grain", id: "Butiran" },
];

export const VIGNETTE_STYLES: readonly { style: VignetteStyle; en: string; id: string }[] = [
  { style: "highlightPriority", en: "Highlight priority", id: "Prioritas sorotan" },
  { style: "colorPriority", en: "Colour priority", id: "Prioritas warna" },
  { style: "paintOverlay", en: "Paint overlay", id: "Lapisan cat" },
];

export function neutralDevelop(): Develop {
  const d = { vignetteStyle: "highlightPriority", crop: null, lut: null } as Partial<Develop>;
  for (const s of SLIDERS) (d as Record<string, unknown>)[s.key] = s.neutral;
  return d as Develop;
}

// A record as the back end sent it (null: never edited), with every field present.
export function completeDevelop(d: Partial<Develop> | null | undefined): Develop {
  const out = neutralDevelop();
  if (!d) return out;
  for (const s of SLIDERS) {
    const v = d[s.key];
    if (typeof v === "number" && Number.isFinite(v)) out[s.key] = clampSlider(s, v);
  }
  if (d.vignetteStyle && VIGNETTE_STYLES.some((v) => v.style === d.vignetteStyle)) out.vignetteStyle = d.vignetteStyle;
  out.crop = d.crop ? { ...d.crop } : null;
  out.lut = d.lut ? { ...d.lut } : null;
  return out;
}

export function clampSlider(slider: SliderDef, value: number): number {
  if (!Number.isFinite(value)) return slider.neutral;
  return Math.min(slider.max, Math.max(slider.min, value));
}

export function sliderDef(key: SliderKey): SliderDef {
  const found = SLIDERS.find((s) => s.key === key);
  if (!found) throw new Error(`no slider ${key}`);
  return found;
}

// Whether the settings leave the photo as shot (so the panel can say "not edited").
export function isNeutral(d: Develop): boolean {
  // The vignette's and grain's shape sliders change nothing while their amount is 0.
  const shape = new Set<SliderKey>([
    "vignetteMidpoint",
    "vignetteRoundness",
    "vignetteFeather",
    "vignetteHighlights",
    "grainSize",
    "grainRoughness",
  ]);
  return SLIDERS.every((s) => shape.has(s.key) || d[s.key] === s.neutral) && !d.crop && (!d.lut || d.lut.amount === 0);
}

export function sameDevelop(a: Develop | null, b: Develop | null): boolean {
  return JSON.stringify(a && completeDevelop(a)) === JSON.stringify(b && completeDevelop(b));
}

function num(v: number): string {
  // Short and exact enough for the sliders' steps.
  return String(Math.round(v * 10000) / 10000);
}

// The live route's query: "v" the 21 sliders in field order, "s" the vignette
// style (1-3), "c" the crop (cx,cy,w,h,angle), "l" the LUT (id,amount), "w"
// the long edge wanted. `crop: false` draws the whole picture (while cropping).
export function liveQuery(d: Develop, edge: number, options: { crop?: boolean } = {}): string {
  const parts = [`v=${SLIDERS.map((s) => num(d[s.key])).join(",")}`];
  parts.push(`s=${VIGNETTE_STYLES.findIndex((v) => v.style === d.vignetteStyle) + 1 || 1}`);
  if (d.crop && options.crop !== false) {
    const c = d.crop;
    parts.push(`c=${[c.cx, c.cy, c.w, c.h, c.angle].map(num).join(",")}`);
  }
  if (d.lut) parts.push(`l=${d.lut.id},${num(d.lut.amount)}`);
  parts.push(`w=${Math.max(64, Math.min(2560, Math.round(edge)))}`);
  return parts.join("&");
}

// Live pictures one at a time: while one is being drawn, later values wait
// in a single slot that each newer value overwrites, so the newest value is
// always the next drawn and no queue of stale ones builds up.
export class LiveRequests<T> {
  private busy = false;
  private waiting: { value: T } | null = null;
  private closed = false;

  constructor(
    private readonly draw: (value: T) => Promise<void>,
    private readonly failed: (error: unknown) => void = () => undefined,
  ) {}

  request(value: T): void {
    if (this.closed) return;
    if (this.busy) {
      this.waiting = { value };
      return;
    }
    void this.run(value);
  }

  // Drops what waits; a drawing under way still ends.
  close(): void {
    this.closed = true;
    this.waiting = null;
  }

  get pending(): boolean {
    return this.busy || this.waiting !== null;
  }

  private async run(value: T): Promise<void> {
    this.busy = true;
    let next: T | null = value;
    let tries = 0;
    while (next !== null) {
      let failed = false;
      try {
        await this.draw(next);
      } catch (error) {
        failed = true;
        this.failed(error);
      }
      const w: { value: T } | null = this.closed ? null : this.waiting;
      this.waiting = null;
      // A failed newest value is tried again (a busy moment), so the last
      // value is drawn even when its first request did not make it.
      if (w) {
        next = w.value;
        tries = 0;
      } else if (failed && !this.closed && tries < RETRIES) {
        tries += 1;
        await new Promise((resolve) => setTimeout(resolve, RETRY_MS));
        next = this.waiting ? (this.waiting as { value: T }).value : next;
        this.waiting = null;
      } else {
        next = null;
      }
    }
    this.busy = false;
  }
}

const RETRIES = 2;
const RETRY_MS = 120;

// One undoable develop step: the photos and their settings before and after
// (null: no settings).
export interface DevelopStep {
  photoIds: number[];
  before: (Develop | null)[];
  after: (Develop | null)[];
  what: string; // in the current language, for the note shown after an undo
}

export class DevelopHistory extends History<DevelopStep> {
  constructor(limit = 100) {
    super(limit);
  }

  // A step that changed nothing is not one to undo.
  override record(step: DevelopStep): void {
    const changed = step.photoIds.some((_, i) => !sameDevelop(step.before[i] ?? null, step.after[i] ?? null));
    if (changed) super.record(step);
  }
}

// The settings one slider drag saves: the sliders the drag changed merged
// over each photo's own, so pasting exposure to three photos keeps their crops.
export function pasteOnto(target: Develop | null, source: Develop, keepCrop: boolean): Develop {
  const base = completeDevelop(target);
  const out = completeDevelop(source);
  if (keepCrop) out.crop = base.crop;
  return out;
}

// --- Crop ---------------------------------------------------------------

export interface Aspect {
  value: string; // stored in the crop record
  en: string;
  id: string;
  ratio: number | null; // width over height; null: free; 0: the photo's own
}

export const ASPECTS: readonly Aspect[] = [
  { value: "free", en: "Free", id: "Bebas", ratio: null },
  { value: "original", en: "As shot", id: "Sesuai asli", ratio: 0 },
  { value: "1:1", en: "1 : 1", id: "1 : 1", ratio: 1 },
  { value: "4:5", en: "4 : 5", id: "4 : 5", ratio: 4 / 5 },
  { value: "5:4", en: "5 : 4", id: "5 : 4", ratio: 5 / 4 },
  { value: "2:3", en: "2 : 3", id: "2 : 3", ratio: 2 / 3 },
  { value: "3:2", en: "3 : 2", id: "3 : 2", ratio: 3 / 2 },
  { value: "16:9", en: "16 : 9", id: "16 : 9", ratio: 16 / 9 },
];

export function fullCrop(): Crop {
  return { cx: 0.5, cy: 0.5, w: 1, h: 1, angle: 0, aspect: "free" };
}

// The largest crop of `ratio` (pixels wide over high; null keeps the crop's
// own) centred on the crop's centre that stays inside the picture W × H once
// turned by the crop's angle, so no edge pixel is repeated.
export function fitCrop(crop: Crop, W: number, H: number, ratio: number | null): Crop {
  const r = ratio === null ? (crop.w * W) / (crop.h * H) : ratio === 0 ? W / H : ratio;
  const theta = (Math.abs(crop.angle) * Math.PI) / 180;
  const s = Math.sin(theta),
    c = Math.cos(theta);
  // The height of the largest r-wide box inside the turned picture.
  const hmax = Math.min(W / (r * c + s), H / (r * s + c));
  let h = hmax / H;
  let w = (r * hmax) / W;
  // A free crop keeps its size when it already fits.
  if (ratio === null) {
    const scale = Math.min(1, hmax / (crop.h * H));
    w = crop.w * scale;
    h = crop.h * scale;
  }
  return keepInside({ ...crop, w: Math.min(1, w), h: Math.min(1, h) }, W, H);
}

// The crop moved back so that all four corners lie on the turned picture.
export function keepInside(crop: Crop, W: number, H: number): Crop {
  const out = { ...crop };
  const theta = (crop.angle * Math.PI) / 180;
  const c = Math.cos(theta),
    s = Math.sin(theta);
  // Half extents of the crop's box along the picture's axes.
  const hw = (crop.w * W) / 2,
    hh = (crop.h * H) / 2;
  const ex = Math.abs(hw * c) + Math.abs(hh * s);
  const ey = Math.abs(hw * s) + Math.abs(hh * c);
  const clamp = (v: number, lo: number, hi: number) => (lo > hi ? 0.5 : Math.min(hi, Math.max(lo, v)));
  out.cx = clamp(crop.cx, ex / W, 1 - ex / W);
  out.cy = clamp(crop.cy, ey / H, 1 - ey / H);
  return out;
}

// The crop's four corners in picture fractions, clockwise from the top left.
export function cropCorners(crop: Crop, W: number, H: number): [number, number][] {
  const theta = (crop.angle * Math.PI) / 180;
  const c = Math.cos(theta),
    s = Math.sin(theta);
  const hw = (crop.w * W) / 2,
    hh = (crop.h * H) / 2;
  return [
    [-hw, -hh],
    [hw, -hh],
    [hw, hh],
    [-hw, hh],
  ].map(([dx, dy]) => [(crop.cx * W + dx * c + dy * s) / W, (crop.cy * H - dx * s + dy * c) / H]);
}

// The crop's record: none once it leaves the picture whole.
export function cropOrNone(crop: Crop | null): Crop | null {
  if (!crop) return null;
  return Math.abs(crop.angle) < 0.001 && crop.w >= 0.9995 && crop.h >= 0.9995 ? null : crop;
}

export function aspectRatio(value: string | null | undefined): number | null {
  return ASPECTS.find((a) => a.value === value)?.ratio ?? null;
}

// --- Lightroom ----------------------------------------------------------

const NOT_APPLIED: Record<LightroomNotApplied, [string, string]> = {
  whiteBalance: ["white balance set in kelvin", "white balance dalam kelvin"],
  oldProcess: ["an older Lightroom process version", "versi proses Lightroom lama"],
  profile: ["the camera profile", "profil kamera"],
  toneCurve: ["the tone curve", "kurva nada"],
  colorMixer: ["the colour mixer (HSL)", "pencampur warna (HSL)"],
  blackAndWhite: ["black and white", "hitam putih"],
  colorGrading: ["colour grading", "color grading"],
  sharpening: ["sharpening", "penajaman"],
  noiseReduction: ["noise reduction", "pengurangan noise"],
  lensCorrections: ["lens corrections", "koreksi lensa"],
  transform: ["transform (perspective)", "transformasi (perspektif)"],
  effects: ["effects", "efek"],
  vignette: ["the post-crop vignette style", "gaya vinyet setelah crop"],
  calibration: ["calibration", "kalibrasi"],
  masks: ["masks and local adjustments", "masker dan penyesuaian lokal"],
};

// "Not applied: the tone curve, sharpening." in the current language; "" when all applied.
export function notAppliedText(groups: readonly LightroomNotApplied[]): string {
  if (groups.length === 0) return "";
  const names = groups.map((g) => (NOT_APPLIED[g] ? t(...NOT_APPLIED[g]) : g));
  return t(`Not applied: ${names.join(", ")}.`, `Tidak diterapkan: ${names.join(", ")}.`);
}
