import assert from "node:assert/strict";
import { test } from "node:test";
import type { AnalysisFace, SelectionState } from "../src/bridge";
import { pageStep } from "../src/logic/grid";
import { setLanguage } from "../src/logic/i18n";
import { priorityIds } from "../src/logic/priority";
import { sliderKeepsKey } from "../src/logic/shortcuts";
import { describeStep } from "../src/logic/undo";
import { centreOn, focusPoint } from "../src/logic/zoom";

test("PageUp and PageDown move by the rows wholly on screen, keeping the column", () => {
  const cases: [number, number, number, number][] = [
    // viewport, row height, columns, step
    [800, 250, 6, 18],
    [749, 250, 6, 12],
    [100, 250, 4, 4], // a row taller than the screen still moves one row
    [800, 0, 3, 3],
  ];
  for (const [viewport, row, columns, want] of cases)
    assert.equal(pageStep(viewport, row, columns), want, `${viewport}/${row}/${columns}`);
});

test("the rows in view are asked for first, only those still without thumbnails", () => {
  const ids = [10, 11, 12, 13, 14, 15];
  const state: Record<number, "pending" | "done" | "failed"> = { 11: "done", 12: "pending", 14: "failed" };
  const card = (id: number) => (id in state ? { thumbState: state[id] } : undefined);
  assert.deepEqual(priorityIds(ids, 1, 4, card), [12, 13]);
  assert.deepEqual(priorityIds(ids, -3, 99, card), [10, 12, 13, 15]);
  assert.deepEqual(priorityIds(ids, 1, 1, card), []);
  assert.deepEqual(priorityIds([], 0, -1, card), []);
});

const s = (photoId: number, patch: Partial<SelectionState> = {}): SelectionState => ({
  photoId,
  decision: "unset",
  rating: 0,
  favorite: false,
  colorLabel: null,
  ...patch,
});

test("an undo says what it put back and on which photo", () => {
  setLanguage("en");
  const name = (id: number) => (id === 7 ? "DSC_1007.jpg" : undefined);
  assert.equal(describeStep("undo", [s(7, { decision: "pick" })], [s(7)], name), "Undone: decision of DSC_1007.jpg");
  assert.equal(
    describeStep("redo", [s(7), s(8)], [s(7, { rating: 3, colorLabel: "red" }), s(8, { rating: 3 })], name),
    "Redone: rating, colour label of 2 photos",
  );
  assert.equal(describeStep("undo", [s(9)], [s(9)], name), "Undone: marks of 1 photo");
  setLanguage("id");
  assert.equal(describeStep("undo", [s(7, { favorite: true })], [s(7)], name), "Diurungkan: favorit pada DSC_1007.jpg");
  setLanguage("en");
});

const face = (bbox: [number, number, number, number]): AnalysisFace => ({
  bbox,
  landmarks: [],
  score: 1,
  eyes: null,
  quality: null,
  expression: null,
  sharpness: null,
  significant: true,
});

test("zoom centres on the largest face, else the sharpest area, inside the picture", () => {
  assert.deepEqual(focusPoint([face([0.1, 0.1, 0.1, 0.1]), face([0.6, 0.2, 0.2, 0.4])], null), { x: 0.7, y: 0.4 });
  assert.deepEqual(focusPoint([], { cols: 4, rows: 2, values: [0, 0, 0, 0, 0, 0, 9, 0] }), { x: 0.625, y: 0.75 });
  assert.deepEqual(focusPoint(null, { cols: 2, rows: 1, values: [0, 0] }), { x: 0.5, y: 0.5 });
  assert.deepEqual(focusPoint(null, { cols: 3, rows: 3, values: [1] }), { x: 0.5, y: 0.5 }, "a short map is not read");
  const picture = { width: 6000, height: 4000 };
  const viewport = { width: 1000, height: 800 };
  assert.deepEqual(centreOn({ x: 0.5, y: 0.5 }, picture, viewport), { left: 2500, top: 1600 });
  assert.deepEqual(centreOn({ x: 0, y: 1 }, picture, viewport), { left: 0, top: 3200 });
  assert.deepEqual(centreOn({ x: 0.5, y: 0.5 }, { width: 800, height: 600 }, viewport), { left: 0, top: 0 });
});

test("a focused slider keeps its moves only while held or with Alt, and always its reset keys", () => {
  const cases: [string, boolean, boolean, boolean][] = [
    // key, held by the pointer, Alt, kept by the slider
    ["ArrowRight", false, false, false],
    ["ArrowLeft", true, false, true],
    ["ArrowUp", false, true, true],
    ["Home", true, false, true],
    ["PageDown", false, false, false],
    ["p", true, false, false],
    ["3", false, true, false],
    ["r", false, false, false],
    ["\\", true, false, false],
    ["Delete", false, false, true],
    ["Backspace", false, false, true],
    ["Enter", true, false, false],
  ];
  for (const [key, held, altKey, kept] of cases)
    assert.equal(sliderKeepsKey({ key, altKey }, held), kept, `${key} held ${held} alt ${altKey}`);
});
