import assert from "node:assert/strict";
import { test } from "node:test";
import { cellRange, layout, PAGE, pagesFor, scrollToShow, visibleRows } from "../src/logic/grid";
import { Selection } from "../src/logic/selection";

test("the grid fits whole columns and counts its rows", () => {
  const cases: [number, number, number, number, number][] = [
    // width, preferred tile, photos -> columns, rows
    [1000, 200, 50_000, 4, 12_500],
    [1000, 200, 0, 4, 0],
    [150, 200, 3, 1, 3],
    [1210, 110, 23, 10, 3],
  ];
  for (const [width, tile, count, columns, rows] of cases) {
    const l = layout(width, tile, count);
    assert.equal(l.columns, columns, `${width}/${tile}`);
    assert.equal(l.rows, rows);
    assert.ok(l.columns * (l.tile + 10) <= width, "the row fits");
  }
});

test("only the rows on screen (and a few beyond) are built, even at 50,000 photos", () => {
  const l = layout(1000, 200, 50_000);
  const [first, last] = visibleRows(l, 1_000_000, 800);
  assert.ok(last - first + 1 <= Math.ceil(800 / l.rowHeight) + 6);
  assert.ok(first * l.rowHeight <= 1_000_000 && (last + 1) * l.rowHeight >= 1_000_800);
  assert.deepEqual(visibleRows(layout(1000, 200, 0), 0, 800), [0, -1]);
  const end = visibleRows(l, l.rows * l.rowHeight - 800, 800);
  assert.equal(end[1], l.rows - 1);
  // Cells of those rows; a short last row ends at the last photo.
  const short = layout(1000, 200, 10);
  assert.deepEqual(cellRange(short, 1, 2, 10), [4, 9]);
  assert.deepEqual(cellRange(short, 0, -1, 0), [0, -1]);
});

test("scrolling shows a row whole and leaves a shown row alone", () => {
  const l = layout(1000, 200, 100);
  assert.equal(scrollToShow(l, 0, 500, 600), 0);
  assert.equal(scrollToShow(l, 10, 0, 600), 11 * l.rowHeight - 600);
  assert.equal(scrollToShow(l, 2, 2 * l.rowHeight - 10, 600), 2 * l.rowHeight - 10);
});

test("cards are fetched in the pages the visible range touches", () => {
  assert.deepEqual(pagesFor(0, PAGE - 1), [0]);
  assert.deepEqual(pagesFor(PAGE - 1, PAGE), [0, 1]);
  assert.deepEqual(pagesFor(5, 4), []);
});

test("clicks select one, ctrl toggles, shift takes the range from the anchor", () => {
  const ids = [10, 11, 12, 13, 14, 15];
  const sel = new Selection();
  sel.click(ids, 1);
  assert.deepEqual(sel.targets(ids), [11]);
  sel.click(ids, 4, { shift: true });
  assert.deepEqual(sel.targets(ids), [11, 12, 13, 14]);
  sel.click(ids, 2, { toggle: true });
  assert.deepEqual(sel.targets(ids), [11, 13, 14]);
  sel.click(ids, 5, { shift: true, toggle: true });
  assert.deepEqual(sel.targets(ids), [11, 12, 13, 14, 15]);
  sel.selectAll(ids);
  assert.equal(sel.targets(ids).length, 6);
  sel.clear();
  assert.deepEqual(sel.targets(ids), [15], "without a selection the focused photo is the target");
});

test("arrow keys move the focus and extend with shift; a new list keeps the focused photo", () => {
  const ids = [1, 2, 3, 4, 5, 6, 7, 8];
  const sel = new Selection();
  sel.move(ids, 1, false);
  assert.equal(sel.focus, 0, "the first move lands on the first photo");
  sel.move(ids, 4, false);
  assert.equal(sel.focus, 4);
  sel.move(ids, 1, true);
  sel.move(ids, 1, true);
  assert.deepEqual(sel.targets(ids), [5, 6, 7]);
  sel.move(ids, 100, false);
  assert.equal(sel.focus, 7);
  sel.rebase(ids, [8, 1, 2]);
  assert.equal(sel.focus, 0);
  assert.deepEqual(sel.targets([8, 1, 2]), [8]);
});
