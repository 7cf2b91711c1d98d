// The main window: the projects, a project's library, preferences.
import "./styles.css";
import { render } from "preact";
import { useCallback, useEffect, useRef, useState } from "preact/hooks";
import { invoke, listen, windowLabel, type AppInfo, type Preferences as Prefs, type Project } from "./bridge";
import { applyDrop, LUTS_DROPPED, lutImportLines, splitCubes, withoutCubes, type Dropped } from "./logic/drop";
import { count, setLanguage, t } from "./logic/i18n";
import { accelerators } from "./logic/marks";
import { DEVELOP_ACCELERATORS } from "./logic/develop";
import { keysFor, matches } from "./logic/shortcuts";
import { UNBUILT_MENU_ITEMS } from "./logic/menus";
import { OPEN_AI_SETTINGS } from "./screens/ai/AiNotice";
import { followUploads, OPEN_UPLOADS, UploadsButton, UploadsPanel } from "./screens/drive/UploadsPanel";
import { BoothPanel } from "./screens/booth/BoothPanel";
import { HelpSheet } from "./screens/HelpSheet";
import { IngestDialog } from "./screens/ingest/IngestDialog";
import { Library } from "./screens/Library";
import { takesTyping } from "./screens/library/keys";
import { Preferences } from "./screens/Preferences";
import { importReport, Projects } from "./screens/Projects";
import { BoothEventsView } from "./screens/booth/Events";
import { GuestScreen } from "./screens/booth/GuestScreen";
import { offerInterruptedEvent } from "./screens/booth/Interrupted";
import { Dialogs, Icon, notify, showError, Toasts, useLanguage } from "./ui";

// The sheets the main window opens over its screen: one at a time, so a key
// that opens another replaces the one shown. The Drive uploads are a panel
// beside them: Settings' Drive browser opens it and is there again behind it.
type Overlay = "settings" | "help" | "ingest" | "booth" | "boothTemplates";

function App() {
  useLanguage();
  const [info, setInfo] = useState<AppInfo | null>(null);
  const [prefs, setPrefs] = useState<Prefs | null>(null);
  const [projects, setProjects] = useState<Project[]>([]);
  const [open, setOpen] = useState<Project | null>(null);
  const [overlay, setOverlay] = useState<Overlay | null>(null);
  const [uploads, setUploads] = useState(false);
  // A close that comes late (an ingest's dialog ending after another opened) leaves the other shown.
  const closeOverlay = (which: Overlay) => () => setOverlay((shown) => (shown === which ? null : shown));
  const [typing, setTyping] = useState(false);
  const menuHandler = useRef<((id: string) => void) | null>(null);
  const running = useRef<number | null>(null); // the project whose processing runs
  const [dragging, setDragging] = useState(false); // folders from the file manager over the window
  const openRef = useRef<Project | null>(null);
  openRef.current = open;
  const drops = useRef<Promise<unknown>>(Promise.resolve());

  const refresh = useCallback(async () => {
    try {
      const list = await invoke("list_projects");
      setProjects(list);
      setOpen((current) => (current ? (list.find((p) => p.id === current.id) ?? null) : null));
    } catch (error) {
      showError(error);
    }
  }, []);

  useEffect(() => {
    (async () => {
      const [app, about, stored] = await Promise.all([
        invoke("app_info"),
        invoke("about_info"),
        invoke("get_preferences"),
      ]);
      setLanguage(about.language);
      setInfo(app);
      setPrefs(stored);
      await refresh();
      await invoke("frontend_ready");
      // Starting again reopens the project the photographer left open.
      if (stored.lastProjectId !== null) {
        const last = (await invoke("list_projects")).find((p) => p.id === stored.lastProjectId);
        if (last) await openProject(last);
      }
      await offerInterruptedEvent(() => setOverlay("booth"));
    })().catch(showError);
  }, [refresh]);

  // The menu's culling keys: on while a project is open, and off while a
  // text field has the focus (a plain key there is typing).
  useEffect(() => {
    const watch = () => setTyping(takesTyping(document.activeElement));
    document.addEventListener("focusin", watch);
    document.addEventListener("focusout", () => setTimeout(watch));
    return () => document.removeEventListener("focusin", watch);
  }, []);
  useEffect(() => {
    if (!prefs) return;
    invoke("set_menu_state", {
      state: {
        hasProject: open !== null,
        grid: true,
        inspectorOpen: prefs.inspectorOpen,
        // The edit keys stay with a text field while it has the focus.
        accelerators: { ...(typing ? {} : DEVELOP_ACCELERATORS), ...accelerators(prefs.shortcuts ?? {}, typing) },
        disabled: [...UNBUILT_MENU_ITEMS],
      },
    }).catch(showError);
  }, [open !== null, typing, prefs]);

  useEffect(() => {
    const offMenu = listen("menu", (id) => {
      switch (id) {
        case "settings":
          return setOverlay("settings");
        case "shortcuts":
          return setOverlay("help");
        case "ingest":
          return setOverlay("ingest");
        case "openProject":
          return setOpen(null);
        case "newProject":
          setOpen(null);
          setTimeout(() => document.getElementById("folder-path")?.focus());
          return;
        default:
          menuHandler.current?.(id);
      }
    });
    const offSettings = listen("open-settings", () => setOverlay("settings"));
    const openAi = () => {
      setOverlay("settings");
      setTimeout(() => document.getElementById("ai-panel")?.scrollIntoView());
    };
    document.addEventListener(OPEN_AI_SETTINGS, openAi);
    // "?" opens the key list wherever the photographer is, unless they are
    // typing; the Drive uploads open from anywhere too.
    const onKey = (e: KeyboardEvent) => {
      if (matches(e, keysFor("general", "Show the Drive uploads"))) {
        e.preventDefault();
        return setUploads(true);
      }
      // The ingest, the export and the booth's events and templates open from anywhere but another dialog.
      if (!document.querySelector(".scrim")) {
        if (matches(e, keysFor("general", "Photobooth events"))) {
          e.preventDefault();
          return setOverlay("booth");
        }
        if (matches(e, keysFor("general", "Booth templates and fonts"))) {
          e.preventDefault();
          return setOverlay("boothTemplates");
        }
        if (matches(e, keysFor("general", "Ingest from a card…"))) {
          e.preventDefault();
          return setOverlay("ingest");
        }
        if (openRef.current && matches(e, keysFor("general", "Export…"))) {
          e.preventDefault();
          return menuHandler.current?.("export");
        }
      }
      if (e.key !== "?" || e.ctrlKey || e.metaKey || e.altKey || takesTyping(document.activeElement)) return;
      e.preventDefault();
      setOverlay("help");
    };
    followUploads();
    const openUploads = () => setUploads(true);
    document.addEventListener(OPEN_UPLOADS, openUploads);
    document.addEventListener("keydown", onKey);
    const offDrag = listen("folder-drag", (over) => setDragging(over === true));
    const offDrop = listen("folders-dropped", (arrived) => {
      setDragging(false);
      // LUT files are imported wherever they are dropped; the rest is looked at as before.
      const cubes = splitCubes(arrived.files ?? []).cubes;
      if (cubes.length > 0) void importDroppedLuts(cubes);
      const dropped = withoutCubes(arrived);
      if (cubes.length > 0 && dropped.paths.length === 0 && dropped.files.length === 0 && dropped.ignored === 0) return;
      // Files dropped on the post editor are its images.
      if (dropped.files.length && document.querySelector("#post-editor")) return;
      // One drop after another: a second waits for the first project to exist.
      drops.current = drops.current.then(
        () => dropFolders(dropped),
        () => dropFolders(dropped),
      );
    });
    const offEngine = listen("engine", (e) => {
      if (e.type !== "progress") return;
      running.current = e.running ? e.projectId : running.current === e.projectId ? null : running.current;
      if (!e.running) void refresh();
    });
    return () => {
      document.removeEventListener(OPEN_AI_SETTINGS, openAi);
      document.removeEventListener(OPEN_UPLOADS, openUploads);
      document.removeEventListener("keydown", onKey);
      offMenu();
      offSettings();
      offEngine();
      offDrag();
      offDrop();
    };
  }, [refresh]);

  // The project open at the next start: the one shown, none once it is closed.
  const rememberProject = async (projectId: number | null) => {
    try {
      const current = await invoke("get_preferences");
      if (current.lastProjectId === projectId) return;
      setPrefs(await invoke("save_preferences", { preferences: { ...current, lastProjectId: projectId } }));
    } catch (error) {
      showError(error);
    }
  };

  // Opening starts processing over the project's folders; a project whose
  // processing already runs (just made from folders, say) is shown as it is:
  // starting it again while its run goes on would queue a second scan the
  // running pass never takes. The library is shown at once and asks for its
  // photos while the back end opens the project; a failed opening goes back
  // to the projects with its message. The project list is read again when
  // the library closes.
  const openProject = async (p: Project, started = false) => {
    if (started || running.current === p.id) {
      setOpen(p);
      void refresh();
      void rememberProject(p.id);
      return;
    }
    setOpen(p);
    try {
      const opened = await invoke("open_project", { projectId: p.id });
      setOpen((shown) => (shown?.id === opened.id ? opened : shown));
      void rememberProject(opened.id);
    } catch (error) {
      setOpen((shown) => (shown?.id === p.id ? null : shown));
      showError(error);
      void refresh();
    }
  };

  // Dropped folders join the open project, or become a new one on the projects screen.
  const importDroppedLuts = async (paths: string[]) => {
    try {
      const done = await invoke("import_lut_files", { paths });
      document.dispatchEvent(new CustomEvent(LUTS_DROPPED, { detail: done }));
      const lines = lutImportLines(done, t);
      lines.forEach((line, i) => notify(line, i === 0 && done.imported.length > 0 ? "info" : "error"));
    } catch (error) {
      showError(error);
    }
  };

  const dropFolders = async (dropped: Dropped) => {
    try {
      const done = await applyDrop(
        {
          importFolders: (projectId, paths) => invoke("import_folders", { projectId, paths }),
          createFromFolders: (paths) => invoke("create_project_from_folders", { paths }),
        },
        openRef.current?.id ?? null,
        dropped,
      );
      if (done.ignored > 0) {
        notify(
          count(
            done.ignored,
            "dropped item is not a folder and was left out",
            "dropped items are not folders and were left out",
            "item yang dijatuhkan bukan folder dan dilewati",
          ),
        );
      }
      if (done.kind === "nothing") return;
      importReport(done.outcomes);
      if (done.kind === "added") {
        void refresh();
      } else {
        await refresh();
        await openProject(
          done.project,
          done.outcomes.some((o) => o.folderId !== null),
        );
      }
    } catch (error) {
      showError(error);
    }
  };

  // The project an ingest copied into opens behind the dialog (its processing already runs).
  const openIngested = async (projectId: number) => {
    try {
      const found = (await invoke("list_projects")).find((p) => p.id === projectId);
      if (found) await openProject(found, true);
    } catch (error) {
      showError(error);
    }
  };

  const close = useCallback(() => {
    menuHandler.current = null;
    setOpen(null);
    void rememberProject(null);
    void refresh();
  }, [refresh]);

  return (
    <div class="app">
      <header class="titlebar">
        <span class="brand">Movra</span>
        {open && <span class="crumb">/ {open.name}</span>}
        <span class="spacer" />
        {info && <span class="muted small">{info.version}</span>}
        <button
          id="open-booth"
          class="button ghost"
          title={t("Photobooth events", "Acara photobooth")}
          onClick={() => setOverlay("booth")}
        >
          {t("Photobooth", "Photobooth")}
        </button>
        <UploadsButton onOpen={() => setUploads(true)} />
        <button
          id="booth-button"
          class="button ghost"
          title={t("Booth templates and fonts", "Template dan font booth")}
          onClick={() => setOverlay("boothTemplates")}
        >
          <Icon name="grid" />
        </button>
        <button
          id="settings-button"
          class="button ghost"
          title={t("Settings", "Pengaturan")}
          onClick={() => setOverlay("settings")}
        >
          <Icon name="gear" />
        </button>
      </header>
      <main class="screen">
        {open && prefs ? (
          <Library
            key={open.id}
            project={open}
            prefs={prefs}
            onClose={close}
            onProjectChanged={refresh}
            menuHandler={menuHandler}
          />
        ) : (
          <Projects projects={projects} refresh={refresh} open={openProject} />
        )}
      </main>
      {overlay === "settings" && prefs && (
        <Preferences prefs={prefs} onSaved={setPrefs} onClose={closeOverlay("settings")} projectId={open?.id ?? null} />
      )}
      {overlay === "help" && <HelpSheet onClose={closeOverlay("help")} />}
      {overlay === "ingest" && (
        <IngestDialog onClose={closeOverlay("ingest")} onProject={(id) => void openIngested(id)} />
      )}
      {uploads && <UploadsPanel onClose={() => setUploads(false)} />}
      {overlay === "booth" && <BoothEventsView onClose={closeOverlay("booth")} />}
      {overlay === "boothTemplates" && <BoothPanel onClose={closeOverlay("boothTemplates")} />}
      {dragging && (
        <div class="drop-overlay" id="drop-overlay">
          <div class="drop-card">
            <Icon name="folder" size={36} />
            <p>
              {open
                ? t(
                    `Drop folders to add them to “${open.name}”`,
                    `Jatuhkan folder untuk menambahkannya ke “${open.name}”`,
                  )
                : t("Drop folders to make a new project", "Jatuhkan folder untuk membuat proyek baru")}
            </p>
          </div>
        </div>
      )}
      <Dialogs />
      <Toasts />
    </div>
  );
}

// The guest screen's window loads this page too; it shows only the guest's screen.
render(windowLabel() === "booth" ? <GuestScreen /> : <App />, document.getElementById("app")!);
