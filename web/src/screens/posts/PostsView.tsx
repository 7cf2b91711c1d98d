// A project's posts for social platforms: the list in posting-plan order
// (planned ones first, then the newest), each with its cover, reordered by
// drag or by key; and the post editor, which draws the post's pages from
// their template records with "bfx" pictures, keeps the tray of photos the
// post is made from, takes images dropped on it or chosen with the file
// dialog, keeps a page as a saved design and puts a saved design on a page,
// shows the photo facts over the photo places, warns of photos withheld
// from sharing, and has the cut-out switch of each photo place with the
// photo's cut-out state (photo places with a look draw it through the
// "adjusted" pictures); beside the drawn page the live preview the back end
// renders, and the ways out: the export dialog and the share popover.
import { useEffect, useRef, useState } from "preact/hooks";
import {
  type CutoutSupport,
  invoke,
  listen,
  media,
  type PostDesign,
  type PostDoc,
  type PostFacts,
  type PostFormat,
  type PostKind,
  type PostSummary,
  type Project,
  type TemplateLayer,
  type TemplatePage,
} from "../../bridge";
import {
  adjustedQuery,
  canCutOut,
  type CutoutStates,
  lookQuery,
  placeAdjust,
  placeEdge,
  statusText,
  supportNote,
  withEvent,
  withReplies,
} from "../../logic/cutouts";
import { count, language, t } from "../../logic/i18n";
import {
  boxStyle,
  coverBox,
  customFormat,
  factMarks,
  formatName,
  formatOf,
  imageAddress,
  kindName,
  movedPlan,
  placedPhotos,
  POST_FORMATS,
  summaryLine,
  withheldText,
} from "../../logic/posts";
import { shareAnchor, shownPhotos as photosShownOn } from "../../logic/postExport";
import { keysFor, matches } from "../../logic/shortcuts";
import { ask, confirmAction, FormDialog, Icon, notify, showError, useDocumentKeys, useLanguage } from "../../ui";
import { isTyping } from "../library/keys";
import { PostExportDialog } from "./PostExportDialog";
import { PostPreview } from "./PostPreview";

interface Props {
  project: Project;
  selection: () => number[];
  onClose: () => void;
}

export function PostsView({ project, selection, onClose }: Props) {
  useLanguage();
  const [list, setList] = useState<PostSummary[] | null>(null);
  const [at, setAt] = useState(0);
  const [editing, setEditing] = useState<number | null>(null);
  const [creating, setCreating] = useState(false);
  const [dragged, setDragged] = useState<number | null>(null);
  const [exporting, setExporting] = useState<PostDoc | null>(null);
  const root = useRef<HTMLDivElement>(null);

  const reload = async () => {
    try {
      const posts = await invoke("list_posts", { projectId: project.id });
      setList(posts);
      setAt((i) => Math.max(0, Math.min(i, posts.length - 1)));
    } catch (error) {
      showError(error);
      setList([]);
    }
  };
  useEffect(() => {
    void reload();
    root.current?.focus();
  }, [project.id]);

  const current = list?.[at] ?? null;
  const plan = async (ids: number[]) => {
    try {
      await invoke("set_post_feed_order", { projectId: project.id, postIds: ids });
      await reload();
    } catch (error) {
      showError(error);
    }
  };
  const moveBy = async (step: number) => {
    if (!current || !list) return;
    const planned = list.filter((s) => s.feedOrder !== null).length;
    // A post not yet planned joins the plan at its end.
    const to = current.feedOrder === null ? planned : Math.max(0, current.feedOrder + step);
    await plan(movedPlan(list, current.id, to));
    setAt(Math.min(to, list.length - 1));
  };
  const rename = async () => {
    if (!current) return;
    const name = await ask({
      title: t("Rename the post", "Ganti nama post"),
      input: current.name,
      confirm: t("Rename", "Ganti nama"),
    });
    if (name === null) return;
    try {
      await invoke("rename_post", { postId: current.id, name });
      await reload();
    } catch (error) {
      showError(error);
    }
  };
  const duplicate = async () => {
    if (!current) return;
    try {
      await invoke("duplicate_post", { postId: current.id });
      await reload();
    } catch (error) {
      showError(error);
    }
  };
  const remove = async () => {
    if (!current) return;
    const sure = await confirmAction({
      title: t(`Delete “${current.name}”?`, `Hapus “${current.name}”?`),
      message: t(
        "Its pages and added images go; the photos stay.",
        "Halaman dan gambar tambahannya hilang; fotonya tetap.",
      ),
      confirm: t("Delete", "Hapus"),
      danger: true,
    });
    if (!sure) return;
    try {
      await invoke("delete_post", { postId: current.id });
      await reload();
    } catch (error) {
      showError(error);
    }
  };

  const exportCurrent = async () => {
    if (!current) return;
    try {
      setExporting(await invoke("get_post", { postId: current.id }));
    } catch (error) {
      showError(error);
    }
  };

  const onKey = (e: KeyboardEvent) => {
    if (editing !== null || creating || isTyping() || document.querySelector(".scrim")) return;
    const key = (en: string) => matches(e, keysFor("posts", en));
    const act = (work: () => unknown) => {
      e.preventDefault();
      e.stopPropagation();
      void work();
    };
    const n = list?.length ?? 0;
    if (e.key === "Escape") act(onClose);
    else if (key("Post it earlier")) act(() => moveBy(-1));
    else if (key("Post it later")) act(() => moveBy(1));
    else if (e.key === "ArrowDown" || e.key === "ArrowUp")
      act(() => setAt((i) => Math.max(0, Math.min(n - 1, i + (e.key === "ArrowDown" ? 1 : -1)))));
    else if (current && key("Open the post")) act(() => setEditing(current.id));
    else if (key("New post…")) act(() => setCreating(true));
    else if (current && key("Rename the post…")) act(rename);
    else if (current && key("Duplicate the post")) act(duplicate);
    else if (current && key("Delete the post…")) act(remove);
    else if (current && key("Export the post…")) act(exportCurrent);
    else if (e.key !== "?" && !e.ctrlKey && !e.metaKey) e.stopPropagation();
  };
  useDocumentKeys(onKey, true);

  if (editing !== null) {
    return (
      <PostEditor
        project={project}
        postId={editing}
        selection={selection}
        onClose={() => {
          setEditing(null);
          void reload();
          requestAnimationFrame(() => root.current?.focus());
        }}
      />
    );
  }

  return (
    <div class="full-view posts-view" id="posts-view" ref={root} tabIndex={-1}>
      <div class="view-bar">
        <h2>{t("Posts", "Post")}</h2>
        <span class="spacer" />
        <button class="button" id="post-new" onClick={() => setCreating(true)}>
          <Icon name="plus" /> {t("New post…", "Post baru…")}
        </button>
        <button class="button" id="posts-close" onClick={onClose}>
          {t("Back to the photos", "Kembali ke foto")}
        </button>
      </div>
      {list !== null && list.length === 0 && (
        <p class="posts-empty">
          {t("No posts yet. Press N to make one.", "Belum ada post. Tekan N untuk membuatnya.")}
        </p>
      )}
      <ol class="post-list" id="post-list">
        {(list ?? []).map((s, i) => (
          <li
            key={s.id}
            class={`post-row${i === at ? " current" : ""}${s.feedOrder !== null ? " planned" : ""}`}
            data-id={s.id}
            data-feed-order={s.feedOrder ?? ""}
            draggable
            onClick={() => setAt(i)}
            onDblClick={() => setEditing(s.id)}
            onDragStart={(e) => {
              setDragged(s.id);
              e.dataTransfer?.setData("text/plain", String(s.id));
            }}
            onDragOver={(e) => e.preventDefault()}
            onDrop={(e) => {
              e.preventDefault();
              if (dragged !== null && dragged !== s.id && list) void plan(movedPlan(list, dragged, s.feedOrder ?? i));
              setDragged(null);
            }}
          >
            <span class="post-cover">
              {s.coverPhotoId !== null ? (
                <img src={media.thumb(project.uuid, s.coverPhotoId, 0)} alt="" />
              ) : (
                <Icon name="image" />
              )}
            </span>
            <span class="post-text">
              <span class="post-name">{s.name}</span>
              <span class="post-line">
                {formatName(s.format)} · {summaryLine(s)}
              </span>
            </span>
          </li>
        ))}
      </ol>
      {exporting && (
        <PostExportDialog
          post={exporting}
          onClose={() => {
            setExporting(null);
            requestAnimationFrame(() => root.current?.focus());
          }}
        />
      )}
      {creating && (
        <NewPostDialog
          project={project}
          photos={selection()}
          onClose={(made) => {
            setCreating(false);
            void reload();
            if (made !== null) setEditing(made);
            else requestAnimationFrame(() => root.current?.focus());
          }}
        />
      )}
    </div>
  );
}

type KindChoice = "pages" | "panorama" | "puzzle";

function NewPostDialog(p: { project: Project; photos: number[]; onClose: (made: number | null) => void }) {
  const [name, setName] = useState(t("New post", "Post baru"));
  const [formatId, setFormatId] = useState("ig-portrait");
  const [width, setWidth] = useState("1080");
  const [height, setHeight] = useState("1080");
  const [kind, setKind] = useState<KindChoice>("pages");
  const [slides, setSlides] = useState("3");
  const [cols, setCols] = useState("3");
  const [rows, setRows] = useState("2");
  const [problem, setProblem] = useState<string | null>(null);
  const nameField = useRef<HTMLInputElement>(null);
  useEffect(() => nameField.current?.select(), []);

  const submit = async () => {
    let format: PostFormat | string | null =
      formatId === "custom" ? customFormat(Number(width), Number(height)) : formatOf(formatId);
    if (format === null) format = t("Choose a format.", "Pilih format.");
    if (typeof format === "string") return setProblem(format);
    const postKind: PostKind =
      kind === "panorama"
        ? { kind, slides: Number(slides) }
        : kind === "puzzle"
          ? { kind, cols: Number(cols), rows: Number(rows) }
          : { kind: "pages" };
    try {
      const made = await invoke("create_post", {
        projectId: p.project.id,
        name,
        format,
        kind: postKind,
        photoIds: p.photos,
        pages: [],
      });
      p.onClose(made.id);
    } catch (error) {
      setProblem(error instanceof Error ? error.message : String(error));
    }
  };

  return (
    <FormDialog
      id="post-dialog"
      onOutside={() => p.onClose(null)}
      onSubmit={() => void submit()}
      onKeyDown={(e) => e.key === "Escape" && p.onClose(null)}
    >
      <h3>{t("New post", "Post baru")}</h3>
      <label class="field">
        <span>{t("Name", "Nama")}</span>
        <input id="post-name" ref={nameField} value={name} onInput={(e) => setName(e.currentTarget.value)} />
      </label>
      <label class="field">
        <span>{t("Format", "Format")}</span>
        <select id="post-format" value={formatId} onChange={(e) => setFormatId(e.currentTarget.value)}>
          {POST_FORMATS.map((f) => (
            <option key={f.id} value={f.id}>
              {formatName({ id: f.id, width: f.width, height: f.height })}
              {f.pageLimit !== null
                ? t(` · up to ${f.pageLimit} pages`, ` · paling banyak ${f.pageLimit} halaman`)
                : ""}
            </option>
          ))}
          <option value="custom">{t("Custom size", "Ukuran kustom")}</option>
        </select>
      </label>
      {formatId === "custom" && (
        <div class="field-row">
          <input id="post-width" type="number" value={width} onInput={(e) => setWidth(e.currentTarget.value)} />
          <span>×</span>
          <input id="post-height" type="number" value={height} onInput={(e) => setHeight(e.currentTarget.value)} />
          <span>px</span>
        </div>
      )}
      <label class="field">
        <span>{t("Kind", "Jenis")}</span>
        <select id="post-kind" value={kind} onChange={(e) => setKind(e.currentTarget.value as KindChoice)}>
          <option value="pages">{t("Carousel of pages", "Carousel halaman")}</option>
          <option value="panorama">{t("Panorama cut into slides", "Panorama dipotong menjadi slide")}</option>
          <option value="puzzle">{t("Puzzle of tiles", "Puzzle ubin")}</option>
        </select>
      </label>
      {kind === "panorama" && (
        <label class="field">
          <span>{t("Slides", "Slide")}</span>
          <input id="post-slides" type="number" value={slides} onInput={(e) => setSlides(e.currentTarget.value)} />
        </label>
      )}
      {kind === "puzzle" && (
        <div class="field-row">
          <input id="post-cols" type="number" value={cols} onInput={(e) => setCols(e.currentTarget.value)} />
          <span>×</span>
          <input id="post-rows" type="number" value={rows} onInput={(e) => setRows(e.currentTarget.value)} />
        </div>
      )}
      <p class="post-source">{count(p.photos.length, "photo in the tray", "photos in the tray", "foto di baki")}</p>
      {problem && (
        <p class="problem" id="post-problem">
          {problem}
        </p>
      )}
      <div class="dialog-buttons">
        <button type="button" class="button" onClick={() => p.onClose(null)}>
          {t("Cancel", "Batal")}
        </button>
        <button type="submit" class="button primary" id="post-create">
          {t("Create", "Buat")}
        </button>
      </div>
    </FormDialog>
  );
}

// The layers one page shows, drawn in order over its background.
function PageDrawing(p: {
  page: TemplatePage;
  projectUuid: string;
  facts: Map<number, PostFacts>;
  withheld: Set<number>;
  showFacts: boolean;
}) {
  const { page } = p;
  const background =
    page.background.kind === "color"
      ? { background: page.background.color }
      : { backgroundImage: `url("${imageAddress(page.background.path) ?? ""}")`, backgroundSize: "cover" };
  return (
    <div
      class="post-page"
      id="post-page"
      data-page={page.id}
      style={{ aspectRatio: `${page.canvas.widthMm} / ${page.canvas.heightMm}`, ...background }}
    >
      {page.layers.map((layer) => (
        <LayerDrawing
          key={layer.id}
          layer={layer}
          aspect={page.canvas.widthMm / page.canvas.heightMm}
          canvas={page.canvas}
          {...p}
        />
      ))}
    </div>
  );
}

function LayerDrawing(p: {
  layer: TemplateLayer;
  aspect: number; // the page's width over its height
  canvas: TemplatePage["canvas"];
  projectUuid: string;
  facts: Map<number, PostFacts>;
  withheld: Set<number>;
  showFacts: boolean;
}) {
  const { layer } = p;
  if (layer.hidden || layer.opacity === 0 || !layer.rect) return null;
  const style = { ...boxStyle(layer.rect), opacity: String(layer.opacity ?? 1) };
  if (layer.kind === "photo") {
    const id = layer.photo?.id;
    const facts = id !== undefined ? p.facts.get(id) : undefined;
    const marks = facts ? factMarks(facts) : null;
    const withheld = id !== undefined && p.withheld.has(id);
    const rev = facts?.thumbRev ?? 0;
    // A look is drawn by the back end; "r" follows the photo's revision so
    // that a developed photo is not shown from an old picture.
    const adjust = placeAdjust(layer.adjust);
    const src =
      id === undefined
        ? null
        : lookQuery(adjust)
          ? media.adjusted(p.projectUuid, id, `${adjustedQuery(adjust, placeEdge(layer.rect, p.canvas))}&r=${rev}`)
          : media.preview(p.projectUuid, id, rev);
    return (
      <div class={`layer photo-place${withheld ? " withheld" : ""}`} data-photo={id ?? ""} style={style}>
        {src && <img src={src} alt="" />}
        {p.showFacts && marks && facts && (
          <div
            class="post-facts"
            style={boxStyle(
              coverBox((layer.rect.w / layer.rect.h) * p.aspect, facts.width / Math.max(1, facts.height)),
            )}
          >
            {marks.faces.map((f, i) => (
              <span key={i} class="post-face-box" style={boxStyle(f)} />
            ))}
            {marks.subject && (
              <span
                class="subject-mark"
                style={{ left: `${marks.subject.x * 100}%`, top: `${marks.subject.y * 100}%` }}
              />
            )}
            <span class="fact-badges">{marks.badges.join(" · ")}</span>
          </div>
        )}
        {withheld && <span class="withheld-mark">{t("Withheld", "Ditahan")}</span>}
      </div>
    );
  }
  if (layer.kind === "text") {
    return (
      <div class="layer text-layer" style={{ ...style, color: layer.color ?? "#000" }}>
        {layer.text}
      </div>
    );
  }
  if (layer.kind === "shape") {
    return <div class="layer shape-layer" style={{ ...style, background: layer.fill ?? "transparent" }} />;
  }
  const path = layer.kind === "logo" ? layer.image : layer.path;
  const address = typeof path === "string" ? imageAddress(path) : null;
  return (
    <div class={`layer ${layer.kind}-layer`} style={style}>
      {address && <img src={address} alt="" />}
    </div>
  );
}

function PostEditor(p: { project: Project; postId: number; selection: () => number[]; onClose: () => void }) {
  const [post, setPost] = useState<PostDoc | null>(null);
  const [page, setPage] = useState(0);
  const [facts, setFacts] = useState<Map<number, PostFacts>>(new Map());
  const [withheld, setWithheld] = useState<Set<number>>(new Set());
  const [showFacts, setShowFacts] = useState(false);
  const [designs, setDesigns] = useState<PostDesign[] | null>(null);
  const [cutouts, setCutouts] = useState(false);
  const [support, setSupport] = useState<CutoutSupport | null>(null);
  const [states, setStates] = useState<CutoutStates>(new Map());
  const [previewing, setPreviewing] = useState(true);
  const [exporting, setExporting] = useState(false);
  const [sharing, setSharing] = useState(false);
  const shareButton = useRef<HTMLButtonElement>(null);
  const root = useRef<HTMLDivElement>(null);
  const postRef = useRef<PostDoc | null>(null);
  postRef.current = post;
  const shownDesigns = useRef(false);
  shownDesigns.current = designs !== null;

  const learn = async (doc: PostDoc) => {
    setPost(doc);
    setPage((i) => Math.max(0, Math.min(i, doc.pages.length - 1)));
    const shown = new Set<number>([...doc.photoIds, ...doc.pages.flatMap((pg) => placedPhotos(pg.layers))]);
    try {
      const [known, privacy] = await Promise.all([
        invoke("post_photo_facts", { projectId: doc.projectId, photoIds: [...shown] }),
        invoke("post_privacy", { postIds: [doc.id] }),
      ]);
      setFacts(new Map(known.map((f) => [f.id, f])));
      setWithheld(new Set(privacy.photos.map((w) => w.photoId)));
    } catch (error) {
      showError(error);
    }
  };
  useEffect(() => {
    invoke("get_post", { postId: p.postId }).then(learn, (error) => {
      showError(error);
      p.onClose();
    });
    root.current?.focus();
  }, [p.postId]);

  // The post with one page changed, saved; the answer replaces it.
  const savePage = async (index: number, change: (page: TemplatePage) => TemplatePage) => {
    const doc = postRef.current;
    if (!doc) return;
    const pages = doc.pages.map((pg, i) => (i === index ? change(pg) : pg));
    try {
      await learn(await invoke("save_post", { post: { ...doc, pages } }));
    } catch (error) {
      showError(error);
    }
  };
  const addImageLayers = (paths: string[]) =>
    savePage(page, (pg) => ({
      ...pg,
      layers: [
        ...pg.layers,
        ...paths.map((path, i) => ({
          id: `image-${Date.now().toString(36)}-${i}`,
          kind: "image" as const,
          rect: { x: 0.3 + 0.03 * i, y: 0.3 + 0.03 * i, w: 0.4, h: 0.4 },
          path,
        })),
      ],
    }));

  const addSelection = async () => {
    const doc = postRef.current;
    const chosen = p.selection();
    if (!doc || chosen.length === 0) return;
    try {
      await invoke("add_post_photos", { postId: doc.id, photoIds: chosen });
      await learn(await invoke("get_post", { postId: doc.id }));
    } catch (error) {
      showError(error);
    }
  };
  const removeFromTray = async (id: number) => {
    const doc = postRef.current;
    if (!doc) return;
    try {
      await invoke("remove_post_photos", { postId: doc.id, photoIds: [id] });
      await learn(await invoke("get_post", { postId: doc.id }));
    } catch (error) {
      showError(error);
    }
  };
  const pick = async (kind: "background" | "image") => {
    const doc = postRef.current;
    if (!doc) return;
    try {
      const path = await invoke("pick_post_image", { postId: doc.id, kind });
      if (path === null) return;
      if (kind === "image") await addImageLayers([path]);
      else await savePage(page, (pg) => ({ ...pg, background: { kind: "image", path } }));
    } catch (error) {
      showError(error);
    }
  };
  const dropped = async (paths: string[]) => {
    const doc = postRef.current;
    if (!doc || paths.length === 0) return;
    try {
      const added = await invoke("add_post_image_files", { postId: doc.id, paths });
      for (const f of added.failed) notify(`${f.file}: ${f.message}`, "error");
      if (added.library.length > 0) await invoke("add_post_photos", { postId: doc.id, photoIds: added.library });
      if (added.paths.length > 0) await addImageLayers(added.paths);
      else await learn(await invoke("get_post", { postId: doc.id }));
    } catch (error) {
      showError(error);
    }
  };
  useEffect(
    () =>
      listen("folders-dropped", (d) => {
        if (d.files && d.files.length > 0) void dropped(d.files);
      }),
    [],
  );

  const loadDesigns = async () => {
    try {
      setDesigns(await invoke("list_post_designs"));
    } catch (error) {
      showError(error);
    }
  };
  const saveDesign = async () => {
    const doc = postRef.current;
    if (!doc || !doc.pages[page]) return;
    const name = await ask({
      title: t("Save the page as a design", "Simpan halaman sebagai desain"),
      input: doc.pages[page].name || doc.name,
      confirm: t("Save", "Simpan"),
    });
    if (name === null) return;
    try {
      await invoke("save_post_design", { postId: doc.id, name, page: doc.pages[page] });
      notify(t("The design is saved.", "Desain disimpan."));
      if (shownDesigns.current) await loadDesigns();
    } catch (error) {
      showError(error);
    }
  };
  const useDesign = async (design: PostDesign) => {
    const doc = postRef.current;
    if (!doc) return;
    try {
      const used = await invoke("use_post_design", { postId: doc.id, id: design.id });
      await savePage(page, (pg) => ({ ...used, id: pg.id, canvas: pg.canvas }));
    } catch (error) {
      showError(error);
    }
  };
  const renameDesign = async (design: PostDesign) => {
    const name = await ask({
      title: t("Rename the design", "Ganti nama desain"),
      input: design.name,
      confirm: t("Rename", "Ganti nama"),
    });
    if (name === null) return;
    try {
      await invoke("rename_post_design", { id: design.id, name });
      await loadDesigns();
    } catch (error) {
      showError(error);
    }
  };
  const deleteDesign = async (design: PostDesign) => {
    try {
      await invoke("delete_post_design", { id: design.id });
      await loadDesigns();
    } catch (error) {
      showError(error);
    }
  };

  // The cut-out states of the shown page's photos, asked whenever the
  // switches are shown (again in the window's language), kept up to date by
  // the events of the photos being made.
  useEffect(
    () => listen("post-cutout", (event) => setStates((known) => withEvent(known, p.project.id, event))),
    [p.project.id],
  );
  const shownPhotos = [...new Set(placedPhotos(post?.pages[page]?.layers ?? []))];
  const askCutouts = async (photoIds: number[], urgent: boolean) => {
    try {
      const replies = await invoke("prepare_cutouts", { projectId: p.project.id, photoIds, urgent });
      setStates((known) => withReplies(known, replies));
    } catch (error) {
      showError(error);
    }
  };
  const lang = language();
  useEffect(() => {
    if (!cutouts) return;
    invoke("cutout_support").then(setSupport, showError);
    if (shownPhotos.length > 0) void askCutouts(shownPhotos, false);
  }, [cutouts, shownPhotos.join(","), lang]);
  const switchCutout = async (layer: TemplateLayer, on: boolean) => {
    await savePage(page, (pg) => ({
      ...pg,
      layers: pg.layers.map((l) => (l.id === layer.id ? { ...l, cutout: on } : l)),
    }));
    // The photo being looked at goes before those only listed.
    if (on && layer.photo && states.get(layer.photo.id)?.state !== "ready") void askCutouts([layer.photo.id], true);
  };

  // The shown page through the share popover, once its withheld photos are confirmed.
  const share = async () => {
    const doc = postRef.current;
    if (!doc || sharing || !doc.pages[page]) return;
    const held = photosShownOn(doc, [page]).filter((id) => withheld.has(id)).length;
    if (held > 0) {
      const sure = await confirmAction({
        title: t("Share withheld photos?", "Bagikan foto yang ditahan?"),
        message: count(
          held,
          "photo on this page is withheld from sharing. Share it only if it may be shared.",
          "photos on this page are withheld from sharing. Share them only if they may be shared.",
          "foto di halaman ini ditahan dari berbagi. Bagikan hanya jika boleh dibagikan.",
        ),
        confirm: t("Share", "Bagikan"),
      });
      if (!sure) return;
    }
    const rect = shareButton.current?.getBoundingClientRect();
    const at = rect ? shareAnchor(rect) : { x: 0, y: 0 };
    setSharing(true);
    try {
      await invoke("share_post_pages", { postId: doc.id, pages: [page], allowWithheld: held > 0, ...at });
    } catch (error) {
      showError(error);
    } finally {
      setSharing(false);
    }
  };

  const onKey = (e: KeyboardEvent) => {
    if (isTyping() || document.querySelector(".scrim")) return;
    const key = (en: string) => matches(e, keysFor("post", en));
    const act = (work: () => unknown) => {
      e.preventDefault();
      e.stopPropagation();
      void work();
    };
    const pages = post?.pages.length ?? 0;
    if (e.key === "Escape") act(p.onClose);
    else if (e.key === "ArrowRight" || e.key === "ArrowLeft")
      act(() => setPage((i) => Math.max(0, Math.min(pages - 1, i + (e.key === "ArrowRight" ? 1 : -1)))));
    else if (key("Add the selected photos to the tray")) act(addSelection);
    else if (key("Choose a background image…")) act(() => pick("background"));
    else if (key("Add an image…")) act(() => pick("image"));
    else if (key("Show the photo facts, or hide them")) act(() => setShowFacts((s) => !s));
    else if (key("Save the page as a design…")) act(saveDesign);
    else if (key("Show the saved designs, or hide them")) act(() => (designs ? setDesigns(null) : loadDesigns()));
    else if (key("Show the cut-out switches, or hide them")) act(() => setCutouts((c) => !c));
    else if (key("Show the page preview, or hide it")) act(() => setPreviewing((v) => !v));
    else if (post && key("Export the post…")) act(() => setExporting(true));
    else if (key("Share the page…")) act(share);
    else if (e.key !== "?" && !e.ctrlKey && !e.metaKey) e.stopPropagation();
  };
  useDocumentKeys(onKey, true);

  const shown = post?.pages[page];
  const warning = post ? withheldText(post.photoIds.filter((id) => withheld.has(id)).length) : null;
  return (
    <div
      class="full-view posts-view post-editor"
      id="post-editor"
      ref={root}
      tabIndex={-1}
      onDragOver={(e) => e.preventDefault()}
      onDrop={(e) => {
        e.preventDefault();
        const uris = e.dataTransfer?.getData("text/uri-list") ?? "";
        const paths = uris
          .split(/\r?\n/)
          .filter((line) => line.startsWith("file://"))
          .map((line) => decodeURIComponent(line.slice("file://".length)));
        void dropped(paths);
      }}
    >
      <div class="view-bar">
        <button class="button" id="post-back" onClick={p.onClose}>
          {t("Back to the posts", "Kembali ke daftar post")}
        </button>
        <h2 id="post-title">{post?.name ?? ""}</h2>
        {post && (
          <span class="post-line" id="post-format-line">
            {formatName(post.format)} · {kindName(post.kind)}
          </span>
        )}
        <span class="spacer" />
        <button class="button" id="post-pick-background" onClick={() => void pick("background")}>
          {t("Choose background…", "Pilih latar…")}
        </button>
        <button class="button" id="post-pick-image" onClick={() => void pick("image")}>
          {t("Add image…", "Tambahkan gambar…")}
        </button>
        <button class="button" id="post-facts" aria-pressed={showFacts} onClick={() => setShowFacts((s) => !s)}>
          {t("Photo facts", "Fakta foto")}
        </button>
        <button class="button" id="post-save-design" onClick={() => void saveDesign()}>
          {t("Save as design…", "Simpan sebagai desain…")}
        </button>
        <button
          class="button"
          id="post-designs-toggle"
          onClick={() => (designs ? setDesigns(null) : void loadDesigns())}
        >
          {t("Designs", "Desain")}
        </button>
        <button class="button" id="post-cutouts-toggle" aria-pressed={cutouts} onClick={() => setCutouts((c) => !c)}>
          {t("Cut-outs", "Potongan")}
        </button>
        <button
          class="button"
          id="post-preview-toggle"
          aria-pressed={previewing}
          onClick={() => setPreviewing((v) => !v)}
        >
          {t("Preview", "Pratinjau")}
        </button>
        <button
          class="button"
          id="post-share"
          ref={shareButton}
          disabled={sharing || !post}
          data-sharing={sharing ? "1" : "0"}
          onClick={() => void share()}
        >
          {sharing ? t("Sharing…", "Membagikan…") : t("Share…", "Bagikan…")}
        </button>
        <button class="button primary" id="post-export" disabled={!post} onClick={() => setExporting(true)}>
          {t("Export…", "Ekspor…")}
        </button>
      </div>
      {warning && (
        <p class="post-warning" id="post-withheld">
          {warning}
        </p>
      )}
      <div class="post-body">
        <div class="post-stage">
          {shown && (
            <PageDrawing
              page={shown}
              projectUuid={p.project.uuid}
              facts={facts}
              withheld={withheld}
              showFacts={showFacts}
            />
          )}
          {post && (
            <p class="post-pages" id="post-page-number">
              {t(`Page ${page + 1} of ${post.pages.length}`, `Halaman ${page + 1} dari ${post.pages.length}`)}
            </p>
          )}
        </div>
        {previewing && post && <PostPreview post={post} page={page} />}
        {designs && (
          <aside class="post-designs" id="post-designs">
            <h3>{t("Saved designs", "Desain tersimpan")}</h3>
            {designs.length === 0 && (
              <p class="posts-empty">{t("No saved designs yet.", "Belum ada desain tersimpan.")}</p>
            )}
            {designs.map((d) => (
              <div class="design-row" key={d.id} data-id={d.id}>
                <span class="design-name">{d.name}</span>
                <button class="button design-use" onClick={() => void useDesign(d)}>
                  {t("Use", "Pakai")}
                </button>
                <button class="button design-rename" onClick={() => void renameDesign(d)}>
                  {t("Rename", "Ganti nama")}
                </button>
                <button class="button design-delete" onClick={() => void deleteDesign(d)}>
                  {t("Delete", "Hapus")}
                </button>
              </div>
            ))}
          </aside>
        )}
        {cutouts && shown && (
          <aside class="post-cutouts" id="post-cutouts">
            <h3>{t("Cut out the subject", "Potong subjek")}</h3>
            {supportNote(support) && (
              <p class="cutout-note" id="post-cutout-note">
                {supportNote(support)}
              </p>
            )}
            {!shown.layers.some((l) => l.kind === "photo" && l.photo) && (
              <p class="posts-empty">{t("No photo on this page.", "Tidak ada foto di halaman ini.")}</p>
            )}
            {shown.layers.map((layer) => {
              if (layer.kind !== "photo" || !layer.photo) return null;
              const id = layer.photo.id;
              const status = states.get(id);
              const on = layer.cutout === true;
              return (
                <label
                  class="cutout-row"
                  key={layer.id}
                  data-layer={layer.id}
                  data-photo={id}
                  data-state={status?.state ?? ""}
                >
                  <input
                    type="checkbox"
                    role="switch"
                    class="cutout-switch"
                    checked={on}
                    // A switch that is on can always be turned off.
                    disabled={!on && !canCutOut(support, status)}
                    onChange={(e) => void switchCutout(layer, e.currentTarget.checked)}
                  />
                  <img src={media.thumb(p.project.uuid, id, facts.get(id)?.thumbRev ?? 0)} alt="" />
                  <span class="cutout-state">{statusText(status)}</span>
                </label>
              );
            })}
          </aside>
        )}
      </div>
      <div class="post-tray" id="post-tray">
        <span class="tray-title">{t("Tray", "Baki")}</span>
        {(post?.photoIds ?? []).map((id) => (
          <span class={`tray-photo${withheld.has(id) ? " withheld" : ""}`} key={id} data-photo={id}>
            <img src={media.thumb(p.project.uuid, id, facts.get(id)?.thumbRev ?? 0)} alt="" />
            <button
              class="tray-remove"
              title={t("Take out of the tray", "Keluarkan dari baki")}
              onClick={() => void removeFromTray(id)}
            >
              ×
            </button>
          </span>
        ))}
        <button class="button" id="post-add-selection" onClick={() => void addSelection()}>
          {t("Add the selected photos", "Tambahkan foto terpilih")}
        </button>
      </div>
      {exporting && post && (
        <PostExportDialog
          post={post}
          onClose={() => {
            setExporting(false);
            requestAnimationFrame(() => root.current?.focus());
          }}
        />
      )}
    </div>
  );
}
