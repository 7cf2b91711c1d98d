import assert from "node:assert/strict";
import { test } from "node:test";
import type { CutoutStatus, ErrorPayload, Events } from "../src/bridge";
import { setLanguage } from "../src/logic/i18n";
import {
  adjustedQuery,
  canCutOut,
  CutoutWorkers,
  lookQuery,
  pendingIds,
  placeAdjust,
  placeEdge,
  statusText,
  supportNote,
  withEvent,
  withReplies,
} from "../src/logic/cutouts";

const pending: CutoutStatus = { state: "pending", rev: 1 };
const ready: CutoutStatus = { state: "ready", rev: 1, stamp: "r1.testkey_m2" };

test("replies and events of the shown project set each photo's state", () => {
  let states = withReplies(new Map(), [
    { photoId: 4, status: pending },
    { photoId: 9, status: { state: "noSubject", rev: 2 } },
  ]);
  assert.deepEqual(pendingIds(states), [4]);
  const other = withEvent(states, 7, { projectId: 8, photoId: 4, status: ready });
  assert.equal(other, states);
  states = withEvent(states, 7, { projectId: 7, photoId: 4, status: ready });
  assert.deepEqual(states.get(4), ready);
  assert.deepEqual(pendingIds(states), []);
});

test("the photos made reach the editor from the worker a reply named, in order, early ones too", () => {
  const made = (photoId: number) => ({ projectId: 7, photoId, status: ready });
  const progress = (jobId: number, photoId: number) => ({ type: "progress" as const, jobId, progress: made(photoId) });
  const cases: {
    name: string;
    steps: (["event", Events["post-cutout"]] | ["reply", number | null])[];
    taken: number[];
    failures: ErrorPayload[];
  }[] = [
    {
      name: "sent before the reply named the worker",
      steps: [
        ["event", progress(1, 4)],
        ["reply", 1],
        ["event", progress(1, 5)],
      ],
      taken: [4, 5],
      failures: [],
    },
    {
      name: "a reply that queued nothing follows no worker",
      steps: [
        ["reply", null],
        ["event", progress(1, 4)],
      ],
      taken: [],
      failures: [],
    },
    {
      name: "the next worker after the first ended",
      steps: [
        ["reply", 1],
        ["event", progress(1, 4)],
        ["event", { type: "finished", jobId: 1 }],
        ["event", progress(2, 5)],
        ["reply", 2],
      ],
      taken: [4, 5],
      failures: [],
    },
    {
      name: "a late reply naming the older worker",
      steps: [
        ["reply", 2],
        ["reply", 1],
        ["event", progress(2, 6)],
      ],
      taken: [6],
      failures: [],
    },
    {
      name: "a worker that failed",
      steps: [
        ["reply", 3],
        ["event", { type: "failed", jobId: 3, error: { code: "internal", message: "the worker stopped" } }],
      ],
      taken: [],
      failures: [{ code: "internal", message: "the worker stopped" }],
    },
  ];
  for (const c of cases) {
    const taken: number[] = [];
    const failures: ErrorPayload[] = [];
    const workers = new CutoutWorkers(
      (e) => taken.push(e.photoId),
      (error) => failures.push(error),
    );
    for (const [kind, value] of c.steps) {
      if (kind === "event") workers.receive(value);
      else workers.named(value);
    }
    assert.deepEqual(taken, c.taken, c.name);
    assert.deepEqual(failures, c.failures, c.name);
  }
});

test("states and support are said in the window's language", () => {
  const unavailable = { engine: null, note: "Removing backgrounds is not available on this system." } as const;
  setLanguage("en");
  assert.equal(statusText(pending), "Removing the background…");
  assert.equal(statusText({ state: "failed", rev: 1, message: "test engine failed" }), "test engine failed");
  assert.equal(statusText({ state: "unavailable", reason: "why" }), "why");
  setLanguage("id");
  assert.equal(statusText({ state: "noSubject", rev: 1 }), "Subjek tidak ditemukan");
  setLanguage("en");
  assert.equal(supportNote(unavailable), unavailable.note);
  assert.equal(supportNote({ engine: "subjects", note: null }), null);
  // Without an engine only a cut-out made earlier can be shown.
  assert.equal(canCutOut(unavailable, pending), false);
  assert.equal(canCutOut(unavailable, ready), true);
  assert.equal(canCutOut({ engine: "subjects", note: null }, pending), true);
  assert.equal(canCutOut({ engine: "subjects", note: null }, { state: "noSubject", rev: 1 }), false);
});

test("a look's query uses the back end's letters and numbers", () => {
  const cases: [Parameters<typeof lookQuery>[0], string][] = [
    [null, ""],
    [{}, ""],
    [{ tone: { exposure: 0.5 }, amount: 80, brightness: 10, warmth: -5 }, "t=0,0,0.5,0,0,0,0,0,0,0&m=80&q=10,0,0,-5"],
    [{ tone: { exposure: 0.0004 }, saturation: 1 }, "q=0,0,1,0"],
    [{ manual: { contrast: 12.3456 }, amount: Number.NaN }, "a=0,0,0,12.346,0,0,0,0,0,0"],
    [{ lut: { id: "ab", amount: 50 } }, "l=ab,50"],
    [{ tone: { tint: -0.0001 } }, ""],
  ];
  for (const [adjust, query] of cases) assert.equal(lookQuery(adjust), query, JSON.stringify(adjust));
  assert.equal(adjustedQuery(null, 512), "w=512");
  assert.equal(adjustedQuery({ brightness: 20 }, 799.6), "q=20,0,0,0&w=800");
});

test("a place's picture is asked at its long side in the page's pixels, and only a record is a look", () => {
  const square = { widthMm: 91.44, heightMm: 91.44, dpi: 300 }; // 1080 px a side
  const cases: [{ x: number; y: number; w: number; h: number }, typeof square, number][] = [
    [{ x: 0, y: 0, w: 1, h: 1 }, square, 1080],
    [{ x: 0.1, y: 0.1, w: 0.4, h: 0.8 }, square, 864],
    [{ x: 0, y: 0, w: 0.5, h: 0.25 }, { widthMm: 91.44, heightMm: 182.88, dpi: 300 }, 540],
    [{ x: 0, y: 0, w: 0, h: 0 }, square, 1],
    [{ x: 0, y: 0, w: Number.NaN, h: 1 }, square, 1],
  ];
  for (const [rect, canvas, edge] of cases) assert.equal(placeEdge(rect, canvas), edge, JSON.stringify(rect));
  assert.deepEqual(placeAdjust({ brightness: 10 }), { brightness: 10 });
  for (const none of [undefined, null, 5, "x", [1]]) assert.equal(placeAdjust(none), null);
});
