import assert from "node:assert/strict";
import { test } from "node:test";
import type { ProcessingStatus } from "../src/bridge";
import { bytes, cameraName, duration, shutter } from "../src/logic/format";
import { setLanguage, t } from "../src/logic/i18n";
import { summarize } from "../src/logic/progress";
import { activeFilters, defaultQuery, normalize, sectionName } from "../src/logic/query";

test("the query leaves out empty search and filter values", () => {
  const q = normalize({
    ...defaultQuery(),
    search: "  ",
    filter: { minRating: 0, decisions: [], camera: "", favoritesOnly: false },
  });
  assert.deepEqual(q, { section: "all", sort: "captureTime", descending: false, filter: {} });
  const picks = normalize({
    ...defaultQuery(),
    search: " dsc ",
    filter: { decisions: ["pick"], minRating: 3, hasIssues: false },
  });
  assert.deepEqual(picks.filter, { minRating: 3, decisions: ["pick"], hasIssues: false });
  assert.equal(picks.search, "dsc");
  assert.equal(activeFilters({ decisions: ["pick"], minRating: 3 }), 2);
  const collection = normalize({ ...defaultQuery(), section: "collection", collectionId: 4 });
  assert.equal(collection.collectionId, 4);
  assert.equal(normalize({ ...defaultQuery(), collectionId: 4 }).collectionId, undefined);
});

test("texts follow the language at once", () => {
  setLanguage("id");
  assert.equal(sectionName("picks"), "Pick");
  assert.equal(sectionName("all"), "Semua foto");
  assert.equal(t("Open", "Buka"), "Buka");
  setLanguage("en");
  assert.equal(sectionName("all"), "All photos");
});

test("sizes, times and shutter speeds read as a photographer expects", () => {
  assert.equal(bytes(999), "999 B");
  assert.equal(bytes(1_500_000), "1.5 MB");
  assert.equal(bytes(250_000_000_000), "250 GB");
  assert.equal(duration(42), "42 s");
  assert.equal(duration(60 * 80), "1 h 20 min");
  assert.equal(shutter(0.004), "1/250 s");
  assert.equal(shutter(2), "2 s");
  assert.equal(shutter(null), "");
});

const status = (patch: Partial<ProcessingStatus>): ProcessingStatus => ({
  projectId: 1,
  running: true,
  activeStage: "thumbnails",
  scan: null,
  cancelled: false,
  lastError: null,
  stages: [{ stage: "thumbnails", done: 30, failed: 0, total: 120, rate: 12.5, etaSeconds: 7.2 }],
  ...patch,
});

test("the progress line names the stage, the share done, the rate and the time left", () => {
  const running = summarize(status({}), 0);
  assert.equal(running.label, "Making thumbnails");
  assert.equal(running.fraction, 0.25);
  assert.equal(running.detail, "12.5 photos/s · 8 s left");
  const scanning = summarize(
    status({
      activeStage: "scan",
      scan: {
        folder: "/a",
        found: 40,
        added: 40,
        changed: 0,
        unchanged: 0,
        missing: 0,
        skipped: 0,
        unreadableFolders: 0,
      },
    }),
    0,
  );
  assert.equal(scanning.fraction, -1);
  assert.match(scanning.detail, /40 files found/);
  const paused = summarize(status({ running: false, cancelled: true, activeStage: null }), 0);
  assert.equal(paused.running, false);
  assert.equal(paused.label, "Processing paused");
  const failed = summarize(
    status({
      running: false,
      activeStage: null,
      lastError: "disk full",
      stages: [{ stage: "thumbnails", done: 10, failed: 2, total: 12, rate: null, etaSeconds: null }],
    }),
    2,
  );
  assert.equal(failed.label, "disk full");
  assert.match(failed.detail, /2 could not be read/);
});

test("the files that could not be read are the Problems section's, not the stages' failures", () => {
  // A healthy clip is neither hashed nor analysed: both stages count it, no file failed.
  const ended = status({
    running: false,
    activeStage: null,
    stages: [
      { stage: "thumbnails", done: 13, failed: 0, total: 13, rate: null, etaSeconds: null },
      { stage: "analysis", done: 12, failed: 1, total: 13, rate: null, etaSeconds: null },
      { stage: "hashing", done: 12, failed: 1, total: 13, rate: null, etaSeconds: null },
    ],
  });
  assert.equal(summarize(ended, 0).detail, "");
  assert.equal(summarize(ended, null).detail, "");
  assert.equal(summarize(ended, 1).detail, "1 could not be read");
  const withBroken = { ...ended, stages: ended.stages.map((s) => ({ ...s, failed: s.failed + 1 })) };
  assert.equal(summarize(withBroken, 1).detail, "1 could not be read");
});

test("a camera is named once, its maker not said twice", () => {
  const cases: [string | null, string | null, string][] = [
    ["Canon", "Canon EOS R6", "Canon EOS R6"],
    ["NIKON CORPORATION", "NIKON Z 6", "NIKON CORPORATION NIKON Z 6"],
    ["FUJIFILM", "X-T4", "FUJIFILM X-T4"],
    ["SONY", "sony ILCE-7M3", "sony ILCE-7M3"],
    [null, "X100V", "X100V"],
    ["Apple", null, "Apple"],
    [" ", "  ", ""],
  ];
  for (const [make, model, want] of cases) assert.equal(cameraName(make, model), want, `${make} / ${model}`);
});
