// Photos in a post's places: filling a place from the tray, swapping two
// places, filling the empty places in tray order, and the place's crop (where
// the whole photo lies relative to its place, in units of the place: it
// covers the place while x <= 0, y <= 0, x + w >= 1 and y + h >= 1).
import type { Layer, PostDoc, PostFacts, Rect, Template } from "../bridge";
import { factMarks, placedPhotos, type LayerOf } from "./posts";
import { addShortcuts, nameScreen } from "./shortcuts";

export type Crop = Rect;
export type Place = LayerOf<"photo">;

// How far a photo may be zoomed past covering its place.
export const MAX_ZOOM = 8;
// One key press: a twentieth of the place, and a zoom step of an eighth.
export const KEY_PAN = 0.05;
export const KEY_ZOOM = 1.125;

export function isPlace(layer: Layer): layer is Place {
  return layer.kind === "photo";
}

// A place that shows something: not hidden and not fully transparent.
function shownPlace(layer: Layer): layer is Place {
  return isPlace(layer) && !layer.hidden && layer.opacity !== 0;
}

export function cropOf(layer: Place): Crop | null {
  return layer.crop ?? null;
}

// How the place shows its photo: its own crop, else the render's automatic
// framing from the photo's faces and subject point; none before the photo's
// facts are known.
export function shownCrop(layer: Place, facts: PostFacts | undefined, canvas: Template["canvas"]): Crop | null {
  const stored = cropOf(layer);
  if (stored) return stored;
  if (!facts || !layer.rect) return null;
  const marks = factMarks(facts);
  return autoCrop(marks.faces, marks.subject, facts.width / Math.max(1, facts.height), placeAspect(layer.rect, canvas));
}

// The place's width over its height on the page.
export function placeAspect(rect: Rect, canvas: Template["canvas"]): number {
  const w = rect.w * canvas.widthMm;
  const h = rect.h * canvas.heightMm;
  return w > 0 && h > 0 ? w / h : 1;
}

// The photo centred to just cover a place (what the page shows without a crop).
export function coverCrop(photoAspect: number, aspect: number): Crop {
  const a = photoAspect > 0 && Number.isFinite(photoAspect) ? photoAspect : 1;
  if (a >= aspect) {
    const w = a / aspect;
    return { x: (1 - w) / 2, y: 0, w, h: 1 };
  }
  const h = aspect / a;
  return { x: 0, y: (1 - h) / 2, w: 1, h };
}

// The framing a place without a crop of its own gets from the render (the
// compositor's automatic crop): the photo just covering the place, moved
// within it to the middle of its faces (their middle at two fifths of the
// height), else to its subject point, else centred.
export function autoCrop(
  faces: Rect[],
  subject: { x: number; y: number } | null,
  photoAspect: number,
  aspect: number,
): Crop {
  const pw = photoAspect > 0 && Number.isFinite(photoAspect) ? photoAspect : 1;
  const W = aspect > 0 && Number.isFinite(aspect) ? aspect : 1;
  const s = Math.max(W / pw, 1);
  const vw = Math.min(pw, W / s);
  const vh = Math.min(1, 1 / s);
  const unit = (v: number) => Math.min(1, Math.max(0, v));
  let tx = 0.5;
  let ty = 0.5;
  let anchor = 0.5;
  if (faces.length > 0) {
    tx = unit((Math.min(...faces.map((f) => f.x)) + Math.max(...faces.map((f) => f.x + f.w))) / 2);
    ty = unit((Math.min(...faces.map((f) => f.y)) + Math.max(...faces.map((f) => f.y + f.h))) / 2);
    anchor = 0.4;
  } else if (subject && Number.isFinite(subject.x) && Number.isFinite(subject.y)) {
    tx = unit(subject.x);
    ty = unit(subject.y);
  }
  const ox = Math.min(pw - vw, Math.max(0, tx * pw - vw * 0.5));
  const oy = Math.min(1 - vh, Math.max(0, ty - vh * anchor));
  return { x: (-ox * s) / W, y: -oy * s, w: (s * pw) / W, h: s };
}

// The crop kept covering its place, between covering it and MAX_ZOOM times that.
export function clampCrop(crop: Crop, cover: Crop): Crop {
  const scale = Math.min(Math.max(crop.w / cover.w, 1), MAX_ZOOM);
  const w = cover.w * scale;
  const h = cover.h * scale;
  const x = Math.min(0, Math.max(1 - w, crop.x));
  const y = Math.min(0, Math.max(1 - h, crop.y));
  return { x, y, w, h };
}

// Moved by (dx, dy) in units of the place.
export function panCrop(crop: Crop, dx: number, dy: number, cover: Crop): Crop {
  return clampCrop({ ...crop, x: crop.x + dx, y: crop.y + dy }, cover);
}

// Zoomed by `factor` about the point `at` of the place (its centre by default).
export function zoomCrop(crop: Crop, factor: number, cover: Crop, at = { x: 0.5, y: 0.5 }): Crop {
  const scale = Math.min(Math.max((crop.w * factor) / cover.w, 1), MAX_ZOOM);
  const f = (cover.w * scale) / crop.w;
  return clampCrop(
    { x: at.x - (at.x - crop.x) * f, y: at.y - (at.y - crop.y) * f, w: crop.w * f, h: crop.h * f },
    cover,
  );
}

function withLayers(doc: PostDoc, page: number, change: (layers: Layer[]) => Layer[]): PostDoc {
  const pg = doc.pages[page];
  if (!pg) return doc;
  const layers = change(pg.layers);
  if (layers === pg.layers) return doc;
  return { ...doc, pages: doc.pages.map((p, i) => (i === page ? { ...pg, layers } : p)) };
}

// The place of the page with this id, if it is one.
function placeIn(layers: Layer[], id: string): Place | undefined {
  return layers.find((l): l is Place => l.id === id && isPlace(l));
}

// The place showing the photo, its crop dropped (a new photo starts covering it).
function placed(layer: Place, photo: number | null): Place {
  const { crop: _crop, photo: _photo, ...rest } = layer;
  return photo === null ? rest : { ...rest, photo: { id: photo } };
}

export function fillPlace(doc: PostDoc, page: number, layerId: string, photo: number): PostDoc {
  return withLayers(doc, page, (layers) => {
    const place = placeIn(layers, layerId);
    if (!place || (place.photo?.id === photo && !cropOf(place))) return layers;
    return layers.map((l) => (l === place ? placed(place, photo) : l));
  });
}

export function emptyPlace(doc: PostDoc, page: number, layerId: string): PostDoc {
  return withLayers(doc, page, (layers) => {
    const place = placeIn(layers, layerId);
    if (!place?.photo) return layers;
    return layers.map((l) => (l === place ? placed(place, null) : l));
  });
}

// The two places' photos change places; each place keeps its own look and
// cut-out switch, and both photos start covering their new place.
export function swapPlaces(doc: PostDoc, page: number, a: string, b: string): PostDoc {
  if (a === b) return doc;
  return withLayers(doc, page, (layers) => {
    const first = placeIn(layers, a);
    const second = placeIn(layers, b);
    if (!first || !second) return layers;
    const one = first.photo?.id ?? null;
    const two = second.photo?.id ?? null;
    if (one === two) return layers;
    return layers.map((l) => (l === first ? placed(first, two) : l === second ? placed(second, one) : l));
  });
}

export function setCrop(doc: PostDoc, page: number, layerId: string, crop: Crop | null): PostDoc {
  return withLayers(doc, page, (layers) => {
    const place = placeIn(layers, layerId);
    if (!place) return layers;
    const { crop: _old, ...rest } = place;
    const framed: Place = crop ? { ...rest, crop } : rest;
    return layers.map((l) => (l === place ? framed : l));
  });
}

// The empty shown places of the page, in layer order, get the tray's photos
// that no page shows yet, in tray order.
export function fillFromTray(doc: PostDoc, page: number): PostDoc {
  const used = new Set(doc.pages.flatMap((p) => placedPhotos(p.layers)));
  const waiting = doc.photoIds.filter((id) => !used.has(id));
  return withLayers(doc, page, (layers) => {
    let next = 0;
    const out = layers.map((l) => {
      if (!shownPlace(l) || l.photo || next >= waiting.length) return l;
      return placed(l, waiting[next++]);
    });
    return next === 0 ? layers : out;
  });
}

export function emptyPlaces(page: Template): number {
  return page.layers.filter((l) => shownPlace(l) && !l.photo).length;
}

// The keys of the places and the tray.
nameScreen("post-place", "Chosen photo place", "Tempat foto terpilih");
nameScreen("post-tray", "Post tray", "Baki post");
addShortcuts(
  {
    screen: "post",
    keys: ["Shift+F"],
    en: "Fill the empty places from the tray",
    id: "Isi tempat kosong dari baki",
  },
  {
    screen: "post-tray",
    keys: ["Enter"],
    en: "Put the photo into the chosen place",
    id: "Masukkan foto ke tempat terpilih",
  },
  {
    screen: "post-place",
    keys: ["Enter", "Space"],
    en: "Choose the place and go to the tray",
    id: "Pilih tempat ini dan pindah ke baki",
  },
  {
    screen: "post-place",
    keys: ["←", "→", "↑", "↓"],
    en: "Move the photo inside its place",
    id: "Geser foto di dalam tempatnya",
  },
  { screen: "post-place", keys: ["+"], en: "Zoom the photo in", id: "Perbesar foto" },
  { screen: "post-place", keys: ["-"], en: "Zoom the photo out", id: "Perkecil foto" },
  { screen: "post-place", keys: ["0"], en: "Fit the photo to its place", id: "Pas-kan foto ke tempatnya" },
  { screen: "post-place", keys: ["Delete"], en: "Empty the place", id: "Kosongkan tempat" },
);
