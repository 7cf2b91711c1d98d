// The project's posts, as one hook the library calls: the posts view over
// the grid, opened by its key and its button; the editor takes the grid's
// selection into a post's tray.
import "./posts.css";
import { useState } from "preact/hooks";
import type { JSX } from "preact";
import type { Project } from "../../bridge";
import type { PhotoStore } from "../../logic/photos";
import { keysFor, matches } from "../../logic/shortcuts";
import { useDocumentKeys } from "../../ui";
import { isTyping } from "../library/keys";
import { PostsView } from "./PostsView";

interface Options {
  project: Project;
  store: PhotoStore;
  loupeOpen: boolean;
}

export interface PostScreens {
  open: () => void;
  overlay: JSX.Element | null;
  covering: boolean;
}

export function usePostScreens({ project, store, loupeOpen }: Options): PostScreens {
  const [shown, setShown] = useState(false);
  useDocumentKeys((e) => {
    if (
      shown ||
      loupeOpen ||
      isTyping() ||
      document.querySelector(".scrim, .sheet-scrim, .people-view, .galleries-view")
    )
      return;
    if (!matches(e, keysFor("grid", "Open the posts"))) return;
    e.preventDefault();
    setShown(true);
  });
  const overlay = shown ? (
    <PostsView project={project} selection={() => store.targets()} onClose={() => setShown(false)} />
  ) : null;
  return { open: () => setShown(true), overlay, covering: shown };
}
