// The library's moments, camera clocks and people, as one hook the library
// calls: the moments bar above the grid, the people view and the clocks
// dialog over it, their keys, the "Sync Camera Clocks" menu item, and the
// undo of the last split or clock sync. The grid's query carries the shown
// moment and person (`momentId`, `personId`).
import "./people.css";
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import type { JSX } from "preact";
import { invoke, listen, type ClockOffset, type Moment, type Person, type Project } from "../../bridge";
import { count, t } from "../../logic/i18n";
import { canMerge, momentName, stepMoment } from "../../logic/moments";
import type { PhotoStore } from "../../logic/photos";
import type { ViewQuery } from "../../logic/query";
import { keysFor, matches } from "../../logic/shortcuts";
import { ask, notify, showError, useDocumentKeys } from "../../ui";
import { ClocksDialog } from "./Clocks";
import { MomentStrip } from "./Moments";
import { PeopleView } from "./People";
import { isTyping } from "../library/keys";

export { FaceNames } from "./FaceNames";

type Undo = { kind: "split"; momentId: number } | { kind: "clocks"; before: ClockOffset[] };

interface Options {
  project: Project;
  store: PhotoStore;
  query: ViewQuery;
  setQuery: (change: (old: ViewQuery) => ViewQuery) => void;
  requery: () => void;
  loupeOpen: boolean;
}

export interface PeopleScreens {
  menu: (id: string) => boolean; // true when the menu item was this hook's
  bar: JSX.Element;
  overlay: JSX.Element | null;
  covering: boolean; // the people view hides the grid
}

export function usePeopleScreens({ project, store, query, setQuery, requery, loupeOpen }: Options): PeopleScreens {
  const projectId = project.id;
  const [moments, setMoments] = useState<Moment[]>([]);
  const [people, setPeople] = useState<Person[] | null>(null);
  const [peopleOpen, setPeopleOpen] = useState(false);
  const [clocksOpen, setClocksOpen] = useState(false);
  const [recognising, setRecognising] = useState(false);
  const [busy, setBusy] = useState(false);
  const [undo, setUndo] = useState<Undo | null>(null);
  // null and absent both mean none (the back end reads them alike).
  const shown = query.filter.momentId ?? undefined;
  const personId = query.filter.personId ?? undefined;

  const loadMoments = useCallback(
    () =>
      invoke("list_moments", { projectId }).then((list) => {
        setMoments(list);
        // A moment merged away or detected anew is no longer shown.
        setQuery((old) =>
          old.filter.momentId !== undefined && !list.some((m) => m.id === old.filter.momentId)
            ? { ...old, filter: { ...old.filter, momentId: undefined } }
            : old,
        );
      }, showError),
    [projectId],
  );
  const loadPeople = useCallback(() => invoke("list_people", { projectId }).then(setPeople, showError), [projectId]);

  useEffect(() => void loadMoments(), [loadMoments]);
  useEffect(() => {
    if (peopleOpen || personId !== undefined) void loadPeople();
  }, [peopleOpen, personId !== undefined, loadPeople]);
  // An edit made here or in another window: the grid showing a moment or a
  // person asks for its photos again, unless the loupe is open on one of them
  // (the photo would slip away from under the photographer).
  const filtering = useRef({ moment: false, person: false, loupeOpen });
  filtering.current = { moment: shown !== undefined, person: personId !== undefined, loupeOpen };
  useEffect(
    () =>
      listen("engine", (e) => {
        if (e.projectId !== projectId) return;
        const now = filtering.current;
        if (e.type === "momentsChanged") {
          void loadMoments();
          if (now.moment && !now.loupeOpen) requery();
        } else if (e.type === "peopleChanged") {
          void loadPeople();
          if (now.person && !now.loupeOpen) requery();
        } else if (e.type === "progress" && !e.running) void loadMoments();
      }),
    [projectId, loadMoments, loadPeople],
  );

  const showMoment = (id: number | undefined) =>
    setQuery((old) => ({ ...old, filter: { ...old.filter, momentId: id } }));
  const showPerson = (id: number | undefined) =>
    setQuery((old) => ({ ...old, filter: { ...old.filter, personId: id } }));

  // A change of moments: the strip and the grid (its moment's photos moved) read again.
  const momentWork = async (work: () => Promise<unknown>) => {
    if (busy) return;
    setBusy(true);
    try {
      await work();
    } catch (error) {
      showError(error);
    } finally {
      setBusy(false);
      await loadMoments();
      requery();
    }
  };

  const split = () =>
    momentWork(async () => {
      const photo = store.focused;
      if (photo === undefined) {
        notify(t("Focus the photo the new moment starts with.", "Fokuskan foto awal momen baru."));
        return;
      }
      const made = await invoke("split_moment", { photoId: photo });
      setUndo({ kind: "split", momentId: made });
      showMoment(made);
      notify(t("A new moment starts at this photo.", "Momen baru dimulai di foto ini."));
    });

  const merge = () =>
    momentWork(async () => {
      if (shown === undefined || !canMerge(moments, shown)) {
        notify(t("Show a moment that has one before it.", "Tampilkan momen yang memiliki momen sebelumnya."));
        return;
      }
      const into = await invoke("merge_moment", { momentId: shown });
      setUndo(null);
      showMoment(into);
    });

  const rename = async () => {
    const m = moments.find((x) => x.id === shown);
    if (!m) {
      notify(t("Show a moment to rename it.", "Tampilkan momen untuk mengganti namanya."));
      return;
    }
    const name = await ask({
      title: t("Rename the moment", "Ganti nama momen"),
      input: m.name ?? momentName(m),
      confirm: t("Rename", "Ganti nama"),
    });
    if (name === null) return;
    await momentWork(() => invoke("rename_moment", { momentId: m.id, name }));
  };

  const redetect = () =>
    momentWork(async () => {
      await invoke("redetect_moments", { projectId });
      setUndo(null);
      notify(t("Moments found again.", "Momen ditemukan lagi."));
    });

  const undoLast = () =>
    momentWork(async () => {
      if (!undo) return;
      if (undo.kind === "split") {
        await invoke("merge_moment", { momentId: undo.momentId });
        notify(t("The split is undone.", "Pemisahan dibatalkan."));
      } else {
        const change = await invoke("set_camera_clocks", { projectId, offsets: undo.before });
        notify(
          count(
            change.photos,
            "photo has its earlier time again",
            "photos have their earlier times again",
            "foto kembali ke waktu sebelumnya",
          ),
        );
      }
      setUndo(null);
    });

  const recognise = async () => {
    if (recognising) return;
    setRecognising(true);
    try {
      await invoke("recognize_people", { projectId });
      notify(t("People recognised again.", "Orang dikenali lagi."));
    } catch (error) {
      showError(error);
    } finally {
      setRecognising(false);
      void loadPeople();
    }
  };

  // The grid's keys (the people view and the dialogs take their own).
  // One listener calling this render's handler, so a key right after another
  // sees the moment the first one showed.
  useDocumentKeys((e) => {
    if (loupeOpen || peopleOpen || clocksOpen) return;
    // The compare view over the grid gives "[", "]" and Shift+R meanings of its own.
    if (isTyping() || document.querySelector(".scrim, .sheet-scrim, #compare")) return;
    const key = (en: string) => matches(e, keysFor("grid", en));
    const act = (work: () => unknown) => {
      e.preventDefault();
      void work();
    };
    if (key("Show the next moment")) act(() => showMoment(stepMoment(moments, shown, 1)));
    else if (key("Show the previous moment")) act(() => showMoment(stepMoment(moments, shown, -1)));
    else if (key("Show every moment")) act(() => showMoment(undefined));
    else if (key("Start a new moment at the focused photo")) act(split);
    else if (key("Merge the shown moment with the one before")) act(merge);
    else if (key("Rename the shown moment")) act(rename);
    else if (key("Undo the last moment or clock change") && undo) act(undoLast);
    else if (key("Open the people")) act(() => setPeopleOpen(true));
    else if (key("Sync the camera clocks")) act(() => setClocksOpen(true));
  });

  const person = personId !== undefined ? (people?.find((p) => p.id === personId) ?? null) : null;

  const bar = (
    <MomentStrip
      projectUuid={project.uuid}
      thumbRev={(id) => store.card(id)?.thumbRev ?? 0}
      moments={moments}
      shown={shown}
      person={person}
      busy={busy}
      canUndo={undo !== null}
      onShow={showMoment}
      onSplit={() => void split()}
      onMerge={() => void merge()}
      onRename={() => void rename()}
      onRedetect={() => void redetect()}
      onUndo={() => void undoLast()}
      onPeople={() => setPeopleOpen(true)}
      onClocks={() => setClocksOpen(true)}
      onClearPerson={() => showPerson(undefined)}
    />
  );

  const overlay = (
    <>
      {peopleOpen && (
        <PeopleView
          projectId={projectId}
          people={people}
          recognising={recognising}
          onReload={loadPeople}
          onRecognise={() => void recognise()}
          onShowPhotos={(p) => {
            showPerson(p.id);
            setPeopleOpen(false);
          }}
          onClose={() => setPeopleOpen(false)}
        />
      )}
      {clocksOpen && (
        <ClocksDialog
          project={project}
          selected={() => store.targets()}
          onApplied={(change) => {
            if (change.photos > 0) setUndo({ kind: "clocks", before: change.before });
            void loadMoments();
            requery();
          }}
          onClose={() => setClocksOpen(false)}
        />
      )}
    </>
  );

  const menu = (id: string) => {
    if (id !== "syncClocks") return false;
    setClocksOpen(true);
    return true;
  };

  return { menu, bar, overlay, covering: peopleOpen };
}
