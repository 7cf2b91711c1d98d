// The post editor: the drawn page, the tray of photos the post is made
// from, images dropped on it or chosen with the file dialog, the saved
// designs, the photo facts, the warning of photos withheld from sharing and
// the cut-out switches; beside the drawn page the live preview the back end
// renders, and the ways out: the export dialog and the share popover.
import { useEffect, useReducer, useRef } from "preact/hooks";
import { invoke, listen, type PostDoc, type Project, type Layer, type Template } from "../../bridge";
import { splitCubes } from "../../logic/drop";
import { builtInFaceRules } from "../../logic/fonts";
import { count, t } from "../../logic/i18n";
import { initialPostEditor, postEditorStep } from "../../logic/postEditor";
import { formatName, imageLayer, kindName, placedPhotos, withheldText } from "../../logic/posts";
import {
  addPage,
  deletePage,
  duplicatePage,
  movePage,
  publishedText,
  titleLayer,
  type PageChange,
} from "../../logic/postPages";
import { shareAnchor, shownPhotos as photosShownOn } from "../../logic/postExport";
import { keysFor, matches } from "../../logic/shortcuts";
import { confirmAction, notify, showError, useDocumentKeys } from "../../ui";
import { isTyping } from "../library/keys";
import { CutoutsPanel, useCutouts } from "./PostCutouts";
import { DesignsPanel, usePostDesigns } from "./PostDesigns";
import { PageDrawing, pageCanvasKey } from "./PageDrawing";
import { DragGhost, PostTray, usePhotoPlaces } from "./PhotoPlaces";
import { PostExportDialog } from "./PostExportDialog";
import { PostPreview } from "./PostPreview";
import { usePostEditing } from "./postEdit";
import { PageStrip } from "./PageStrip";
import { PostLayers } from "./PostLayers";
import { PostLayouts } from "./PostLayouts";

// The faces of the built-in families, for the page's texts in the
// compositor's own files: in the document before the page first measures one.
const BUILT_IN_RULES = builtInFaceRules();

export function PostEditor(p: { project: Project; postId: number; selection: () => number[]; onClose: () => void }) {
  const [state, dispatch] = useReducer(postEditorStep, undefined, initialPostEditor);
  const { post, page, facts, withheld, chosenLayer, exporting, sharing } = state;
  const {
    facts: showFacts,
    cutouts: cutoutsShown,
    preview: previewing,
    layouts: layoutsShown,
    layers: layersShown,
  } = state.open;
  const shareButton = useRef<HTMLButtonElement>(null);
  const root = useRef<HTMLDivElement>(null);
  const postRef = useRef<PostDoc | null>(null);
  postRef.current = post;

  const learn = async (doc: PostDoc) => {
    dispatch({ type: "learned", post: doc });
    const shown = new Set<number>([...doc.photoIds, ...doc.pages.flatMap((pg) => placedPhotos(pg.layers))]);
    try {
      const [known, privacy] = await Promise.all([
        invoke("post_photo_facts", { projectId: doc.projectId, photoIds: [...shown] }),
        invoke("post_privacy", { postIds: [doc.id] }),
      ]);
      dispatch({ type: "facts", facts: known, withheld: privacy.photos.map((w) => w.photoId) });
    } catch (error) {
      showError(error);
    }
  };
  const editing = usePostEditing(postRef, (doc) => dispatch({ type: "shown", post: doc }), learn);
  useEffect(() => {
    // Another post's steps are not this one's.
    editing.forget();
    invoke("get_post", { postId: p.postId }).then(learn, (error) => {
      showError(error);
      p.onClose();
    });
    root.current?.focus();
  }, [p.postId]);
  const { edit } = editing;
  // A drag ends when the pointer lets go anywhere: its changes were one step.
  // Heard as the release bubbles up, after the page's canvas has passed on
  // the drag's last change, which still belongs to that step.
  useEffect(() => {
    const letGo = () => editing.endDrag();
    document.addEventListener("pointerup", letGo);
    return () => document.removeEventListener("pointerup", letGo);
  }, []);

  // The post with one page changed, as one step.
  const savePage = (index: number, change: (page: Template) => Template, label: string) =>
    edit((doc) => ({ ...doc, pages: doc.pages.map((pg, i) => (i === index ? change(pg) : pg)) }), label);
  const addImageLayers = (paths: string[]) =>
    savePage(
      page,
      (pg) => ({
        ...pg,
        layers: [
          ...pg.layers,
          ...paths.map((path, i) =>
            imageLayer(
              `image-${Date.now().toString(36)}-${i}`,
              { x: 0.3 + 0.03 * i, y: 0.3 + 0.03 * i, w: 0.4, h: 0.4 },
              path,
            ),
          ),
        ],
      }),
      t("Add image", "Tambah gambar"),
    );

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
      else
        await savePage(
          page,
          (pg) => ({ ...pg, background: { kind: "image", path, rect: null, color: null } }),
          t("Background", "Latar"),
        );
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
        // LUT files dropped here are the window's to import, not pictures of the post.
        const files = splitCubes(d.files ?? []).rest;
        if (files.length > 0) void dropped(files);
      }),
    [],
  );

  const designs = usePostDesigns(postRef, page, edit);

  // The pages: each change one step, the page shown after it.
  const changePages = async (change: (doc: PostDoc) => PageChange | null, label: string) => {
    const doc = postRef.current;
    if (!doc) return;
    const made = change(doc);
    if (!made) return;
    if ("refused" in made) return notify(made.refused, "error");
    dispatch({ type: "page", page: made.page });
    await edit(() => made.doc, label);
  };
  const addPageAfter = () => changePages((doc) => addPage(doc, page), t("Add page", "Tambah halaman"));
  const duplicateShown = () => changePages((doc) => duplicatePage(doc, page), t("Duplicate page", "Gandakan halaman"));
  const deleteShown = () => changePages((doc) => deletePage(doc, page), t("Delete page", "Hapus halaman"));
  const movePageTo = (from: number, to: number) =>
    changePages((doc) => movePage(doc, from, to), t("Move page", "Pindahkan halaman"));
  // A title text, chosen in the texts and images to be written over.
  const addText = async () => {
    const shownPage = postRef.current?.pages[page];
    if (!shownPage) return;
    const text = titleLayer(shownPage);
    dispatch({ type: "textAdded", id: text.id });
    await savePage(page, (pg) => ({ ...pg, layers: [...pg.layers, text] }), t("Add text", "Tambah teks"));
  };

  const places = usePhotoPlaces(postRef, page, edit, facts);
  // A place chosen shows its own look in the inspector, in place of a chosen
  // text or image; one of those chosen takes the inspector back.
  useEffect(() => {
    if (places.chosen === null) return;
    dispatch({ type: "placeChosen" });
  }, [places.chosen]);
  const chooseLayer = (id: string | null) => {
    dispatch({ type: "chooseLayer", id });
    if (id !== null) places.choose(null);
  };

  const cutouts = useCutouts(p.project.id, post?.pages[page], cutoutsShown);
  const switchCutout = async (layer: Layer, on: boolean) => {
    await savePage(
      page,
      (pg) => ({ ...pg, layers: pg.layers.map((l) => (l.id === layer.id ? { ...l, cutout: on } : l)) }),
      t("Cut-out", "Potongan"),
    );
    cutouts.switched(layer, on);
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
    dispatch({ type: "sharing", on: true });
    try {
      await invoke("share_post_pages", { postId: doc.id, pages: [page], allowWithheld: held > 0, ...at });
    } catch (error) {
      showError(error);
    } finally {
      dispatch({ type: "sharing", on: false });
    }
  };

  const onKey = (e: KeyboardEvent) => {
    if (isTyping() || document.querySelector(".scrim")) return;
    // The page's canvas moves, deletes, reorders and lets go of its chosen text or image itself.
    if (pageCanvasKey(e, chosenLayer !== null)) return;
    const key = (en: string) => matches(e, keysFor("post", en));
    const act = (work: () => unknown) => {
      e.preventDefault();
      e.stopPropagation();
      void work();
    };
    if (places.onKey(e)) act(() => undefined);
    else if (key("Undo")) act(editing.undo);
    else if (key("Redo")) act(editing.redo);
    else if (e.shiftKey && (e.ctrlKey || e.metaKey) && (e.key === "ArrowLeft" || e.key === "ArrowRight"))
      act(() => movePageTo(page, page + (e.key === "ArrowRight" ? 1 : -1)));
    else if (key("Add a page")) act(addPageAfter);
    else if (key("Duplicate the page")) act(duplicateShown);
    else if (key("Delete the page")) act(deleteShown);
    else if (key("Show the layouts, or hide them")) act(() => dispatch({ type: "toggle", panel: "layouts" }));
    else if (key("Add a text")) act(addText);
    else if (key("Show the texts and images, or hide them")) act(() => dispatch({ type: "toggle", panel: "layers" }));
    else if (e.key === "Escape") act(p.onClose);
    else if (e.key === "ArrowRight" || e.key === "ArrowLeft")
      act(() => dispatch({ type: "step", by: e.key === "ArrowRight" ? 1 : -1 }));
    else if (key("Add the selected photos to the tray")) act(addSelection);
    else if (key("Choose a background image…")) act(() => pick("background"));
    else if (key("Add an image…")) act(() => pick("image"));
    else if (key("Fill the empty places from the tray")) act(places.fillFromTray);
    else if (key("Show the photo facts, or hide them")) act(() => dispatch({ type: "toggle", panel: "facts" }));
    else if (key("Save the page as a design…")) act(designs.saveShown);
    else if (key("Show the saved designs, or hide them")) act(designs.toggle);
    else if (key("Show the cut-out switches, or hide them")) act(() => dispatch({ type: "toggle", panel: "cutouts" }));
    else if (key("Show the page preview, or hide it")) act(() => dispatch({ type: "toggle", panel: "preview" }));
    else if (post && key("Export the post…")) act(() => dispatch({ type: "exporting", on: true }));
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
      data-post={post?.id ?? ""}
      data-saving={editing.saving ? "1" : "0"}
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
        void dropped(splitCubes(paths).rest);
      }}
    >
      <style>{BUILT_IN_RULES}</style>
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
        {post && (
          <span class="post-line" id="post-published-line">
            {publishedText(post.format, post.kind, post.pages.length)}
          </span>
        )}
        <span class="spacer" />
        <button
          class="button"
          id="post-undo"
          disabled={editing.undoLabel === null}
          title={editing.undoLabel ? t(`Undo ${editing.undoLabel}`, `Urungkan ${editing.undoLabel}`) : undefined}
          onClick={() => void editing.undo()}
        >
          {t("Undo", "Urungkan")}
        </button>
        <button
          class="button"
          id="post-redo"
          disabled={editing.redoLabel === null}
          title={editing.redoLabel ? t(`Redo ${editing.redoLabel}`, `Ulangi ${editing.redoLabel}`) : undefined}
          onClick={() => void editing.redo()}
        >
          {t("Redo", "Ulangi")}
        </button>
        <button class="button" id="post-pick-background" onClick={() => void pick("background")}>
          {t("Choose background…", "Pilih latar…")}
        </button>
        <button class="button" id="post-pick-image" onClick={() => void pick("image")}>
          {t("Add image…", "Tambahkan gambar…")}
        </button>
        <button
          class="button"
          id="post-facts"
          aria-pressed={showFacts}
          onClick={() => dispatch({ type: "toggle", panel: "facts" })}
        >
          {t("Photo facts", "Fakta foto")}
        </button>
        <button
          class="button"
          id="post-layouts-toggle"
          aria-pressed={layoutsShown}
          onClick={() => dispatch({ type: "toggle", panel: "layouts" })}
        >
          {t("Layouts", "Tata letak")}
        </button>
        <button class="button" id="post-add-text" onClick={() => void addText()}>
          {t("Add text", "Tambah teks")}
        </button>
        <button
          class="button"
          id="post-layers-toggle"
          aria-pressed={layersShown}
          onClick={() => dispatch({ type: "toggle", panel: "layers" })}
        >
          {t("Texts and images", "Teks dan gambar")}
        </button>
        <button class="button" id="post-save-design" onClick={() => void designs.saveShown()}>
          {t("Save as design…", "Simpan sebagai desain…")}
        </button>
        <button class="button" id="post-designs-toggle" onClick={() => void designs.toggle()}>
          {t("Designs", "Desain")}
        </button>
        <button
          class="button"
          id="post-cutouts-toggle"
          aria-pressed={cutoutsShown}
          onClick={() => dispatch({ type: "toggle", panel: "cutouts" })}
        >
          {t("Cut-outs", "Potongan")}
        </button>
        <button
          class="button"
          id="post-preview-toggle"
          aria-pressed={previewing}
          onClick={() => dispatch({ type: "toggle", panel: "preview" })}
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
        <button
          class="button primary"
          id="post-export"
          disabled={!post}
          onClick={() => dispatch({ type: "exporting", on: true })}
        >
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
          <div class="post-page-fit">
            {shown && (
              <PageDrawing
                page={shown}
                index={page}
                projectUuid={p.project.uuid}
                facts={facts}
                withheld={withheld}
                showFacts={showFacts}
                edit={edit}
                places={places}
                chosen={chosenLayer}
                onChoose={chooseLayer}
              />
            )}
          </div>
          {post && (
            <p class="post-pages" id="post-page-number">
              {t(`Page ${page + 1} of ${post.pages.length}`, `Halaman ${page + 1} dari ${post.pages.length}`)}
            </p>
          )}
        </div>
        {previewing && post && <PostPreview post={post} page={page} />}
        <DesignsPanel designs={designs} />
        {layersShown && post && (
          <PostLayers
            post={post}
            page={page}
            edit={edit}
            selected={chosenLayer}
            onSelect={chooseLayer}
            refusal={editing.refusal}
            place={places.chosen}
            onClose={() => {
              dispatch({ type: "close", panel: "layers" });
              root.current?.focus();
            }}
          />
        )}
        {layoutsShown && post && (
          <PostLayouts
            post={post}
            page={page}
            edit={edit}
            designsSaved={designs.saved}
            onClose={() => {
              dispatch({ type: "close", panel: "layouts" });
              root.current?.focus();
            }}
          />
        )}
        {cutoutsShown && shown && (
          <CutoutsPanel
            cutouts={cutouts}
            page={shown}
            projectUuid={p.project.uuid}
            facts={facts}
            onSwitch={(layer, on) => void switchCutout(layer, on)}
          />
        )}
      </div>
      {post && (
        <PageStrip
          post={post}
          page={page}
          onShow={(shownPage) => dispatch({ type: "page", page: shownPage })}
          onMove={(from, to) => void movePageTo(from, to)}
          onAdd={() => void addPageAfter()}
          onDuplicate={() => void duplicateShown()}
          onDelete={() => void deleteShown()}
        />
      )}
      <PostTray
        post={post}
        projectUuid={p.project.uuid}
        facts={facts}
        withheld={withheld}
        places={places}
        onRemove={(id) => void removeFromTray(id)}
        onAddSelection={() => void addSelection()}
      />
      <DragGhost places={places} />
      {exporting && post && (
        <PostExportDialog
          post={post}
          onClose={() => {
            dispatch({ type: "exporting", on: false });
            requestAnimationFrame(() => root.current?.focus());
          }}
        />
      )}
    </div>
  );
}
