// What the library shows besides the photos: the section counts, the cameras
// and lenses to filter by, the collections, and the processing run's progress
// with the list following the engine's events.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { invoke, listen, type Collection, type Facets, type ProcessingStatus, type SectionCounts } from "../../bridge";
import type { PhotoStore } from "../../logic/photos";
import { showError } from "../../ui";

// Asked again whenever `reload` changes.
export function useSideData(projectId: number, reload: number) {
  const [counts, setCounts] = useState<SectionCounts | null>(null);
  const [facets, setFacets] = useState<Facets | null>(null);
  const [collections, setCollections] = useState<Collection[]>([]);

  const refreshCounts = useCallback(() => {
    invoke("section_counts", { projectId }).then(setCounts, showError);
  }, [projectId]);

  const refreshSide = useCallback(() => {
    refreshCounts();
    invoke("photo_facets", { projectId }).then(setFacets, showError);
    invoke("list_collections", { projectId }).then(setCollections, showError);
  }, [projectId, refreshCounts]);

  useEffect(refreshSide, [refreshSide, reload]);
  return { counts, facets, collections, refreshCounts, refreshSide };
}

// Engine events: the progress line comes from them (every 400 ms while a run
// goes on; opening a project starts one); new photos ask for the list again
// (`requery`, at most twice a second), and so do photos whose file facts were
// written; updated photos refresh the store's cards.
// While the loupe is open, an edited moment or person does not ask for the
// list: the loupe shows the photo at its place in the list, so a photo that
// left the shown moment or person would be swapped for another under the
// photographer (say, right after naming a face in it). Whether to hold is
// decided when the list would be asked for, not when the event came: an edit
// made just before the loupe opened is otherwise read half a second later,
// with the loupe open, and can see a face named in the loupe since. A held
// list is asked for once the loupe closes, so the grid shows the edit then.
export function useEngineEvents(
  projectId: number,
  store: PhotoStore,
  requery: () => void,
  onProjectChanged: () => void,
  loupeOpen: boolean,
): ProcessingStatus | null {
  const [progress, setProgress] = useState<ProcessingStatus | null>(null);
  const holding = useRef(loupeOpen);
  holding.current = loupeOpen;
  const owed = useRef(false); // a held list, asked for when the loupe closes
  useEffect(() => {
    if (loupeOpen || !owed.current) return;
    owed.current = false;
    requery();
  }, [loupeOpen, requery]);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    let holdable = true; // every event since the last ask was a moment or person edit
    const later = (canHold = false) => {
      holdable &&= canHold;
      if (timer) return;
      timer = setTimeout(() => {
        timer = null;
        const hold = holdable && holding.current;
        holdable = true;
        if (hold) owed.current = true;
        else requery();
      }, 500);
    };
    const off = listen("engine", (e) => {
      if (e.projectId !== projectId) return;
      if (e.type === "progress") {
        setProgress((before) => {
          if (before?.running && !e.running) {
            later();
            onProjectChanged();
          }
          return e;
        });
      } else if (e.type === "photosAdded" || e.type === "foldersChanged" || e.type === "groupsChanged") {
        later();
      } else if (e.type === "momentsChanged" || e.type === "peopleChanged") {
        // A moment or person edited (here or in another window) moves photos in or out of the shown one.
        later(true);
      } else if (e.type === "photosUpdated") {
        store.photosUpdated(e.ids);
        // Capture times known: the list takes its order now, not when the run
        // ends; held like an edit while the loupe shows a place in it.
        if (e.metadata) later(true);
      }
    });
    return () => {
      off();
      if (timer) clearTimeout(timer);
    };
  }, [projectId, store, requery, onProjectChanged]);
  return progress;
}
