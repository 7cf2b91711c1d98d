// Photos in the editor's places, from the mouse and the keyboard: a tray
// photo dragged onto a place (or Enter on a tray photo) fills the chosen
// place, a place dragged onto another swaps their photos, and a chosen
// place's photo is moved by dragging or the arrows and zoomed by the wheel or
// + and -. Every change goes through the editor's `edit`, so it undoes; a drag
// or a run of wheel turns is one step.
import type { RefObject } from "preact";
import { useRef, useState } from "preact/hooks";
import { media, type PostDoc, type PostFacts, type Template } from "../../bridge";
import { t } from "../../logic/i18n";
import { pagesText } from "../../logic/postExport";
import { placedPhotos } from "../../logic/posts";
import {
  KEY_PAN,
  KEY_ZOOM,
  clampCrop,
  coverCrop,
  emptyPlace,
  fillFromTray,
  fillPlace,
  isPlace,
  panCrop,
  placeAspect,
  setCrop,
  shownCrop,
  swapPlaces,
  zoomCrop,
  type Crop,
  type Place,
} from "../../logic/postPhotos";
import { keysFor, matches, whichKey } from "../../logic/shortcuts";
import { notify } from "../../ui";
import type { PostEdit } from "./postEdit";

// A pointer drag of a tray photo or a place, shown by a small picture under the pointer.
interface Dragging {
  from: { photo: number } | { place: string };
  src: string;
  x: number;
  y: number;
  over: string | null; // the place under the pointer
}

export interface PhotoPlaces {
  chosen: string | null;
  choose(id: string | null): void;
  dragging: Dragging | null;
  // The pointer went down on a tray photo or a place.
  startDrag(e: PointerEvent, from: Dragging["from"], src: string): void;
  // The chosen place's photo moved by a drag (pixels of the place's box).
  pan(layer: Place, dx: number, dy: number, coalesce: boolean): void;
  zoom(layer: Place, factor: number, at?: { x: number; y: number }): void;
  fillChosen(photo: number): void;
  fillFromTray(): void;
  // Keys of a focused place or tray photo; true when one was used.
  onKey(e: KeyboardEvent): boolean;
}

// The place element under a point of the window; the layer canvas over the
// page (its boxes of texts and images take the pointer) is looked through.
function placeAt(x: number, y: number): string | null {
  const hit = document.elementsFromPoint(x, y).find((el) => !el.closest(".post-page-edit"));
  const place = hit?.closest<HTMLElement>(".photo-place[data-layer]");
  return place?.dataset.layer ?? null;
}

export function usePhotoPlaces(
  postRef: RefObject<PostDoc | null>,
  page: number,
  edit: PostEdit,
  facts: Map<number, PostFacts>,
): PhotoPlaces {
  const [chosen, setChosen] = useState<string | null>(null);
  const [dragging, setDragging] = useState<Dragging | null>(null);
  const pageRef = useRef(page);
  pageRef.current = page;
  const factsRef = useRef(facts);
  factsRef.current = facts;

  const shownPage = (): Template | undefined => postRef.current?.pages[pageRef.current];
  const layerOf = (id: string | null) => shownPage()?.layers.find((l): l is Place => l.id === id && isPlace(l));

  // The crop a place has, or the render's framing the page shows without it
  // (so that the first key or drag starts from what the export would post).
  const cropNow = (layer: Place): { crop: Crop; cover: Crop } | null => {
    const pg = shownPage();
    const photo = layer.photo ? factsRef.current.get(layer.photo.id) : undefined;
    if (!pg || !layer.rect || !photo) return null;
    const cover = coverCrop(photo.width / Math.max(1, photo.height), placeAspect(layer.rect, pg.canvas));
    // A stored crop is brought within what the place allows before it is moved.
    const shown = shownCrop(layer, photo, pg.canvas) ?? cover;
    return { crop: clampCrop(shown, cover), cover };
  };

  const fill = (layerId: string, photo: number) =>
    void edit((doc) => fillPlace(doc, pageRef.current, layerId, photo), t("Fill place", "Isi tempat"));

  const startDrag = (e: PointerEvent, from: Dragging["from"], src: string) => {
    if (e.button !== 0) return;
    const x0 = e.clientX;
    const y0 = e.clientY;
    let moved = false;
    const move = (m: PointerEvent) => {
      if (!moved && Math.hypot(m.clientX - x0, m.clientY - y0) < 4) return;
      moved = true;
      setDragging({ from, src, x: m.clientX, y: m.clientY, over: placeAt(m.clientX, m.clientY) });
    };
    const up = (u: PointerEvent) => {
      document.removeEventListener("pointermove", move, true);
      document.removeEventListener("pointerup", up, true);
      setDragging(null);
      if (!moved) {
        if ("place" in from) setChosen(from.place);
        return;
      }
      const target = placeAt(u.clientX, u.clientY);
      if (target === null) return;
      if ("photo" in from) {
        fill(target, from.photo);
        setChosen(target);
      } else if (target !== from.place) {
        void edit((doc) => swapPlaces(doc, pageRef.current, from.place, target), t("Swap photos", "Tukar foto"));
        setChosen(target);
      }
    };
    document.addEventListener("pointermove", move, true);
    document.addEventListener("pointerup", up, true);
  };

  const pan = (layer: Place, dx: number, dy: number, coalesce: boolean) => {
    const now = cropNow(layer);
    if (!now) return;
    const crop = panCrop(now.crop, dx, dy, now.cover);
    void edit((doc) => setCrop(doc, pageRef.current, layer.id, crop), t("Move photo", "Geser foto"), coalesce);
  };
  const zoom = (layer: Place, factor: number, at?: { x: number; y: number }) => {
    const now = cropNow(layer);
    if (!now) return;
    const crop = zoomCrop(now.crop, factor, now.cover, at);
    void edit((doc) => setCrop(doc, pageRef.current, layer.id, crop), t("Zoom photo", "Perbesar foto"), true);
  };
  const fit = (layer: Place) =>
    void edit((doc) => setCrop(doc, pageRef.current, layer.id, null), t("Fit photo", "Pas-kan foto"));

  const fillChosen = (photo: number) => {
    const layer = layerOf(chosen);
    if (!layer) {
      notify(t("Choose a photo place first", "Pilih tempat foto dulu"), "error");
      return;
    }
    fill(layer.id, photo);
  };

  const fillTray = () => {
    const doc = postRef.current;
    if (!doc) return;
    const after = fillFromTray(doc, pageRef.current);
    if (after === doc) {
      notify(
        t("No empty place, or no tray photo left to place", "Tidak ada tempat kosong, atau foto baki yang tersisa"),
      );
      return;
    }
    void edit(() => after, t("Fill from the tray", "Isi dari baki"));
  };

  const onKey = (e: KeyboardEvent): boolean => {
    const focused = document.activeElement;
    if (!(focused instanceof HTMLElement)) return false;
    const is = (screen: string, en: string) => matches(e, keysFor(screen, en));
    if (focused.classList.contains("tray-photo") && is("post-tray", "Put the photo into the chosen place")) {
      fillChosen(Number(focused.dataset.photo));
      return true;
    }
    const layer = focused.classList.contains("photo-place") ? layerOf(focused.dataset.layer ?? null) : undefined;
    if (!layer) return false;
    if (e.ctrlKey || e.metaKey) return false;
    if (whichKey(e, "post-place", "Choose the place and go to the tray") >= 0) {
      setChosen(layer.id);
      trayPhotoToFill()?.focus();
      return true;
    }
    const arrows: Record<string, [number, number]> = {
      ArrowLeft: [-KEY_PAN, 0],
      ArrowRight: [KEY_PAN, 0],
      ArrowUp: [0, -KEY_PAN],
      ArrowDown: [0, KEY_PAN],
    };
    if (!layer.photo) return false;
    if (e.key in arrows && !e.altKey) {
      const [dx, dy] = arrows[e.key];
      pan(layer, dx, dy, false);
    } else if (is("post-place", "Zoom the photo in")) zoom(layer, KEY_ZOOM);
    else if (is("post-place", "Zoom the photo out")) zoom(layer, 1 / KEY_ZOOM);
    else if (is("post-place", "Fit the photo to its place")) fit(layer);
    else if (is("post-place", "Empty the place"))
      void edit((doc) => emptyPlace(doc, pageRef.current, layer.id), t("Empty place", "Kosongkan tempat"));
    else return false;
    return true;
  };

  return {
    chosen,
    choose: setChosen,
    dragging,
    startDrag,
    pan,
    zoom,
    fillChosen,
    fillFromTray: fillTray,
    onKey,
  };
}

// The tray photo the keyboard goes to from a chosen place: the first one no
// page shows yet, else the first.
function trayPhotoToFill(): HTMLElement | null {
  return (
    document.querySelector<HTMLElement>("#post-tray .tray-photo:not(.placed)") ??
    document.querySelector<HTMLElement>("#post-tray .tray-photo")
  );
}

// The picture under the pointer while a photo or a place is dragged.
export function DragGhost(p: { places: PhotoPlaces }) {
  const d = p.places.dragging;
  if (!d?.src) return null;
  return <img class="place-ghost" id="place-ghost" src={d.src} alt="" style={{ left: `${d.x}px`, top: `${d.y}px` }} />;
}

// The tray: the post's photos, dragged onto places or put into the chosen
// place with Enter; withheld ones keep their mark.
export function PostTray(p: {
  post: PostDoc | null;
  projectUuid: string;
  facts: Map<number, PostFacts>;
  withheld: Set<number>;
  places: PhotoPlaces;
  onRemove(id: number): void;
  onAddSelection(): void;
}) {
  // The pages each photo is on, so that a withheld photo's pages can be found from the tray.
  const onPages = new Map<number, number[]>();
  (p.post?.pages ?? []).forEach((pg, i) => {
    for (const id of new Set(placedPhotos(pg.layers))) onPages.set(id, [...(onPages.get(id) ?? []), i]);
  });
  return (
    <div class="post-tray" id="post-tray">
      <span class="tray-title">{t("Tray", "Baki")}</span>
      {(p.post?.photoIds ?? []).map((id) => {
        const src = media.thumb(p.projectUuid, id, p.facts.get(id)?.thumbRev ?? 0);
        const held = p.withheld.has(id);
        const pages = onPages.get(id) ?? [];
        const where = pages.length > 0 ? t(`, on ${pagesText(pages)}`, `, di ${pagesText(pages)}`) : "";
        return (
          <span
            class={`tray-photo${held ? " withheld" : ""}${pages.length > 0 ? " placed" : ""}`}
            key={id}
            data-photo={id}
            data-pages={pages.map((i) => i + 1).join(",")}
            tabIndex={0}
            role="button"
            aria-label={
              held
                ? t(`Photo ${id}, withheld from sharing${where}`, `Foto ${id}, ditahan dari berbagi${where}`)
                : t(`Photo ${id}${where}`, `Foto ${id}${where}`)
            }
            title={t(
              "Drag onto a photo place, or press Enter to put it into the chosen place",
              "Seret ke tempat foto, atau tekan Enter untuk memasukkannya ke tempat terpilih",
            )}
            onPointerDown={(e) => {
              if ((e.target as HTMLElement).closest(".tray-remove")) return;
              e.preventDefault();
              (e.currentTarget as HTMLElement).focus();
              p.places.startDrag(e, { photo: id }, src);
            }}
          >
            <img src={src} alt="" draggable={false} />
            {pages.length > 0 && (
              <span class="tray-pages" aria-hidden="true">
                {t("p. ", "hlm. ")}
                {pages.map((i) => i + 1).join(", ")}
              </span>
            )}
            <button
              class="tray-remove"
              title={t("Take out of the tray", "Keluarkan dari baki")}
              onClick={() => p.onRemove(id)}
            >
              ×
            </button>
          </span>
        );
      })}
      <button class="button" id="post-add-selection" onClick={p.onAddSelection}>
        {t("Add the selected photos", "Tambahkan foto terpilih")}
      </button>
      <button
        class="button"
        id="post-fill-tray"
        title={keysFor("post", "Fill the empty places from the tray")}
        onClick={p.places.fillFromTray}
      >
        {t("Fill from the tray", "Isi dari baki")}
      </button>
    </div>
  );
}

// How a place's photo lies in it: its crop, or covering it centred.
export function cropStyle(crop: Crop | null): Record<string, string> | undefined {
  if (!crop) return undefined;
  return {
    position: "absolute",
    left: `${crop.x * 100}%`,
    top: `${crop.y * 100}%`,
    width: `${crop.w * 100}%`,
    height: `${crop.h * 100}%`,
    objectFit: "fill",
  };
}
