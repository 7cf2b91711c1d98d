// The template designer's working copy: its history of steps to undo and
// redo, the layers copied between templates, and the pacing of the
// compositor's preview while the operator edits.
import { HISTORY_LIMIT, UndoHistory } from "./editHistory";
import { t } from "./i18n";
import { addShortcuts, nameScreen } from "./shortcuts";

// The fewest steps an operator can go back; a long session of small moves
// must not lose the start of an edit.
export const HISTORY_STEPS = HISTORY_LIMIT;

// The states of one working copy over the editors' history: a whole drag is
// one undo. States are kept by reference: an undo back to the saved state
// makes the copy clean again without comparing records.
export class WorkingHistory<S> {
  private readonly steps: UndoHistory<S>;
  private saved: S;
  current: S;

  constructor(initial: S, limit = HISTORY_STEPS) {
    this.steps = new UndoHistory<S>(limit);
    this.current = initial;
    this.saved = initial;
  }

  change(next: S, label: string, coalesce = false): void {
    this.steps.record(this.current, next, label, coalesce);
    this.current = next;
  }

  // The label of the step undone or redone, null when there was none.
  undo(): string | null {
    return this.take(this.steps.undo());
  }

  redo(): string | null {
    return this.take(this.steps.redo());
  }

  private take(step: { state: S; label: string } | null): string | null {
    if (!step) return null;
    this.current = step.state;
    return step.label;
  }

  canUndo(): boolean {
    return this.steps.undoLabel() !== null;
  }

  canRedo(): boolean {
    return this.steps.redoLabel() !== null;
  }

  // The next change opens a step of its own even under the same label.
  close(): void {
    this.steps.close();
  }

  dirty(): boolean {
    return this.current !== this.saved;
  }

  // After a save of `sent`: the stored record is the clean state from now on,
  // in every step as well; changes made while the save ran stay on top,
  // unsaved.
  markSaved(stored: S = this.current, sent: S = this.current): void {
    this.steps.replace(sent, stored);
    if (this.current === sent) this.current = stored;
    this.saved = stored;
  }
}

// ---- layers copied between templates ----------------------------------------

interface Identified {
  id: string;
  group?: string | null;
}

// Kept in this module, not in a screen, so closing one template and opening
// another keeps what was copied.
let copied: unknown[] = [];

export function copyLayers<L extends Identified>(layers: readonly L[], ids: readonly string[]): number {
  const chosen = layers.filter((layer) => ids.includes(layer.id));
  if (chosen.length === 0) return 0;
  copied = chosen.map((layer) => structuredClone(layer));
  return chosen.length;
}

export function hasCopiedLayers(): boolean {
  return copied.length > 0;
}

// A name that `taken` does not hold, from `base` and a counter.
export function freeId(base: string, taken: Set<string>): string {
  const stem = base.replace(/-\d+$/, "") || "layer";
  for (let n = 2; ; n++) {
    const id = `${stem}-${n}`;
    if (!taken.has(id)) return id;
  }
}

// The copied layers as new layers of `into`: every id is new there, and a
// copied group becomes a new group of its own so it does not join one of the
// target's groups of the same name.
export function pasteLayers<L extends Identified>(into: readonly L[]): L[] {
  const ids = new Set(into.map((layer) => layer.id));
  const groups = new Set(into.map((layer) => layer.group).filter((g): g is string => !!g));
  const renamed = new Map<string, string>();
  return copied.map((source) => {
    const layer = structuredClone(source) as L;
    const id = ids.has(layer.id) ? freeId(layer.id, ids) : layer.id;
    ids.add(id);
    layer.id = id;
    if (layer.group) {
      let group = renamed.get(layer.group);
      if (!group) {
        group = groups.has(layer.group) ? freeId(layer.group, groups) : layer.group;
        groups.add(group);
        renamed.set(layer.group, group);
      }
      layer.group = group;
    }
    return layer;
  });
}

// ---- pictures on the canvas ------------------------------------------------

// The media address of a picture stored beside one of the operator's own
// templates (the program answers a picked picture's full path there); none
// for a picture elsewhere, which the canvas draws as a placeholder.
export function templateImageUrl(templateId: string, path: string): string | null {
  const uuid = templateId.startsWith("custom-") ? templateId.slice("custom-".length) : "";
  const parts = path.split("/");
  const name = parts[parts.length - 1] ?? "";
  const inFolder = parts.length === 1 || parts[parts.length - 2] === uuid;
  if (!uuid || !inFolder || !/^[0-9a-f]{24}\.(png|jpe?g)$/.test(name)) return null;
  return `bfx://localhost/template/${uuid}/${name}`;
}

// ---- the preview's pace -------------------------------------------------------

export const PREVIEW_INTERVAL_MS = 150;

export interface PreviewClock {
  now(): number;
  later(ms: number, run: () => void): unknown;
  cancel(timer: unknown): void;
}

const realClock: PreviewClock = {
  now: () => performance.now(),
  later: (ms, run) => setTimeout(run, ms),
  cancel: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
};

// Asks for the preview of the newest request only: one question at a time,
// begun no sooner than `interval` after the one before; requests made
// meanwhile replace each other, so the states in between are never painted.
// Answers come back in the order asked, so the one drawn is always the newest
// and a drag's preview follows it at the compositor's pace.
export class PreviewPacer<R, A> {
  private pending: R | null = null;
  private running = false;
  private lastStart = -Infinity;
  private timer: unknown = null;
  private stopped = false;

  constructor(
    private readonly ask: (request: R) => Promise<A>,
    private readonly draw: (answer: A | null, failure: unknown, settled: boolean) => void,
    private readonly interval = PREVIEW_INTERVAL_MS,
    private readonly clock: PreviewClock = realClock,
  ) {}

  request(next: R): void {
    if (this.stopped) return;
    this.pending = next;
    this.pump();
  }

  stop(): void {
    this.stopped = true;
    this.pending = null;
    if (this.timer !== null) this.clock.cancel(this.timer);
    this.timer = null;
  }

  private pump(): void {
    if (this.running || this.timer !== null || this.pending === null) return;
    const wait = this.lastStart + this.interval - this.clock.now();
    if (wait > 0) {
      this.timer = this.clock.later(wait, () => {
        this.timer = null;
        this.pump();
      });
      return;
    }
    const request = this.pending;
    this.pending = null;
    this.running = true;
    this.lastStart = this.clock.now();
    const settle = (answer: A | null, failure: unknown) => {
      this.running = false;
      if (this.stopped) return;
      // `settled`: no newer state waits for its picture.
      this.draw(answer, failure, this.pending === null);
      this.pump();
    };
    this.ask(request).then(
      (answer) => settle(answer, null),
      (failure) => settle(null, failure ?? new Error("failed")),
    );
  }
}

// The longest edge to ask for: the panel's size in device pixels, never
// more than the canvas holds and never a picture too small to read.
export function previewEdge(panelWidth: number, panelHeight: number, canvasRatio: number, pixelRatio = 1): number {
  const ratio = canvasRatio > 0 ? canvasRatio : 1;
  const w = Math.max(1, panelWidth);
  const h = Math.max(1, panelHeight);
  const fitted = w / h > ratio ? { w: h * ratio, h } : { w, h: w / ratio };
  return Math.max(120, Math.min(4096, Math.round(Math.max(fitted.w, fitted.h) * pixelRatio)));
}

// What an undo or redo did, in words for the status line.
export function stepWords(direction: "undo" | "redo", label: string | null): string {
  if (label === null) {
    return direction === "undo"
      ? t("Nothing to undo", "Tidak ada yang diurungkan")
      : t("Nothing to redo", "Tidak ada yang diulang");
  }
  return direction === "undo"
    ? t(`Undone: ${label}`, `Diurungkan: ${label}`)
    : t(`Redone: ${label}`, `Diulang: ${label}`);
}

nameScreen("boothDesigner", "Template designer", "Perancang template");
addShortcuts(
  { screen: "boothTemplates", keys: ["F2"], en: "Rename the template", id: "Ganti nama template" },
  { screen: "boothTemplates", keys: ["Enter"], en: "Design the template", id: "Rancang template" },
  { screen: "boothDesigner", keys: ["Ctrl+S"], en: "Save the template", id: "Simpan template" },
  { screen: "boothDesigner", keys: ["Ctrl+Z"], en: "Undo", id: "Urungkan" },
  { screen: "boothDesigner", keys: ["Ctrl+Shift+Z"], en: "Redo", id: "Ulangi" },
  { screen: "boothDesigner", keys: ["Ctrl+C"], en: "Copy the chosen layers", id: "Salin lapisan terpilih" },
  {
    screen: "boothDesigner",
    keys: ["Ctrl+V"],
    en: "Paste layers, also into another template",
    id: "Tempel lapisan, juga ke template lain",
  },
  { screen: "boothDesigner", keys: ["Ctrl+0"], en: "Zoom to fit", id: "Perbesar agar pas" },
  { screen: "boothDesigner", keys: ["Ctrl+1"], en: "Zoom to 100 %", id: "Perbesar 100 %" },
  {
    screen: "boothDesigner",
    keys: ["Ctrl+=", "Ctrl+−"],
    en: "Zoom in and out, up to 400 % (also Ctrl and the wheel)",
    id: "Perbesar dan perkecil, hingga 400 % (juga Ctrl dan roda tetikus)",
  },
  { screen: "boothDesigner", keys: ["Esc"], en: "Close the designer", id: "Tutup perancang" },
);

// The canvas's zoom steps (100 % is a millimetre at 96 px an inch): in and
// out from the shown zoom (the fit's own scale when fitted) to the next one.
export const ZOOM_STEPS: readonly number[] = [0.25, 0.5, 0.75, 1, 1.5, 2, 3, 4];
export function stepZoom(shown: number, direction: 1 | -1): number {
  // A zoom within a hundredth of a step is that step.
  const near = (z: number) => Math.abs(z - shown) < 0.01;
  if (direction > 0) return ZOOM_STEPS.find((z) => z > shown && !near(z)) ?? ZOOM_STEPS[ZOOM_STEPS.length - 1];
  return [...ZOOM_STEPS].reverse().find((z) => z < shown && !near(z)) ?? ZOOM_STEPS[0];
}

// A zoom as its label: "150 %".
export function zoomLabel(zoom: number): string {
  return `${Math.round(zoom * 100)}\u00a0%`;
}
