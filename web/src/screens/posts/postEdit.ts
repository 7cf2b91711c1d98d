// The one way the post editor changes a post: the change is shown at once,
// saved with "save_post" (one save at a time; the latest change wins, and
// the stored answer replaces the post once no newer change waits), and kept
// as a step for undo and redo.
import { useRef, useState } from "preact/hooks";
import type { RefObject } from "preact";
import { invoke, type PostDoc } from "../../bridge";
import { UndoHistory } from "../../logic/editHistory";
import { showError } from "../../ui";

// A change of the post; `label` names the step for undo, `coalesce` is set
// while one drag goes on (the whole drag stays one step).
export type PostEdit = (change: (doc: PostDoc) => PostDoc, label: string, coalesce?: boolean) => Promise<void>;

export interface PostEditing {
  edit: PostEdit;
  undo: () => Promise<void>;
  redo: () => Promise<void>;
  saving: boolean; // a change is still on its way to the store
  refusal: string | null; // why the store refused the last change, until one is taken
  undoLabel: string | null;
  redoLabel: string | null;
  // A drag let go: the next change is a step of its own.
  endDrag: () => void;
  // Another post (or a fresh copy from the store) is shown: the steps are forgotten.
  forget: () => void;
}

// What a save takes of the post; the tray and the plan are kept by the store.
function saved(current: PostDoc, state: PostDoc): PostDoc {
  return { ...current, format: state.format, kind: state.kind, pages: state.pages, layouts: state.layouts };
}

export function usePostEditing(
  postRef: RefObject<PostDoc | null>,
  show: (doc: PostDoc) => void,
  learn: (doc: PostDoc) => Promise<void>,
): PostEditing {
  const history = useRef(new UndoHistory<PostDoc>());
  const queue = useRef<{ next: PostDoc | null; running: Promise<void> | null }>({ next: null, running: null });
  const [, setSteps] = useState(0);
  const [saving, setSaving] = useState(false);
  const [refusal, setRefusal] = useState<string | null>(null);
  const stepped = () => setSteps((n) => n + 1);

  const pump = async () => {
    const q = queue.current;
    while (q.next) {
      const doc = q.next;
      q.next = null;
      try {
        const stored = await invoke("save_post", { post: doc });
        setRefusal(null);
        if (!q.next) await learn(stored);
      } catch (error) {
        showError(error);
        setRefusal(error instanceof Error ? error.message : String(error));
        // A refused change is taken back: the post shows what the store holds.
        if (!q.next) {
          history.current.discard(doc);
          stepped();
          try {
            await learn(await invoke("get_post", { postId: doc.id }));
          } catch (again) {
            showError(again);
          }
        }
      }
    }
    q.running = null;
    setSaving(false);
  };

  const save = (doc: PostDoc): Promise<void> => {
    postRef.current = doc;
    show(doc);
    const q = queue.current;
    q.next = doc;
    if (!q.running) {
      setSaving(true);
      q.running = pump();
    }
    return q.running;
  };

  const edit: PostEdit = (change, label, coalesce = false) => {
    const before = postRef.current;
    if (!before) return Promise.resolve();
    const after = change(before);
    if (after === before) return Promise.resolve();
    history.current.record(before, after, label, coalesce);
    stepped();
    return save(after);
  };

  const step = (which: "undo" | "redo") => {
    const current = postRef.current;
    const done = which === "undo" ? history.current.undo() : history.current.redo();
    stepped();
    if (!current || !done) return Promise.resolve();
    return save(saved(current, done.state));
  };

  return {
    edit,
    undo: () => step("undo"),
    redo: () => step("redo"),
    saving,
    refusal,
    undoLabel: history.current.undoLabel(),
    redoLabel: history.current.redoLabel(),
    endDrag: () => history.current.close(),
    forget: () => {
      history.current.clear();
      stepped();
    },
  };
}
