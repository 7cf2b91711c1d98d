// A project's photos: sections and collections on the side, the query bar,
// the virtual grid, the loupe, and culling with undo. The photos themselves
// (cards, list and selection) live in a PhotoStore the parts share.
import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { invoke, type Preferences, type Project } from "../bridge";
import { t } from "../logic/i18n";
import { actionForMenu, type MarkAction } from "../logic/marks";
import { PhotoStore } from "../logic/photos";
import { defaultQuery, normalize, type ViewQuery } from "../logic/query";
import { Icon, notify, showError, useLanguage, useStore } from "../ui";
import {
  findMissing,
  importFolders,
  renamePhoto,
  rescanFolders,
  revealPhotos,
  sharePhotos,
  trashPhotos,
} from "./library/commands";
import { CardMenu } from "./library/CardMenu";
import { useCulling } from "./library/culling";
import { useEngineEvents, useSideData } from "./library/data";
import { GridHost, type GridView } from "./library/GridHost";
import { isTyping, useLibraryKeys } from "./library/keys";
import { useGridPlace } from "./library/place";
import { usePriority } from "./library/priority";
import { Sidebar } from "./library/Sidebar";
import { StatusBar } from "./library/StatusBar";
import { type PhotoCommands, Toolbar } from "./library/Toolbar";
import { AiNotice } from "./ai/AiNotice";
import { Loupe } from "./Loupe";
import { GroupsBar } from "./groups/GroupsBar";
import { useGroups } from "./groups/useGroups";
import { usePeopleScreens } from "./people";
import { useGalleryScreens } from "./galleries";
import { usePostScreens } from "./posts";
import { useDevelopScreens } from "./develop";
import { ExportDialog } from "./export/ExportDialog";

interface Props {
  project: Project;
  prefs: Preferences;
  onClose: () => void;
  onProjectChanged: () => void;
  menuHandler: { current: ((id: string) => void) | null };
}

export function Library({ project, prefs, onClose, onProjectChanged, menuHandler }: Props) {
  useLanguage();
  const [store] = useState(
    () => new PhotoStore({ fetch: (ids) => invoke("get_photo_cards", { ids }), failed: showError }),
  );
  useEffect(() => () => store.dispose(), [store]);
  const [query, setQuery] = useState<ViewQuery>(defaultQuery);
  const [search, setSearch] = useState("");
  const [loupe, setLoupe] = useState<number | null>(null);
  const [cardMenu, setCardMenu] = useState<{ x: number; y: number } | null>(null);
  const [reload, setReload] = useState(0);
  const [exporting, setExporting] = useState(false);
  const [tileSize, setTileSize] = useState(Math.max(120, Math.min(320, prefs.thumbnailSize || 200)));
  const ids = useStore(store, (s) => s.ids);
  const view = useRef<GridView | null>(null);
  const searchBox = useRef<HTMLInputElement>(null);
  const q = useMemo(() => normalize({ ...query, search }), [query, search]);
  const requery = useCallback(() => setReload((n) => n + 1), []);

  // --- Data ---------------------------------------------------------------

  useEffect(() => {
    let stale = false;
    invoke("query_photo_ids", { projectId: project.id, query: q }).then((next) => {
      if (stale) return;
      const shown = groups.fold(next);
      store.show(shown, view.current?.inView(shown.length));
    }, showError);
    return () => void (stale = true);
  }, [project.id, q, reload]);

  const { counts, facets, collections, refreshCounts, refreshSide } = useSideData(project.id, reload);
  const progress = useEngineEvents(project.id, store, requery, onProjectChanged, loupe !== null);
  usePriority(project.id, store, view, progress);
  useGridPlace(project.id, store, view);

  // --- Marks and undo -----------------------------------------------------

  // The compare view's photo under focus, the loupe's photo, else the selection.
  const targets = (): number[] => {
    const compared = groups.focusTarget();
    if (compared !== undefined) return [compared];
    if (loupe === null) return store.targets();
    const id = store.ids[loupe];
    return id !== undefined ? [id] : [];
  };
  const culling = useCulling(store, targets, refreshCounts, (photoId) => {
    const index = store.ids.indexOf(photoId);
    if (index >= 0 && loupe === null) view.current?.reveal(index);
  });
  const { record } = culling;
  // Undo takes the newer of the last mark and the last develop change.
  const develop = useDevelopScreens({
    project,
    store,
    targets,
    loupeId: loupe !== null ? store.ids[loupe] : undefined,
    openLoupe: (index) => openLoupe(index),
  });
  const mark = (action: MarkAction) => {
    develop.marked();
    culling.mark(action);
  };
  const step = (direction: "undo" | "redo") => {
    if (!develop.step(direction)) culling.step(direction);
  };
  const groups = useGroups({
    project,
    store,
    view,
    query: q,
    loupeOpen: loupe !== null,
    record,
    step,
    saved: refreshCounts,
  });
  const people = usePeopleScreens({ project, store, query, setQuery, requery, loupeOpen: loupe !== null });
  const galleries = useGalleryScreens({ projectId: project.id, store, loupeOpen: loupe !== null });
  const posts = usePostScreens({ project, store, loupeOpen: loupe !== null });

  // --- Files --------------------------------------------------------------

  const addFolders = async () => {
    if (await importFolders(project.id)) onProjectChanged();
  };

  const trash = async () => {
    if (!(await trashPhotos(project.id, targets()))) return;
    store.clear();
    setLoupe(null);
    requery();
    onProjectChanged();
  };

  // Every rejected photo of the project, whatever the grid shows now.
  const trashRejected = async () => {
    try {
      const rejected = await invoke("query_photo_ids", {
        projectId: project.id,
        query: { ...defaultQuery(), section: "rejected" },
      });
      if (rejected.length === 0) return notify(t("No photo is rejected", "Tidak ada foto yang di-reject"));
      if (!(await trashPhotos(project.id, rejected))) return;
      store.clear();
      requery();
      onProjectChanged();
    } catch (error) {
      showError(error);
    }
  };

  const rename = async () => {
    const [id] = targets();
    const changed = await renamePhoto(project.id, id !== undefined ? store.card(id) : undefined);
    if (changed.length > 0) void store.refresh(changed);
  };

  const missing = async () => {
    if (await findMissing(project.id)) requery();
  };

  const commands: PhotoCommands = {
    selectAll: () => store.selectAll(),
    deselect: () => store.clear(),
    rename: () => void rename(),
    reveal: () => revealPhotos(targets()),
    openWith: (e) => sharePhotos(targets(), e),
    trash: () => void trash(),
    missing: () => void missing(),
    rescan: () => rescanFolders(project.id),
  };

  // --- Keyboard and menu --------------------------------------------------

  const openLoupe = (index: number) => {
    if (index >= 0 && index < store.ids.length) setLoupe(index);
  };

  const handleMenu = (id: string) => {
    if (groups.menu(id, loupe !== null ? store.ids[loupe] : undefined)) return;
    const action = actionForMenu(id);
    if (action) return mark(action);
    if (people.menu(id)) return;
    if (develop.menu(id)) return;
    switch (id) {
      case "undo":
      case "redo":
        if (!isTyping()) step(id);
        return;
      case "selectAll":
        if (!isTyping()) store.selectAll();
        return;
      case "deselect":
        return store.clear();
      case "openViewer":
        return openLoupe(store.selection.focus);
      case "search":
        return searchBox.current?.focus();
      case "showInFinder":
        return commands.reveal();
      case "deletePhotos":
        return commands.trash();
      case "deleteRejected":
        return void trashRejected();
      case "import":
        return void addFolders();
      case "rescanFolders":
        return commands.rescan();
      case "removeMissingPhotos":
        return commands.missing();
      case "closeProject":
        return onClose();
      case "export":
        return setExporting(true);
      case "createPost":
        return posts.create();
    }
  };
  menuHandler.current = handleMenu;

  useLibraryKeys({
    store,
    view,
    loupeOpen: loupe !== null || groups.comparing,
    shortcuts: prefs.shortcuts ?? {},
    menu: handleMenu,
    open: openLoupe,
    mark,
    step,
  });

  // --- View ---------------------------------------------------------------

  return (
    <div class="library">
      <Sidebar
        project={project}
        store={store}
        query={query}
        setQuery={setQuery}
        counts={counts}
        collections={collections}
        onChanged={refreshSide}
        onReload={requery}
        onImport={addFolders}
        onClose={onClose}
        onGalleries={galleries.open}
        onPosts={posts.open}
      />

      <section class="content">
        <Toolbar
          query={query}
          setQuery={setQuery}
          search={search}
          setSearch={setSearch}
          searchBox={searchBox}
          facets={facets}
          tileSize={tileSize}
          setTileSize={setTileSize}
          mark={mark}
          step={step}
          commands={commands}
        />

        <AiNotice prefs={prefs} />

        <GroupsBar groups={groups} />

        {people.bar}
        <GridHost
          projectUuid={project.uuid}
          store={store}
          tileSize={tileSize}
          hidden={loupe !== null || people.covering || galleries.covering || posts.covering}
          view={view}
          onOpen={openLoupe}
          onMenu={(e) => setCardMenu({ x: e.clientX, y: e.clientY })}
          decorate={groups.decorate}
        >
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
              <button class="button primary" onClick={addFolders}>
                {t("Add folders…", "Tambah folder…")}
              </button>
            )}
          </div>
        </GridHost>

        <StatusBar projectId={project.id} store={store} progress={progress} problems={counts?.problems ?? null} />
        {cardMenu && <CardMenu at={cardMenu} mark={mark} commands={commands} onClose={() => setCardMenu(null)} />}
      </section>

      {loupe !== null && ids[loupe] !== undefined && (
        <Loupe
          project={project}
          store={store}
          index={loupe}
          onIndex={(i) => {
            store.click(i);
            setLoupe(i);
          }}
          onClose={() => {
            setLoupe(null);
            setTimeout(() => view.current?.reveal(store.selection.focus));
          }}
          onMark={mark}
          onUndo={step}
          develop={develop.session}
        />
      )}
      {groups.overlays}
      {people.overlay}
      {galleries.overlay}
      {posts.overlay}
      {develop.overlay}
      {exporting && (
        <ExportDialog project={project} selection={store.targets()} query={q} onClose={() => setExporting(false)} />
      )}
    </div>
  );
}
