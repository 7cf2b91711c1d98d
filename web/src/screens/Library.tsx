// A project's photos: sections and collections on the side, the query bar,
// the virtual grid, the loupe, and culling with undo.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import {
  invoke,
  listen,
  type Collection,
  type Facets,
  type PhotoCard,
  type PhotoQuery,
  type Preferences,
  type ProcessingStatus,
  type Project,
  type SectionCounts,
  type SelectionChange,
  type SelectionState,
} from "../bridge";
import { cellRange, layout, pagesFor, PAGE, scrollToShow, visibleRows } from "../logic/grid";
import { count, t } from "../logic/i18n";
import {
  accelerators,
  actionForKey,
  actionForMenu,
  applyAction,
  COLOR_LABELS,
  menuIdForKey,
  resolveLabel,
  stateOf,
  type MarkAction,
} from "../logic/marks";
import { summarize } from "../logic/progress";
import {
  activeFilters,
  colorName,
  defaultQuery,
  normalize,
  sectionCount,
  sectionName,
  SECTIONS,
  sortName,
  SORTS,
} from "../logic/query";
import { Selection } from "../logic/selection";
import { UndoStack } from "../logic/undo";
import { ask, confirmAction, Icon, Menu, notify, showError, Stars, useLanguage } from "../ui";
import { type CellActions, Grid } from "./Grid";
import { Loupe } from "./Loupe";
import { importReport } from "./Projects";

interface Props {
  project: Project;
  prefs: Preferences;
  onClose: () => void;
  onProjectChanged: () => void;
  menuHandler: { current: ((id: string) => void) | null };
}

// Commands that change marks run one after another, in the order pressed.
function serial() {
  let chain: Promise<unknown> = Promise.resolve();
  return <T,>(job: () => Promise<T>): Promise<T> => {
    const run = chain.then(job, job);
    chain = run.catch(() => undefined);
    return run;
  };
}

function isTyping(): boolean {
  const el = document.activeElement as HTMLElement | null;
  return (
    !!el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT" || el.isContentEditable)
  );
}

export function Library({ project, prefs, onClose, onProjectChanged, menuHandler }: Props) {
  useLanguage();
  const [query, setQuery] = useState<PhotoQuery>(defaultQuery);
  const [search, setSearch] = useState("");
  const [ids, setIds] = useState<number[]>([]);
  const [counts, setCounts] = useState<SectionCounts | null>(null);
  const [facets, setFacets] = useState<Facets | null>(null);
  const [collections, setCollections] = useState<Collection[]>([]);
  const [progress, setProgress] = useState<ProcessingStatus | null>(null);
  const [loupe, setLoupe] = useState<number | null>(null);
  const [filterOpen, setFilterOpen] = useState(false);
  const [moreOpen, setMoreOpen] = useState(false);
  const [reload, setReload] = useState(0);
  const [tick, setTick] = useState(0);
  const [size, setSize] = useState({ width: 900, height: 600 });
  const [tileSize, setTileSize] = useState(Math.max(120, Math.min(320, prefs.thumbnailSize || 200)));

  const cards = useRef(new Map<number, PhotoCard>());
  // Cards fetched before the latest re-query are shown until their fresh copy arrives.
  const generation = useRef(0);
  const fetchedIn = useRef(new Map<number, number>());
  const pending = useRef(new Set<number>());
  const selection = useRef(new Selection());
  const undo = useRef(new UndoStack());
  const queue = useRef(serial());
  const scroller = useRef<HTMLDivElement>(null);
  const idsRef = useRef(ids);
  idsRef.current = ids;
  const searchBox = useRef<HTMLInputElement>(null);
  const sizeRef = useRef(size);
  sizeRef.current = size;
  const tileRef = useRef(tileSize);
  tileRef.current = tileSize;
  const rerender = useCallback(() => setTick((n) => n + 1), []);
  const q = useMemo(() => normalize({ ...query, search }), [query, search]);

  // --- Data ---------------------------------------------------------------

  const refreshCounts = useCallback(() => {
    invoke("section_counts", { projectId: project.id }).then(setCounts, showError);
  }, [project.id]);

  const refreshSide = useCallback(() => {
    refreshCounts();
    invoke("photo_facets", { projectId: project.id }).then(setFacets, showError);
    invoke("list_collections", { projectId: project.id }).then(setCollections, showError);
  }, [project.id, refreshCounts]);

  useEffect(() => {
    let stale = false;
    invoke("query_photo_ids", { projectId: project.id, query: q }).then((next) => {
      if (stale) return;
      generation.current += 1;
      selection.current.rebase(idsRef.current, next);
      // The cards of the rows in view are asked for with the list, not a render later.
      const el = scroller.current;
      const l = layout(el?.clientWidth ?? sizeRef.current.width, tileRef.current, next.length);
      const [first, last] = visibleRows(l, el?.scrollTop ?? 0, el?.clientHeight ?? sizeRef.current.height);
      const [firstIndex, lastIndex] = cellRange(l, first, last, next.length);
      for (const page of pagesFor(firstIndex, lastIndex)) void fetchCards(next.slice(page * PAGE, (page + 1) * PAGE));
      setIds(next);
    }, showError);
    return () => void (stale = true);
  }, [project.id, q, reload]);

  useEffect(refreshSide, [refreshSide, reload]);

  // The progress line comes from the engine's events (every 400 ms while a run
  // goes on; opening a project starts one).

  // Cards of the given ids, at most a page per call; the ones already asked for wait.
  const fetchCards = useCallback(
    async (wanted: number[], force = false) => {
      const current = generation.current;
      const missing = wanted.filter(
        (id) => (force || (fetchedIn.current.get(id) ?? -1) < current) && !pending.current.has(id),
      );
      if (missing.length === 0) return;
      for (const id of missing) pending.current.add(id);
      try {
        for (let at = 0; at < missing.length; at += 2000) {
          const got = await invoke("get_photo_cards", { ids: missing.slice(at, at + 2000) });
          for (const card of got) {
            cards.current.set(card.id, card);
            fetchedIn.current.set(card.id, current);
          }
        }
        rerender();
      } catch (error) {
        showError(error);
      } finally {
        for (const id of missing) pending.current.delete(id);
      }
    },
    [rerender],
  );

  // Engine events: new photos re-query the list (at most twice a second);
  // updated photos refresh only the cards already on hand, gathered over a
  // moment so a run's many small batches cost one fetch.
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    let updated = new Set<number>();
    let refetch: ReturnType<typeof setTimeout> | null = null;
    const requery = () => {
      if (timer) return;
      timer = setTimeout(() => {
        timer = null;
        setReload((n) => n + 1);
      }, 500);
    };
    const off = listen("engine", (e) => {
      if (e.projectId !== project.id) return;
      if (e.type === "progress") {
        setProgress((before) => {
          if (before?.running && !e.running) {
            requery();
            onProjectChanged();
          }
          return e;
        });
      } else if (e.type === "photosAdded" || e.type === "foldersChanged" || e.type === "groupsChanged") {
        requery();
      } else if (e.type === "photosUpdated") {
        for (const id of e.ids) if (cards.current.has(id)) updated.add(id);
        if (updated.size > 0 && !refetch) {
          refetch = setTimeout(() => {
            refetch = null;
            const known = [...updated];
            updated = new Set();
            void fetchCards(known, true);
          }, 150);
        }
      }
    });
    return () => {
      off();
      if (timer) clearTimeout(timer);
      if (refetch) clearTimeout(refetch);
    };
  }, [project.id, fetchCards, onProjectChanged]);

  // --- Layout -------------------------------------------------------------

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const measure = () =>
      setSize((v) =>
        v.width === el.clientWidth && v.height === el.clientHeight
          ? v
          : { width: el.clientWidth, height: el.clientHeight },
      );
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [loupe === null]);

  const grid = useMemo(() => layout(size.width, tileSize, ids.length), [size.width, tileSize, ids.length]);

  const reveal = (index: number) => {
    const el = scroller.current;
    if (!el || index < 0) return;
    const top = scrollToShow(grid, Math.floor(index / grid.columns), el.scrollTop, el.clientHeight);
    if (top !== el.scrollTop) el.scrollTop = top;
  };

  // --- Marks and undo -----------------------------------------------------

  const targets = (): number[] =>
    loupe !== null ? (ids[loupe] !== undefined ? [ids[loupe]] : []) : selection.current.targets(ids);

  const applyStates = (states: SelectionState[]) => {
    for (const s of states) {
      const card = cards.current.get(s.photoId);
      if (card) cards.current.set(s.photoId, { ...card, ...s, id: card.id });
    }
    rerender();
  };

  const mark = (action: MarkAction) => {
    const chosen = targets();
    if (chosen.length === 0) return;
    const before = chosen
      .map((id) => cards.current.get(id))
      .filter((c): c is PhotoCard => !!c)
      .map(stateOf);
    const resolved: MarkAction =
      action.kind === "label" ? { kind: "label", label: resolveLabel(before, action.label) } : action;
    applyStates(applyAction(before, resolved));
    void queue.current(async () => {
      try {
        let change: SelectionChange;
        switch (resolved.kind) {
          case "decision":
            change = await invoke("set_decision", {
              ids: chosen,
              decision: resolved.decision,
              toggle: resolved.toggle,
            });
            break;
          case "rating":
            change = await invoke("set_rating", { ids: chosen, rating: resolved.rating });
            break;
          case "favorite":
            change = await invoke("toggle_favorite", { ids: chosen });
            break;
          case "label":
            change = await invoke("set_color_label", { ids: chosen, label: resolved.label });
            break;
        }
        applyStates(change.after);
        undo.current.record(change);
        refreshCounts();
      } catch (error) {
        applyStates(before);
        showError(`${t("The mark was not saved", "Tanda tidak tersimpan")}: ${(error as Error).message}`);
      }
    });
  };

  const step = (direction: "undo" | "redo") => {
    const stack = undo.current;
    const states = direction === "undo" ? stack.peekUndo() : stack.peekRedo();
    if (!states) {
      notify(
        direction === "undo"
          ? t("Nothing to undo", "Tidak ada yang dapat diurungkan")
          : t("Nothing to redo", "Tidak ada yang dapat diulang"),
      );
      return;
    }
    // The states now shown, to put back if the write fails.
    const now = states
      .map((s) => cards.current.get(s.photoId))
      .filter((c): c is PhotoCard => !!c)
      .map(stateOf);
    if (direction === "undo") stack.commitUndo();
    else stack.commitRedo();
    applyStates(states);
    void queue.current(async () => {
      try {
        await invoke("restore_selection", { states });
        refreshCounts();
      } catch (error) {
        if (direction === "undo") stack.commitRedo();
        else stack.commitUndo();
        applyStates(now);
        showError(
          `${direction === "undo" ? t("Undo failed", "Urungkan gagal") : t("Redo failed", "Ulangi gagal")}: ${(error as Error).message}`,
        );
      }
    });
  };

  // --- Files --------------------------------------------------------------

  const importFolders = async () => {
    try {
      importReport(await invoke("pick_and_import_folders", { projectId: project.id }));
      onProjectChanged();
    } catch (error) {
      showError(error);
    }
  };

  const trash = async () => {
    const chosen = targets();
    if (chosen.length === 0) return;
    const sure = await confirmAction({
      title:
        chosen.length === 1
          ? t("Move this photo to the Trash?", "Pindahkan foto ini ke Tempat Sampah?")
          : t(`Move ${chosen.length} photos to the Trash?`, `Pindahkan ${chosen.length} foto ke Tempat Sampah?`),
      message: t(
        "The files and their sidecars go to the Trash and leave the project.",
        "Berkas beserta sidecar-nya masuk ke Tempat Sampah dan keluar dari proyek.",
      ),
      confirm: t("Move to Trash", "Pindahkan ke Tempat Sampah"),
      danger: true,
    });
    if (!sure) return;
    try {
      await invoke("delete_photos", { projectId: project.id, photoIds: chosen, toTrash: true });
      selection.current.clear();
      setLoupe(null);
      setReload((n) => n + 1);
      onProjectChanged();
    } catch (error) {
      showError(error);
    }
  };

  const rename = async () => {
    const [id] = targets();
    const card = id !== undefined ? cards.current.get(id) : undefined;
    if (!card) return;
    const name = await ask({
      title: t("Rename photo", "Ganti nama foto"),
      message: t(
        "Sidecars and RAW+JPEG twins are renamed with it.",
        "Sidecar dan pasangan RAW+JPEG ikut diganti namanya.",
      ),
      input: card.fileName,
      confirm: t("Rename", "Ganti nama"),
    });
    if (name === null || name === card.fileName) return;
    try {
      const outcome = await invoke("rename_photo", { projectId: project.id, photoId: card.id, name: name.trim() });
      void fetchCards(outcome.photoIds, true);
    } catch (error) {
      showError(error);
    }
  };

  const revealFiles = () => {
    const chosen = targets();
    if (chosen.length > 0) invoke("reveal_photos", { photoIds: chosen }).catch(showError);
  };

  const openWith = (e: MouseEvent) => {
    const chosen = targets();
    if (chosen.length > 0) invoke("share_photos", { photoIds: chosen, x: e.clientX, y: e.clientY }).catch(showError);
  };

  const missing = async () => {
    try {
      const found = await invoke("missing_photos", { projectId: project.id });
      if (found.photos === 0) {
        notify(t("Every photo file is in its place.", "Semua berkas foto ada di tempatnya."));
        return;
      }
      const choice = await ask({
        title: count(found.photos, "photo is missing", "photos are missing", "foto tidak ditemukan"),
        message: t(
          "Reconnect the drive or move the files back, then rescan to relink them; or take them out of the project.",
          "Sambungkan kembali drive atau kembalikan berkasnya, lalu pindai ulang untuk menautkannya; atau keluarkan dari proyek.",
        ),
        confirm: t("Rescan folders", "Pindai ulang folder"),
        cancel: t("Not now", "Nanti saja"),
      });
      if (choice !== null) {
        await invoke("rescan_project", { projectId: project.id });
        return;
      }
      const remove = await confirmAction({
        title: t("Remove the missing photos from the project?", "Keluarkan foto yang tidak ditemukan dari proyek?"),
        message: t(
          "Their marks are removed; files that turn up again are imported anew.",
          "Tandanya dihapus; berkas yang muncul lagi diimpor ulang.",
        ),
        confirm: t("Remove", "Keluarkan"),
        danger: true,
      });
      if (remove) {
        const n = await invoke("remove_missing_photos", { projectId: project.id });
        notify(count(n, "photo removed", "photos removed", "foto dikeluarkan"));
        setReload((x) => x + 1);
      }
    } catch (error) {
      showError(error);
    }
  };

  // --- Collections --------------------------------------------------------

  const newCollection = async () => {
    const name = await ask({ title: t("New collection", "Koleksi baru"), input: "", confirm: t("Create", "Buat") });
    if (name === null) return;
    try {
      const made = await invoke("create_collection", { projectId: project.id, name: name.trim() });
      const chosen = selection.current.targets(ids);
      if (chosen.length > 0) await invoke("add_to_collection", { collectionId: made.id, photoIds: chosen });
      refreshSide();
    } catch (error) {
      showError(error);
    }
  };

  const collectionMenu = async (c: Collection, action: "add" | "remove" | "rename" | "delete") => {
    try {
      if (action === "add" || action === "remove") {
        const chosen = selection.current.targets(ids);
        if (chosen.length === 0) return notify(t("Select photos first.", "Pilih foto terlebih dahulu."));
        const n =
          action === "add"
            ? await invoke("add_to_collection", { collectionId: c.id, photoIds: chosen })
            : await invoke("remove_from_collection", { collectionId: c.id, photoIds: chosen });
        notify(
          action === "add"
            ? count(n, `photo added to “${c.name}”`, `photos added to “${c.name}”`, `foto ditambahkan ke “${c.name}”`)
            : count(
                n,
                `photo removed from “${c.name}”`,
                `photos removed from “${c.name}”`,
                `foto dikeluarkan dari “${c.name}”`,
              ),
        );
        if (action === "remove" && query.section === "collection") setReload((x) => x + 1);
      } else if (action === "rename") {
        const name = await ask({
          title: t("Rename collection", "Ganti nama koleksi"),
          input: c.name,
          confirm: t("Rename", "Ganti nama"),
        });
        if (name === null) return;
        await invoke("rename_collection", { collectionId: c.id, name: name.trim() });
      } else {
        const sure = await confirmAction({
          title: t(`Delete the collection “${c.name}”?`, `Hapus koleksi “${c.name}”?`),
          message: t("The photos stay in the project.", "Foto tetap ada di proyek."),
          confirm: t("Delete", "Hapus"),
          danger: true,
        });
        if (!sure) return;
        await invoke("delete_collection", { collectionId: c.id });
        if (query.collectionId === c.id) setQuery((old) => ({ ...old, section: "all", collectionId: undefined }));
      }
      refreshSide();
    } catch (error) {
      showError(error);
    }
  };

  // --- Keyboard and menu --------------------------------------------------

  const openLoupe = (index: number) => {
    if (index >= 0 && index < ids.length) setLoupe(index);
  };

  const handleMenu = (id: string) => {
    const action = actionForMenu(id);
    if (action) return mark(action);
    switch (id) {
      case "undo":
      case "redo":
        if (!isTyping()) step(id);
        return;
      case "selectAll":
        if (!isTyping()) {
          selection.current.selectAll(ids);
          rerender();
        }
        return;
      case "deselect":
        selection.current.clear();
        return rerender();
      case "openViewer":
        return openLoupe(selection.current.focus);
      case "search":
        return searchBox.current?.focus();
      case "showInFinder":
        return revealFiles();
      case "deletePhotos":
        return void trash();
      case "import":
        return void importFolders();
      case "rescanFolders":
        invoke("rescan_project", { projectId: project.id }).catch(showError);
        return;
      case "removeMissingPhotos":
        return void missing();
      case "closeProject":
        return onClose();
    }
  };
  menuHandler.current = handleMenu;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (isTyping() || document.querySelector(".scrim")) return;
      const sel = selection.current;
      const mod = e.ctrlKey || e.metaKey;
      if (loupe !== null) {
        // The loupe has its own keys; the menu's culling keys mark its photo.
        const id = menuIdForKey(e, accelerators(prefs.shortcuts ?? {}, false));
        if (id) {
          e.preventDefault();
          handleMenu(id);
        }
        return;
      }
      const moves: Record<string, number> = {
        ArrowLeft: -1,
        ArrowRight: 1,
        ArrowUp: -grid.columns,
        ArrowDown: grid.columns,
      };
      if (e.key in moves) {
        e.preventDefault();
        sel.move(ids, moves[e.key], e.shiftKey);
        reveal(sel.focus);
        rerender();
      } else if (e.key === "Home" || e.key === "End") {
        e.preventDefault();
        sel.click(ids, e.key === "Home" ? 0 : ids.length - 1, { shift: e.shiftKey });
        reveal(sel.focus);
        rerender();
      } else if (e.key === "Enter" || e.key === " ") {
        e.preventDefault();
        openLoupe(sel.focus);
      } else if (e.key === "Escape") {
        sel.clear();
        rerender();
      } else if (mod && e.key.toLowerCase() === "a") {
        e.preventDefault();
        sel.selectAll(ids);
        rerender();
      } else if (mod && e.key.toLowerCase() === "z") {
        e.preventDefault();
        step(e.shiftKey ? "redo" : "undo");
      } else {
        const id = menuIdForKey(e, accelerators(prefs.shortcuts ?? {}, false));
        const action = id ? null : !mod && !e.altKey ? actionForKey(e.key) : null;
        if (id) {
          e.preventDefault();
          handleMenu(id);
        } else if (action) {
          e.preventDefault();
          mark(action);
        }
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  });

  // --- View ---------------------------------------------------------------

  const sel = selection.current;
  const chosenCount = sel.selected.size;
  const line = progress ? summarize(progress) : null;
  const filters = activeFilters(query.filter);
  const setFilter = (patch: Partial<PhotoQuery["filter"]>) =>
    setQuery((old) => ({ ...old, filter: { ...old.filter, ...patch } }));

  // The grid under the loupe is hidden: it is not drawn again while the loupe
  // steps and marks, only once the loupe closes.
  const actions = useRef<CellActions>(null as unknown as CellActions);
  actions.current = {
    down: (index, e) => {
      if (e.button !== 0) return;
      sel.click(ids, index, { shift: e.shiftKey, toggle: e.ctrlKey || e.metaKey });
      rerender();
    },
    open: openLoupe,
    menu: (index, e) => {
      e.preventDefault();
      if (!sel.selected.has(ids[index])) sel.click(ids, index);
      rerender();
      openWith(e);
    },
  };

  return (
    <div class="library">
      <aside class="sidebar">
        <button class="back-link" onClick={onClose}>
          <Icon name="back" /> {t("Projects", "Proyek")}
        </button>
        <h2 class="project-title" title={project.name}>
          {project.name}
        </h2>
        <nav class="sections">
          {SECTIONS.map((section) => {
            const n = sectionCount(counts, section);
            if ((section === "groups" || section === "duplicates" || section === "best") && !n) return null;
            return (
              <button
                key={section}
                class={`section ${query.section === section ? "active" : ""}`}
                data-section={section}
                onClick={() => setQuery((old) => ({ ...old, section, collectionId: undefined }))}
              >
                <span>{sectionName(section)}</span>
                <span class="count">{n === null ? "" : n.toLocaleString()}</span>
              </button>
            );
          })}
        </nav>
        <div class="side-heading">
          <span>{t("Collections", "Koleksi")}</span>
          <button class="button ghost tiny" title={t("New collection", "Koleksi baru")} onClick={newCollection}>
            <Icon name="plus" size={14} />
          </button>
        </div>
        <nav class="sections">
          {collections.map((c) => (
            <CollectionRow
              key={c.id}
              collection={c}
              active={query.section === "collection" && query.collectionId === c.id}
              onShow={() => setQuery((old) => ({ ...old, section: "collection", collectionId: c.id }))}
              onAction={(a) => void collectionMenu(c, a)}
            />
          ))}
          {collections.length === 0 && (
            <p class="muted small side-note">
              {t("Group photos for a client or an album.", "Kelompokkan foto untuk klien atau album.")}
            </p>
          )}
        </nav>
        <div class="side-foot">
          <button class="button wide" onClick={importFolders}>
            <Icon name="folder" /> {t("Add folders…", "Tambah folder…")}
          </button>
        </div>
      </aside>

      <section class="content">
        <header class="toolbar">
          <div class="search">
            <Icon name="search" />
            <input
              ref={searchBox}
              id="search"
              class="field"
              placeholder={t("Search file names, cameras, lenses", "Cari nama berkas, kamera, lensa")}
              value={search}
              onInput={(e) => setSearch(e.currentTarget.value)}
              onKeyDown={(e) => e.key === "Escape" && e.currentTarget.blur()}
            />
          </div>
          <label class="select">
            <Icon name="sort" />
            <select
              id="sort"
              value={query.sort}
              onChange={(e) => setQuery((old) => ({ ...old, sort: e.currentTarget.value as PhotoQuery["sort"] }))}
            >
              {SORTS.map((s) => (
                <option key={s} value={s}>
                  {sortName(s)}
                </option>
              ))}
            </select>
          </label>
          <button
            class="button ghost"
            title={query.descending ? t("Descending", "Menurun") : t("Ascending", "Menaik")}
            onClick={() => setQuery((old) => ({ ...old, descending: !old.descending }))}
          >
            {query.descending ? "↓" : "↑"}
          </button>
          <div class="anchor">
            <button
              id="filter-button"
              class={`button ${filters ? "active" : ""}`}
              onClick={() => setFilterOpen(!filterOpen)}
            >
              <Icon name="filter" /> {t("Filter", "Filter")}
              {filters ? <span class="badge">{filters}</span> : null}
            </button>
            {filterOpen && (
              <Menu onClose={() => setFilterOpen(false)}>
                <div class="filter-panel">
                  <label>{t("Marked", "Tanda")}</label>
                  <div class="chips">
                    {(["pick", "unset", "reject"] as const).map((d) => {
                      const on = query.filter.decisions?.includes(d) ?? false;
                      return (
                        <button
                          key={d}
                          class={`chip ${on ? "on" : ""}`}
                          data-decision={d}
                          onClick={() => {
                            const list = new Set(query.filter.decisions ?? []);
                            if (on) list.delete(d);
                            else list.add(d);
                            setFilter({ decisions: [...list] });
                          }}
                        >
                          {d === "pick"
                            ? t("Picks", "Pick")
                            : d === "reject"
                              ? t("Rejects", "Reject")
                              : t("Unmarked", "Belum ditandai")}
                        </button>
                      );
                    })}
                  </div>
                  <label>{t("At least", "Minimal")}</label>
                  <Stars rating={query.filter.minRating ?? 0} onRate={(n) => setFilter({ minRating: n })} />
                  <label>{t("Colour label", "Label warna")}</label>
                  <div class="chips">
                    {COLOR_LABELS.map((c) => (
                      <button
                        key={c}
                        class={`chip color ${query.filter.colorLabel === c ? "on" : ""}`}
                        title={colorName(c)}
                        onClick={() => setFilter({ colorLabel: query.filter.colorLabel === c ? undefined : c })}
                      >
                        <span class={`dot ${c}`} />
                      </button>
                    ))}
                  </div>
                  <label>{t("Camera", "Kamera")}</label>
                  <select
                    class="field"
                    value={query.filter.camera ?? ""}
                    onChange={(e) => setFilter({ camera: e.currentTarget.value || undefined })}
                  >
                    <option value="">{t("Any camera", "Semua kamera")}</option>
                    {facets?.cameras.map((c) => (
                      <option key={c} value={c}>
                        {c}
                      </option>
                    ))}
                  </select>
                  <label>{t("Lens", "Lensa")}</label>
                  <select
                    class="field"
                    value={query.filter.lens ?? ""}
                    onChange={(e) => setFilter({ lens: e.currentTarget.value || undefined })}
                  >
                    <option value="">{t("Any lens", "Semua lensa")}</option>
                    {facets?.lenses.map((c) => (
                      <option key={c} value={c}>
                        {c}
                      </option>
                    ))}
                  </select>
                  <label class="check">
                    <input
                      type="checkbox"
                      checked={!!query.filter.favoritesOnly}
                      onChange={(e) => setFilter({ favoritesOnly: e.currentTarget.checked })}
                    />{" "}
                    {t("Favorites only", "Hanya favorit")}
                  </label>
                  <label class="check">
                    <input
                      type="checkbox"
                      checked={query.filter.hasIssues === false}
                      onChange={(e) => setFilter({ hasIssues: e.currentTarget.checked ? false : undefined })}
                    />{" "}
                    {t("Hide photos with issues", "Sembunyikan foto bermasalah")}
                  </label>
                  <button class="button wide" onClick={() => setQuery((old) => ({ ...old, filter: {} }))}>
                    {t("Clear filters", "Hapus filter")}
                  </button>
                </div>
              </Menu>
            )}
          </div>
          <span class="spacer" />
          <div class="cull-buttons">
            <button class="button ghost" title={t("Undo", "Urungkan")} onClick={() => step("undo")}>
              <Icon name="undo" />
            </button>
            <button class="button ghost" title={t("Redo", "Ulangi")} onClick={() => step("redo")}>
              <Icon name="redo" />
            </button>
            <span class="divider" />
            <button
              class="button ghost pick"
              title={`${t("Pick", "Pick")} (P)`}
              onClick={() => mark(actionForMenu("pick")!)}
            >
              <Icon name="pick" />
            </button>
            <button
              class="button ghost reject"
              title={`${t("Reject", "Reject")} (X)`}
              onClick={() => mark(actionForMenu("reject")!)}
            >
              <Icon name="reject" />
            </button>
            <button
              class="button ghost"
              title={`${t("Favorite", "Favorit")} (F)`}
              onClick={() => mark({ kind: "favorite" })}
            >
              <Icon name="heart" />
            </button>
          </div>
          <input
            class="size-slider"
            type="range"
            min={120}
            max={320}
            step={10}
            value={tileSize}
            title={t("Thumbnail size", "Ukuran thumbnail")}
            onInput={(e) => setTileSize(Number(e.currentTarget.value))}
          />
          <div class="anchor">
            <button class="button ghost" title={t("More", "Lainnya")} onClick={() => setMoreOpen(!moreOpen)}>
              <Icon name="more" />
            </button>
            {moreOpen && (
              <Menu onClose={() => setMoreOpen(false)}>
                <div class="menu-list" onClick={() => setMoreOpen(false)}>
                  <button
                    onClick={() => {
                      sel.selectAll(ids);
                      rerender();
                    }}
                  >
                    {t("Select all", "Pilih semua")}
                  </button>
                  <button
                    onClick={() => {
                      sel.clear();
                      rerender();
                    }}
                  >
                    {t("Deselect all", "Batalkan semua pilihan")}
                  </button>
                  <hr />
                  <button onClick={rename}>
                    <Icon name="edit" /> {t("Rename…", "Ganti nama…")}
                  </button>
                  <button onClick={revealFiles}>
                    <Icon name="reveal" /> {t("Show in file manager", "Tampilkan di pengelola berkas")}
                  </button>
                  <button onClick={(e) => openWith(e as unknown as MouseEvent)}>
                    <Icon name="share" /> {t("Open with…", "Buka dengan…")}
                  </button>
                  <button class="danger" onClick={trash}>
                    <Icon name="trash" /> {t("Move to Trash…", "Pindahkan ke Tempat Sampah…")}
                  </button>
                  <hr />
                  <button onClick={missing}>
                    <Icon name="missing" /> {t("Find missing photos…", "Cari foto yang hilang…")}
                  </button>
                  <button onClick={() => invoke("rescan_project", { projectId: project.id }).catch(showError)}>
                    {t("Rescan folders", "Pindai ulang folder")}
                  </button>
                </div>
              </Menu>
            )}
          </div>
        </header>

        <div class="grid-wrap">
          <Grid
            scroller={scroller}
            projectUuid={project.uuid}
            ids={ids}
            grid={grid}
            height={size.height}
            cards={cards.current}
            selection={sel}
            focus={loupe === null ? sel.focus : -1}
            version={loupe === null ? tick : -1}
            actions={actions}
            fetchCards={fetchCards}
          >
            {ids.length === 0 && (
              <div class="empty">
                <Icon name="grid" size={40} />
                <p>
                  {progress?.running
                    ? t("Photos appear here as they are found.", "Foto muncul di sini saat ditemukan.")
                    : project.folders.length === 0 && query.section === "all" && !search
                      ? t("This project has no folders yet.", "Proyek ini belum memiliki folder.")
                      : t("No photos match.", "Tidak ada foto yang cocok.")}
                </p>
                {project.folders.length === 0 && (
                  <button class="button primary" onClick={importFolders}>
                    {t("Add folders…", "Tambah folder…")}
                  </button>
                )}
              </div>
            )}
          </Grid>
        </div>

        <footer class="statusbar">
          <span id="photo-count">
            {count(ids.length, "photo", "photos", "foto")}
            {chosenCount > 1 ? ` · ${chosenCount.toLocaleString()} ${t("selected", "dipilih")}` : ""}
          </span>
          <span class="spacer" />
          {line && (
            <div
              class={`progress ${line.running ? "running" : "idle"}`}
              id="progress"
              data-running={line.running ? "1" : "0"}
            >
              <span class="progress-label">{line.label}</span>
              {line.running && (
                <span class="bar">
                  <span
                    class={`fill ${line.fraction < 0 ? "indeterminate" : ""}`}
                    style={line.fraction >= 0 ? { width: `${line.fraction * 100}%` } : undefined}
                  />
                </span>
              )}
              {line.running && line.total > 0 && (
                <span class="muted">
                  {line.done.toLocaleString()} / {line.total.toLocaleString()}
                </span>
              )}
              {line.detail && <span class="muted">{line.detail}</span>}
              {line.running ? (
                <button
                  class="button ghost tiny"
                  title={t("Pause processing", "Jeda pemrosesan")}
                  onClick={() => invoke("cancel_processing", { projectId: project.id }).catch(showError)}
                >
                  <Icon name="pause" size={12} />
                </button>
              ) : progress?.cancelled ? (
                <button
                  class="button ghost tiny"
                  title={t("Resume processing", "Lanjutkan pemrosesan")}
                  onClick={() => invoke("resume_processing", { projectId: project.id }).catch(showError)}
                >
                  <Icon name="play" size={12} />
                </button>
              ) : null}
            </div>
          )}
        </footer>
      </section>

      {loupe !== null && ids[loupe] !== undefined && (
        <Loupe
          project={project}
          ids={ids}
          index={loupe}
          card={(id) => cards.current.get(id)}
          ensure={(wanted) => void fetchCards(wanted)}
          onIndex={(i) => {
            sel.click(ids, i);
            setLoupe(i);
          }}
          onClose={() => {
            setLoupe(null);
            setTimeout(() => reveal(sel.focus));
          }}
          onMark={mark}
          onUndo={step}
        />
      )}
    </div>
  );
}

function CollectionRow({
  collection,
  active,
  onShow,
  onAction,
}: {
  collection: Collection;
  active: boolean;
  onShow: () => void;
  onAction: (a: "add" | "remove" | "rename" | "delete") => void;
}) {
  const [open, setOpen] = useState(false);
  return (
    <div class="anchor">
      <button
        class={`section ${active ? "active" : ""}`}
        onClick={onShow}
        onContextMenu={(e) => {
          e.preventDefault();
          setOpen(true);
        }}
      >
        <span>
          <Icon name="collection" size={13} /> {collection.name}
        </span>
        <span class="count">{collection.count.toLocaleString()}</span>
        <span
          class="row-more"
          onClick={(e) => {
            e.stopPropagation();
            setOpen(!open);
          }}
        >
          <Icon name="more" size={14} />
        </span>
      </button>
      {open && (
        <Menu onClose={() => setOpen(false)}>
          <div class="menu-list" onClick={() => setOpen(false)}>
            <button onClick={() => onAction("add")}>{t("Add selected photos", "Tambahkan foto terpilih")}</button>
            <button onClick={() => onAction("remove")}>{t("Remove selected photos", "Keluarkan foto terpilih")}</button>
            <button onClick={() => onAction("rename")}>{t("Rename…", "Ganti nama…")}</button>
            <button class="danger" onClick={() => onAction("delete")}>
              {t("Delete…", "Hapus…")}
            </button>
          </div>
        </Menu>
      )}
    </div>
  );
}
