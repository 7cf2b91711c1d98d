import assert from "node:assert/strict";
import { test } from "node:test";
import type { ExportPreview, FaceBlurCheck, PhotoQuery } from "../src/bridge";
import {
  exportFormStep,
  initialExportForm,
  readiness,
  scopeOf,
  type ExportForm,
  type ExportFormAction,
} from "../src/logic/exportForm";
import { DEFAULT_OPTIONS } from "../src/logic/exporting";
import { setLanguage } from "../src/logic/i18n";

setLanguage("en");

const run = (actions: ExportFormAction[], from: ExportForm = initialExportForm(0)) =>
  actions.reduce(exportFormStep, from);
const loaded: ExportFormAction = { type: "preferences", options: DEFAULT_OPTIONS, destination: "/home/ana/Exports" };
const check = { faces: 2 } as unknown as FaceBlurCheck;

test("export form: the scope starts on the selection when more than one photo is selected, and reads as asked", () => {
  assert.equal(initialExportForm(0).scopeKind, "picks");
  assert.equal(initialExportForm(1).scopeKind, "picks");
  assert.equal(initialExportForm(2).scopeKind, "photos");
  const query = { section: "all", sort: "fileName", descending: false, filter: {} } as PhotoQuery;
  const cases: [Parameters<typeof scopeOf>[0], unknown][] = [
    ["picks", { type: "picks" }],
    ["bestShots", { type: "bestShots" }],
    ["photos", { type: "photos", ids: [4, 5] }],
    ["query", { type: "query", query }],
    [
      "collection:7",
      {
        type: "query",
        query: { section: "collection", collectionId: 7, sort: "captureTime", descending: false, filter: {} },
      },
    ],
  ];
  for (const [kind, want] of cases) assert.deepEqual(scopeOf(kind, [4, 5], query), want, kind);
});

test("export form: options change only once read, each change where it belongs", () => {
  // Before the preferences are read a change has nothing to change.
  const early = run([{ type: "options", change: { writeXmp: true } }]);
  assert.equal(early.options, null);
  const form = run([
    loaded,
    { type: "options", change: { writeXmp: true } },
    { type: "rendering", change: { quality: 70 } },
    { type: "watermark", change: { text: "© Ana", enabled: true } },
  ]);
  assert.equal(form.options?.writeXmp, true);
  assert.equal(form.options?.jpeg.quality, 70);
  assert.equal(form.options?.jpeg.watermark.text, "© Ana");
  assert.equal(form.options?.jpeg.watermark.enabled, true);
  // The rest is the preferences' as read.
  assert.equal(form.options?.jpeg.watermark.anchor, DEFAULT_OPTIONS.jpeg.watermark.anchor);
  assert.equal(form.options?.jpeg.longEdge, DEFAULT_OPTIONS.jpeg.longEdge);
  assert.equal(form.options?.csvManifest, DEFAULT_OPTIONS.csvManifest);
  assert.equal(form.destination, "/home/ana/Exports");
  assert.equal(run([{ type: "destination", path: "/mnt/card" }], form).destination, "/mnt/card");
});

test("export form: a scope counted again forgets its photos; the preview's last answer wins", () => {
  const counted = run([loaded, { type: "found", ids: [1, 2, 3] }, { type: "edited", edited: 2 }]);
  assert.deepEqual([counted.ids, counted.edited], [[1, 2, 3], 2]);
  const again = run([{ type: "scope", kind: "bestShots" }, { type: "counting" }], counted);
  assert.deepEqual([again.scopeKind, again.ids, again.edited], ["bestShots", null, 0]);

  const picture = { dataUrl: "data:,", fileName: "a.jpg" } as ExportPreview;
  const failed = run([{ type: "previewFailed", message: "no picture" }]);
  assert.equal(failed.previewError, "no picture");
  const shown = run([{ type: "preview", preview: picture }], failed);
  assert.deepEqual([shown.preview, shown.previewError], [picture, null]);
  assert.equal(run([{ type: "noPreview" }], shown).preview, null);
});

test("export form: the start waits for the destination, the count, a non-empty scope and the face check", () => {
  const counted = run([loaded, { type: "found", ids: [1, 2] }]);
  const blurring: ExportFormAction = { type: "rendering", change: { faceBlur: "private" } };
  // [steps after the counted scope, ready]
  const cases: [string, ExportFormAction[], boolean][] = [
    ["counted", [], true],
    ["not read", [], false],
    ["counting", [{ type: "counting" }], false],
    ["empty", [{ type: "found", ids: [] }], false],
    ["no destination", [{ type: "preferences", options: DEFAULT_OPTIONS, destination: null }], false],
    ["blur unchecked", [blurring], false],
    ["blur checked", [blurring, { type: "blurChecked", mode: "private", check }], true],
    // A check of another mode is not this one's.
    ["blur of another mode", [blurring, { type: "blurChecked", mode: "allButNamed", check }], false],
    ["blur asked again", [blurring, { type: "blurChecked", mode: "private", check }, { type: "blurAsked" }], false],
    // Originals blur nothing: no check is waited for.
    ["originals", [blurring, { type: "options", change: { format: "originals", copyOriginals: true } }], true],
  ];
  for (const [name, actions, ready] of cases) {
    const from = name === "not read" ? initialExportForm(0) : counted;
    assert.equal(readiness(run(actions, from)).ready, ready, name);
  }
  assert.equal(readiness(run([{ type: "found", ids: [] }], counted)).empty, true);
  assert.equal(
    readiness(run([{ type: "preferences", options: DEFAULT_OPTIONS, destination: null }], counted)).formProblem,
    "Choose the folder to export to.",
  );
});

test("export form: collections, withheld photos, first cards and the problem are the last answer", () => {
  const form = run([
    { type: "collections", collections: [{ id: 3, name: "Album", count: 4 }] as never },
    { type: "withheld", withheld: { photos: 1 } as never },
    { type: "firsts", cards: [{ id: 9 }] as never },
    { type: "problem", message: "The folder is full." },
  ]);
  assert.equal(form.collections.length, 1);
  assert.deepEqual(form.withheld, { photos: 1 });
  assert.equal(form.firsts[0].id, 9);
  assert.equal(form.problem, "The folder is full.");
  assert.equal(run([{ type: "problem", message: null }], form).problem, null);
});
