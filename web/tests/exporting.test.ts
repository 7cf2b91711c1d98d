import assert from "node:assert/strict";
import { test } from "node:test";
import type { ExportSummary } from "../src/bridge";
import {
  editedSentence,
  DEFAULT_JPEG,
  DEFAULT_OPTIONS,
  exampleNames,
  faceBlurSentence,
  optionsFrom,
  optionsProblem,
  outcomeLines,
  sanitizeName,
  secondsLeft,
  templateProblem,
} from "../src/logic/exporting";
import { setLanguage } from "../src/logic/i18n";

const at = (iso: string) => Date.parse(`${iso}Z`);

test("the example names follow the template, numbered to the export's size, as the back end names files", () => {
  setLanguage("en");
  const photos = [
    { fileName: "DSC_1001.jpg", captureTime: at("2026-06-14T16:20:00") },
    { fileName: "DSC_1002.NEF", captureTime: at("2026-06-14T16:20:01") },
    { fileName: ".hidden", captureTime: null },
  ];
  const named = (mode: "original" | "template", template: string, total = 3, format = DEFAULT_JPEG.format) =>
    exampleNames({ ...DEFAULT_JPEG, format, naming: { mode, template } }, photos, "Beach Wedding", total);
  const cases: [string[], string[]][] = [
    [named("original", "{seq}"), ["DSC_1001.jpg", "DSC_1002.jpg", "hidden.jpg"]],
    [named("template", "{project}_{seq}"), ["Beach Wedding_001.jpg", "Beach Wedding_002.jpg", "Beach Wedding_003.jpg"]],
    [named("template", "{seq}", 12345), ["00001.jpg", "00002.jpg", "00003.jpg"]],
    [
      named("template", "{date}-{time} {original}", 3, "tiff"),
      ["2026-06-14-162000 DSC_1001.tif", "2026-06-14-162001 DSC_1002.tif", "- .hidden.tif"],
    ],
    // A template that cannot be used names files as the originals.
    [named("template", "{camera}"), ["DSC_1001.jpg", "DSC_1002.jpg", "hidden.jpg"]],
    [named("template", "a/b:{seq}"), ["a-b-001.jpg", "a-b-002.jpg", "a-b-003.jpg"]],
  ];
  for (const [got, want] of cases) assert.deepEqual(got, want);
});

test("names lose what file systems refuse and the dots and spaces at their ends", () => {
  const cases: [string, string][] = [
    ["  .a:b*c?.  ", "a-b-c-"],
    ['x"<y>|z', "x--y--z"],
    ["tab\there", "tab-here"],
    ["...", ""],
    ["é".repeat(200), "é".repeat(180)],
  ];
  for (const [text, want] of cases) assert.equal(sanitizeName(text), want, text);
});

test("templates and options are refused in plain words before the back end sees them", () => {
  setLanguage("en");
  const cases: [string, RegExp | null][] = [
    ["{project}_{seq}", null],
    ["{seq", /not closed/],
    ["seq}", /no matching/],
    ["{camera}", /Unknown name part “\{camera\}”/],
    ["x".repeat(121), /at most 120/],
  ];
  for (const [template, want] of cases) {
    const got = templateProblem({ mode: "template", template });
    if (want) assert.match(got ?? "", want, template);
    else assert.equal(got, null, template);
  }
  assert.equal(templateProblem({ mode: "original", template: "{nope}" }), null);
  assert.match(optionsProblem(DEFAULT_OPTIONS, null) ?? "", /folder/);
  assert.equal(optionsProblem(DEFAULT_OPTIONS, "/tmp"), null);
  const nothing = { ...DEFAULT_OPTIONS, format: "originals" as const, copyOriginals: false };
  assert.match(optionsProblem(nothing, "/tmp") ?? "", /at least one thing/);
  assert.equal(optionsProblem({ ...nothing, csvManifest: true }, "/tmp"), null);
  assert.match(optionsProblem({ ...DEFAULT_OPTIONS, jpeg: { ...DEFAULT_JPEG, longEdge: 100 } }, "/tmp") ?? "", /256/);
  setLanguage("id");
  assert.match(optionsProblem(DEFAULT_OPTIONS, null) ?? "", /Pilih folder/);
  setLanguage("en");
});

test("the remembered preferences fill in the options; a missing watermark field keeps its default", () => {
  const remembered = optionsFrom({
    format: "originals",
    jpeg: { ...DEFAULT_JPEG, quality: 92, watermark: { ...DEFAULT_JPEG.watermark, text: "© Ana" } },
    destination: "/x",
    toDrive: false,
  });
  assert.equal(remembered.format, "originals");
  assert.equal(remembered.copyOriginals, true);
  assert.equal(remembered.jpeg.quality, 92);
  assert.equal(remembered.jpeg.watermark.text, "© Ana");
  assert.equal(remembered.jpeg.watermark.opacity, 70);
  assert.deepEqual(optionsFrom(null), DEFAULT_OPTIONS);
});

test("time left comes from the pace of the bytes written, and only once there is one", () => {
  const cases: [number, number, number, number | null][] = [
    [0, 100, 5000, null],
    [50, 100, 200, null],
    [50, 100, 10_000, 10],
    [25, 100, 1_000, 3],
    [100, 100, 9_000, null],
  ];
  for (const [done, total, elapsed, want] of cases)
    assert.equal(secondsLeft({ bytesDone: done, bytesTotal: total }, elapsed), want, `${done}/${total}`);
});

test("the outcome counts written, skipped and failed photos apart, and says what was withheld", () => {
  setLanguage("en");
  const summary: ExportSummary = {
    photos: 6,
    copied: 0,
    rendered: 3,
    sidecars: 0,
    bytes: 100,
    destination: "/out",
    filesWritten: [],
    issues: [
      { fileName: "a.jpg", message: "not exported: …", kind: "skipped" },
      { fileName: "b.jpg", message: "disk full", kind: "failed" },
      { fileName: "b.jpg", message: "b.xmp: disk full", kind: "failed" },
      { fileName: "c.jpg", message: "note", kind: "note" },
    ],
    cancelled: false,
    blurredFaces: 2,
    withheld: 1,
  };
  assert.deepEqual(
    outcomeLines(summary).map((l) => `${l.kind}: ${l.text}`),
    [
      "written: 3 photos written",
      "skipped: 1 photo skipped",
      "failed: 1 photo failed",
      "withheld: 1 withheld photo left out",
      "blurred: 2 faces blurred",
    ],
  );
  assert.equal(outcomeLines({ ...summary, cancelled: true, issues: [] })[0].kind, "cancelled");
  assert.equal(
    faceBlurSentence({ photos: 5, photosWithFaces: 2, faces: 3, leftOut: 1 }),
    "3 faces will be blurred in 2 photos; 1 photo is left out: its faces could not be checked.",
  );
  assert.equal(faceBlurSentence({ photos: 5, photosWithFaces: 0, faces: 0, leftOut: 0 }), "0 faces will be blurred.");
});

test("a copy of edited originals says how many lose their edits, in both languages", () => {
  setLanguage("en");
  assert.equal(editedSentence(4, 12), "4 of the 12 photos are edited; the originals are copied without the edits");
  assert.equal(editedSentence(1, 1200), "1 of the 1,200 photos is edited; the originals are copied without the edits");
  assert.equal(editedSentence(1, 1), "The photo is edited; the original is copied without the edits");
  setLanguage("id");
  assert.equal(editedSentence(4, 12), "4 dari 12 foto telah diedit; file asli disalin tanpa hasil edit");
  assert.equal(editedSentence(1, 1200), "1 dari 1.200 foto telah diedit; file asli disalin tanpa hasil edit");
  setLanguage("en");
});
