// Develop and looks in the library, as one hook: the develop session the
// loupe's panel and picture share, the edit menu items ("Edit Photo", crop,
// auto tone, copy, paste and reset of settings, Lightroom edits), their keys
// in the grid and the loupe, the undo of develop changes, and the LUTs and
// presets dialog over the library.
import "./develop.css";
import { useEffect, useState } from "preact/hooks";
import type { JSX } from "preact";
import { invoke, type Develop, type Project } from "../../bridge";
import { completeDevelop } from "../../logic/develop";
import { count, t } from "../../logic/i18n";
import type { PhotoStore } from "../../logic/photos";
import { keysFor, matches } from "../../logic/shortcuts";
import { notify, showError } from "../../ui";
import { isTyping, sliderKeeps } from "../library/keys";
import { LooksDialog, readLightroomSidecars } from "../looks/Looks";
import { DevelopSession } from "./session";

export { DevelopPanel } from "./DevelopPanel";
export { DevelopStage } from "./DevelopStage";
export { DevelopSession } from "./session";

interface Options {
  project: Project;
  store: PhotoStore;
  targets: () => number[];
  loupeId: number | undefined; // the loupe's photo, when it is open
  openLoupe: (index: number) => void;
}

export interface DevelopScreens {
  session: DevelopSession;
  menu: (id: string) => boolean; // true when the menu item was this hook's
  step: (direction: "undo" | "redo") => boolean; // true when the develop took the undo
  marked: () => void; // a culling mark was made: undo takes it first
  overlay: JSX.Element | null;
}

export function useDevelopScreens({ project, store, targets, loupeId, openLoupe }: Options): DevelopScreens {
  const [session] = useState(() => new DevelopSession(project, store));
  const [looksOpen, setLooksOpen] = useState(false);
  useEffect(() => () => session.dispose(), [session]);
  useEffect(() => {
    if (loupeId === undefined) session.showPanel(false);
  }, [loupeId === undefined]);

  const withLoupe = (then: () => void) => {
    if (loupeId === undefined) {
      const focus = store.selection.focus;
      if (focus < 0) return;
      openLoupe(focus);
    }
    session.showPanel(true);
    then();
  };

  const autoTone = async (straighten: boolean) => {
    if (loupeId !== undefined && session.panelOpen) return session.auto(straighten);
    // In the grid each chosen photo gets its own proposal, one undo step for all.
    const ids = targets();
    if (ids.length === 0) return;
    try {
      const before = await invoke("get_develops", { photoIds: ids });
      const after: Develop[] = [];
      for (const [i, photoId] of ids.entries()) {
        const proposal = await invoke("auto_develop", { projectId: project.id, photoId });
        const d = completeDevelop(before[i]);
        for (const key of ["exposure", "highlights", "shadows", "whites", "blacks", "vibrance"] as const)
          d[key] = proposal.develop[key];
        await invoke("save_develop", { projectId: project.id, photoIds: [photoId], develop: d, keepCrop: true });
        after.push(d);
      }
      await session.changedBy({ photoIds: ids, before, after }, t("auto tone", "nada otomatis"));
      notify(
        t(
          `Auto tone set for ${count(ids.length, "photo", "photos", "foto")}`,
          `Nada otomatis untuk ${count(ids.length, "photo", "photos", "foto")}`,
        ),
      );
    } catch (error) {
      showError(error);
    }
  };

  const copy = () => void session.copy(loupeId ?? store.focused);
  const paste = () => void session.paste(targets());
  const reset = () => void session.reset(targets());
  const lightroom = async () => {
    try {
      const lines = await readLightroomSidecars(project, session, targets());
      notify(lines.join(" "));
    } catch (error) {
      showError(error);
    }
  };
  session.actions = { looks: () => setLooksOpen(true), copy, paste, reset };

  const menu = (id: string): boolean => {
    switch (id) {
      case "develop":
        withLoupe(() => undefined);
        return true;
      case "crop":
        withLoupe(() => setTimeout(() => session.startCrop(), 0));
        return true;
      case "autoTone":
        void autoTone(false);
        return true;
      case "copySettings":
        copy();
        return true;
      case "pasteSettings":
        paste();
        return true;
      case "resetSettings":
        reset();
        return true;
      case "readLightroomEdits":
        void lightroom();
        return true;
    }
    return false;
  };

  // The keys the menu's accelerators give when the key reaches the page.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (isTyping() || document.querySelector(".scrim")) return;
      const keys: [string, () => void][] = [
        [keysFor("general", "Auto tone"), () => void autoTone(false)],
        [keysFor("general", "Auto develop"), () => void autoTone(true)],
        [keysFor("general", "Copy edit settings"), copy],
        [keysFor("general", "Paste edit settings to the selection"), paste],
        [keysFor("general", "Reset edits"), reset],
        [keysFor("general", "LUTs and presets"), () => setLooksOpen(true)],
        [keysFor("general", "Read Lightroom edits of the selection"), () => void lightroom()],
      ];
      for (const [key, run] of keys) {
        if (matches(e, key)) {
          e.preventDefault();
          e.stopPropagation();
          run();
          return;
        }
      }
    };
    document.addEventListener("keydown", onKey, true);
    return () => document.removeEventListener("keydown", onKey, true);
  });

  const step = (direction: "undo" | "redo"): boolean => {
    if (!session.wantsUndo(loupeId !== undefined && session.panelOpen) || !session.history.peek(direction))
      return false;
    void session.step(direction);
    return true;
  };

  // The dialog asks for the targets as it draws: the library's parts are all made by then.
  const overlay = looksOpen ? (
    <LooksDialog
      project={project}
      session={session}
      targets={targets}
      sample={loupeId ?? store.focused ?? store.ids[0]}
      onClose={() => setLooksOpen(false)}
    />
  ) : null;

  return { session, menu, step, marked: () => void (session.lastMarkAt = performance.now()), overlay };
}

// The loupe's own develop keys; true when the key was the develop's (the loupe then leaves it).
export function developKeys(session: DevelopSession, e: KeyboardEvent): boolean {
  const target = e.target as HTMLElement | null;
  // A choice in the panel takes its own keys, a slider only those it keeps;
  // a slider left focused by a drag lets the loupe's keys through.
  if (target?.closest?.("#develop-panel, #crop-bar") && (isTyping() || sliderKeeps(e))) {
    if (!(e.key === "Escape" || e.key === "Enter") || !session.cropping) return true;
  }
  if (e.ctrlKey || e.metaKey || e.altKey) return false;
  if (session.cropping) {
    const crop = session.current.crop;
    if (!crop) return false;
    const [W, H] = session.size();
    const moves: Record<string, [number, number]> = {
      ArrowLeft: [-0.01, 0],
      ArrowRight: [0.01, 0],
      ArrowUp: [0, -0.01],
      ArrowDown: [0, 0.01],
    };
    if (e.key in moves) {
      const [dx, dy] = moves[e.key];
      session.nudgeCrop(dx, dy);
    } else if (e.key === "Enter") {
      session.endCrop(true);
    } else if (e.key === "Escape") {
      session.endCrop(false);
    } else if (e.key === "[" || e.key === "]") {
      session.straightenTo(crop.angle + (e.key === "]" ? 0.5 : -0.5));
    } else if (e.key.toLowerCase() === "a") {
      session.nextAspect(W, H);
    } else if (e.key.toLowerCase() === "s") {
      void session.autoStraighten();
    } else if (e.key === "+" || e.key === "=" || e.key === "-") {
      session.scaleCrop(e.key === "-" ? 0.96 : 1 / 0.96);
    } else {
      return false;
    }
    e.preventDefault();
    return true;
  }
  if (matches(e, keysFor("loupe", "Develop panel"))) {
    session.showPanel(!session.panelOpen);
  } else if (matches(e, keysFor("loupe", "Crop and straighten"))) {
    session.showPanel(true);
    session.startCrop();
  } else if (session.panelOpen && matches(e, keysFor("loupe", "Before and after"))) {
    session.toggleBefore();
  } else {
    return false;
  }
  e.preventDefault();
  return true;
}
