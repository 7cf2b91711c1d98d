// While processing runs, the rows in view are asked for first
// (`prioritize_photos`), so the first screen fills before the rest of the
// folder: after a scroll settles, and as the run reports progress.
import { useEffect, useRef } from "preact/hooks";
import { invoke, type ProcessingStatus } from "../../bridge";
import type { PhotoStore } from "../../logic/photos";
import { priorityIds } from "../../logic/priority";
import type { GridView } from "./GridHost";

export function usePriority(
  projectId: number,
  store: PhotoStore,
  view: { current: GridView | null },
  progress: ProcessingStatus | null,
): void {
  const asked = useRef("");
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const running = progress?.running ?? false;

  useEffect(() => {
    if (!running) return;
    const ask = () => {
      timer.current = null;
      const [first, last] = view.current?.inView(store.ids.length) ?? [0, -1];
      const ids = priorityIds(store.ids, first, last, (id) => store.card(id));
      const key = ids.join(",");
      if (ids.length === 0 || key === asked.current) return;
      asked.current = key;
      // A refusal only loses the ordering; the photos are processed anyway.
      invoke("prioritize_photos", { projectId, ids }).catch(() => undefined);
    };
    const soon = () => {
      if (timer.current === null) timer.current = setTimeout(ask, 150);
    };
    soon();
    const grid = document.getElementById("grid");
    grid?.addEventListener("scroll", soon, { passive: true });
    const off = store.subscribe(soon);
    return () => {
      grid?.removeEventListener("scroll", soon);
      off();
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = null;
    };
  }, [projectId, running, store]);
}
