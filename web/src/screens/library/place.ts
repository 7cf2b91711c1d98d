// Where the photographer left the grid: the photo under focus, saved a
// moment after the focus settles, and focused and scrolled to again when the
// project opens next (after a restart too).
import { useEffect } from "preact/hooks";
import { invoke } from "../../bridge";
import type { PhotoStore } from "../../logic/photos";
import type { GridView } from "./GridHost";

// The focus moves many times a second while the arrows are held: one write once it rests.
const SETTLE_MS = 400;

export function useGridPlace(projectId: number, store: PhotoStore, view: { current: GridView | null }): void {
  useEffect(() => {
    // undefined until read; null when the project keeps no place.
    let wanted: number | null | undefined;
    // Back in place, or the photographer moved on first: from then on the focus is saved.
    let settled = false;
    let saved = store.focused;
    let timer: ReturnType<typeof setTimeout> | null = null;
    let pending: number | null = null;
    const write = () => {
      if (pending === null) return;
      // A photo removed meanwhile is refused; nothing to tell the photographer.
      invoke("save_grid_place", { projectId, photoId: pending }).catch(() => undefined);
      pending = null;
    };

    const restore = () => {
      if (settled || wanted === undefined) return;
      if (wanted === null) {
        settled = true;
        return;
      }
      const index = store.ids.indexOf(wanted);
      if (index < 0) return; // not listed yet (or not in this view): tried again with the next list
      settled = true;
      saved = wanted;
      store.click(index);
      setTimeout(() => view.current?.reveal(index));
    };

    const save = (photoId: number) => {
      pending = photoId;
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        write();
      }, SETTLE_MS);
    };

    const off = store.subscribe(() => {
      // A new list focuses its first photo by itself: the place is put back
      // before that focus could count as the photographer moving on, or a
      // place read before the list came would never be restored.
      restore();
      const now = store.focused;
      if (!settled && now !== undefined && now !== saved && wanted !== undefined) settled = true;
      if (!settled || now === undefined || now === saved) return;
      saved = now;
      save(now);
    });
    invoke("grid_place", { projectId }).then(
      (id) => {
        wanted = id;
        restore();
      },
      () => (wanted = null),
    );
    return () => {
      off();
      if (timer) clearTimeout(timer);
      write(); // the project closed before the focus rested
    };
  }, [projectId, store]);
}
