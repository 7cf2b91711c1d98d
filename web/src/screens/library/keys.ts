// The library's keys: moving and extending the selection over the grid,
// opening the loupe, undo, and the menu's accelerators (a key that reaches
// the page acts as the window's menu would). The loupe handles its own keys.
import { pageStep } from "../../logic/grid";
import { accelerators, actionForKey, menuIdForKey, type MarkAction } from "../../logic/marks";
import type { PhotoStore } from "../../logic/photos";
import { sliderKeepsKey } from "../../logic/shortcuts";
import { useDocumentKeys } from "../../ui";
import type { GridView } from "./GridHost";

// A field that takes the keys typed while it has the focus. A slider does
// not: every drag leaves one focused, and the screen's keys must still work
// after it; `sliderKeeps` says which keys it keeps. A check box keeps its
// Space as before.
export function takesTyping(el: Element | null): boolean {
  const h = el as HTMLElement | null;
  if (!h) return false;
  if (h.isContentEditable || h.tagName === "TEXTAREA" || h.tagName === "SELECT") return true;
  return h.tagName === "INPUT" && (h as HTMLInputElement).type !== "range";
}

export function isTyping(): boolean {
  return takesTyping(document.activeElement);
}

// What the pointer holds down, if anything.
let held: Element | null = null;
if (typeof document !== "undefined") {
  document.addEventListener("pointerdown", (e) => void (held = e.target instanceof Element ? e.target : null), true);
  for (const end of ["pointerup", "pointercancel"]) document.addEventListener(end, () => void (held = null), true);
}

// Whether the focused element is a slider that keeps this key.
export function sliderKeeps(e: KeyboardEvent): boolean {
  const el = document.activeElement;
  return el instanceof HTMLInputElement && el.type === "range" && sliderKeepsKey(e, held === el);
}

interface Keys {
  store: PhotoStore;
  view: { current: GridView | null };
  loupeOpen: boolean;
  shortcuts: Record<string, string>;
  menu: (id: string) => void;
  open: (index: number) => void;
  mark: (action: MarkAction) => void;
  step: (direction: "undo" | "redo") => void;
}

// One listener calling the latest render's handler: a key pressed right after
// the screen changed (the loupe or the compare view just closed) is read with
// the state now shown, not the one before, whenever the effects run.
export function useLibraryKeys({ store, view, loupeOpen, shortcuts, menu, open, mark, step }: Keys): void {
  useDocumentKeys((e: KeyboardEvent) => {
    if (isTyping() || sliderKeeps(e) || document.querySelector(".scrim")) return;
    const mod = e.ctrlKey || e.metaKey;
    if (loupeOpen) {
      // The loupe has its own keys; the menu's culling keys mark its photo.
      const id = menuIdForKey(e, accelerators(shortcuts, false));
      if (id) {
        e.preventDefault();
        menu(id);
      }
      return;
    }
    const columns = view.current?.columns ?? 1;
    const moves: Record<string, number> = {
      ArrowLeft: -1,
      ArrowRight: 1,
      ArrowUp: -columns,
      ArrowDown: columns,
    };
    if (e.key in moves) {
      e.preventDefault();
      store.move(moves[e.key], e.shiftKey);
      view.current?.reveal(store.selection.focus);
    } else if (e.key === "PageUp" || e.key === "PageDown") {
      e.preventDefault();
      const step = pageStep(view.current?.viewport ?? 0, view.current?.rowHeight ?? 1, columns);
      store.move((e.key === "PageUp" ? -1 : 1) * step, e.shiftKey);
      view.current?.reveal(store.selection.focus);
    } else if (e.key === "Home" || e.key === "End") {
      e.preventDefault();
      store.click(e.key === "Home" ? 0 : store.ids.length - 1, { shift: e.shiftKey });
      view.current?.reveal(store.selection.focus);
    } else if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      open(store.selection.focus);
    } else if (e.key === "Escape") {
      store.clear();
    } else if (mod && e.key.toLowerCase() === "a") {
      e.preventDefault();
      store.selectAll();
    } else if (mod && e.key.toLowerCase() === "z") {
      e.preventDefault();
      step(e.shiftKey ? "redo" : "undo");
    } else {
      const id = menuIdForKey(e, accelerators(shortcuts, false));
      const action = id ? null : !mod && !e.altKey ? actionForKey(e.key) : null;
      if (id) {
        e.preventDefault();
        menu(id);
      } else if (action) {
        e.preventDefault();
        mark(action);
      }
    }
  });
}
