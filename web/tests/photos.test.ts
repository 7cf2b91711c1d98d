import assert from "node:assert/strict";
import { test } from "node:test";
import type { PhotoCard } from "../src/bridge";
import { PAGE } from "../src/logic/grid";
import { FETCH_LIMIT, PhotoStore } from "../src/logic/photos";

const card = (id: number, patch: Partial<PhotoCard> = {}): PhotoCard => ({
  id,
  fileName: `DSC_${id}.jpg`,
  format: "jpeg",
  width: 6000,
  height: 4000,
  status: "ok",
  errorMessage: null,
  thumbState: "done",
  thumbRev: 1,
  captureTime: null,
  decision: "unset",
  rating: 0,
  favorite: false,
  colorLabel: null,
  score: null,
  technicalFlags: 0,
  eyesPartial: false,
  group: null,
  fileSize: 1000,
  camera: null,
  lens: null,
  iso: null,
  aperture: null,
  exposureTime: null,
  focalLength: null,
  edited: false,
  cropped: false,
  originalWidth: null,
  originalHeight: null,
  durationMs: null,
  scrubFrames: 0,
  fps: null,
  codecName: null,
  timecode: null,
  lookProfile: null,
  lookLut: false,
  marked: false,
  ...patch,
});

const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);
const settle = () => new Promise((resolve) => setImmediate(resolve));

// A store over a fake back end that records each get_photo_cards call; the
// cards it answers carry the number of the call in their thumbRev.
function fixture(options: { gatherMs?: number; hold?: boolean; fail?: boolean } = {}) {
  const calls: number[][] = [];
  const errors: unknown[] = [];
  const waiting: (() => void)[] = [];
  const store = new PhotoStore(
    {
      fetch: async (ids) => {
        calls.push(ids);
        const rev = calls.length;
        if (options.hold) await new Promise<void>((resolve) => waiting.push(resolve));
        if (options.fail) throw new Error("the back end cannot be reached");
        return ids.map((id) => card(id, { thumbRev: rev }));
      },
      failed: (error) => errors.push(error),
    },
    options.gatherMs ?? 0,
  );
  let notified = 0;
  store.subscribe(() => (notified += 1));
  return { store, calls, errors, waiting, notified: () => notified };
}

test("a new list keeps the cards on hand and fetches the pages in view with it", async () => {
  const { store, calls, notified } = fixture();
  const ids = range(1, 1000);
  store.show(ids, [0, PAGE + 5]);
  assert.deepEqual(store.ids, ids);
  assert.deepEqual(calls, [range(1, PAGE), range(PAGE + 1, 2 * PAGE)], "the two pages the rows in view touch");
  await settle();
  assert.equal(store.card(1)?.fileName, "DSC_1.jpg");
  assert.ok(notified() >= 3, "the list and each page arriving");

  // Asked again within the same list, cards on hand are not fetched.
  await store.fetch(range(1, 10));
  assert.equal(calls.length, 2);

  // A new list: the old cards stay on show until their fresh copy arrives.
  store.show(ids);
  assert.equal(store.card(1)?.thumbRev, 1);
  await store.fetch([1, 2]);
  assert.deepEqual(calls[2], [1, 2]);
  assert.equal(store.card(1)?.thumbRev, 3);
});

test("cards are asked for once while a fetch is under way, in calls of at most the limit", async () => {
  const { store, calls, waiting } = fixture({ hold: true });
  const first = store.fetch([1, 2, 3]);
  const second = store.fetch([2, 3, 4]);
  assert.deepEqual(calls, [[1, 2, 3], [4]], "the ones already asked for wait");
  for (const resolve of waiting.splice(0)) resolve();
  await Promise.all([first, second]);

  const many = range(10_000, 10_000 + FETCH_LIMIT + 10);
  const big = store.fetch(many);
  for (let i = 0; i < 2; i++) {
    await settle();
    for (const resolve of waiting.splice(0)) resolve();
  }
  await big;
  assert.deepEqual(
    calls.slice(2).map((c) => c.length),
    [FETCH_LIMIT, 11],
  );
  assert.equal(store.cards.size, 4 + many.length);
});

test("a failed fetch is reported and asked again next time", async () => {
  const { store, calls, errors } = fixture({ fail: true });
  await store.fetch([1]);
  assert.equal(errors.length, 1);
  assert.equal(store.card(1), undefined);
  await store.fetch([1]);
  assert.equal(calls.length, 2, "no id stays pending after a failure");
});

test("updated photos refresh only the cards on hand, gathered into one fetch", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const { store, calls } = fixture({ gatherMs: 150 });
  await store.fetch([1, 2, 3]);
  store.photosUpdated([1, 7]);
  store.photosUpdated([2]);
  store.photosUpdated([8]);
  assert.equal(calls.length, 1, "nothing before the moment passes");
  t.mock.timers.tick(150);
  await settle();
  assert.deepEqual(calls[1], [1, 2], "the cards on hand, once");
  assert.equal(store.card(1)?.thumbRev, 2);

  // Closing the screen drops what was gathered.
  store.photosUpdated([3]);
  store.dispose();
  t.mock.timers.tick(1000);
  await settle();
  assert.equal(calls.length, 2);
});

test("a mark is drawn on the cards on hand and a refresh fetches one card again", async () => {
  const { store, calls, notified } = fixture();
  await store.fetch([1, 2]);
  const before = notified();
  store.apply([
    { photoId: 1, decision: "pick", rating: 4, favorite: true, colorLabel: "red" },
    { photoId: 9, decision: "reject", rating: 0, favorite: false, colorLabel: null },
  ]);
  assert.equal(notified(), before + 1);
  const picked = store.card(1)!;
  assert.deepEqual(
    [picked.id, picked.decision, picked.rating, picked.favorite, picked.colorLabel, picked.fileName],
    [1, "pick", 4, true, "red", "DSC_1.jpg"],
  );
  assert.equal(store.card(9), undefined, "a photo without a card gets none");
  assert.deepEqual(store.marks([2, 1, 9]), [
    { photoId: 2, decision: "unset", rating: 0, favorite: false, colorLabel: null },
    { photoId: 1, decision: "pick", rating: 4, favorite: true, colorLabel: "red" },
  ]);

  await store.refresh([1]);
  assert.deepEqual(calls[1], [1], "fetched again though on hand");
  assert.equal(store.card(1)?.decision, "unset", "the back end's copy replaces the drawn one");
});

test("the selection follows its photos into a new list and tells the screens", () => {
  const { store, notified } = fixture();
  store.show([10, 20, 30, 40]);
  assert.equal(store.focused, 10, "a first list focuses its first photo");
  const cases: [string, () => void, number[], number | undefined][] = [
    // step, selected afterwards (in display order), focused photo
    ["click", () => store.click(1), [20], 20],
    ["shift-click", () => store.click(3, { shift: true }), [20, 30, 40], 40],
    ["arrow back", () => store.move(-1, false), [30], 30],
    ["select all", () => store.selectAll(), [10, 20, 30, 40], 30],
    ["clear", () => store.clear(), [30], 30],
    ["ctrl-click", () => store.click(0, { toggle: true }), [10], 10],
    ["new order", () => store.show([40, 10, 30]), [10], 10],
    // The focused photo left the list: the focus stays at its place.
    ["photo gone", () => store.show([40, 30]), [30], 30],
  ];
  for (const [step, act, selected, focused] of cases) {
    const before = notified();
    act();
    assert.equal(notified(), before + 1, step);
    assert.deepEqual(store.targets(), selected, step);
    assert.equal(store.focused, focused, step);
  }
  store.show([]);
  assert.equal(store.focused, undefined);
  assert.deepEqual(store.targets(), []);
});

test("a listener that unsubscribes hears nothing more", () => {
  const { store } = fixture();
  let heard = 0;
  const off = store.subscribe(() => (heard += 1));
  store.selectAll();
  off();
  store.selectAll();
  assert.equal(heard, 1);
  assert.equal(store.version, 2);
});
