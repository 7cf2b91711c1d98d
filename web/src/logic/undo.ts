// Undo and redo of culling marks: each step is the change's before and after
// states, written back whole through restore_selection.
import type { SelectionChange, SelectionState } from "../bridge";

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
