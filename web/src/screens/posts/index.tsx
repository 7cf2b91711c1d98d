// The project's posts, as one hook the library calls: the posts view over
// the grid, opened by its key and its button, or with a new post of the
// grid's selection (File › New Design from Selection…); the editor takes the
// grid's selection into a post's tray.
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
  create: () => void; // the new-post dialog over the posts, for the selected photos
  overlay: JSX.Element | null;
  covering: boolean;
}

export function usePostScreens({ project, store, loupeOpen }: Options): PostScreens {
  // Shown: false, the list, or the list with the new-post dialog open.
  const [shown, setShown] = useState<false | "list" | "create">(false);
  useDocumentKeys((e) => {
    if (
      shown ||
      loupeOpen ||
      isTyping() ||
      document.querySelector(".scrim, .sheet-scrim, .people-view, .galleries-view")
    )
      return;
    // The menu's accelerator, when the key reaches the page.
    const create = matches(e, keysFor("grid", "New design from the selection…"));
    if (!create && !matches(e, keysFor("grid", "Open the posts"))) return;
    e.preventDefault();
    setShown(create ? "create" : "list");
  });
  const overlay = shown ? (
    <PostsView
      project={project}
      selection={() => store.targets()}
      creating={shown === "create"}
      onClose={() => setShown(false)}
    />
  ) : null;
  return { open: () => setShown("list"), create: () => setShown("create"), overlay, covering: shown !== false };
}
