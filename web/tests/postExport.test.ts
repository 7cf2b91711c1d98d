import assert from "node:assert/strict";
import { test } from "node:test";
import type { PostDoc, PostExportSummary, Layer, Template } from "../src/bridge";
import { setLanguage } from "../src/logic/i18n";
import { layerFields, type LayerOf } from "../src/logic/posts";
import {
  clampQuality,
  DEFAULT_POST_OPTIONS,
  emptyOnPages,
  emptyPlaces,
  emptyPlacesText,
  emptyWarning,
  outcomeLines,
  pagesOption,
  pagesText,
  pagesWritten,
  progressLine,
  shareAnchor,
  shownPhotos,
  startArgs,
  withheldOnPages,
  withheldPages,
  withheldQuestion,
} from "../src/logic/postExport";

const place = (id: string, photo: number | null, extra: Partial<LayerOf<"photo">> = {}): Layer => ({
  ...layerFields(id),
  kind: "photo",
  rect: { x: 0.1, y: 0.2, w: 0.3, h: 0.4 },
  shot: 0,
  radiusMm: 0,
  mask: "rect",
  border: null,
  ...(photo === null ? {} : { photo: { id: photo } }),
  ...extra,
});

const page = (layers: Layer[], extra: Partial<Template> = {}): Template => ({
  id: "p",
  name: "",
  canvas: { widthMm: 100, heightMm: 150, dpi: 300 },
  background: { kind: "color", color: "#ffffff" },
  layers,
  print: "single",
  ...extra,
});

const post = (pages: Template[]): PostDoc => ({
  id: 7,
  uuid: "u",
  projectId: 3,
  name: "Spring sale",
  format: { id: "ig-portrait", width: 1080, height: 1350 },
  kind: { kind: "pages" },
  pages,
  layouts: [],
  photoIds: [],
  feedOrder: null,
  createdAt: 0,
  updatedAt: 0,
});

test("the empty places are the shown photo places without a photo", () => {
  const shown = page([
    place("a", 1),
    place("b", null),
    place("c", null, { hidden: true }),
    place("d", null, { opacity: 0 }),
    {
      ...layerFields("t"),
      kind: "text",
      rect: { x: 0, y: 0, w: 1, h: 0.1 },
      text: "Sale",
      font: "dm-sans",
      weight: 500,
      italic: false,
      sizeMm: 8,
      lineHeight: 1,
      color: "#000000",
      align: "left",
      valign: "middle",
      tracking: 0,
      uppercase: false,
      hideWithLogo: false,
      outline: null,
      shadow: null,
    },
    place("e", null, { opacity: 0.5, rect: { x: 0.5, y: 0.5, w: 0.25, h: 0.25 } }),
  ]);
  assert.deepEqual(emptyPlaces(shown), [
    { id: "b", x: 0.1, y: 0.2, w: 0.3, h: 0.4 },
    { id: "e", x: 0.5, y: 0.5, w: 0.25, h: 0.25 },
  ]);
  setLanguage("en");
  assert.deepEqual([0, 1, 2].map(emptyPlacesText), [
    "Every photo place is filled",
    "1 empty photo place",
    "2 empty photo places",
  ]);
  setLanguage("id");
  assert.equal(emptyPlacesText(2), "2 tempat foto kosong");
  setLanguage("en");
});

test("the shown photos of chosen pages: visible places and the backdrop, each once", () => {
  const doc = post([
    page([place("a", 1), place("b", 2, { hidden: true }), place("c", 3, { opacity: 0 })]),
    page([place("a", 4), place("b", 1)], { backdrop: { photo: { id: 5 }, blurMm: 2, dim: 0 } }),
    page([place("a", 6)]),
  ]);
  const cases: [number[], number[]][] = [
    [[0], [1]],
    [[1], [4, 1, 5]],
    [
      [0, 1, 2],
      [1, 4, 5, 6],
    ],
    [
      [2, 0],
      [6, 1],
    ],
    [[9], []],
  ];
  for (const [pages, want] of cases) assert.deepEqual(shownPhotos(doc, pages), want, `pages ${pages}`);
});

test("the ticked pages become the export's pages: all of them is none", () => {
  const cases: [boolean[], number[] | null, number[]][] = [
    [[true, true, true, true], null, [0, 1, 2, 3]],
    [
      [true, false, true, false],
      [0, 2],
      [0, 2],
    ],
    [[false, false], [], []],
    [[true], null, [0]],
  ];
  for (const [ticked, option, written] of cases) {
    assert.deepEqual(pagesOption(ticked), option);
    assert.deepEqual(pagesWritten(ticked), written);
  }
});

test("withheld photos count only where the chosen pages show them, by reason", () => {
  const doc = post([page([place("a", 1), place("b", 2)]), page([place("a", 3)])]);
  const privacy = {
    photos: [
      { postId: 7, photoId: 2, reason: "marked" as const },
      { postId: 7, photoId: 3, reason: "waiting" as const },
      { postId: 8, photoId: 1, reason: "marked" as const },
    ],
    marked: 2,
    waiting: 1,
  };
  assert.deepEqual(withheldOnPages(privacy, doc, [0]), { photos: 1, marked: 1, waiting: 0 });
  assert.deepEqual(withheldOnPages(privacy, doc, [1]), { photos: 1, marked: 0, waiting: 1 });
  assert.deepEqual(withheldOnPages(privacy, doc, [0, 1]), { photos: 2, marked: 1, waiting: 1 });
  assert.deepEqual(withheldOnPages(null, doc, [0, 1]), { photos: 0, marked: 0, waiting: 0 });
  setLanguage("en");
  assert.equal(withheldQuestion({ photos: 0, marked: 0, waiting: 0 }), null);
  assert.equal(
    withheldQuestion({ photos: 3, marked: 1, waiting: 2 }),
    "Of the photos on these pages, 1 shows someone marked Do not share and 2 have faces not recognised yet.",
  );
  setLanguage("id");
  assert.equal(
    withheldQuestion({ photos: 2, marked: 2, waiting: 0 }),
    "Dari foto di halaman ini, 2 menampilkan orang yang ditandai Jangan dibagikan.",
  );
  setLanguage("en");
});

test("the start's arguments for a folder or Drive, and why it cannot start", () => {
  setLanguage("en");
  const doc = post([page([place("a", 1)]), page([place("a", 2)]), page([]), page([])]);
  const none = { photos: 0, marked: 0, waiting: 0 };
  const all = [true, true, true, true];
  const folder = { kind: "folder" as const, path: "/home/me/Exports" };

  const plain = startArgs(doc, DEFAULT_POST_OPTIONS, all, folder, none);
  assert.deepEqual(plain, {
    projectId: 3,
    postIds: [7],
    options: { format: "jpeg", quality: 92, metadata: false, subfolder: null, pages: null, allowWithheld: false },
    destination: "/home/me/Exports",
    toDrive: false,
    driveFolder: null,
  });

  const chosen = startArgs(
    doc,
    { ...DEFAULT_POST_OPTIONS, format: "png", quality: 300, subfolder: "  Spring  ", metadata: true },
    [true, false, true, false],
    { kind: "drive", folder: "drive-folder-1" },
    none,
  );
  assert.ok(typeof chosen !== "string");
  assert.deepEqual(chosen.options, {
    format: "png",
    quality: 100,
    metadata: true,
    subfolder: "Spring",
    pages: [0, 2],
    allowWithheld: false,
  });
  assert.equal(chosen.destination, null);
  assert.equal(chosen.toDrive, true);
  assert.equal(chosen.driveFolder, "drive-folder-1");

  // A blank subfolder is none; a confirmation kept from pages no longer chosen is not sent.
  const blank = startArgs(doc, { ...DEFAULT_POST_OPTIONS, subfolder: "   ", allowWithheld: true }, all, folder, none);
  assert.ok(typeof blank !== "string");
  assert.equal(blank.options.subfolder, null);
  assert.equal(blank.options.allowWithheld, false);

  const withheld = { photos: 1, marked: 1, waiting: 0 };
  const refusals: [string | ReturnType<typeof startArgs>, RegExp][] = [
    [startArgs(doc, DEFAULT_POST_OPTIONS, [false, false, false, false], folder, none), /at least one page/],
    [startArgs(doc, DEFAULT_POST_OPTIONS, all, { kind: "folder", path: null }, none), /Choose a folder/],
    [startArgs(doc, DEFAULT_POST_OPTIONS, all, { kind: "folder", path: "Exports" }, none), /Choose a folder/],
    [startArgs(doc, DEFAULT_POST_OPTIONS, all, folder, withheld), /Confirm that the withheld photos/],
  ];
  for (const [got, want] of refusals) {
    assert.equal(typeof got, "string");
    assert.match(got as string, want);
  }
  const confirmed = startArgs(doc, { ...DEFAULT_POST_OPTIONS, allowWithheld: true }, all, folder, withheld);
  assert.ok(typeof confirmed !== "string");
  assert.equal(confirmed.options.allowWithheld, true);
});

test("the quality is a whole number the export honours", () => {
  const cases: [number, number][] = [
    [92, 92],
    [10, 60],
    [200, 100],
    [80.5, 81],
    [Number.NaN, 92],
  ];
  for (const [given, want] of cases) assert.equal(clampQuality(given), want, `quality ${given}`);
});

test("the progress and the outcome in words", () => {
  setLanguage("en");
  assert.equal(
    progressLine({ done: 1, total: 2, bytesDone: 2048, bytesTotal: 0, current: "Spring sale 01.jpg", issues: 0 }),
    "1 / 2 files · 2.0 KB written",
  );
  assert.equal(
    progressLine({ done: 3, total: 3, bytesDone: 0, bytesTotal: 0, current: null, issues: 2 }),
    "3 / 3 files · 0 B written · 2 problems",
  );
  const summary: PostExportSummary = {
    posts: 1,
    files: 2,
    bytes: 4000,
    destination: "/x",
    filesWritten: ["/x/a.jpg", "/x/b.jpg"],
    issues: [],
    cancelled: false,
    emptyPlaces: 0,
  };
  assert.deepEqual(
    outcomeLines(summary, null).map((l) => l.text),
    ["2 files written (4.0 KB)"],
  );
  const stopped = outcomeLines(
    { ...summary, cancelled: true, issues: [{ fileName: "a.jpg", message: "m", kind: "failed" }], emptyPlaces: 3 },
    null,
  );
  assert.deepEqual(
    stopped.map((l) => l.kind),
    ["cancelled", "written", "issues", "empty"],
  );
  assert.equal(stopped[3].text, "3 photo places were left empty");
  setLanguage("id");
  assert.equal(outcomeLines(summary, null)[0].text, "2 berkas ditulis (4,0 KB)");
  setLanguage("en");
});

test("the share popover points under the middle of its button", () => {
  assert.deepEqual(shareAnchor({ left: 100, width: 51, bottom: 40.4 }), { x: 126, y: 40 });
});

test("the pages with empty places and withheld photos, said before the export", () => {
  const doc = post([
    page([place("a", 1), place("b", null)]),
    page([place("a", 2), place("b", null, { hidden: true })]),
    page([place("a", null), place("b", null)]),
  ]);
  assert.deepEqual(emptyOnPages(doc, [0, 1, 2]), [
    { page: 0, places: 1 },
    { page: 2, places: 2 },
  ]);
  assert.deepEqual(emptyOnPages(doc, [1]), []);
  const privacy = {
    photos: [
      { postId: 7, photoId: 2, reason: "marked" as const },
      { postId: 8, photoId: 1, reason: "marked" as const },
    ],
    marked: 2,
    waiting: 0,
  };
  assert.deepEqual(withheldPages(privacy, doc, [0, 1, 2]), [1]);
  assert.deepEqual(withheldPages(null, doc, [0, 1, 2]), []);
  const cases: [string, number[], string][] = [
    ["en", [0], "page 1"],
    ["en", [0, 2], "pages 1 and 3"],
    ["en", [0, 1, 4], "pages 1, 2 and 5"],
    ["id", [3], "halaman 4"],
    ["id", [0, 1, 4], "halaman 1, 2 dan 5"],
  ];
  for (const [lang, pages, want] of cases) {
    setLanguage(lang);
    assert.equal(pagesText(pages), want);
  }
  setLanguage("en");
  assert.equal(emptyWarning([]), null);
  assert.equal(
    emptyWarning(emptyOnPages(doc, [0, 1, 2])),
    "3 photo places are empty, on pages 1 and 3: they are written blank.",
  );
  setLanguage("id");
  assert.equal(emptyWarning([{ page: 0, places: 1 }]), "1 tempat foto kosong, di halaman 1: tempat itu ditulis polos.");
  setLanguage("en");
});
