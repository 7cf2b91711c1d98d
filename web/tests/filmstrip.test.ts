import assert from "node:assert/strict";
import { test } from "node:test";
import { followScroll, FRAME, stripRange, wheelDelta } from "../src/logic/filmstrip";

test("the strip builds only the frames in view, even at 50,000 photos", () => {
  const width = 1000;
  const at = 2_000_000; // far into the strip
  const [first, last] = stripRange(50_000, at, width);
  assert.ok(last - first + 1 <= Math.ceil(width / FRAME) + 10, `${first}..${last}`);
  assert.ok(first * FRAME <= at && (last + 1) * FRAME >= at + width, "the view is covered");
  const cases: [number, number, number, [number, number]][] = [
    // photos, scroll, width -> range
    [0, 0, 1000, [0, -1]],
    [1, 0, 1000, [0, 0]],
    [5, 0, 1000, [0, 4]],
    [50_000, 0, 1000, [0, Math.ceil(1000 / FRAME) + 4]],
    [50_000, 49_999 * FRAME, FRAME, [49_995, 49_999]],
  ];
  for (const [count, left, w, want] of cases) assert.deepEqual(stripRange(count, left, w), want, `${count}@${left}`);
});

test("stepping moves the strip only near its edges; a jump centres the photo", () => {
  const width = FRAME * 10;
  // Inside, clear of the edges: the strip stays.
  assert.equal(followScroll(1000, 5, 0, width), 0);
  assert.equal(followScroll(1000, 14, 8 * FRAME, width), 8 * FRAME);
  // At the right edge (within a frame of it): centred.
  const edge = followScroll(1000, 9, 0, width);
  assert.equal(edge, 9 * FRAME + FRAME / 2 - width / 2);
  // Far away: centred.
  assert.equal(followScroll(50_000, 30_000, 0, width), 30_000 * FRAME + FRAME / 2 - width / 2);
  // Never before the start nor past the end.
  assert.equal(followScroll(1000, 0, 500 * FRAME, width), 0);
  assert.equal(followScroll(1000, 999, 0, width), 1000 * FRAME - width);
  // Fewer photos than fit: no scroll.
  assert.equal(followScroll(3, 2, 0, width), 0);
  // The current photo is always whole in view afterwards.
  for (const [count, index, left] of [
    [1000, 0, 300],
    [1000, 500, 0],
    [1000, 999, 20],
    [50_000, 12_345, 99_999],
  ]) {
    const next = followScroll(count, index, left, width);
    assert.ok(index * FRAME >= next && (index + 1) * FRAME <= next + width, `${count}/${index}`);
  }
});

test("a vertical wheel scrolls the strip sideways, lines and pages in pixels", () => {
  const cases: [number, number, number, number][] = [
    [0, 120, 0, 120],
    [-30, 5, 0, -30],
    [0, 3, 1, 120],
    [0, -1, 2, -800],
  ];
  for (const [x, y, mode, want] of cases) assert.equal(wheelDelta(x, y, mode), want, `${x},${y},${mode}`);
});
