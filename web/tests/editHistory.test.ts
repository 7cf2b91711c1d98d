import assert from "node:assert/strict";
import { test } from "node:test";
import { HISTORY_LIMIT, UndoHistory } from "../src/logic/editHistory";

// Each case plays changes ([before, after, label, coalesce], or "close") and
// then undoes every step, listing the states undo goes back to.
const cases: {
  name: string;
  play: ([number, number, string, boolean] | "close")[];
  undone: number[];
}[] = [
  {
    name: "plain steps undo one by one",
    play: [
      [0, 1, "Add", false],
      [1, 2, "Add", false],
    ],
    undone: [1, 0],
  },
  {
    name: "a drag is one step",
    play: [
      [0, 1, "Move", true],
      [1, 2, "Move", true],
      [2, 3, "Move", false],
    ],
    undone: [0],
  },
  {
    name: "two drags let go in between are two steps",
    play: [[0, 1, "Move", true], [1, 2, "Move", true], "close", [2, 3, "Move", true], "close"],
    undone: [2, 0],
  },
  {
    name: "another label ends the drag",
    play: [
      [0, 1, "Move", true],
      [1, 2, "Resize", true],
    ],
    undone: [1, 0],
  },
  {
    name: "a change without coalesce does not take the next one in",
    play: [
      [0, 1, "Move", false],
      [1, 2, "Move", true],
    ],
    undone: [1, 0],
  },
];

for (const c of cases) {
  test(`undo history: ${c.name}`, () => {
    const h = new UndoHistory<number>();
    for (const step of c.play) {
      if (step === "close") h.close();
      else h.record(...step);
    }
    const undone: number[] = [];
    for (let s = h.undo(); s; s = h.undo()) undone.push(s.state);
    assert.deepEqual(undone, c.undone);
  });
}

test("undo history: redo goes forward again and a new change drops the redo steps", () => {
  const h = new UndoHistory<string>();
  h.record("a", "b", "One");
  h.record("b", "c", "Two");
  assert.deepEqual(h.undo(), { state: "b", label: "Two" });
  assert.equal(h.redoLabel(), "Two");
  assert.deepEqual(h.redo(), { state: "c", label: "Two" });
  assert.equal(h.redo(), null);
  assert.deepEqual(h.undo(), { state: "b", label: "Two" });
  h.record("b", "d", "Three");
  assert.equal(h.redo(), null);
  assert.equal(h.undoLabel(), "Three");
});

test("undo history: a drag after an undo does not fold into the step undone", () => {
  const h = new UndoHistory<number>();
  h.record(0, 1, "Move", true);
  assert.deepEqual(h.undo(), { state: 0, label: "Move" });
  h.record(0, 5, "Move", true);
  assert.deepEqual(h.undo(), { state: 0, label: "Move" });
  assert.equal(h.undo(), null);
});

test("undo history: a refused change is discarded, other steps stay", () => {
  const h = new UndoHistory<object>();
  const [a, b, c] = [{}, {}, {}];
  h.record(a, b, "One");
  h.record(b, c, "Two");
  h.discard(a); // not the last change: nothing goes
  assert.equal(h.undoLabel(), "Two");
  h.discard(c);
  assert.equal(h.undoLabel(), "One");
  assert.equal(h.redo(), null);
});

test("undo history: keeps its limit of steps, at least a hundred", () => {
  assert.ok(HISTORY_LIMIT >= 100);
  const h = new UndoHistory<number>();
  for (let i = 0; i < HISTORY_LIMIT + 50; i++) h.record(i, i + 1, "Add");
  let steps = 0;
  let last = -1;
  for (let s = h.undo(); s; s = h.undo()) {
    steps++;
    last = s.state;
  }
  assert.equal(steps, HISTORY_LIMIT);
  assert.equal(last, 50);
});
