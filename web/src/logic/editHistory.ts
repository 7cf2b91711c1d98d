// Undo and redo of the editors (the post editor, the template designer):
// every change is one step that keeps the record as it was before and after. A drag reports many changes
// under one label with `coalesce` set; they fold into the step it opened
// until the drag lets go (`close`) or another kind of change comes, so that
// one Ctrl+Z takes the whole drag back.

export const HISTORY_LIMIT = 200;

interface Step<T> {
  label: string;
  before: T;
  after: T;
}

export class UndoHistory<T> {
  private past: Step<T>[] = [];
  private future: Step<T>[] = [];
  private open = false; // the last step still takes the changes of one drag

  constructor(private readonly limit = HISTORY_LIMIT) {}

  // A change from `before` to `after`; a change while a drag goes on folds
  // into the drag's step when it carries the same label.
  record(before: T, after: T, label: string, coalesce = false): void {
    this.future = [];
    const last = this.past[this.past.length - 1];
    if (this.open && last && last.label === label) {
      last.after = after;
    } else {
      this.past.push({ label, before, after });
      if (this.past.length > this.limit) this.past.shift();
    }
    this.open = coalesce;
  }

  // The store refused the change to `after`: its step goes, as if it had
  // never been made.
  discard(after: T): void {
    const last = this.past[this.past.length - 1];
    if (last && last.after === after) {
      this.past.pop();
      this.open = false;
    }
  }

  // The drag let go: the next change opens a step of its own.
  close(): void {
    this.open = false;
  }

  // The state to go back to, or null when there is nothing to undo.
  undo(): { state: T; label: string } | null {
    this.open = false;
    const step = this.past.pop();
    if (!step) return null;
    this.future.push(step);
    return { state: step.before, label: step.label };
  }

  redo(): { state: T; label: string } | null {
    this.open = false;
    const step = this.future.pop();
    if (!step) return null;
    this.past.push(step);
    return { state: step.after, label: step.label };
  }

  // What undo and redo would take back or do again, for the buttons' titles.
  undoLabel(): string | null {
    return this.past[this.past.length - 1]?.label ?? null;
  }

  redoLabel(): string | null {
    return this.future[this.future.length - 1]?.label ?? null;
  }

  // `to` takes the place of `from` in every step: the store answered a sent
  // state with the record as it keeps it, and undoing must never return to
  // the unsaved shape of it.
  replace(from: T, to: T): void {
    for (const step of [...this.past, ...this.future]) {
      if (step.before === from) step.before = to;
      if (step.after === from) step.after = to;
    }
    this.open = false;
  }

  // Forgets every step (another post was opened).
  clear(): void {
    this.past = [];
    this.future = [];
    this.open = false;
  }
}
