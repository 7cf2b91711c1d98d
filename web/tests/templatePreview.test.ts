import assert from "node:assert/strict";
import { test } from "node:test";
import { setLanguage } from "../src/logic/i18n";
import { coveredWarning, sizeLabel, stepTemplate } from "../src/logic/templatePreview";

test("the warning names each hidden photo place once, in order, in both languages", () => {
  const cases: [number[], string | null, string | null][] = [
    [[], null, null],
    [[2], "Photo 2 is hidden under the layers above it.", "Foto 2 tertutup oleh lapisan di atasnya."],
    [
      [3, 1],
      "Photos 1 and 3 are hidden under the layers above them.",
      "Foto 1 dan 3 tertutup oleh lapisan di atasnya.",
    ],
    [
      [4, 1, 2, 2],
      "Photos 1, 2 and 4 are hidden under the layers above them.",
      "Foto 1, 2 dan 4 tertutup oleh lapisan di atasnya.",
    ],
  ];
  for (const [covered, en, id] of cases) {
    setLanguage("en");
    assert.equal(coveredWarning(covered), en, covered.join());
    setLanguage("id");
    assert.equal(coveredWarning(covered), id, covered.join());
  }
  setLanguage("en");
});

test("the size reads in pixels", () => {
  assert.equal(sizeLabel({ width: 480, height: 720 }), "480 × 720 px");
});

test("arrow keys step through the templates without wrapping", () => {
  const cases: [number, number, string, number][] = [
    [5, 0, "ArrowDown", 1],
    [5, 4, "ArrowDown", 4],
    [5, 0, "ArrowUp", 0],
    [5, 3, "ArrowUp", 2],
    [5, 3, "Home", 0],
    [5, 1, "End", 4],
    [5, 2, "a", 2],
    [0, 0, "ArrowDown", -1],
  ];
  for (const [count, index, key, want] of cases)
    assert.equal(stepTemplate(count, index, key), want, `${key} at ${index}`);
});
