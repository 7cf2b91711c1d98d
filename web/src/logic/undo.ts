// Undo and redo of culling marks: each step is the change's before and after
// states, written back whole through restore_selection.
import type { SelectionChange, SelectionState } from "../bridge";
import { count, t } from "./i18n";

export class UndoStack {
  private done: SelectionChange[] = [];
  private undone: SelectionChange[] = [];

  constructor(private readonly limit = 200) {}

  record(change: SelectionChange): void {
    if (change.before.length === 0) return;
    this.done.push(change);
    if (this.done.length > this.limit) this.done.shift();
    this.undone = [];
  }

  canUndo(): boolean {
    return this.done.length > 0;
  }

  canRedo(): boolean {
    return this.undone.length > 0;
  }

  // The states to write for an undo; the step moves only once `commit` is told it worked.
  peekUndo(): SelectionState[] | null {
    const last = this.done[this.done.length - 1];
    return last ? last.before : null;
  }

  peekRedo(): SelectionState[] | null {
    const last = this.undone[this.undone.length - 1];
    return last ? last.after : null;
  }

  commitUndo(): void {
    const step = this.done.pop();
    if (step) this.undone.push(step);
  }

  commitRedo(): void {
    const step = this.undone.pop();
    if (step) this.done.push(step);
  }

  clear(): void {
    this.done = [];
    this.undone = [];
  }
}

// What an undo or redo changed, in words: "Undone: pick of DSC_1003.jpg";
// several photos are counted. `from` are the marks shown before the step,
// `to` the marks it wrote back.
export function describeStep(
  direction: "undo" | "redo",
  from: SelectionState[],
  to: SelectionState[],
  name: (photoId: number) => string | undefined,
): string {
  const was = new Map(from.map((s) => [s.photoId, s]));
  const what = new Set<string>();
  for (const s of to) {
    const before = was.get(s.photoId);
    if (!before) continue;
    if (before.decision !== s.decision) what.add(t("decision", "keputusan"));
    if (before.rating !== s.rating) what.add(t("rating", "rating"));
    if (before.favorite !== s.favorite) what.add(t("favorite", "favorit"));
    if (before.colorLabel !== s.colorLabel) what.add(t("colour label", "label warna"));
  }
  const marks = what.size > 0 ? [...what].join(", ") : t("marks", "tanda");
  const photos =
    to.length === 1
      ? (name(to[0].photoId) ?? count(1, "photo", "photos", "foto"))
      : count(to.length, "photo", "photos", "foto");
  return direction === "undo"
    ? t(`Undone: ${marks} of ${photos}`, `Diurungkan: ${marks} pada ${photos}`)
    : t(`Redone: ${marks} of ${photos}`, `Diulang: ${marks} pada ${photos}`);
}
