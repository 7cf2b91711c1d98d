import assert from "node:assert/strict";
import { test } from "node:test";
import type { PostDoc, Template } from "../src/bridge";
import { setLanguage } from "../src/logic/i18n";
import {
  designed,
  layoutEntry,
  layoutOf,
  layoutRects,
  laidOut,
  PLAIN,
  unusedPhotos,
  withLayout,
  type LayoutChoice,
} from "../src/logic/postLayouts";
import {
  addPage,
  blankPage,
  deletePage,
  duplicatePage,
  movePage,
  newPostPlan,
  originalSize,
  pageLimit,
  publishedText,
  sideMm,
  sidePx,
  titleLayer,
  type NewPostChoice,
} from "../src/logic/postPages";
import { photoPlace } from "../src/logic/posts";

setLanguage("en");

const choice = (over: Partial<NewPostChoice>): NewPostChoice => ({
  formatId: "ig-portrait",
  width: 1080,
  height: 1080,
  landscape: false,
  kind: "pages",
  pages: 1,
  slides: 3,
  cols: 3,
  rows: 2,
  photos: [],
  ...over,
});

const post = (pages: Template[], photoIds: number[] = [], over: Partial<PostDoc> = {}): PostDoc => ({
  id: 1,
  uuid: "",
  projectId: 1,
  name: "P",
  format: { id: "ig-portrait", width: 1080, height: 1350 },
  kind: { kind: "pages" },
  pages,
  layouts: [],
  photoIds,
  feedOrder: null,
  createdAt: 0,
  updatedAt: 0,
  ...over,
});

const page = (id: string, photos: (number | null)[] = []): Template => ({
  ...blankPage(id, id, 1080, 1350),
  layers: photos.map((photo, i) => ({
    ...photoPlace(`p${i}`, { x: 0, y: 0, w: 1, h: 1 }),
    ...(photo === null ? {} : { photo: { id: photo } }),
  })),
});

const shown = (pg: Template) => pg.layers.map((l) => (l.kind === "photo" ? (l.photo?.id ?? null) : l.kind));

test("post pages: a side in millimetres reads back as the same pixels", () => {
  for (const px of [237, 566, 1080, 1350, 1920, 3240, 3508, 5905, 20000]) assert.equal(sidePx(sideMm(px)), px);
});

test("post pages: the new post each choice makes, or why not", () => {
  const cases: { name: string; c: Partial<NewPostChoice>; want: string | [string, number, number, string, number] }[] =
    [
      { name: "a portrait carousel of 5", c: { pages: 5 }, want: ["ig-portrait", 1080, 1350, "pages", 5] },
      { name: "20 pages is Instagram's most", c: { pages: 21 }, want: "a design has 1–20 pages" },
      { name: "Pinterest takes 5", c: { formatId: "pinterest", pages: 6 }, want: "a design has 1–5 pages" },
      {
        name: "a story has no platform limit",
        c: { formatId: "ig-story", pages: 100 },
        want: ["ig-story", 1080, 1920, "pages", 100],
      },
      { name: "but the store's", c: { formatId: "ig-story", pages: 101 }, want: "a design has 1–100 pages" },
      {
        name: "a panorama is one page",
        c: { kind: "panorama", slides: 4, pages: 9 },
        want: ["ig-portrait", 1080, 1350, "panorama", 1],
      },
      {
        name: "of 2 to 10 slides",
        c: { kind: "panorama", slides: 11 },
        want: "a panorama has 2–10 slides and a puzzle 1–3 columns of 1–4 rows",
      },
      {
        name: "a puzzle of 3 × 4",
        c: { kind: "puzzle", cols: 3, rows: 4 },
        want: ["ig-portrait", 1080, 1350, "puzzle", 1],
      },
      {
        name: "not of 4 columns",
        c: { kind: "puzzle", cols: 4, rows: 1 },
        want: "a panorama has 2–10 slides and a puzzle 1–3 columns of 1–4 rows",
      },
      {
        name: "a custom size",
        c: { formatId: "custom", width: 237, height: 5905 },
        want: ["custom", 237, 5905, "pages", 1],
      },
      {
        name: "turned",
        c: { formatId: "custom", width: 800, height: 1200, landscape: true },
        want: ["custom", 1200, 800, "pages", 1],
      },
      {
        name: "a custom side too small",
        c: { formatId: "custom", width: 236, height: 600 },
        want: "Each side is 237–5905 px.",
      },
      {
        name: "a print turned",
        c: { formatId: "print-4r", landscape: true },
        want: ["print-4r", 1800, 1200, "pages", 1],
      },
      {
        name: "a platform size does not turn",
        c: { formatId: "ig-portrait", landscape: true },
        want: ["ig-portrait", 1080, 1350, "pages", 1],
      },
      {
        name: "original is only a carousel",
        c: { formatId: "original", kind: "puzzle" },
        want: "a design of the photos' original size is a carousel of pages, not a panorama or a puzzle",
      },
    ];
  for (const c of cases) {
    const plan = newPostPlan(choice(c.c));
    if (typeof c.want === "string") {
      assert.equal(plan, c.want, c.name);
      continue;
    }
    assert.notEqual(typeof plan, "string", c.name);
    if (typeof plan === "string") continue;
    const [id, width, height, kind, pages] = c.want;
    assert.deepEqual(
      [plan.format.id, plan.format.width, plan.format.height, plan.kind.kind, plan.pages.length],
      c.want,
      c.name,
    );
    // Every page is the whole canvas of the kind, as the store checks it.
    const across = plan.kind.kind === "panorama" ? plan.kind.slides : plan.kind.kind === "puzzle" ? plan.kind.cols : 1;
    const down = plan.kind.kind === "puzzle" ? plan.kind.rows : 1;
    for (const pg of plan.pages) {
      assert.deepEqual(
        [sidePx(pg.canvas.widthMm), sidePx(pg.canvas.heightMm)],
        [width * across, height * down],
        c.name,
      );
    }
    assert.ok(id && kind && pages);
  }
});

test("post pages: an original post has a page per photo at its own size, the photo filling it", () => {
  const plan = newPostPlan(
    choice({
      formatId: "original",
      photos: [
        { id: 7, width: 4000, height: 6000 },
        { id: 8, width: 3000, height: 2000 },
      ],
    }),
  );
  assert.ok(typeof plan !== "string");
  assert.deepEqual(plan.format, { id: "original", width: 4000, height: 6000 });
  assert.deepEqual(
    plan.pages.map((pg) => [sidePx(pg.canvas.widthMm), sidePx(pg.canvas.heightMm), shown(pg)]),
    [
      [4000, 6000, [7]],
      [3000, 2000, [8]],
    ],
  );
});

test("post pages: original sizes keep within the store's bounds", () => {
  const cases: [number, number, number, number][] = [
    [0, 0, 6000, 4000],
    [6000, 4000, 6000, 4000],
    [30000, 10000, 18973, 6324],
    [100, 50, 474, 237],
    [40000, 100, 20000, 237],
  ];
  for (const [w, h, ww, wh] of cases) {
    const got = originalSize(w, h);
    assert.deepEqual([got.width, got.height], [ww, wh], `${w} × ${h}`);
    assert.ok(got.width * got.height <= 120_000_000 + 20000);
  }
});

test("post pages: published as pages, slides or tiles", () => {
  const f = { id: "ig-portrait", width: 1080, height: 1350 };
  assert.equal(publishedText(f, { kind: "pages" }, 5), "5 pages of 1080 × 1350");
  assert.equal(publishedText(f, { kind: "panorama", slides: 4 }, 1), "4 slides of 1080 × 1350");
  assert.equal(publishedText(f, { kind: "puzzle", cols: 3, rows: 2 }, 1), "6 tiles of 1080 × 1350");
  setLanguage("id");
  assert.equal(publishedText(f, { kind: "puzzle", cols: 3, rows: 2 }, 1), "6 ubin 1080 × 1350");
  setLanguage("en");
});

test("post pages: add, duplicate, delete and move keep each page's layout beside it", () => {
  const entry = (key: string) => ({ key });
  let doc = post([page("page-1"), page("page-2", [4])], [], { layouts: [entry("a"), entry("b")] });
  const added = addPage(doc, 0);
  assert.ok("doc" in added);
  assert.deepEqual(
    added.doc.pages.map((p) => p.id),
    ["page-1", "page-3", "page-2"],
  );
  assert.deepEqual(added.doc.layouts, [entry("a"), null, entry("b")]);
  assert.equal(added.page, 1);
  const copied = duplicatePage(doc, 1);
  assert.ok("doc" in copied);
  assert.deepEqual(copied.doc.pages.map(shown), [[], [4], [4]]);
  assert.deepEqual(copied.doc.layouts, [entry("a"), entry("b"), entry("b")]);
  assert.notEqual(copied.doc.pages[2]?.id, "page-2");
  const moved = movePage(copied.doc, 2, 0);
  assert.ok(moved && "doc" in moved);
  assert.deepEqual(moved.doc.layouts, [entry("b"), entry("a"), entry("b")]);
  assert.equal(movePage(doc, 0, 2), null, "no place past the last");
  const gone = deletePage(doc, 0);
  assert.ok("doc" in gone);
  assert.deepEqual(gone.doc.layouts, [entry("b")]);
  assert.equal(gone.page, 0);
  doc = gone.doc;
  assert.deepEqual(deletePage(doc, 0), { refused: "a design has 1–20 pages" }, "the last page stays");
});

test("post pages: the page limit of the format holds for new and copied pages", () => {
  const cases: [string, PostDoc["kind"], number, string | null][] = [
    ["pinterest", { kind: "pages" }, 5, "a design has 1–5 pages"],
    ["pinterest", { kind: "pages" }, 4, null],
    ["ig-portrait", { kind: "pages" }, 20, "a design has 1–20 pages"],
    ["print-a4", { kind: "pages" }, 100, "a design has 1–100 pages"],
    ["ig-portrait", { kind: "panorama", slides: 3 }, 1, "a panorama or a puzzle is one page"],
  ];
  for (const [id, kind, n, refused] of cases) {
    const doc = post(
      Array.from({ length: n }, (_, i) => page(`page-${i + 1}`)),
      [],
      { format: { id, width: 1080, height: 1350 }, kind },
    );
    assert.equal(pageLimit(doc.format, doc.kind) >= 1, true);
    for (const made of [addPage(doc, 0), duplicatePage(doc, 0)]) {
      if (refused) assert.deepEqual(made, { refused }, `${id} ${n}`);
      else assert.ok("doc" in made && made.doc.pages.length === n + 1, `${id} ${n}`);
    }
  }
});

test("post layouts: grids and presets place cells inside the margin, apart by the gap", () => {
  const rects = layoutRects({ kind: "grid", cols: 2, rows: 2 }, 1000, 1000, { ...PLAIN, gap: 20, margin: 40 });
  const px = rects.map((r) => [r.x, r.y, r.w, r.h].map((v) => Math.round(v * 1000)));
  assert.deepEqual(px, [
    [40, 40, 450, 450],
    [510, 40, 450, 450],
    [40, 510, 450, 450],
    [510, 510, 450, 450],
  ]);
  const big = layoutRects({ kind: "preset", id: "one-and-two" }, 1000, 1000, { ...PLAIN, gap: 20, margin: 40 });
  assert.deepEqual(
    big.map((r) => [r.x, r.y, r.w, r.h].map((v) => Math.round(v * 1000))),
    [
      [40, 40, 450, 920],
      [510, 40, 450, 450],
      [510, 510, 450, 450],
    ],
  );
  // A margin wider than the page still leaves room.
  for (const r of layoutRects({ kind: "grid", cols: 3, rows: 3 }, 300, 300, { ...PLAIN, gap: 400, margin: 400 })) {
    assert.ok(r.w > 0 && r.h > 0 && r.x >= 0 && r.x + r.w <= 1.000001);
  }
});

test("post layouts: the stored entry of each kind reads back", () => {
  const choices: LayoutChoice[] = [
    { kind: "preset", id: "stacked" },
    { kind: "grid", cols: 3, rows: 2 },
    { kind: "design", source: "mine", id: "0f8e4a2c-1b3d-4e5f-8a9b-0c1d2e3f4a5b", name: "Wedding" },
  ];
  const keys = choices.map((c) => layoutEntry(c, PLAIN)?.key);
  assert.deepEqual(keys, [
    "preset:stacked",
    'grid:{"cols":3,"rows":2}',
    "design:mine:0f8e4a2c-1b3d-4e5f-8a9b-0c1d2e3f4a5b",
  ]);
  const design = layoutEntry(choices[2] as LayoutChoice, PLAIN);
  assert.deepEqual(design?.design, { source: "mine", id: "0f8e4a2c-1b3d-4e5f-8a9b-0c1d2e3f4a5b", style: "saved" });
  const grid = layoutEntry(choices[1] as LayoutChoice, { ...PLAIN, gap: 10 });
  assert.equal(grid?.gap, 10);
  for (const c of choices.slice(0, 2)) assert.deepEqual(layoutOf(layoutEntry(c, PLAIN)), c);
  assert.equal(layoutOf({ key: "preset:nothing" }), null);
  assert.equal(layoutOf({ key: "grid:{not json" }), null);
  assert.equal(layoutOf(null), null);
});

test("post layouts: a layout keeps the page's photos, then takes unused tray photos in tray order", () => {
  const text = titleLayer(page("page-1"));
  const first = { ...page("page-1", [5]), layers: [...page("page-1", [5]).layers, text] };
  const doc = post([first, page("page-2", [6])], [1, 2, 5, 3, 6, 4]);
  assert.deepEqual(unusedPhotos(doc), [1, 2, 3, 4]);
  const grid = { kind: "grid" as const, cols: 2, rows: 2 };
  const one = withLayout(doc, [0], (pg, spare) => laidOut(pg, grid, PLAIN, spare), layoutEntry(grid, PLAIN));
  assert.deepEqual(shown(one.pages[0] as Template), [5, 1, 2, 3, "text"], "places under the kept text");
  assert.deepEqual(one.layouts, [{ ...layoutEntry(grid, PLAIN) }, null]);
  const both = withLayout(doc, [0, 1], (pg, spare) => laidOut(pg, grid, PLAIN, spare), layoutEntry(grid, PLAIN));
  assert.deepEqual(both.pages.map(shown), [
    [5, 1, 2, 3, "text"],
    [6, 4, null, null],
  ]);
  // Fewer places than photos: the rest go to the pages after.
  const single = { kind: "preset" as const, id: "single" };
  const fewer = withLayout(
    post([page("page-1", [1, 2]), page("page-2")], [1, 2]),
    [0, 1],
    (pg, spare) => laidOut(pg, single, PLAIN, spare),
    layoutEntry(single, PLAIN),
  );
  assert.deepEqual(fewer.pages.map(shown), [[1], [2]]);
});

test("post layouts: a design keeps the page's id and canvas and fills its empty places", () => {
  const design = { ...page("design", [null, null]), name: "Saved", canvas: { widthMm: 50, heightMm: 50, dpi: 300 } };
  const target = page("page-9", [3]);
  const got = designed(target, design, [8, 9]);
  assert.equal(got.id, "page-9");
  assert.deepEqual(got.canvas, target.canvas);
  assert.deepEqual(shown(got), [3, 8]);
});
