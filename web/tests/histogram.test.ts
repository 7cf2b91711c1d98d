import assert from "node:assert/strict";
import { test } from "node:test";
import { histogramPath } from "../src/logic/histogram";

test("the histogram steps bin by bin, the fullest bin at the top", () => {
  const cases: [number[], number, string][] = [
    [[], 10, ""],
    [[0, 65535, 32768], 10, "M0 10V10H1V0H2V5H3V10Z"],
    // Counts not scaled to 65535 still fill the box.
    [[2, 4], 8, "M0 8V4H1V0H2V8Z"],
    // A picture without pixels lies flat; a negative count is none.
    [[0, 0], 8, "M0 8V8H1V8H2V8Z"],
    [[-3, 3], 6, "M0 6V6H1V0H2V6Z"],
  ];
  for (const [values, height, want] of cases) assert.equal(histogramPath(values, height), want, JSON.stringify(values));
  const full = histogramPath(
    Array.from({ length: 256 }, (_, i) => i * 257),
    64,
  );
  assert.equal((full.match(/H/g) ?? []).length, 256);
  assert.ok(full.endsWith("V0H256V64Z"));
});
