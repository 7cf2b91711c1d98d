// The post editor's texts and images of the shown page: a list to choose
// one (or delete it), and the layer inspector the template designer uses
// for it (box, rotation, text, family with the imported fonts, colour, …),
// or for the chosen photo place (its shape, border, cut-out and own look).
// Every change goes through the editor's one edit, so it undoes; a refusal
// of the store shows under the field it names.
import { useEffect, useState } from "preact/hooks";
import { invoke, type Layer, type PostDoc, type UserFamily } from "../../bridge";
import { fontFaceRules, textFamilies } from "../../logic/fonts";
import { t } from "../../logic/i18n";
import { errorsFrom, type LayerKind } from "../../logic/inspector";
import { showError } from "../../ui";
import { LayerInspector, type ImageKind } from "../layers/inspector";
import type { PostEdit } from "./postEdit";

// What a post's page may hold beside its photo places and the layouts'.
const KINDS: LayerKind[] = ["text", "image"];

export function editable(layer: Layer): boolean {
  return KINDS.includes(layer.kind);
}

function layerName(layer: Layer): string {
  if (layer.name) return layer.name;
  if (layer.kind === "text") return layer.text.trim() || t("Text", "Teks");
  return t("Image", "Gambar");
}

export function PostLayers(p: {
  post: PostDoc;
  page: number;
  edit: PostEdit;
  selected: string | null;
  onSelect: (id: string | null) => void;
  refusal: string | null; // the store's last refusal of a change, if any
  place: string | null; // the chosen photo place, inspected when no text or image is chosen
  onClose: () => void;
}) {
  const [imported, setImported] = useState<UserFamily[]>([]);
  useEffect(() => {
    invoke("list_user_fonts").then(setImported, () => setImported([]));
  }, []);
  const shown = p.post.pages[p.page];
  if (!shown) return null;
  const layers = shown.layers.filter(editable);
  // The chosen text or image, else the chosen photo place with its own look.
  const chosenIndex = shown.layers.findIndex((l) => l.id === p.selected && editable(l));
  const index = chosenIndex >= 0 ? chosenIndex : shown.layers.findIndex((l) => l.id === p.place && l.kind === "photo");
  const layer = index >= 0 ? shown.layers[index] : undefined;
  const errors = p.refusal ? errorsFrom(p.refusal, shown) : new Map<string, string>();

  const change = (next: Layer, label: string, coalesce?: boolean) =>
    void p.edit(
      (doc) => ({
        ...doc,
        pages: doc.pages.map((pg, i) =>
          i === p.page ? { ...pg, layers: pg.layers.map((l) => (l.id === next.id ? next : l)) } : pg,
        ),
      }),
      label,
      coalesce,
    );
  const remove = (id: string) => {
    p.onSelect(null);
    void p.edit(
      (doc) => ({
        ...doc,
        pages: doc.pages.map((pg, i) => (i === p.page ? { ...pg, layers: pg.layers.filter((l) => l.id !== id) } : pg)),
      }),
      t("Delete layer", "Hapus lapisan"),
    );
  };
  const pickImage = async (kind: ImageKind): Promise<string | null> => {
    try {
      return await invoke("pick_post_image", { postId: p.post.id, kind });
    } catch (error) {
      showError(error);
      return null;
    }
  };

  return (
    <aside class="post-layers" id="post-layers" aria-label={t("Texts and images", "Teks dan gambar")}>
      <style>{fontFaceRules(imported)}</style>
      <h3>{t("Texts and images", "Teks dan gambar")}</h3>
      {layers.length === 0 && (
        <p class="posts-empty">
          {t("This page has no text or image yet.", "Halaman ini belum berisi teks atau gambar.")}
        </p>
      )}
      <ul class="post-layer-list" role="listbox">
        {layers.map((l) => (
          <li key={l.id} class={`post-layer-row${l.id === p.selected ? " current" : ""}`} data-layer={l.id}>
            <button
              class="post-layer-choose"
              role="option"
              aria-selected={l.id === p.selected}
              onClick={() => p.onSelect(l.id === p.selected ? null : l.id)}
            >
              {layerName(l)}
            </button>
            <button
              class="button post-layer-delete"
              title={t("Delete", "Hapus")}
              aria-label={t("Delete", "Hapus")}
              onClick={() => remove(l.id)}
            >
              ×
            </button>
          </li>
        ))}
      </ul>
      {layer && (
        <LayerInspector
          key={layer.id}
          canvas={shown.canvas}
          layer={layer}
          index={index}
          onChange={change}
          errors={errors}
          fonts={textFamilies(imported)}
          pickImage={pickImage}
          kinds={KINDS}
        />
      )}
      <button class="button" id="post-layers-close" onClick={p.onClose}>
        {t("Close", "Tutup")}
      </button>
    </aside>
  );
}
