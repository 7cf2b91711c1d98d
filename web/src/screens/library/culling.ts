// Culling with undo: a mark is drawn at once, written in the order pressed,
// and put back if the write fails; undo and redo write whole states back.
import { useRef } from "preact/hooks";
import { invoke, type SelectionChange, type SelectionState } from "../../bridge";
import { t } from "../../logic/i18n";
import { applyAction, resolveLabel, type MarkAction } from "../../logic/marks";
import type { PhotoStore } from "../../logic/photos";
import { describeStep, UndoStack } from "../../logic/undo";
import { notify, showError } from "../../ui";

// Commands that change marks run one after another, in the order pressed.
function serial() {
  let chain: Promise<unknown> = Promise.resolve();
  return <T>(job: () => Promise<T>): Promise<T> => {
    const run = chain.then(job, job);
    chain = run.catch(() => undefined);
    return run;
  };
}

export interface Culling {
  mark: (action: MarkAction) => void;
  step: (direction: "undo" | "redo") => void;
  // A change another command made (a group action, an auto-cull): drawn and
  // undone as one step; `also` puts back what that command changed besides the marks.
  record: (change: SelectionChange, also?: StepHooks) => void;
}

export interface StepHooks {
  undone: () => void;
  redone: () => void;
  // What the step says when it is undone or redone, where the marks alone do not tell it.
  undoneSays?: string;
  redoneSays?: string;
}

// `targets` names the photos a mark applies to at the time it is made;
// `saved` runs after each write (the section counts change with the marks);
// `reveal` brings an undone or redone photo into view, as the step is said.
export function useCulling(
  store: PhotoStore,
  targets: () => number[],
  saved: () => void,
  reveal: (photoId: number) => void = () => undefined,
): Culling {
  const undo = useRef(new UndoStack());
  const queue = useRef(serial());
  // Keyed by the states a step writes back (the stack hands out these very arrays).
  const hooks = useRef(new WeakMap<SelectionState[], { run: () => void; says?: string }>());

  const mark = (action: MarkAction) => {
    const chosen = targets();
    if (chosen.length === 0) return;
    const before = store.marks(chosen);
    const resolved: MarkAction =
      action.kind === "label" ? { kind: "label", label: resolveLabel(before, action.label) } : action;
    store.apply(applyAction(before, resolved));
    void queue.current(async () => {
      try {
        let change: SelectionChange;
        switch (resolved.kind) {
          case "decision":
            change = await invoke("set_decision", {
              ids: chosen,
              decision: resolved.decision,
              toggle: resolved.toggle,
            });
            break;
          case "rating":
            change = await invoke("set_rating", { ids: chosen, rating: resolved.rating });
            break;
          case "favorite":
            change = await invoke("toggle_favorite", { ids: chosen });
            break;
          case "label":
            change = await invoke("set_color_label", { ids: chosen, label: resolved.label });
            break;
        }
        store.apply(change.after);
        undo.current.record(change);
        saved();
      } catch (error) {
        store.apply(before);
        showError(`${t("The mark was not saved", "Tanda tidak tersimpan")}: ${(error as Error).message}`);
      }
    });
  };

  // In the queue too: a mark pressed just before is on the stack only once
  // its write has answered, and the step must take that mark, not the one before.
  const step = (direction: "undo" | "redo") =>
    void queue.current(async () => {
      const stack = undo.current;
      const states = direction === "undo" ? stack.peekUndo() : stack.peekRedo();
      if (!states) {
        notify(
          direction === "undo"
            ? t("Nothing to undo", "Tidak ada yang dapat diurungkan")
            : t("Nothing to redo", "Tidak ada yang dapat diulang"),
        );
        return;
      }
      // The states now shown, to put back if the write fails.
      const now = store.marks(states.map((s) => s.photoId));
      if (direction === "undo") stack.commitUndo();
      else stack.commitRedo();
      store.apply(states);
      if (states.length > 0) reveal(states[0].photoId);
      try {
        await invoke("restore_selection", { states });
        const hook = hooks.current.get(states);
        hook?.run();
        saved();
        notify(hook?.says ?? describeStep(direction, now, states, (id) => store.card(id)?.fileName));
      } catch (error) {
        if (direction === "undo") stack.commitRedo();
        else stack.commitUndo();
        store.apply(now);
        showError(
          `${direction === "undo" ? t("Undo failed", "Urungkan gagal") : t("Redo failed", "Ulangi gagal")}: ${(error as Error).message}`,
        );
      }
    });

  const record = (change: SelectionChange, also?: StepHooks) => {
    if (also) {
      hooks.current.set(change.before, { run: also.undone, says: also.undoneSays });
      hooks.current.set(change.after, { run: also.redone, says: also.redoneSays });
    }
    store.apply(change.after);
    undo.current.record(change);
    saved();
  };

  return { mark, step, record };
}
