// A project's posts for social platforms: the list in posting-plan order
// (planned ones first, then the newest), each with its cover, reordered by
// drag or by key; a post opens in the editor.
import { useEffect, useRef, useState } from "preact/hooks";
import { invoke, media, type PostDoc, type PostSummary, type Project } from "../../bridge";
import { t } from "../../logic/i18n";
import { formatName, movedPlan, summaryLine } from "../../logic/posts";
import { keysFor, matches } from "../../logic/shortcuts";
import { ask, confirmAction, Icon, showError, useDocumentKeys, useLanguage } from "../../ui";
import { isTyping } from "../library/keys";
import { NewPostDialog } from "./NewPostDialog";
import { PostEditor } from "./PostEditor";
import { PostExportDialog } from "./PostExportDialog";

interface Props {
  project: Project;
  selection: () => number[];
  creating?: boolean; // opens with the new-post dialog
  onClose: () => void;
}

export function PostsView({ project, selection, creating: startCreating = false, onClose }: Props) {
  useLanguage();
  const [list, setList] = useState<PostSummary[] | null>(null);
  const [at, setAt] = useState(0);
  const [editing, setEditing] = useState<number | null>(null);
  const [creating, setCreating] = useState(startCreating);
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
    // The new-post dialog it opened with keeps the focus in its name.
    if (!startCreating) root.current?.focus();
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
