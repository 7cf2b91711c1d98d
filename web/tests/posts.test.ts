import assert from "node:assert/strict";
import { test } from "node:test";
import type { PostFacts, PostSummary } from "../src/bridge";
import { setLanguage } from "../src/logic/i18n";
import {
  coverBox,
  customFormat,
  factMarks,
  formatName,
  imageAddress,
  kindName,
  movedPlan,
  POST_FORMATS,
  summaryLine,
  withheldText,
} from "../src/logic/posts";

const summary = (id: number, feedOrder: number | null): PostSummary => ({
  id,
  uuid: "",
  name: `P${id}`,
  format: { id: "ig-square", width: 1080, height: 1080 },
  kind: { kind: "pages" },
  pageCount: 1,
  slideCount: 1,
  photoCount: 0,
  coverPhotoId: null,
  feedOrder,
  updatedAt: 0,
});

test("the plan moves a post among the planned ones, and an unplanned one joins it", () => {
  // The list as the store gives it: planned first, then the newest.
  const list = [summary(8, 0), summary(5, 1), summary(6, 2), summary(9, null)];
  const cases: [number, number, number[]][] = [
    [6, 0, [6, 8, 5]],
    [8, 1, [5, 8, 6]],
    [8, 9, [5, 6, 8]],
    [5, -3, [5, 8, 6]],
    [9, 1, [8, 9, 5, 6]],
    [9, 3, [8, 5, 6, 9]],
  ];
  for (const [id, to, want] of cases) assert.deepEqual(movedPlan(list, id, to), want, `${id} to ${to}`);
});

test("the editor's formats are the platform sizes, a custom one 237–5905 px", () => {
  const sizes = Object.fromEntries(POST_FORMATS.map((f) => [f.id, [f.width, f.height, f.pageLimit]]));
  assert.deepEqual(sizes["ig-portrait"], [1080, 1350, 20]);
  assert.deepEqual(sizes["ig-landscape"], [1080, 566, 20]);
  assert.deepEqual(sizes["tiktok-photo"], [1080, 1920, 35]);
  assert.deepEqual(sizes["pinterest"], [1000, 1500, 5]);
  assert.deepEqual(sizes["print-a4"], [2480, 3508, null]);
  assert.equal(POST_FORMATS.length, 14);
  setLanguage("en");
  assert.deepEqual(customFormat(237, 5905), { id: "custom", width: 237, height: 5905 });
  for (const [w, h] of [
    [236, 1000],
    [1000, 5906],
    [1000.5, 1000],
  ]) {
    assert.equal(customFormat(w, h), "Each side is 237–5905 px.");
  }
  assert.equal(formatName({ id: "ig-square", width: 1080, height: 1080 }), "Instagram square · 1080 × 1080");
  setLanguage("id");
  assert.equal(kindName({ kind: "puzzle", cols: 3, rows: 4 }), "Puzzle 3 × 4");
  assert.equal(
    summaryLine({ ...summary(1, 2), kind: { kind: "panorama", slides: 5 }, photoCount: 3 }),
    "Panorama 5 slide · 1 halaman · 3 foto · #3 dalam rencana",
  );
  setLanguage("en");
  assert.equal(summaryLine(summary(1, null)), "Carousel · 1 page · 0 photos · not planned");
});

test("only stored image names in post and design folders get an address", () => {
  const name = "0123456789abcdef01234567.png";
  const uuid = "0b7e2a4c-1d3f-4a5b-8c6d-7e8f9a0b1c2d";
  const cases: [string, string | null][] = [
    [`/home/a/.local/share/x/posts/${uuid}/${name}`, `bfx://localhost/post/${uuid}/${name}`],
    [`/d/post-designs/${uuid}/${name}`, `bfx://localhost/post-design/${uuid}/${name}`],
    [`/d/booth-templates/${uuid}/${name}`, null],
    [`/d/posts/${uuid}/0123456789ABCDEF01234567.png`, null],
    [`/d/posts/not-a-uuid/${name}`, null],
    [name, null],
    ["", null],
  ];
  for (const [path, want] of cases) assert.equal(imageAddress(path), want, path);
});

test("facts over a photo place: finite faces, the subject and the badges", () => {
  setLanguage("en");
  const facts: PostFacts = {
    id: 1,
    width: 6000,
    height: 4000,
    faces: [
      [0.1, 0.2, 0.3, 0.4],
      [null, 0.1, 0.1, 0.1],
    ],
    subject: [0.5, null],
    analysed: true,
    score: 81.6,
    aesthetic: null,
    best: true,
    decision: "pick",
    rating: 2,
    favorite: false,
    group: null,
    capturedAt: null,
    thumbRev: 1,
  };
  const marks = factMarks(facts);
  assert.deepEqual(marks.faces, [{ x: 0.1, y: 0.2, w: 0.3, h: 0.4 }]);
  assert.equal(marks.subject, null);
  assert.deepEqual(marks.badges, ["Best", "Score 82", "Pick", "★★"]);
  assert.deepEqual(factMarks({ ...facts, best: false, score: null, decision: "unset", rating: 0 }).badges, []);
  assert.equal(withheldText(0), null);
  assert.equal(withheldText(2), "2 photos of this post are withheld from sharing");
});

test("facts sit on the part of the picture a place shows", () => {
  const near = (got: ReturnType<typeof coverBox>, want: [number, number, number, number]) =>
    [got.x, got.y, got.w, got.h].forEach((v, i) => assert.ok(Math.abs(v - want[i]) < 1e-12, `${v} != ${want[i]}`));
  // A 3:2 picture in a square place: as wide as 1.5 places, centred.
  near(coverBox(1, 1.5), [-0.25, 0, 1.5, 1]);
  // A 2:3 picture in a 1:2 place is wider than it, so cut at the sides.
  near(coverBox(0.5, 2 / 3), [-1 / 6, 0, 4 / 3, 1]);
  // A 3:2 picture in a 2:1 place is cut at the top and bottom.
  near(coverBox(2, 1.5), [0, -1 / 6, 1, 4 / 3]);
  near(coverBox(0, 1.5), [0, 0, 1, 1]);
});
