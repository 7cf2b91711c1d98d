// The library's side: back to the projects, the sections with their counts,
// the collections and what can be done with them, and adding folders.
import { useState } from "preact/hooks";
import { invoke, type Collection, type Project, type SectionCounts } from "../../bridge";
import { count, t } from "../../logic/i18n";
import type { PhotoStore } from "../../logic/photos";
import { sectionCount, sectionName, SECTIONS, type ViewQuery } from "../../logic/query";
import { ask, confirmAction, Icon, Menu, notify, showError } from "../../ui";

type CollectionAction = "add" | "remove" | "rename" | "delete";

interface Props {
  project: Project;
  store: PhotoStore;
  query: ViewQuery;
  setQuery: (change: (old: ViewQuery) => ViewQuery) => void;
  counts: SectionCounts | null;
  collections: Collection[];
  onChanged: () => void; // the collections or their photos changed
  onReload: () => void; // the list shown changed
  onImport: () => void;
  onGalleries?: () => void;
  onPosts?: () => void;
  onClose: () => void;
}

export function Sidebar(props: Props) {
  const {
    project,
    store,
    query,
    setQuery,
    counts,
    collections,
    onChanged,
    onReload,
    onImport,
    onClose,
    onGalleries,
    onPosts,
  } = props;

  const newCollection = async () => {
    const name = await ask({ title: t("New collection", "Koleksi baru"), input: "", confirm: t("Create", "Buat") });
    if (name === null) return;
    try {
      const made = await invoke("create_collection", { projectId: project.id, name: name.trim() });
      const chosen = store.targets();
      if (chosen.length > 0) await invoke("add_to_collection", { collectionId: made.id, photoIds: chosen });
      onChanged();
    } catch (error) {
      showError(error);
    }
  };

  const collectionMenu = async (c: Collection, action: CollectionAction) => {
    try {
      if (action === "add" || action === "remove") {
        const chosen = store.targets();
        if (chosen.length === 0) return notify(t("Select photos first.", "Pilih foto terlebih dahulu."));
        // The reply lists the photos that were added or removed.
        const n = (
          action === "add"
            ? await invoke("add_to_collection", { collectionId: c.id, photoIds: chosen })
            : await invoke("remove_from_collection", { collectionId: c.id, photoIds: chosen })
        ).length;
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
        if (action === "remove" && query.section === "collection") onReload();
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
      onChanged();
    } catch (error) {
      showError(error);
    }
  };

  return (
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
        <button class="button wide" onClick={onImport}>
          <Icon name="folder" /> {t("Add folders…", "Tambah folder…")}
        </button>
        {onGalleries && (
          <button class="button wide" id="open-galleries" onClick={onGalleries}>
            <Icon name="share" /> {t("Client galleries", "Galeri klien")}
          </button>
        )}
        {onPosts && (
          <button class="button wide" id="open-posts" onClick={onPosts}>
            <Icon name="image" /> {t("Posts", "Post")}
          </button>
        )}
      </div>
    </aside>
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
  onAction: (a: CollectionAction) => void;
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
