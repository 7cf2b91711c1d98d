import assert from "node:assert/strict";
import { test } from "node:test";
import type { Person, PhotoFace } from "../src/bridge";
import { setLanguage } from "../src/logic/i18n";
import { faceLabel, initials, labelPlace, mergePlan, moveCursor, personName, visiblePeople } from "../src/logic/people";
import { matches, parseKeys, SHORTCUTS } from "../src/logic/shortcuts";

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
  for (const s of SHORTCUTS) {
    assert.ok(s.en && s.id && s.en !== s.id, s.keys);
    const key = `${s.screen} ${s.keys}`;
    assert.ok(!seen.has(key), `${key} twice`);
    seen.add(key);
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
  ];
  for (const [event, keys, want] of cases) assert.equal(matches(event, keys), want, `${JSON.stringify(event)} ${keys}`);
});
