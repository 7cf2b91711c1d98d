// The post editor's saved designs: a page kept as a design under a name, the
// list of them (renamed, deleted), and a design put on the shown page.
import { useRef, useState } from "preact/hooks";
import type { RefObject } from "preact";
import { invoke, type PostDesign, type PostDoc } from "../../bridge";
import { t } from "../../logic/i18n";
import { ask, notify, showError } from "../../ui";
import type { PostEdit } from "./postEdit";
import { applyDesign } from "./PostLayouts";

export interface PostDesigns {
  designs: PostDesign[] | null; // null while the list is hidden
  toggle: () => Promise<void>;
  saveShown: () => Promise<void>;
  use: (design: PostDesign) => Promise<void>;
  rename: (design: PostDesign) => Promise<void>;
  remove: (design: PostDesign) => Promise<void>;
  saved: number; // counts the designs saved here, so that other lists read them again
}

export function usePostDesigns(postRef: RefObject<PostDoc | null>, page: number, edit: PostEdit): PostDesigns {
  const [designs, setDesigns] = useState<PostDesign[] | null>(null);
  const [saved, setSaved] = useState(0);
  const shownDesigns = useRef(false);
  shownDesigns.current = designs !== null;

  const load = async () => {
    try {
      setDesigns(await invoke("list_post_designs"));
    } catch (error) {
      showError(error);
    }
  };
  const toggle = async () => (designs ? setDesigns(null) : load());
  const saveShown = async () => {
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
      setSaved((n) => n + 1);
      if (shownDesigns.current) await load();
    } catch (error) {
      showError(error);
    }
  };
  const use = async (design: PostDesign) => {
    const doc = postRef.current;
    if (doc) await applyDesign(doc, edit, design, [page]);
  };
  const rename = async (design: PostDesign) => {
    const name = await ask({
      title: t("Rename the design", "Ganti nama desain"),
      input: design.name,
      confirm: t("Rename", "Ganti nama"),
    });
    if (name === null) return;
    try {
      await invoke("rename_post_design", { id: design.id, name });
      await load();
    } catch (error) {
      showError(error);
    }
  };
  const remove = async (design: PostDesign) => {
    try {
      await invoke("delete_post_design", { id: design.id });
      await load();
    } catch (error) {
      showError(error);
    }
  };
  return { designs, toggle, saveShown, use, rename, remove, saved };
}

export function DesignsPanel({ designs }: { designs: PostDesigns }) {
  if (!designs.designs) return null;
  return (
    <aside class="post-designs" id="post-designs">
      <h3>{t("Saved designs", "Desain tersimpan")}</h3>
      {designs.designs.length === 0 && (
        <p class="posts-empty">{t("No saved designs yet.", "Belum ada desain tersimpan.")}</p>
      )}
      {designs.designs.map((d) => (
        <div class="design-row" key={d.id} data-id={d.id}>
          <span class="design-name">{d.name}</span>
          <button class="button design-use" onClick={() => void designs.use(d)}>
            {t("Use", "Pakai")}
          </button>
          <button class="button design-rename" onClick={() => void designs.rename(d)}>
            {t("Rename", "Ganti nama")}
          </button>
          <button class="button design-delete" onClick={() => void designs.remove(d)}>
            {t("Delete", "Hapus")}
          </button>
        </div>
      ))}
    </aside>
  );
}
