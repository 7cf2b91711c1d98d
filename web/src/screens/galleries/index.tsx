// The library's client galleries, as one hook the library calls: the
// galleries view over the grid, opened by its key, its button and its menu
// item, which selects a client's photos in the grid it covers.
import "./galleries.css";
import { useState } from "preact/hooks";
import type { JSX } from "preact";
import type { PhotoStore } from "../../logic/photos";
import { keysFor, matches } from "../../logic/shortcuts";
import { useDocumentKeys } from "../../ui";
import { GalleriesView } from "./Galleries";
import { isTyping } from "../library/keys";

interface Options {
  projectId: number;
  store: PhotoStore;
  loupeOpen: boolean;
}

export interface GalleryScreens {
  open: () => void;
  overlay: JSX.Element | null;
  covering: boolean;
}

export function useGalleryScreens({ projectId, store, loupeOpen }: Options): GalleryScreens {
  const [shown, setShown] = useState(false);
  useDocumentKeys((e) => {
    if (shown || loupeOpen || isTyping() || document.querySelector(".scrim, .sheet-scrim, .people-view")) return;
    if (!matches(e, keysFor("grid", "Open the client galleries"))) return;
    e.preventDefault();
    setShown(true);
  });

  const overlay = shown ? (
    <GalleriesView
      projectId={projectId}
      selection={() => store.targets()}
      choose={(ids) => store.choose(ids)}
      onClose={() => setShown(false)}
    />
  ) : null;
  return { open: () => setShown(true), overlay, covering: shown };
}
