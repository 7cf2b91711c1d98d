import assert from "node:assert/strict";
import { test } from "node:test";
import type { PostDoc, PostFacts } from "../src/bridge";
import {
  initialPostEditor,
  postEditorStep,
  type PostEditorAction,
  type PostEditorState,
} from "../src/logic/postEditor";
import { blankPage } from "../src/logic/postPages";

const post = (pages: number): PostDoc => ({
  id: 1,
  uuid: "",
  projectId: 1,
  name: "P",
  format: { id: "ig-portrait", width: 1080, height: 1350 },
  kind: { kind: "pages" },
  pages: Array.from({ length: pages }, (_, i) => blankPage(`p${i}`, `p${i}`, 1080, 1350)),
  layouts: [],
  photoIds: [],
  feedOrder: null,
  createdAt: 0,
  updatedAt: 0,
});

const run = (actions: PostEditorAction[], from: PostEditorState = initialPostEditor()) =>
  actions.reduce(postEditorStep, from);

test("post editor: the page shown stays on the post's pages, by key, by the store and by the strip", () => {
  // [steps, the page shown after them]
  const cases: [PostEditorAction[], number][] = [
    [[{ type: "learned", post: post(3) }], 0],
    [
      [
        { type: "learned", post: post(3) },
        { type: "step", by: 1 },
        { type: "step", by: 1 },
      ],
      2,
    ],
    [
      [
        { type: "learned", post: post(3) },
        { type: "step", by: 5 },
      ],
      2,
    ],
    [
      [
        { type: "learned", post: post(3) },
        { type: "step", by: -1 },
      ],
      0,
    ],
    // A page deleted in the store: the shown page is its last one.
    [
      [
        { type: "learned", post: post(3) },
        { type: "page", page: 2 },
        { type: "learned", post: post(2) },
      ],
      1,
    ],
    // An edit of the editor's own shows the post before the store has it, and keeps the page.
    [
      [
        { type: "learned", post: post(3) },
        { type: "page", page: 2 },
        { type: "shown", post: post(4) },
      ],
      2,
    ],
    [
      [
        { type: "learned", post: post(1) },
        { type: "step", by: 1 },
      ],
      0,
    ],
    // No post yet: the first page.
    [[{ type: "step", by: 1 }], 0],
  ];
  for (const [actions, page] of cases) {
    const state = run(actions);
    assert.equal(state.page, page, JSON.stringify(actions.map((a) => a.type)));
  }
  const shownOwn = run([
    { type: "learned", post: post(1) },
    { type: "shown", post: post(2) },
  ]);
  assert.equal(shownOwn.post?.pages.length, 2);
});

test("post editor: panels open and close, a chosen place or a new text opens the texts and images", () => {
  const start = initialPostEditor();
  assert.deepEqual(start.open, { facts: false, cutouts: false, preview: true, layouts: false, layers: false });
  for (const panel of ["facts", "cutouts", "preview", "layouts", "layers"] as const) {
    const once = run([{ type: "toggle", panel }]);
    assert.equal(once.open[panel], !start.open[panel], panel);
    // Only that panel changes.
    for (const other of Object.keys(start.open) as (keyof typeof start.open)[])
      if (other !== panel) assert.equal(once.open[other], start.open[other], `${panel} leaves ${other}`);
    assert.equal(run([{ type: "toggle", panel }], once).open[panel], start.open[panel], `${panel} twice`);
    assert.equal(run([{ type: "close", panel }], once).open[panel], false, `${panel} closed`);
  }
  const text = run([{ type: "textAdded", id: "title-1" }]);
  assert.equal(text.chosenLayer, "title-1");
  assert.equal(text.open.layers, true);
  const place = run([{ type: "placeChosen" }], text);
  assert.equal(place.chosenLayer, null);
  assert.equal(place.open.layers, true);
  assert.equal(run([{ type: "chooseLayer", id: "logo" }], place).chosenLayer, "logo");
});

test("post editor: facts and withheld photos are the store's last answer; export and share flags", () => {
  const fact = (id: number) => ({ id }) as PostFacts;
  const first = run([{ type: "facts", facts: [fact(1), fact(2)], withheld: [2] }]);
  assert.deepEqual([...first.facts.keys()], [1, 2]);
  assert.deepEqual([...first.withheld], [2]);
  const again = run([{ type: "facts", facts: [fact(3)], withheld: [] }], first);
  assert.deepEqual([...again.facts.keys()], [3]);
  assert.equal(again.withheld.size, 0);
  const busy = run([
    { type: "exporting", on: true },
    { type: "sharing", on: true },
  ]);
  assert.deepEqual([busy.exporting, busy.sharing], [true, true]);
  const done = run(
    [
      { type: "exporting", on: false },
      { type: "sharing", on: false },
    ],
    busy,
  );
  assert.deepEqual([done.exporting, done.sharing], [false, false]);
});
