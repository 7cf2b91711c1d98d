import assert from "node:assert/strict";
import { test } from "node:test";
import type { Person, PhotoFace } from "../src/bridge";
import { setLanguage } from "../src/logic/i18n";
import {
  columnsFor,
  faceLabel,
  initials,
  labelPlace,
  mergePlan,
  moveCursor,
  personName,
  scrollToShow,
  tileWindow,
  visiblePeople,
} from "../src/logic/people";
import { allShortcuts, matches, parseKeys, whichKey } from "../src/logic/shortcuts";

const person = (id: number, patch: Partial<Person> = {}): Person => ({
  id,
  name: null,
  vip: false,
  hidden: false,
  private: false,
  photoCount: 1,
  pickCount: 0,
  coverFaceId: null,
  ...patch,
});

const face = (bbox: [number, number, number, number], patch: Partial<PhotoFace> = {}): PhotoFace => ({
  id: 1,
  bbox,
  personId: null,
  personName: null,
  vip: false,
  private: false,
  ...patch,
});

test("names, initials and the loupe's tags in both languages", () => {
  assert.equal(personName(person(1, { name: "Ana" })), "Ana");
  assert.equal(personName(person(1)), "Unnamed");
  const cases: [string | null, string][] = [
    ["ana", "A"],
    ["Ana Maria Lestari", "AL"],
    ["  élise  roux ", "ÉR"],
    [null, "?"],
    ["   ", "?"],
  ];
  for (const [name, want] of cases) assert.equal(initials({ name }), want, String(name));
  assert.equal(faceLabel(face([0, 0, 0.1, 0.1])), "Who is this?");
  assert.equal(faceLabel(face([0, 0, 0.1, 0.1], { personId: 3, personName: "Budi" })), "Budi");
  setLanguage("id");
  assert.equal(faceLabel(face([0, 0, 0.1, 0.1], { personId: 3 })), "Tanpa nama");
  assert.equal(faceLabel(face([0, 0, 0.1, 0.1])), "Siapa ini?");
  setLanguage("en");
});

test("hidden people are listed only when asked for; the typed text matches part of a name", () => {
  const all = [
    person(1, { name: "Ana" }),
    person(2, { name: "Budi", hidden: true }),
    person(3),
    person(4, { name: "Anastasia" }),
  ];
  const ids = (text: string, showHidden: boolean) => visiblePeople(all, { text, showHidden }).map((p) => p.id);
  assert.deepEqual(ids("", false), [1, 3, 4]);
  assert.deepEqual(ids("", true), [1, 2, 3, 4]);
  assert.deepEqual(ids(" ANA", false), [1, 4]);
  assert.deepEqual(ids("bu", false), []);
  assert.deepEqual(ids("bu", true), [2]);
});

test("the cursor moves over the tiles by the keys and stays in the list", () => {
  const cases: [number, string, number][] = [
    [0, "ArrowRight", 1],
    [0, "ArrowLeft", 0],
    [1, "ArrowDown", 5],
    [8, "ArrowDown", 9],
    [5, "ArrowUp", 1],
    [-1, "ArrowDown", 0],
    [4, "Home", 0],
    [4, "End", 9],
    [12, "x", 9],
  ];
  for (const [from, key, want] of cases) assert.equal(moveCursor(from, key, 4, 10), want, `${from} ${key}`);
  assert.equal(moveCursor(0, "ArrowRight", 4, 0), -1);
});

test("a merge keeps a named person, else the one with most photos", () => {
  const all = [
    person(1, { photoCount: 9 }),
    person(2, { name: "Ana", photoCount: 3 }),
    person(3, { photoCount: 2 }),
    person(4, { name: "Budi", photoCount: 5 }),
  ];
  assert.deepEqual(mergePlan(all, new Set([1, 2, 3])), { into: 2, from: [1, 3] });
  assert.deepEqual(mergePlan(all, new Set([1, 3])), { into: 1, from: [3] });
  assert.deepEqual(mergePlan(all, new Set([2, 4])), { into: 4, from: [2] });
  assert.equal(mergePlan(all, new Set([1])), null);
  assert.equal(mergePlan(all, new Set([7, 8])), null);
});

test("a face's tag sits under its box, above it at the bottom edge, always on the picture", () => {
  assert.deepEqual(labelPlace(face([0.2, 0.3, 0.1, 0.2])), { left: 0.25, top: 0.5, above: false });
  assert.deepEqual(labelPlace(face([0.8, 0.75, 0.4, 0.2])), { left: 1, top: 0.75, above: true });
  assert.deepEqual(labelPlace(face([Number.NaN, -1, 0.1, 0.1])), { left: 0.05, top: 0, above: false });
});

test("every shortcut has both languages, no key is used twice on a screen, and keys match events", () => {
  const seen = new Set<string>();
  for (const s of allShortcuts()) {
    // Culling words (Pick, Reject, Auto-cull) are the same in both languages.
    assert.ok(s.en && s.id, s.keys.join(" "));
    for (const k of s.keys) {
      const key = `${s.screen} ${k.toLowerCase()}`;
      assert.ok(!seen.has(key), `${key} twice`);
      seen.add(key);
    }
  }
  assert.deepEqual(parseKeys("Shift+S"), { key: "s", shift: true, ctrl: false });
  assert.deepEqual(parseKeys("Ctrl+Z"), { key: "z", shift: false, ctrl: true });
  const e = (key: string, shiftKey = false, ctrlKey = false) => ({
    key,
    shiftKey,
    ctrlKey,
    metaKey: false,
    altKey: false,
  });
  const cases: [ReturnType<typeof e>, string, boolean][] = [
    [e("S", true), "Shift+S", true],
    [e("s"), "Shift+S", false],
    [e("S", true), "R", false],
    [e("r"), "R", true],
    [e("R", true), "R", false],
    [e("]"), "]", true],
    [e("]", true), "]", true],
    [e("z", false, true), "Ctrl+Z", true],
    [e("z"), "Ctrl+Z", false],
    [e("\\"), "\\", true],
    // The sheet's own names of keys.
    [e("ArrowLeft"), "←", true],
    [e("ArrowRight"), "←", false],
    [e("Escape"), "Esc", true],
    [e("Enter"), "Enter", true],
    [e("-"), "−", true],
    [e("+", true), "+", true],
    [e("="), "+", true],
    [e("z"), "Z", true],
    [e("z", false, true), "Z", false],
  ];
  for (const [event, keys, want] of cases) assert.equal(matches(event, keys), want, `${JSON.stringify(event)} ${keys}`);
  // A shortcut of several keys tells which one came.
  assert.equal(whichKey(e("ArrowRight"), "compare", "Move between the photos"), 1);
  assert.equal(whichKey(e("-"), "compare", "Zoom all photos together"), 2);
  assert.equal(whichKey(e("x"), "compare", "Zoom all photos together"), -1);
  assert.throws(() => whichKey(e("x"), "compare", "No such thing"));
});

test("the people view draws only the rows in view, and scrolls just enough to show the cursor", () => {
  // 1,000 people, 5 across, rows of 200 px, 600 px in view.
  const cases: [number, number, { first: number; end: number }][] = [
    [0, 2, { first: 0, end: 25 }], // rows 0-2 in view, two more below
    [0, 0, { first: 0, end: 15 }],
    [1000, 2, { first: 15, end: 50 }], // rows 5-7.., two above and below
    [39_800, 2, { first: 985, end: 1000 }], // the last row and two above it
    [99_999, 2, { first: 1000, end: 1000 }], // past the end: nothing
  ];
  for (const [scrollTop, overscan, want] of cases)
    assert.deepEqual(tileWindow(1000, 5, scrollTop, 600, 200, overscan), want, `${scrollTop}`);
  assert.deepEqual(tileWindow(3, 5, 0, 600, 200), { first: 0, end: 3 });
  assert.deepEqual(tileWindow(0, 5, 0, 600, 200), { first: 0, end: 0 });

  const scrolls: [number, number, number][] = [
    [0, 0, 0], // in view: stays
    [14, 0, 0], // row 2 ends at 600: still whole
    [15, 0, 200], // row 3: down by one row
    [5, 1000, 200], // above: up to its row
    [-1, 300, 300],
  ];
  for (const [index, from, want] of scrolls) assert.equal(scrollToShow(index, 5, from, 600, 200), want, `${index}`);
  assert.equal(columnsFor(732, 140, 8), 5); // five tiles and four gaps
  assert.equal(columnsFor(731, 140, 8), 4);
  assert.equal(columnsFor(10, 140, 8), 1);
});
