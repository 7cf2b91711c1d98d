import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { test } from "node:test";
import type { Canvas, Gradient, Layer } from "../src/bridge";
import { setLanguage } from "../src/logic/i18n";
import {
  addStop,
  coverCrop,
  errorsFrom,
  formatNumber,
  insertToken,
  layerErrors,
  moveStop,
  parseNumber,
  rangeText,
  type RefusedPage,
  RANGES,
  rectToMm,
  removeStop,
  stepNumber,
  withRectMm,
} from "../src/logic/inspector";

const canvas: Canvas = { widthMm: 101.6, heightMm: 152.4, dpi: 300 };
const box = { x: 0.1, y: 0.1, w: 0.5, h: 0.2 };
const common = { hidden: false, locked: false, opacity: 1, rotation: 0, flipX: false, flipY: false, name: null };
const text = (id: string, extra: Partial<Extract<Layer, { kind: "text" }>> = {}): Layer => ({
  ...common,
  id,
  kind: "text",
  text: "Hello {event}",
  rect: box,
  font: "dm-sans",
  weight: 500,
  italic: false,
  sizeMm: 6,
  lineHeight: 1,
  color: "#000000",
  align: "center",
  valign: "middle",
  tracking: 0,
  uppercase: false,
  hideWithLogo: false,
  outline: null,
  shadow: null,
  ...extra,
});
const photo = (id: string, extra: Partial<Extract<Layer, { kind: "photo" }>> = {}): Layer => ({
  ...common,
  id,
  kind: "photo",
  rect: box,
  shot: 1,
  radiusMm: 0,
  mask: "rect",
  border: null,
  ...extra,
});
const shape = (id: string, extra: Partial<Extract<Layer, { kind: "shape" }>> = {}): Layer => ({
  ...common,
  id,
  kind: "shape",
  rect: box,
  shape: "rect",
  fill: "#FFFFFF",
  stroke: null,
  radiusMm: 0,
  ...extra,
});

test("a refusal names the field of the first layer that breaks its check, in both languages", () => {
  const page = {
    canvas,
    background: { kind: "color" as const, color: "#FFFFFF" },
    layers: [
      photo("p1"),
      text("t1"),
      text("t2", { sizeMm: 200, tracking: 3 }),
      shape("s1", { fill: "#12345", stroke: { color: "#000000", widthMm: 0.5, cap: "round" } }),
      photo("p2", { rect: { x: 2, y: 0, w: 0.5, h: 0.5 }, opacity: 3 }),
    ],
  };
  const cases: Array<[string, string[]]> = [
    ["texts are at most 500 characters on 12 lines, and 0.3–100 mm tall", ["layers.2.sizeMm"]],
    ["teks paling banyak 500 karakter dalam 12 baris, dengan tinggi 0,3–100 mm", ["layers.2.sizeMm"]],
    ["letter spacing must be −0.2–1", ["layers.2.tracking"]],
    ["jarak huruf harus −0,2–1", ["layers.2.tracking"]],
    ["“#12345” is not a colour (#RRGGBB)", ["layers.3.fill"]],
    ["“#12345” bukan warna (#RRGGBB)", ["layers.3.fill"]],
    ["every box must be at least partly on the canvas", ["layers.4.rect"]],
    ["a layer's opacity must be 0–100 %", ["layers.4.opacity"]],
    [
      "dashes are for shape strokes and photo borders; line ends and corner styles for lines and drawn shapes",
      ["layers.3.stroke"],
    ],
    ["a template needs a name of at most 80 characters", ["name"]],
    ["resolusi template harus 72–600 dpi", ["canvas.dpi"]],
    ["a template has at most 80 layers", ["layers"]],
    [
      "the background's gradient has 2–5 stops from 0 to 100 % in order and an angle of −360–360°",
      ["background.gradient"],
    ],
    // A text no check writes names no field.
    ["the disk is full", []],
  ];
  for (const [refusal, paths] of cases) {
    const got = errorsFrom(refusal, page);
    assert.deepEqual([...got.keys()], paths, refusal);
    for (const value of got.values()) assert.equal(value, refusal);
  }
});

test("without the page, or when no layer breaks the check, the path names any layer", () => {
  const cases: Array<[string, string[]]> = [
    ["letter spacing must be −0.2–1", ["layers.*.tracking"]],
    ["a layer's name is at most 80 characters", ["layers.*.name"]],
    ["a template needs a name of at most 80 characters", ["name"]],
    ["a shape's outline (SVG path) cannot be read or is longer than 16384 characters", ["layers.*.path.d"]],
  ];
  for (const [refusal, paths] of cases) assert.deepEqual([...errorsFrom(refusal).keys()], paths, refusal);
  assert.deepEqual(
    [...errorsFrom("letter spacing must be −0.2–1", { layers: [text("a")] }).keys()],
    ["layers.*.tracking"],
  );
});

test("the path of a drawn shape names its data, its view box or its kind", () => {
  const refusal = "a shape's outline (SVG path) cannot be read or is longer than 16384 characters";
  const path = { d: "M 0 0 L x", viewBox: { x: 0, y: 0, w: 10, h: 10 } };
  const cases: Array<[Layer[], string]> = [
    [[shape("a"), shape("b", { shape: "path", path })], "layers.1.path.d"],
    [[shape("a", { shape: "path", path: { ...path, viewBox: { x: 0, y: 0, w: 0, h: 10 } } })], "layers.0.path.viewBox"],
    [[shape("a", { shape: "path" })], "layers.0.shape"],
    [[shape("a", { shape: "ellipse", path })], "layers.0.shape"],
  ];
  for (const [layers, want] of cases) assert.deepEqual([...errorsFrom(refusal, { layers }).keys()], [want], want);
});

test("one layer's refusals by its own field", () => {
  const errors = new Map([
    ["layers.2.sizeMm", "too tall"],
    ["layers.1.color", "not a colour"],
    ["layers.*.effects", "no effects"],
    ["background.gradient", "bad gradient"],
    ["name", "no name"],
  ]);
  assert.deepEqual(
    [...layerErrors(errors, 2)],
    [
      ["sizeMm", "too tall"],
      ["effects", "no effects"],
    ],
  );
  assert.deepEqual([...layerErrors(errors, undefined)], [["effects", "no effects"]]);
});

test("typed numbers take either decimal mark and refuse anything else", () => {
  const cases: Array<[string, number | null]> = [
    ["12", 12],
    ["0,5", 0.5],
    [" -3.25 ", -3.25],
    ["−4", -4],
    [".5", 0.5],
    ["5.", 5],
    ["", null],
    ["1e3", null],
    ["abc", null],
    ["1.2.3", null],
    ["--1", null],
  ];
  for (const [input, want] of cases) assert.equal(parseNumber(input), want, JSON.stringify(input));
  assert.equal(formatNumber(2.5, 2), "2.5");
  assert.equal(formatNumber(3, 2), "3");
  assert.equal(formatNumber(-0.125, 2), "-0.13");
  assert.equal(formatNumber(Number.NaN, 1), "");
  // Numbers and ranges as each language writes them (the back end's messages say "0,3–100 mm").
  const range = { min: 0.3, max: 100, step: 0.1, decimals: 1 };
  assert.deepEqual(
    [formatNumber(157.5, 1), rangeText(range, "mm"), rangeText(range)],
    ["157.5", "0.3–100 mm", "0.3–100"],
  );
  setLanguage("id");
  try {
    assert.deepEqual(
      [formatNumber(157.5, 1), formatNumber(-0.125, 2), rangeText(range, "mm")],
      ["157,5", "-0,13", "0,3–100 mm"],
    );
    assert.equal(parseNumber(formatNumber(133.8, 1)), 133.8);
  } finally {
    setLanguage("en");
  }
});

test("arrow keys step within the range, ten steps with Shift", () => {
  const cases: Array<[number, 1 | -1, boolean, keyof typeof RANGES, number]> = [
    [6, 1, false, "sizeMm", 6.5],
    [6, -1, true, "sizeMm", 1],
    [0.5, -1, false, "sizeMm", 0.3],
    [99.8, 1, false, "sizeMm", 100],
    [0.1, 1, false, "tracking", 0.11],
    [0.95, 1, true, "tracking", 1],
    [500, 1, false, "weight", 600],
    [900, 1, false, "weight", 900],
    [Number.NaN, 1, false, "opacity", 1],
    [355, 1, true, "rotation", 360],
  ];
  for (const [from, dir, shift, key, want] of cases) {
    assert.equal(stepNumber(from, dir, shift, RANGES[key]), want, `${key} ${from} ${dir} ${shift}`);
  }
});

test("a box in mm of the canvas and back", () => {
  assert.deepEqual(rectToMm({ x: 0.5, y: 0.25, w: 0.25, h: 0.5 }, canvas), { x: 50.8, y: 38.1, w: 25.4, h: 76.2 });
  const cases: Array<["x" | "y" | "w" | "h", number, number]> = [
    ["x", 50.8, 0.5],
    ["y", 38.1, 0.25],
    ["w", 10.16, 0.1],
    ["h", 152.4, 1],
  ];
  for (const [key, mm, fraction] of cases) {
    const r = withRectMm(box, key, mm, canvas);
    assert.ok(Math.abs(r[key] - fraction) < 1e-9, key);
    for (const other of ["x", "y", "w", "h"] as const) if (other !== key) assert.equal(r[other], box[other]);
  }
});

test("gradient stops: added in the widest gap up to five, removed down to two, kept in order", () => {
  const g: Gradient = {
    kind: "linear",
    angle: 0,
    stops: [
      { color: "#000000", at: 0 },
      { color: "#FF0000", at: 0.2 },
      { color: "#FFFFFF", at: 1 },
    ],
  };
  const added = addStop(g);
  assert.deepEqual(
    added.stops.map((s) => [s.color, s.at]),
    [
      ["#000000", 0],
      ["#FF0000", 0.2],
      ["#FF0000", 0.6],
      ["#FFFFFF", 1],
    ],
  );
  const five = addStop(added);
  assert.equal(five.stops.length, 5);
  assert.equal(addStop(five), five);
  const two = removeStop(removeStop(g, 1), 0);
  assert.equal(two.stops.length, 2);
  assert.deepEqual(
    two.stops.map((s) => s.color),
    ["#000000", "#FFFFFF"],
  );
  assert.deepEqual(
    moveStop(g, 0, 0.5).stops.map((s) => s.at),
    [0.2, 0.5, 1],
  );
});

test("a token goes in place of the selection, the caret after it", () => {
  const cases: Array<[string, number, number, string, string, number]> = [
    ["Hello ", 6, 6, "{event}", "Hello {event}", 13],
    ["Hello world", 6, 11, "{date}", "Hello {date}", 12],
    ["", 0, 0, "{event}", "{event}", 7],
    ["abc", 9, 12, "{date}", "abc{date}", 9],
  ];
  for (const [before, start, end, token, after, caret] of cases) {
    assert.deepEqual(insertToken(before, start, end, token), { text: after, caret }, before);
  }
});

test("every refusal of the template checks shows under the field it is about, in both languages", () => {
  const program = process.env.BFX_REFUSAL_SAMPLES;
  assert.ok(program, "BFX_REFUSAL_SAMPLES names the program that writes the checks' refusals");
  const samples = JSON.parse(execFileSync(program, { encoding: "utf8" })) as Array<{
    name: string;
    page: RefusedPage & { canvas: Canvas };
    refusals: [string, string];
    path: string;
  }>;
  assert.ok(samples.length >= 40);
  for (const sample of samples) {
    for (const refusal of sample.refusals) {
      assert.deepEqual([...errorsFrom(refusal, sample.page).entries()], [[sample.path, refusal]], sample.name);
    }
  }
});

test("a crop starts as the picture filling its box in its own proportions", () => {
  const cases: [number, number, { x: number; y: number; w: number; h: number }][] = [
    [2, 1, { x: -0.5, y: 0, w: 2, h: 1 }],
    [0.5, 1, { x: 0, y: -0.5, w: 1, h: 2 }],
    [1.5, 1.5, { x: 0, y: 0, w: 1, h: 1 }],
    [Number.NaN, 2, { x: 0, y: -0.5, w: 1, h: 2 }],
  ];
  for (const [picture, box, want] of cases) assert.deepEqual(coverCrop(picture, box), want, `${picture} in ${box}`);
});
