// Similar-shot groups in the library: the project's groups kept on hand, the
// grid's stacks, the compare view, the auto-cull and grouping dialogs, and
// the group edits with their keys and menu items. The library hands it the
// query's list (`fold`) and asks it what marks apply to (`focusTarget`).
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import {
  invoke,
  listen,
  type GroupSnapshot,
  type PhotoCard,
  type PhotoQuery,
  type Project,
  type SelectionChange,
} from "../../bridge";
import { cardReason, type PhotoReason } from "../../logic/autocull";
import { collapse, compareSet, type CompareSet, GroupIndex, type Stack } from "../../logic/groups";
import { count, onLanguage, t } from "../../logic/i18n";
import type { PhotoStore } from "../../logic/photos";
import { keysFor, matches } from "../../logic/shortcuts";
import { Icon, notify, showError } from "../../ui";
import type { StepHooks } from "../library/culling";
import type { GridView } from "../library/GridHost";
import { isTyping } from "../library/keys";
import { AutoCullDialog } from "./AutoCull";
import { Compare } from "./Compare";
import { GroupingDialog } from "./GroupingDialog";
import "./groups.css";

interface Options {
  project: Project;
  store: PhotoStore;
  view: { current: GridView | null };
  query: PhotoQuery; // the library's current query, an auto-cull's "this view"
  loupeOpen: boolean;
  record: (change: SelectionChange, also?: StepHooks) => void; // into the culling undo, drawn at once
  step: (direction: "undo" | "redo") => void;
  saved: () => void; // marks or groups changed: counts again
}

export interface Groups {
  index: GroupIndex;
  stacked: boolean;
  comparing: boolean;
  snapshot: GroupSnapshot | null;
  fold: (ids: readonly number[]) => readonly number[];
  focusTarget: () => number | undefined;
  // A menu item of groups, done; `inLoupe` is the loupe's photo while it is open.
  menu: (id: string, inLoupe?: number) => boolean;
  decorate: (id: number, card: PhotoCard | undefined) => ComponentChildren;
  toggleStacks: () => void;
  compare: () => void;
  openAutoCull: () => void;
  openSettings: () => void;
  regroup: () => void;
  createFromSelection: () => void;
  restore: () => void;
  overlays: ComponentChildren;
}

// Auto-cull reasons of the photos it marked, as the catalog keeps them.
const autoReasons = new Map<number, PhotoReason>();

export function useGroups(o: Options): Groups {
  const { project, store } = o;
  const [index, setIndex] = useState(() => new GroupIndex());
  const [stacked, setStacked] = useState(false);
  const [expanded, setExpanded] = useState<ReadonlySet<number>>(new Set());
  const [comparing, setComparing] = useState<CompareSet | null>(null);
  const [dialog, setDialog] = useState<"autocull" | "settings" | null>(null);
  const [snapshot, setSnapshot] = useState<GroupSnapshot | null>(null);
  const raw = useRef<readonly number[]>([]);
  const stacks = useRef(new Map<number, Stack>());
  const compareFocus = useRef<number | undefined>(undefined);
  const state = useRef({ index, stacked, expanded });
  state.current = { index, stacked, expanded };

  const load = () =>
    invoke("list_groups", { projectId: project.id, filter: "all" }).then(
      (list) => restack({ index: new GroupIndex(list) }),
      showError,
    );

  // The reasons come again in the photographer's language when it changes.
  const loadReasons = () =>
    invoke("auto_cull_reasons", { projectId: project.id }).then((list) => {
      autoReasons.clear();
      for (const r of list) autoReasons.set(r.photoId, { outcome: r.outcome, text: r.text });
      store.apply([]); // the cards drawn again with them
    }, showError);

  useEffect(() => {
    void load();
    void loadReasons();
    const offLanguage = onLanguage(() => void loadReasons());
    const offEngine = listen("engine", (e) => {
      if (e.projectId === project.id && e.type === "groupsChanged") void load();
    });
    return () => {
      offLanguage();
      offEngine();
    };
  }, [project.id]);

  const foldNow = (ids: readonly number[]): readonly number[] => {
    const s = state.current;
    if (!s.stacked) {
      stacks.current = new Map();
      return ids;
    }
    const folded = collapse(ids, s.index, s.expanded);
    stacks.current = folded.stacks;
    return folded.ids;
  };

  // A new stack state shows the same list folded again at once, not a frame
  // later; new groups matter only while the grid shows stacks.
  const restack = (next: Partial<typeof state.current>) => {
    const was = state.current.stacked;
    state.current = { ...state.current, ...next };
    if (next.index) setIndex(next.index);
    if (next.stacked !== undefined) setStacked(next.stacked);
    if (next.expanded) setExpanded(next.expanded);
    if (!was && !state.current.stacked) return;
    const shown = foldNow(raw.current);
    store.show(shown, o.view.current?.inView(shown.length));
  };

  const fold = (ids: readonly number[]) => {
    raw.current = ids;
    return foldNow(ids);
  };

  // After an edit: the groups, the cards that show them, and the counts, again.
  const changed = async (photos: readonly number[]) => {
    await load();
    await store.refresh(photos);
    o.saved();
  };

  const focusedGroup = () => {
    const id = store.focused;
    return id === undefined ? undefined : state.current.index.of(id);
  };

  const toggleStack = (groupId: number) => {
    const next = new Set(state.current.expanded);
    if (next.has(groupId)) next.delete(groupId);
    else next.add(groupId);
    restack({ expanded: next });
  };

  const toggleStacks = () => {
    const stacked = state.current.stacked;
    restack({ stacked: !stacked, expanded: new Set() });
    notify(
      stacked ? t("Every photo shown", "Semua foto ditampilkan") : t("Similar shots stacked", "Foto mirip ditumpuk"),
    );
  };

  const openCompare = (set: CompareSet) => {
    if (set.ids.length < 2) {
      notify(
        t(
          "Select two to four photos, or a photo in a group, to compare",
          "Pilih dua sampai empat foto, atau foto dalam grup, untuk dibandingkan",
        ),
      );
      return;
    }
    void store.fetch(set.ids);
    setComparing(set);
  };
  const compare = () => openCompare(compareSet(store.targets(), store.focused, state.current.index));
  const openGroup = () => openCompare(compareSet([], store.focused, state.current.index));

  const setBest = async (photoId: number | undefined) => {
    if (photoId === undefined) return;
    const group = state.current.index.of(photoId);
    if (!group) {
      notify(t("This photo is not in a group", "Foto ini tidak ada dalam grup"));
      return;
    }
    try {
      await invoke("set_group_best", { groupId: group.id, photoId });
      notify(t("Marked as the Best Shot of its group", "Ditandai sebagai Best Shot grupnya"));
      await changed(group.members.map((m) => m.photoId));
    } catch (error) {
      showError(error);
    }
  };

  const createFromSelection = async () => {
    const ids = store.targets();
    if (ids.length < 2) {
      notify(t("Select at least two photos to group", "Pilih setidaknya dua foto untuk dikelompokkan"));
      return;
    }
    try {
      // Photos leave the groups they were in for the new one.
      const before = new Set(ids.flatMap((id) => state.current.index.of(id)?.members.map((m) => m.photoId) ?? []));
      await invoke("create_group", { projectId: project.id, photoIds: ids });
      notify(count(ids.length, "photo grouped", "photos grouped", "foto dikelompokkan"));
      await changed([...new Set([...ids, ...before])]);
    } catch (error) {
      showError(error);
    }
  };

  const ungroup = async () => {
    const group = focusedGroup();
    if (!group) {
      notify(t("This photo is not in a group", "Foto ini tidak ada dalam grup"));
      return;
    }
    try {
      const snap = await invoke("ungroup", { groupId: group.id });
      setSnapshot(snap);
      notify(t("Group undone; Restore group brings it back", "Grup dibubarkan; Pulihkan grup mengembalikannya"));
      await changed(group.members.map((m) => m.photoId));
    } catch (error) {
      showError(error);
    }
  };

  const restore = async () => {
    if (!snapshot) return;
    try {
      await invoke("restore_group", { snapshot });
      setSnapshot(null);
      notify(t("Group restored", "Grup dipulihkan"));
      await changed(snapshot.members.map((m) => m.photoId));
    } catch (error) {
      showError(error);
    }
  };

  const regroup = async () => {
    try {
      await invoke("regroup_project", { projectId: project.id });
      notify(t("Grouping the photos again…", "Mengelompokkan foto lagi…"));
    } catch (error) {
      showError(error);
    }
  };

  const menu = (id: string, inLoupe?: number): boolean => {
    switch (id) {
      case "markBest":
        void setBest(comparing ? compareFocus.current : (inLoupe ?? store.focused));
        return true;
      // The compare view opens from the grid.
      case "compare":
      case "openGroup":
        if (inLoupe !== undefined) {
          notify(t("Back in the grid, the photos can be compared", "Foto dapat dibandingkan dari kisi"));
        } else if (id === "compare") compare();
        else openGroup();
        return true;
    }
    return false;
  };

  // The grid's keys for groups; the compare view and the dialogs have their own.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (o.loupeOpen || comparing || dialog || isTyping() || document.querySelector(".scrim")) return;
      // The keys are the ones the key sheet lists.
      const is = (en: string) => matches(e, keysFor("grid", en));
      let act: (() => void) | null = null;
      if (is("Make a group of the selected photos")) act = () => void createFromSelection();
      else if (is("Ungroup the photo's group")) act = () => void ungroup();
      else if (is("Stack similar shots, or show them all")) act = toggleStacks;
      else if (is("Open or close the stack under focus")) {
        const id = store.focused;
        const stack = id === undefined ? undefined : stacks.current.get(id);
        const group = stack ? stack.groupId : focusedGroup()?.id;
        if (!stacked)
          act = () => notify(t("Stacks are off: Shift+S turns them on", "Tumpukan mati: Shift+S menyalakannya"));
        else if (group !== undefined) act = () => toggleStack(group);
      } else if (is("Auto-cull…")) act = () => setDialog("autocull");
      else if (is("Compare the selected photos")) act = compare;
      else if (is("Open the similar group of the photo")) act = openGroup;
      else if (is("Mark as the group's Best Shot")) act = () => void setBest(store.focused);
      if (act) {
        e.preventDefault();
        act();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  });

  const decorate = (id: number, card: PhotoCard | undefined): ComponentChildren => {
    const stack = stacks.current.get(id);
    const reason = card ? cardReason(autoReasons.get(id), card.decision) : null;
    return (
      <>
        {stack && (
          <button
            class="stack-badge"
            data-group={stack.groupId}
            title={t("Show the stack's photos (S)", "Tampilkan foto tumpukan (S)")}
            onMouseDown={(e) => {
              e.stopPropagation();
              toggleStack(stack.groupId);
            }}
          >
            <Icon name="collection" size={12} /> {stack.size}
          </button>
        )}
        {stacked && !stack && state.current.expanded.has(state.current.index.groupOf.get(id) ?? -1) && (
          <button
            class="stack-badge open"
            title={t("Stack these photos again (S)", "Tumpuk foto ini lagi (S)")}
            onMouseDown={(e) => {
              e.stopPropagation();
              toggleStack(state.current.index.groupOf.get(id)!);
            }}
          >
            <Icon name="grid" size={12} />
          </button>
        )}
        {reason && (
          <span class={`auto-reason ${reason.outcome}`} title={reason.text}>
            {t("Auto", "Auto")}
          </span>
        )}
      </>
    );
  };

  const closeCompare = () => {
    compareFocus.current = undefined;
    setComparing(null);
  };

  const overlays = (
    <>
      {comparing && (
        <Compare
          project={project}
          store={store}
          initial={comparing}
          index={index}
          onFocus={(id) => (compareFocus.current = id)}
          onClose={closeCompare}
          onChanged={changed}
          record={o.record}
          step={o.step}
          setBest={setBest}
        />
      )}
      {dialog === "autocull" && (
        <AutoCullDialog
          project={project}
          query={o.query}
          onClose={() => setDialog(null)}
          onApplied={(change, reasons) => {
            for (const [id, reason] of reasons) autoReasons.set(id, reason);
            o.record(change);
            void loadReasons();
          }}
        />
      )}
      {dialog === "settings" && <GroupingDialog project={project} onClose={() => setDialog(null)} />}
    </>
  );

  return {
    index,
    stacked,
    comparing: comparing !== null,
    snapshot,
    fold,
    focusTarget: () => (comparing ? compareFocus.current : undefined),
    menu,
    decorate,
    toggleStacks,
    compare,
    openAutoCull: () => setDialog("autocull"),
    openSettings: () => setDialog("settings"),
    regroup: () => void regroup(),
    createFromSelection: () => void createFromSelection(),
    restore: () => void restore(),
    overlays,
  };
}
