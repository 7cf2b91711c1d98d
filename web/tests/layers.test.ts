import assert from "node:assert/strict";
import { test } from "node:test";
import type { Canvas, Layer } from "../src/bridge";
import { setLanguage } from "../src/logic/i18n";
import {
  bounds,
  corners,
  dragLayers,
  dropInList,
  duplicate,
  fitScale,
  freeId,
  gradientLine,
  hitTest,
  inBand,
  layerLabel,
  layerMm,
  moveTo,
  movable,
  newLayer,
  normalAngle,
  nudge,
  PX_PER_MM,
  resizeBox,
  rotationTowards,
  snapBox,
  stepOrder,
  typedName,
  withGroups,
  type Handle,
  type MmRect,
  type NewLayerKind,
} from "../src/logic/layers";

// A 4×6 inch page.
const canvas: Canvas = { widthMm: 101.6, heightMm: 152.4, dpi: 300 };
// A 100 × 200 mm page keeps the sums readable.
const even: Canvas = { widthMm: 100, heightMm: 200, dpi: 300 };

// A shape layer with a box given in mm of the even page.
function box(id: string, x: number, y: number, w: number, h: number, extra: Partial<Layer> = {}): Layer {
  const l = newLayer("shape", even, [], null);
  return { ...l, id, rect: { x: x / 100, y: y / 200, w: w / 100, h: h / 200 }, ...extra } as Layer;
}

const near = (a: number, b: number, what: string) => assert.ok(Math.abs(a - b) < 1e-6, `${what}: ${a} ≠ ${b}`);
const nearBox = (a: MmRect, b: MmRect, what: string) => {
  near(a.x, b.x, `${what} x`);
  near(a.y, b.y, `${what} y`);
  near(a.w, b.w, `${what} w`);
  near(a.h, b.h, `${what} h`);
};

test("a turned box's corners and upright bounds", () => {
  const b = { x: 10, y: 20, w: 40, h: 20 };
  const cases: [number, MmRect][] = [
    [0, b],
    [90, { x: 20, y: 10, w: 20, h: 40 }],
    [180, b],
    [-90, { x: 20, y: 10, w: 20, h: 40 }],
    [45, { x: 30 - 30 / Math.SQRT2, y: 30 - 30 / Math.SQRT2, w: 60 / Math.SQRT2, h: 60 / Math.SQRT2 }],
  ];
  for (const [rotation, want] of cases) nearBox(bounds(b, rotation), want, `rotation ${rotation}`);
  // Turning clockwise (y down) takes the top left corner to the top right side.
  const [tl] = corners(b, 90);
  near(tl.x, 40, "top left x");
  near(tl.y, 10, "top left y");
});

test("a click finds the topmost shown layer under it, a frame only where nothing else is", () => {
  const frame = { ...newLayer("frame", even, [], "/p/frame.png"), id: "frame" } as Layer;
  const layers = [
    box("back", 0, 0, 100, 100),
    box("front", 40, 40, 20, 20),
    box("ghost", 0, 0, 100, 200, { hidden: true }),
    // 80 × 10 mm turned upright: it covers x 45-55, y 110-190.
    box("turned", 10, 145, 80, 10, { rotation: 90 }),
    frame,
  ];
  const cases: [number, number, string | null][] = [
    [50, 50, "front"],
    [10, 10, "back"],
    [50, 120, "turned"],
    [20, 150, "frame"],
    [85, 150, "frame"],
  ];
  for (const [x, y, want] of cases) assert.equal(hitTest(layers, even, { x, y }), want, `${x},${y}`);
  assert.equal(hitTest(layers.slice(0, 4), even, { x: 20, y: 150 }), null);
  assert.deepEqual(inBand(layers, even, { x: 35, y: 35, w: 10, h: 10 }), ["back", "front"]);
});

test("a handle sizes the box and the opposite side stays put, also on a turned box", () => {
  const start = { x: 10, y: 10, w: 40, h: 20 };
  const cases: [string, number, Handle, number, number, boolean, MmRect][] = [
    ["corner", 0, "se", 60, 40, false, { x: 10, y: 10, w: 50, h: 30 }],
    ["left side", 0, "w", 0, 99, false, { x: 0, y: 10, w: 50, h: 20 }],
    ["top side", 0, "n", 99, 5, false, { x: 10, y: 5, w: 40, h: 25 }],
    ["past the fixed side", 0, "e", 0, 20, false, { x: 10, y: 10, w: 1, h: 20 }],
    ["ratio kept by the larger pull", 0, "se", 90, 35, true, { x: 10, y: 10, w: 80, h: 40 }],
    ["ratio kept on a side", 0, "e", 90, 0, true, { x: 10, y: 0, w: 80, h: 40 }],
    ["ratio kept on the top left", 0, "nw", 0, 8, true, { x: 0, y: 5, w: 50, h: 25 }],
    // Turned upright about (30, 20): its east side points down, the west end stays at (30, 0).
    ["turned 90°", 90, "e", 30, 60, false, { x: 30 - 30, y: 30 - 10, w: 60, h: 20 }],
  ];
  for (const [what, rotation, handle, x, y, keep, want] of cases) {
    nearBox(resizeBox(start, rotation, handle, { x, y }, keep), want, what);
  }
  // The fixed corner of a turned box is where it was on the page.
  const turned = resizeBox(start, 30, "se", { x: 70, y: 60 }, false);
  near(corners(turned, 30)[0].x, corners(start, 30)[0].x, "fixed corner x");
  near(corners(turned, 30)[0].y, corners(start, 30)[0].y, "fixed corner y");
});

test("the rotate handle follows the pointer, in 15° steps with Shift", () => {
  const c = { x: 50, y: 50 };
  const cases: [number, number, boolean, number][] = [
    [50, 0, false, 0],
    [100, 50, false, 90],
    [50, 100, false, 180],
    [0, 50, false, -90],
    [100, 40, false, 78.7],
    [100, 40, true, 75],
  ];
  for (const [x, y, snap, want] of cases) near(rotationTowards(c, { x, y }, snap), want, `${x},${y},${snap}`);
  const angles: [number, number][] = [
    [370, 10],
    [-190, 170],
    [180, 180],
    [-180, 180],
    [-0, 0],
  ];
  for (const [a, want] of angles) assert.equal(normalAngle(a), want, String(a));
});

test("a moving box snaps to the page and the other boxes within the tolerance, with guides", () => {
  const others = [{ x: 60, y: 100, w: 20, h: 30 }];
  const cases: [string, MmRect, number, number, string[]][] = [
    ["page centre", { x: 40, y: 10, w: 16, h: 20 }, 2, 0, ["x50"]],
    ["page edges", { x: 1, y: 179, w: 20, h: 20 }, -1, 1, ["x0", "y200"]],
    ["another box's left edge", { x: 57.5, y: 60, w: 6, h: 6 }, -0.5, 0, ["x60"]],
    ["another box's middle", { x: 5, y: 104, w: 10, h: 10 }, 0, 1, ["y115"]],
    ["the nearest target wins", { x: 48.8, y: 60, w: 11, h: 10 }, 0.2, 0, ["x60"]],
    ["every target met is drawn", { x: 48.5, y: 60, w: 10, h: 10 }, 1.5, 0, ["x50", "x60"]],
    ["too far", { x: 30, y: 60, w: 10, h: 10 }, 0, 0, []],
  ];
  for (const [what, b, dx, dy, guides] of cases) {
    const r = snapBox(b, others, even, 3);
    near(r.dx, dx, `${what} dx`);
    near(r.dy, dy, `${what} dy`);
    assert.deepEqual(
      r.guides.map((g) => `${g.axis}${g.at}`),
      guides,
      what,
    );
  }
});

test("a drag moves the group and leaves locked layers and frames where they are", () => {
  const layers = [
    box("a", 10, 10, 10, 10, { group: "g" }),
    box("b", 30, 10, 10, 10, { group: "g" }),
    box("c", 50, 10, 10, 10, { group: "g", locked: true }),
    box("d", 70, 70, 10, 10),
    { ...newLayer("frame", even, [], "/p/frame.png"), id: "f" } as Layer,
  ];
  assert.deepEqual(withGroups(layers, ["a"]), ["a", "b", "c"]);
  assert.deepEqual(movable(layers, ["a", "f"]), ["a", "b"]);
  const { layers: out, guides } = dragLayers(layers, ["a"], 5, 33, even, 0);
  assert.deepEqual(guides, []);
  const x = (id: string) =>
    layerMm(
      out.find((l) => l.id === id)!,
      even,
    );
  nearBox(x("a"), { x: 15, y: 43, w: 10, h: 10 }, "a");
  nearBox(x("b"), { x: 35, y: 43, w: 10, h: 10 }, "b");
  nearBox(x("c"), { x: 50, y: 10, w: 10, h: 10 }, "c");
  // Layers that did not move keep their objects (the canvas redraws only what moved).
  assert.equal(out[3], layers[3]);
  assert.equal(out[4], layers[4]);
  // Within the tolerance, d's left edge lands on the page centre.
  const snapped = dragLayers(layers, ["d"], -24, 0, even, 2);
  nearBox(layerMm(snapped.layers[3], even), { x: 45, y: 70, w: 10, h: 10 }, "d on the page centre");
});

test("arrow keys move by 1 mm, by 10 mm with Shift, or by the canvas' own step", () => {
  const layers = [box("a", 10, 10, 10, 10)];
  // A post page's step is one of its pixels: 25.4 / 300 mm at 300 dpi.
  const px = 25.4 / 300;
  const cases: [string, boolean, number | undefined, number, number][] = [
    ["ArrowLeft", false, undefined, 9, 10],
    ["ArrowRight", true, undefined, 20, 10],
    ["ArrowUp", false, undefined, 10, 9],
    ["ArrowDown", true, undefined, 10, 20],
    ["ArrowLeft", false, px, 10 - px, 10],
    ["ArrowDown", true, px, 10, 10 + 10 * px],
  ];
  for (const [key, shift, step, x, y] of cases) {
    const out = nudge(layers, ["a"], key, shift, even, step)!;
    nearBox(layerMm(out[0], even), { x, y, w: 10, h: 10 }, `${key} ${step ?? 1}`);
  }
  assert.equal(nudge(layers, ["a"], "Enter", false, even), null);
});

test("the order steps and moves keep the chosen layers' own order", () => {
  const ids = (ls: Layer[]) => ls.map((l) => l.id).join("");
  const layers = ["a", "b", "c", "d", "e"].map((id) => box(id, 0, 0, 10, 10));
  const cases: [string[], 1 | -1, string][] = [
    [["a"], 1, "bacde"],
    [["e"], 1, "abcde"],
    [["a", "b"], 1, "cabde"],
    [["b", "d"], 1, "acbed"],
    [["b", "d"], -1, "badce"],
    [["a"], -1, "abcde"],
    [["d", "e"], 1, "abcde"],
  ];
  for (const [chosen, dir, want] of cases) assert.equal(ids(stepOrder(layers, chosen, dir)), want, `${chosen} ${dir}`);
  const moves: [string, number, string][] = [
    ["a", 4, "bcdea"],
    ["e", 0, "eabcd"],
    ["c", 1, "acbde"],
    ["c", 99, "abdec"],
  ];
  for (const [id, to, want] of moves) assert.equal(ids(moveTo(layers, id, to)), want, `${id} to ${to}`);
  // The list shows the front layer first (e d c b a); a row is dropped before another row, or after the last.
  const drops: [string, number, string][] = [
    ["a", 0, "bcdea"],
    ["e", 5, "eabcd"],
    ["c", 2, "abcde"],
    ["c", 3, "abcde"],
    ["c", 4, "acbde"],
    ["b", 1, "acdbe"],
  ];
  for (const [id, slot, want] of drops)
    assert.equal(ids(dropInList(layers, id, slot)), want, `${id} before row ${slot}`);
});

test("copies have new ids, sit above their originals and form a new group", () => {
  const layers = [
    box("shape-1", 10, 10, 10, 10, { group: "g" }),
    box("shape-2", 30, 10, 10, 10, { group: "g" }),
    box("x", 50, 50, 10, 10),
  ];
  const made = duplicate(layers, ["shape-1", "shape-2"], even, 3);
  assert.deepEqual(
    made.layers.map((l) => l.id),
    ["shape-1", "shape-3", "shape-2", "shape-4", "x"],
  );
  assert.deepEqual(made.ids, ["shape-3", "shape-4"]);
  const copies = made.layers.filter((l) => made.ids.includes(l.id));
  assert.equal(new Set(copies.map((l) => l.group)).size, 1);
  assert.notEqual(copies[0].group, "g");
  nearBox(layerMm(copies[0], even), { x: 13, y: 13, w: 10, h: 10 }, "copy");
  // The originals are untouched.
  assert.equal(made.layers[0], layers[0]);
  assert.equal(freeId(["photo-1", "photo-2"], "photo"), "photo-3");
  assert.equal(freeId([], "ä b"), "b-1");
});

test("new layers of every kind carry what the record needs, inside the page", () => {
  const kinds: NewLayerKind[] = ["photo", "text", "shape", "path", "image", "logo", "frame"];
  const made: Layer[] = [];
  for (const kind of kinds) {
    const l = newLayer(kind, canvas, made, kind === "logo" ? null : "/home/p/pic.png");
    made.push(l);
    assert.match(l.id, /^[A-Za-z0-9_-]{1,40}$/, kind);
    assert.equal(l.kind, kind === "path" ? "shape" : kind);
    assert.deepEqual(
      [l.hidden, l.locked, l.opacity, l.rotation, l.flipX, l.flipY, l.name],
      [false, false, 1, 0, false, false, null],
      kind,
    );
    if (l.kind !== "frame") {
      const r = l.rect;
      assert.ok(r.x >= 0 && r.y >= 0 && r.x + r.w <= 1 + 1e-9 && r.y + r.h <= 1 + 1e-9 && r.w > 0 && r.h > 0, kind);
    }
  }
  assert.equal(new Set(made.map((l) => l.id)).size, kinds.length);
  const [photo, text, shape, path, image, logo, frame] = made;
  assert.ok(photo.kind === "photo" && photo.shot === 1 && photo.radiusMm === 0 && photo.border === null);
  assert.ok(newLayer("photo", canvas, made).kind === "photo");
  const second = newLayer("photo", canvas, made);
  assert.ok(second.kind === "photo" && second.shot === 2);
  assert.ok(text.kind === "text" && text.sizeMm >= 0.3 && text.sizeMm <= 100 && text.font === "dm-sans");
  assert.ok(shape.kind === "shape" && shape.shape === "rect" && shape.path === undefined);
  assert.ok(path.kind === "shape" && path.shape === "path" && path.path?.d.startsWith("M"));
  assert.ok(image.kind === "image" && image.path === "/home/p/pic.png");
  assert.ok(logo.kind === "logo" && logo.image === null);
  assert.ok(frame.kind === "frame" && frame.path === "/home/p/pic.png");
});

test("the list's names: the layer's own, else its kind in the language chosen", () => {
  const text = { ...newLayer("text", canvas), text: "  Ana & Budi\nJakarta" } as Layer;
  const photo = newLayer("photo", canvas);
  const named = { ...photo, name: "Main" };
  const cases: [Layer, string, string][] = [
    [text, "Ana & Budi", "Ana & Budi"],
    [photo, "Photo place 1", "Tempat foto 1"],
    [named, "Main", "Main"],
    [newLayer("path", canvas), "Path", "Jalur"],
    [newLayer("logo", canvas), "Logo", "Logo"],
  ];
  for (const [layer, en, id] of cases) {
    setLanguage("en");
    assert.equal(layerLabel(layer), en);
    setLanguage("id");
    assert.equal(layerLabel(layer), id);
  }
  setLanguage("en");
  const typed: [string, string | null][] = [
    ["  Title ", "Title"],
    ["   ", null],
    ["a\tb", "ab"],
    ["x".repeat(90), "x".repeat(80)],
  ];
  for (const [input, want] of typed) assert.equal(typedName(input), want, JSON.stringify(input));
});

test("zoom: 100 % is the printed size at 96 pixels per inch, fit leaves a margin", () => {
  near(PX_PER_MM * 25.4, 96, "px per inch");
  near(fitScale(even, 248, 448, 24), 2, "fit by height and width");
  near(fitScale(even, 148, 1000, 24), 1, "fit by width");
  near(fitScale(even, 0, 0, 24), PX_PER_MM, "no area yet");
  // A gradient at 0° runs from the bottom to the top, at 90° from left to right.
  assert.deepEqual(gradientLine(0, 10, 20), { x1: 5, y1: 20, x2: 5, y2: 0 });
  const g = gradientLine(90, 10, 20);
  near(g.x1, 0, "x1");
  near(g.x2, 10, "x2");
});
