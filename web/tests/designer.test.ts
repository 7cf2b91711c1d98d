import assert from "node:assert/strict";
import { test } from "node:test";
import {
  copyLayers,
  freeId,
  HISTORY_STEPS,
  pasteLayers,
  PreviewPacer,
  previewEdge,
  stepWords,
  stepZoom,
  templateImageUrl,
  WorkingHistory,
  zoomLabel,
  type PreviewClock,
} from "../src/logic/designer";
import { setLanguage } from "../src/logic/i18n";
import { shortcutSections } from "../src/logic/shortcuts";

test("a drag is one step, other changes one step each, and undo goes back past many steps", () => {
  const h = new WorkingHistory("a");
  h.change("b", "Move", true);
  h.change("c", "Move", true);
  h.change("d", "Move", false);
  h.change("e", "Move");
  h.change("f", "Colour", true);
  h.change("g", "Resize", true);
  const cases: [() => string | null, string | null, string][] = [
    [() => h.undo(), "Resize", "f"],
    [() => h.undo(), "Colour", "e"],
    [() => h.undo(), "Move", "d"],
    [() => h.undo(), "Move", "a"],
    [() => h.undo(), null, "a"],
    [() => h.redo(), "Move", "d"],
    [() => h.redo(), "Move", "e"],
  ];
  for (const [act, label, state] of cases) {
    assert.equal(act(), label);
    assert.equal(h.current, state);
  }
  // A change after an undo drops the steps that could be redone.
  h.change("x", "Move");
  assert.equal(h.canRedo(), false);
  assert.equal(h.redo(), null);

  const long = new WorkingHistory(0);
  for (let i = 1; i <= HISTORY_STEPS + 20; i++) long.change(i, "Move");
  let undone = 0;
  while (long.undo() !== null) undone++;
  assert.equal(undone, HISTORY_STEPS);
  assert.ok(HISTORY_STEPS >= 100);
  assert.equal(long.current, 20);
});

test("the copy is clean when saved and when undone back to the saved state", () => {
  const h = new WorkingHistory({ v: 1 });
  assert.equal(h.dirty(), false);
  h.change({ v: 2 }, "Text");
  assert.equal(h.dirty(), true);
  h.undo();
  assert.equal(h.dirty(), false);
  h.redo();
  const stored = { v: 2 };
  h.markSaved(stored);
  assert.equal(h.dirty(), false);
  assert.equal(h.current, stored);
  h.undo();
  assert.equal(h.dirty(), true);
  h.redo();
  assert.equal(h.current, stored, "the redo returns the stored record");
  assert.equal(h.dirty(), false);
  // A change made while a save ran stays unsaved on top of the stored record.
  const sent = h.current;
  h.change({ v: 5 }, "Text");
  const stored5 = { v: 2 };
  h.markSaved(stored5, sent);
  assert.equal(h.dirty(), true);
  assert.deepEqual(h.current, { v: 5 });
  h.undo();
  assert.equal(h.current, stored5);
  assert.equal(h.dirty(), false);
  // A drag open at the save does not continue into the saved step.
  h.change({ v: 3 }, "Move", true);
  h.markSaved();
  h.change({ v: 4 }, "Move", true);
  assert.equal(h.undo(), "Move");
  assert.deepEqual(h.current, { v: 3 });
});

test("pasted layers get ids and groups free in the template they land in", () => {
  const from = [
    { id: "text", group: "g" },
    { id: "logo", group: "g" },
    { id: "frame", group: null },
  ];
  assert.equal(copyLayers(from, ["text", "logo", "none"]), 2);
  const cases: [{ id: string; group?: string | null }[], { id: string; group?: string | null }[]][] = [
    [
      [],
      [
        { id: "text", group: "g" },
        { id: "logo", group: "g" },
      ],
    ],
    [
      [{ id: "text" }, { id: "logo", group: "g" }, { id: "text-2" }],
      [
        { id: "text-3", group: "g-2" },
        { id: "logo-2", group: "g-2" },
      ],
    ],
  ];
  for (const [into, want] of cases) assert.deepEqual(pasteLayers(into), want);
  // Each paste is a copy: changing one leaves what was copied as it was.
  const first = pasteLayers<{ id: string }>([]);
  first[0].id = "changed";
  assert.equal(pasteLayers<{ id: string }>([])[0].id, "text");
  assert.equal(copyLayers(from, []), 0, "copying nothing keeps the copied layers");
  assert.equal(pasteLayers([]).length, 2);
  assert.equal(freeId("photo-2", new Set(["photo-2"])), "photo-3");
  assert.equal(freeId("", new Set()), "layer-2");
});

// A clock the test moves by hand.
function fakeClock() {
  let now = 0;
  let timers: { at: number; run: () => void; id: number }[] = [];
  let next = 1;
  const clock: PreviewClock = {
    now: () => now,
    later: (ms, run) => {
      const id = next++;
      timers.push({ at: now + ms, run, id });
      return id;
    },
    cancel: (id) => {
      timers = timers.filter((timer) => timer.id !== id);
    },
  };
  const advance = (ms: number) => {
    now += ms;
    for (const timer of timers.filter((x) => x.at <= now)) {
      timers = timers.filter((x) => x !== timer);
      timer.run();
    }
  };
  return { clock, advance };
}

test("the preview asks one question at a time, at most every interval, and never asks for the states between", async () => {
  const { clock, advance } = fakeClock();
  const asked: number[] = [];
  const answers: ((value: string) => void)[] = [];
  const drawn: (string | null)[] = [];
  const pacer = new PreviewPacer<number, string>(
    (n) => {
      asked.push(n);
      return new Promise((resolve) => answers.push(resolve));
    },
    (answer, _failure, settled) => drawn.push(settled ? answer : `${answer}, newer waiting`),
    150,
    clock,
  );
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  pacer.request(1);
  pacer.request(2);
  pacer.request(3);
  assert.deepEqual(asked, [1], "the first request goes at once, the rest wait");
  advance(200);
  assert.deepEqual(asked, [1], "nothing more is asked while an answer is out");
  answers[0]("one");
  await settle();
  assert.deepEqual(drawn, ["one, newer waiting"]);
  assert.deepEqual(asked, [1, 3], "the newest waiting request goes, the ones between never");
  answers[1]("three");
  await settle();
  assert.deepEqual(drawn, ["one, newer waiting", "three"]);
  pacer.request(4);
  assert.deepEqual(asked, [1, 3], "no sooner than the interval after the last question");
  advance(149);
  assert.deepEqual(asked, [1, 3]);
  advance(1);
  assert.deepEqual(asked, [1, 3, 4]);
  pacer.stop();
  answers[2]("four");
  await settle();
  assert.deepEqual(drawn, ["one, newer waiting", "three"], "a stopped pacer draws nothing");

  const failures: unknown[] = [];
  const refusing = new PreviewPacer<number, string>(
    () => Promise.reject(new Error("refused")),
    (answer, failure) => failures.push([answer, (failure as Error).message]),
    150,
    clock,
  );
  refusing.request(1);
  await settle();
  assert.deepEqual(failures, [[null, "refused"]]);
});

test("the preview is asked at the panel's size, bounded", () => {
  const cases: [number, number, number, number, number][] = [
    [720, 720, 4 / 6, 1, 720],
    [720, 480, 4 / 6, 1, 480],
    [300, 900, 6 / 4, 2, 600],
    [0, 0, 1, 1, 120],
    [10000, 10000, 1, 1, 4096],
    [500, 500, 0, 1, 500],
  ];
  for (const [w, h, ratio, px, want] of cases) assert.equal(previewEdge(w, h, ratio, px), want, `${w}×${h}`);
});

test("undo and redo say what they did in both languages", () => {
  const cases: ["undo" | "redo", string | null, string, string][] = [
    ["undo", "Move", "Undone: Move", "Diurungkan: Move"],
    ["redo", "Move", "Redone: Move", "Diulang: Move"],
    ["undo", null, "Nothing to undo", "Tidak ada yang diurungkan"],
    ["redo", null, "Nothing to redo", "Tidak ada yang diulang"],
  ];
  for (const [direction, label, en, id] of cases) {
    setLanguage("en");
    assert.equal(stepWords(direction, label), en);
    setLanguage("id");
    assert.equal(stepWords(direction, label), id);
  }
  setLanguage("en");
});

test("a picture stored beside the template is drawn from the media route, any other path not", () => {
  const id = "custom-5b0c7c1e-2f7d-4e55-9a51-0d8a3f1b6a21";
  const folder = "/home/a/.local/share/app/booth-templates/5b0c7c1e-2f7d-4e55-9a51-0d8a3f1b6a21";
  const cases: [string, string, string | null][] = [
    [
      id,
      `${folder}/0123456789abcdef01234567.png`,
      "bfx://localhost/template/5b0c7c1e-2f7d-4e55-9a51-0d8a3f1b6a21/0123456789abcdef01234567.png",
    ],
    [id, "/elsewhere/0123456789abcdef01234567.png", null],
    [id, `${folder}/../x/0123456789abcdef01234567.png`, null],
    [id, `${folder}/logo.png`, null],
    ["strip-3", `${folder}/0123456789abcdef01234567.png`, null],
    [
      id,
      "0123456789abcdef01234567.jpg",
      "bfx://localhost/template/5b0c7c1e-2f7d-4e55-9a51-0d8a3f1b6a21/0123456789abcdef01234567.jpg",
    ],
    [id, "", null],
  ];
  for (const [template, path, want] of cases) assert.equal(templateImageUrl(template, path), want, path);
});

test("the key sheet lists the designer's keys in both languages", () => {
  const keysOf = () => shortcutSections().find((s) => s.screen === "boothDesigner");
  setLanguage("en");
  const en = keysOf();
  assert.equal(en?.title, "Template designer");
  assert.deepEqual(
    en?.entries.map((e) => e.keys.join(" ")),
    ["Ctrl+S", "Ctrl+Z", "Ctrl+Shift+Z", "Ctrl+C", "Ctrl+V", "Ctrl+0", "Ctrl+1", "Ctrl+= Ctrl+−", "Esc"],
  );
  setLanguage("id");
  assert.equal(keysOf()?.title, "Perancang template");
  assert.equal(keysOf()?.entries[0].text, "Simpan template");
  setLanguage("en");
  const library = shortcutSections().find((s) => s.screen === "boothTemplates");
  assert.ok(library?.entries.some((e) => e.keys.includes("F2")));
});

test("the canvas zooms by steps up to 400 %, from a fitted zoom too", () => {
  const cases: [number, 1 | -1, number][] = [
    [1, 1, 1.5],
    [1, -1, 0.75],
    [3, 1, 4],
    [4, 1, 4],
    [0.25, -1, 0.25],
    [0.37, 1, 0.5],
    [0.37, -1, 0.25],
    [1.995, 1, 3],
    [1.995, -1, 1.5],
  ];
  for (const [shown, direction, want] of cases) assert.equal(stepZoom(shown, direction), want, `${shown} ${direction}`);
  assert.equal(zoomLabel(1.5), "150\u00a0%");
});
