import assert from "node:assert/strict";
import { test } from "node:test";
import type { Layer, PostDoc } from "../src/bridge";
import { imageLayer, layerFields } from "../src/logic/posts";
import {
  autoCrop,
  MAX_ZOOM,
  clampCrop,
  coverCrop,
  fillFromTray,
  fillPlace,
  emptyPlace,
  isPlace,
  panCrop,
  placeAspect,
  setCrop,
  swapPlaces,
  zoomCrop,
  type Crop,
  type Place,
} from "../src/logic/postPhotos";

const near = (a: Crop, b: Crop) => {
  for (const k of ["x", "y", "w", "h"] as const) assert.ok(Math.abs(a[k] - b[k]) < 1e-9, `${k}: ${a[k]} vs ${b[k]}`);
};

function place(id: string, photo?: number, extra: Partial<Place> = {}): Place {
  return {
    ...layerFields(id),
    kind: "photo",
    rect: { x: 0, y: 0, w: 0.5, h: 0.5 },
    shot: 1,
    radiusMm: 0,
    mask: "rect",
    border: null,
    ...(photo === undefined ? {} : { photo: { id: photo } }),
    ...extra,
  };
}

function doc(pages: Layer[][], tray: number[]): PostDoc {
  return {
    id: 1,
    uuid: "u",
    projectId: 1,
    name: "Post",
    format: { id: "custom", width: 1080, height: 1350 },
    kind: { kind: "pages" },
    pages: pages.map((layers, i) => ({
      id: `p${i}`,
      name: "Page",
      canvas: { widthMm: 100, heightMm: 100, dpi: 300 },
      background: { kind: "color", color: "#FFFFFF" },
      layers,
      print: "single",
    })),
    layouts: pages.map(() => null),
    photoIds: tray,
    feedOrder: null,
    createdAt: 0,
    updatedAt: 0,
  };
}

const placeAt = (d: PostDoc, i: number): Place => {
  const l = d.pages[0].layers[i];
  assert.ok(isPlace(l));
  return l;
};
const photos = (d: PostDoc, page = 0) => d.pages[page].layers.map((l) => (isPlace(l) ? (l.photo?.id ?? null) : null));

test("the crop that covers a place, and how it moves and zooms", () => {
  const cases: { name: string; got: () => Crop; want: Crop }[] = [
    { name: "a wide photo in a square place", got: () => coverCrop(2, 1), want: { x: -0.5, y: 0, w: 2, h: 1 } },
    { name: "a tall photo in a square place", got: () => coverCrop(0.5, 1), want: { x: 0, y: -0.5, w: 1, h: 2 } },
    { name: "the same shape", got: () => coverCrop(1.5, 1.5), want: { x: 0, y: 0, w: 1, h: 1 } },
    { name: "a photo of no size counts as square", got: () => coverCrop(0, 1), want: { x: 0, y: 0, w: 1, h: 1 } },
    {
      name: "panning stops where the photo still covers the place",
      got: () => panCrop(coverCrop(2, 1), 0.8, 0.3, coverCrop(2, 1)),
      want: { x: 0, y: 0, w: 2, h: 1 },
    },
    {
      name: "panning the other way stops at the far edge",
      got: () => panCrop(coverCrop(2, 1), -0.8, 0, coverCrop(2, 1)),
      want: { x: -1, y: 0, w: 2, h: 1 },
    },
    {
      name: "zooming in about the centre keeps it",
      got: () => zoomCrop({ x: 0, y: 0, w: 1, h: 1 }, 2, { x: 0, y: 0, w: 1, h: 1 }),
      want: { x: -0.5, y: -0.5, w: 2, h: 2 },
    },
    {
      name: "zooming in about a corner keeps the corner",
      got: () => zoomCrop({ x: 0, y: 0, w: 1, h: 1 }, 2, { x: 0, y: 0, w: 1, h: 1 }, { x: 0, y: 0 }),
      want: { x: 0, y: 0, w: 2, h: 2 },
    },
    {
      name: "zooming out stops at covering the place",
      got: () => zoomCrop({ x: -0.5, y: -0.5, w: 2, h: 2 }, 0.1, { x: 0, y: 0, w: 1, h: 1 }),
      want: { x: 0, y: 0, w: 1, h: 1 },
    },
    {
      name: "zooming in stops at the most",
      got: () => zoomCrop({ x: 0, y: 0, w: 1, h: 1 }, 100, { x: 0, y: 0, w: 1, h: 1 }),
      want: { x: (1 - MAX_ZOOM) / 2, y: (1 - MAX_ZOOM) / 2, w: MAX_ZOOM, h: MAX_ZOOM },
    },
    {
      name: "a stored crop smaller than the place is brought back to cover it",
      got: () => clampCrop({ x: 0.2, y: 0.2, w: 0.5, h: 0.25 }, coverCrop(2, 1)),
      want: { x: 0, y: 0, w: 2, h: 1 },
    },
  ];
  for (const c of cases) near(c.got(), c.want);
  assert.equal(placeAspect({ x: 0, y: 0, w: 0.5, h: 0.25 }, { widthMm: 100, heightMm: 150, dpi: 300 }), 50 / 37.5);
});

test("filling, emptying and swapping places", () => {
  const crop = { x: -0.2, y: 0, w: 1.4, h: 1 };
  const start = doc(
    [[place("a", 7, { crop, cutout: true }), place("b"), imageLayer("t", { x: 0, y: 0, w: 1, h: 1 }, "/logo.png")]],
    [7, 8],
  );
  const cases: { name: string; run: (d: PostDoc) => PostDoc; photos: (number | null)[]; same?: boolean }[] = [
    { name: "fill an empty place", run: (d) => fillPlace(d, 0, "b", 8), photos: [7, 8, null] },
    { name: "fill a full place replaces its photo", run: (d) => fillPlace(d, 0, "a", 8), photos: [8, null, null] },
    { name: "an image is no place", run: (d) => fillPlace(d, 0, "t", 8), photos: [7, null, null], same: true },
    {
      name: "an unknown place changes nothing",
      run: (d) => fillPlace(d, 0, "z", 8),
      photos: [7, null, null],
      same: true,
    },
    {
      name: "an unknown page changes nothing",
      run: (d) => fillPlace(d, 3, "b", 8),
      photos: [7, null, null],
      same: true,
    },
    { name: "swap with an empty place", run: (d) => swapPlaces(d, 0, "a", "b"), photos: [null, 7, null] },
    { name: "swap with itself", run: (d) => swapPlaces(d, 0, "a", "a"), photos: [7, null, null], same: true },
    { name: "empty a place", run: (d) => emptyPlace(d, 0, "a"), photos: [null, null, null] },
    { name: "empty an empty place", run: (d) => emptyPlace(d, 0, "b"), photos: [7, null, null], same: true },
  ];
  for (const c of cases) {
    const after = c.run(start);
    assert.deepEqual(photos(after), c.photos, c.name);
    assert.equal(after === start, c.same === true, c.name);
  }
  // A place keeps its own switches; a new photo starts without the old crop.
  const swapped = swapPlaces(start, 0, "a", "b");
  assert.equal(placeAt(swapped, 0).cutout, true);
  assert.equal(placeAt(swapped, 1).crop, undefined);
  assert.deepEqual(placeAt(start, 0).crop, crop, "the post it came from is unchanged");
  const cropped = setCrop(start, 0, "b", crop);
  assert.deepEqual(placeAt(cropped, 1).crop, crop);
  assert.equal(placeAt(setCrop(cropped, 0, "b", null), 1).crop, undefined);
});

test("filling from the tray takes the photos no page shows, in tray order", () => {
  const hidden = place("h", undefined, { hidden: true });
  const start = doc([[place("a"), place("b", 3), hidden, place("c"), place("d")], [place("e", 5)]], [5, 4, 3, 9]);
  const after = fillFromTray(start, 0);
  assert.deepEqual(photos(after), [4, 3, null, 9, null]);
  assert.deepEqual(photos(after, 1), [5]);
  assert.equal(fillFromTray(after, 0), after, "nothing left to place");
  assert.equal(fillFromTray(start, 1), start, "no empty place");
});

test("a place without a crop is framed as the render frames it: on the faces, else the subject, else centred", () => {
  const near = (a: { x: number; y: number; w: number; h: number }, b: typeof a) =>
    (["x", "y", "w", "h"] as const).every((k) => Math.abs(a[k] - b[k]) < 1e-9);
  const cases: [string, Parameters<typeof autoCrop>, { x: number; y: number; w: number; h: number }][] = [
    ["centred, as covering", [[], null, 1.5, 1], { x: -0.25, y: 0, w: 1.5, h: 1 }],
    // A story place from a 3:2 photo: the subject far right puts the photo's right edge at the place's.
    [
      "the subject, held inside",
      [[], { x: 0.85, y: 0.5 }, 1.5, 1080 / 1920],
      { x: 1 - 1.5 / 0.5625, y: 0, w: 1.5 / 0.5625, h: 1 },
    ],
    ["the subject within reach", [[], { x: 0.5, y: 0.3 }, 1, 3], { x: 0, y: -0.4, w: 1, h: 3 }],
    // The faces' middle at two fifths of the height: (0.2, 0.3) on an upright photo in a square place.
    [
      "the faces over the subject",
      [[{ x: 0.1, y: 0.2, w: 0.2, h: 0.2 }], { x: 0.9, y: 0.9 }, 2 / 3, 1],
      { x: 0, y: -(0.3 - (2 / 3) * 0.4) * 1.5, w: 1, h: 1.5 },
    ],
    [
      "a subject that is not a number is left out",
      [[], { x: Number.NaN, y: 0.1 }, 1.5, 1],
      { x: -0.25, y: 0, w: 1.5, h: 1 },
    ],
  ];
  for (const [what, args, want] of cases) {
    const got = autoCrop(...args);
    assert.ok(near(got, want), `${what}: ${JSON.stringify(got)}`);
  }
});
