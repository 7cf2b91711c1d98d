// Undo and redo of culling marks: each step is the change's before and after
// states, written back whole through restore_selection.
import type { SelectionChange, SelectionState } from "../bridge";
import { count, t } from "./i18n";

// A bounded history of steps to undo and redo. A step moves from one list to
// the other only once `commit` is told its states were written back.
export class History<S> {
  private done: S[] = [];
  private undone: S[] = [];

  constructor(private readonly limit: number) {}

  record(step: S): void {
    this.done.push(step);
    if (this.done.length > this.limit) this.done.shift();
    this.undone = [];
  }

  canUndo(): boolean {
    return this.done.length > 0;
  }

  canRedo(): boolean {
    return this.undone.length > 0;
  }

  peek(direction: "undo" | "redo"): S | null {
    const list = direction === "undo" ? this.done : this.undone;
    return list[list.length - 1] ?? null;
  }

  commit(direction: "undo" | "redo"): void {
    const [from, to] = direction === "undo" ? [this.done, this.undone] : [this.undone, this.done];
    const step = from.pop();
    if (step) to.push(step);
  }

  clear(): void {
    this.done = [];
    this.undone = [];
  }
}

export class UndoStack extends History<SelectionChange> {
  constructor(limit = 200) {
    super(limit);
  }

  override record(change: SelectionChange): void {
    if (change.before.length > 0) super.record(change);
  }

  // The states to write for an undo; the step moves only once `commitUndo` is told it worked.
  peekUndo(): SelectionState[] | null {
    return this.peek("undo")?.before ?? null;
  }

  peekRedo(): SelectionState[] | null {
    return this.peek("redo")?.after ?? null;
  }

  commitUndo(): void {
    this.commit("undo");
  }

  commitRedo(): void {
    this.commit("redo");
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
