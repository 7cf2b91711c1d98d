import assert from "node:assert/strict";
import { test } from "node:test";
import type { SelectionState } from "../src/bridge";
import { accelerators, actionForKey, actionForMenu, applyAction, resolveLabel } from "../src/logic/marks";
import { UndoStack } from "../src/logic/undo";

const s = (photoId: number, patch: Partial<SelectionState> = {}): SelectionState => ({
  photoId,
  decision: "unset",
  rating: 0,
  favorite: false,
  colorLabel: null,
  ...patch,
});

test("menu items map to the marks they stand for", () => {
  const cases: [string, unknown][] = [
    ["pick", { kind: "decision", decision: "pick", toggle: true }],
    ["reject", { kind: "decision", decision: "reject", toggle: true }],
    ["unflag", { kind: "decision", decision: "unset", toggle: false }],
    ["favorite", { kind: "favorite" }],
    ["rate0", { kind: "rating", rating: 0 }],
    ["rate5", { kind: "rating", rating: 5 }],
    ["rate6", null],
    ["undo", null],
    ["openViewer", null],
  ];
  for (const [id, want] of cases) assert.deepEqual(actionForMenu(id), want, id);
  assert.deepEqual(actionForKey("6"), { kind: "label", label: "red" });
  assert.deepEqual(actionForKey("9"), { kind: "label", label: "blue" });
  assert.equal(actionForKey("5"), null);
});

test("marks apply as the back end applies them", () => {
  const picked = [s(1, { decision: "pick" }), s(2, { decision: "pick" })];
  const mixed = [s(1, { decision: "pick" }), s(2)];
  const pick = actionForMenu("pick")!;
  // A toggle clears only when every photo already carries the decision.
  assert.deepEqual(
    applyAction(picked, pick).map((x) => x.decision),
    ["unset", "unset"],
  );
  assert.deepEqual(
    applyAction(mixed, pick).map((x) => x.decision),
    ["pick", "pick"],
  );
  assert.deepEqual(
    applyAction(picked, actionForMenu("unflag")!).map((x) => x.decision),
    ["unset", "unset"],
  );
  assert.deepEqual(
    applyAction(mixed, actionForMenu("rate3")!).map((x) => x.rating),
    [3, 3],
  );
  assert.deepEqual(
    applyAction([s(1, { favorite: true }), s(2)], { kind: "favorite" }).map((x) => x.favorite),
    [true, true],
  );
  assert.deepEqual(
    applyAction([s(1, { favorite: true })], { kind: "favorite" }).map((x) => x.favorite),
    [false],
  );
  // Nothing else of a state changes.
  assert.deepEqual(
    applyAction([s(7, { rating: 4, colorLabel: "red" })], pick)[0],
    s(7, { rating: 4, colorLabel: "red", decision: "pick" }),
  );
  assert.equal(resolveLabel([s(1, { colorLabel: "red" })], "red"), null);
  assert.equal(resolveLabel([s(1, { colorLabel: "red" }), s(2)], "red"), "red");
});

test("single-key accelerators are off while typing; the user's own replace the defaults", () => {
  const all = accelerators({ pick: "Ctrl+P" }, false);
  assert.equal(all.pick, "Ctrl+P");
  assert.equal(all.reject, "X");
  const typing = accelerators({ pick: "Ctrl+P" }, true);
  assert.deepEqual(typing, { pick: "Ctrl+P" });
});

test("undo and redo walk the steps back and forth, and a new step drops the redo", () => {
  const stack = new UndoStack();
  const step = (id: number, from: number, to: number) => ({
    before: [s(id, { rating: from })],
    after: [s(id, { rating: to })],
  });
  stack.record(step(1, 0, 3));
  stack.record(step(1, 3, 5));
  assert.deepEqual(stack.peekUndo(), [s(1, { rating: 3 })]);
  stack.commitUndo();
  assert.deepEqual(stack.peekUndo(), [s(1, { rating: 0 })]);
  stack.commitUndo();
  assert.equal(stack.canUndo(), false);
  assert.deepEqual(stack.peekRedo(), [s(1, { rating: 3 })]);
  stack.commitRedo();
  assert.deepEqual(stack.peekRedo(), [s(1, { rating: 5 })]);
  stack.record(step(2, 0, 1));
  assert.equal(stack.canRedo(), false);
  stack.record({ before: [], after: [] }); // a change of nothing is no step
  assert.deepEqual(stack.peekUndo(), [s(2, { rating: 0 })]);
});

test("the undo stack keeps its limit", () => {
  const stack = new UndoStack(3);
  for (let i = 0; i < 5; i++) stack.record({ before: [s(i)], after: [s(i, { rating: 1 })] });
  let n = 0;
  while (stack.canUndo()) {
    stack.commitUndo();
    n += 1;
  }
  assert.equal(n, 3);
});

test("a key press reaching the page acts as the menu item whose accelerator it is", async () => {
  const { menuIdForKey } = await import("../src/logic/marks");
  const table = accelerators({ favorite: "Ctrl+Shift+F" }, false);
  const key = (k: string, mods: Partial<{ ctrlKey: boolean; shiftKey: boolean; altKey: boolean }> = {}) =>
    menuIdForKey({ key: k, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods }, table);
  assert.equal(key("p"), "pick");
  assert.equal(key("P", { shiftKey: true }), null, "shift+P is no accelerator");
  assert.equal(key("x"), "reject");
  assert.equal(key("3"), "rate3");
  assert.equal(key("0"), "rate0");
  assert.equal(key("f"), null, "the user's own shortcut replaced F");
  assert.equal(key("F", { ctrlKey: true, shiftKey: true }), "favorite");
  assert.equal(key("p", { ctrlKey: true }), null);
  assert.equal(key("q"), null);
});
