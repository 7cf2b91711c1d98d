import assert from "node:assert/strict";
import { test } from "node:test";
import type { GroupSummary } from "../src/bridge";
import {
  clampPan,
  collapse,
  compareSet,
  FIT,
  GroupIndex,
  groupingError,
  stepWindow,
  zoomAbout,
} from "../src/logic/groups";

// A group of the photos in rank order; `best` when it is not the first.
function group(id: number, photos: number[], best: number | null = photos[0] ?? null): GroupSummary {
  return {
    id,
    label: id,
    kind: "burst",
    origin: "auto",
    size: photos.length,
    bestPhotoId: best,
    recommendedPhotoId: best,
    userBestPhotoId: null,
    confidence: 0.9,
    reviewed: false,
    firstCapture: null,
    members: photos.map((photoId, rank) => ({
      photoId,
      rank,
      role: photoId === best ? "best" : "similar",
      similarity: 0.95,
      reason: null,
    })),
  };
}

test("each group folds into one stack at its first place, its best on top", () => {
  // Groups: 10 = {2, 3, 4} best 3; 20 = {6, 7} best 7 (not in some lists); 30 = {9} alone.
  const index = new GroupIndex([group(10, [3, 2, 4], 3), group(20, [7, 6], 7), group(30, [9])]);
  const cases: { ids: number[]; expanded: number[]; shown: number[]; stacks: [number, number, number][] }[] = [
    {
      ids: [1, 2, 3, 4, 5, 6, 7, 8, 9],
      expanded: [],
      shown: [1, 3, 5, 7, 8, 9],
      stacks: [
        [3, 10, 3],
        [7, 20, 2],
      ],
    },
    // An expanded group shows every photo; the others stay stacked.
    { ids: [1, 2, 3, 4, 5, 6, 7], expanded: [10], shown: [1, 2, 3, 4, 5, 7], stacks: [[7, 20, 2]] },
    // The best is not in the list (a filter left it out): the first member there tops the stack.
    { ids: [2, 4, 6], expanded: [], shown: [2, 6], stacks: [[2, 10, 2]] },
    // Members apart in the list still make one stack, at the first one's place.
    { ids: [4, 1, 2, 8, 3], expanded: [], shown: [3, 1, 8], stacks: [[3, 10, 3]] },
    { ids: [], expanded: [], shown: [], stacks: [] },
  ];
  for (const c of cases) {
    const got = collapse(c.ids, index, new Set(c.expanded));
    assert.deepEqual(got.ids, c.shown, `${c.ids}`);
    assert.deepEqual(
      [...got.stacks].map(([top, s]) => [top, s.groupId, s.size]),
      c.stacks,
      `${c.ids}`,
    );
  }
});

test("photo ids too large for the dense table fold the same", () => {
  const big = 2 ** 40;
  const index = new GroupIndex([group(1, [big + 2, big + 1], big + 2), group(2, [5, 6])]);
  assert.equal(index.slotOf, null);
  const got = collapse([big + 1, 7, big + 2, 5, 6], index, new Set());
  assert.deepEqual(got.ids, [big + 2, 7, 5]);
  assert.deepEqual(got.stacks.get(big + 2), { groupId: 1, size: 2 });
});

test("50,000 photos in 10,000 groups fold with two groups open", () => {
  const groups: GroupSummary[] = [];
  for (let g = 0; g < 10_000; g++) groups.push(group(g + 1, [g * 5 + 1, g * 5 + 2, g * 5 + 3]));
  const index = new GroupIndex(groups);
  const ids = Array.from({ length: 50_000 }, (_, i) => i + 1);
  const got = collapse(ids, index, new Set([1, 2]));
  assert.equal(got.ids.length, 50_000 - 9_998 * 2);
  assert.equal(got.stacks.size, 9_998);
  assert.deepEqual(got.ids.slice(0, 14), [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15, 16]);
});

test("the compare view shows a multi-selection, else the focused photo's group best first", () => {
  const index = new GroupIndex([group(10, [3, 2, 4, 5, 6], 4), group(20, [7, 8])]);
  const cases: { targets: number[]; focused?: number; ids: number[]; group: number | null }[] = [
    { targets: [1, 9], ids: [1, 9], group: null },
    { targets: [2, 3], ids: [2, 3], group: 10 },
    { targets: [2, 7], ids: [2, 7], group: null },
    { targets: [1, 2, 3, 4, 5, 6], ids: [1, 2, 3, 4], group: null }, // four at most
    { targets: [2], ids: [4, 3, 2, 5], group: 10 },
    { targets: [], focused: 8, ids: [7, 8], group: 20 },
    { targets: [1], ids: [], group: null }, // not in a group
    { targets: [], ids: [], group: null },
  ];
  for (const c of cases) {
    const got = compareSet(c.targets, c.focused, index);
    assert.deepEqual(got.ids, c.ids, `${c.targets}`);
    assert.equal(got.groupId, c.group, `${c.targets}`);
  }
});

test("stepping moves the window one photo and stays inside the group", () => {
  const order = [4, 3, 2, 5, 6, 7];
  const cases: [number[], number, number[]][] = [
    [[4, 3, 2, 5], 1, [3, 2, 5, 6]],
    [[2, 5, 6, 7], 1, [2, 5, 6, 7]],
    [[4, 3, 2, 5], -1, [4, 3, 2, 5]],
    [[5, 6], -2, [3, 2]],
    [[9, 8], 1, [3, 2]], // photos no longer in the group start from its top
    [[], 1, []],
  ];
  for (const [shown, delta, want] of cases)
    assert.deepEqual(stepWindow(order, shown, delta), want, `${shown} ${delta}`);
});

test("zooming keeps the point under the pointer still, and the photo inside its pane", () => {
  // The photo point under the pointer before and after: (pointer - offset) / scale.
  const before = { scale: 2, x: 30, y: -10 };
  const after = zoomAbout(before, 1.5, 100, 50);
  assert.equal(after.scale, 3);
  assert.ok(Math.abs((100 - before.x) / before.scale - (100 - after.x) / after.scale) < 1e-9);
  assert.ok(Math.abs((50 - before.y) / before.scale - (50 - after.y) / after.scale) < 1e-9);
  assert.deepEqual(zoomAbout(before, 0.1, 10, 10), FIT, "below fit is fit");
  assert.equal(zoomAbout({ scale: 6, x: 0, y: 0 }, 4, 0, 0).scale, 8);
  // At 3x in a 400 x 300 pane the photo may move 400 across and 300 down either way.
  assert.deepEqual(clampPan({ scale: 3, x: 1000, y: -1000 }, 400, 300), { scale: 3, x: 400, y: -300 });
  assert.deepEqual(clampPan({ scale: 1, x: 50, y: 50 }, 400, 300), { scale: 1, x: 0, y: 0 });
});

test("grouping settings out of the ranges the back end saves are refused by name", () => {
  const good = {
    burstGapSeconds: 2,
    timeWindowSeconds: 120,
    visualDuplicateDistance: 6,
    nearDuplicateSimilarity: 0.9,
    crossCamera: true,
  };
  const cases: [Partial<typeof good>, RegExp | null][] = [
    [{}, null],
    [{ burstGapSeconds: 0.1, nearDuplicateSimilarity: 0.999, visualDuplicateDistance: 16 }, null],
    [{ burstGapSeconds: 0.05 }, /Longest pause inside a burst/],
    [{ burstGapSeconds: 61 }, /Longest pause/],
    [{ nearDuplicateSimilarity: 0.4 }, /How alike/],
    [{ nearDuplicateSimilarity: 1 }, /How alike/],
    [{ visualDuplicateDistance: 17 }, /How different duplicates/],
    [{ visualDuplicateDistance: 2.5 }, /How different duplicates/],
    [{ timeWindowSeconds: Number.NaN }, /Similar shots taken within/],
  ];
  for (const [change, want] of cases) {
    const error = groupingError({ ...good, ...change });
    if (want === null) assert.equal(error, null, JSON.stringify(change));
    else assert.match(error ?? "", want, JSON.stringify(change));
  }
});
