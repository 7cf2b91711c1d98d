import assert from "node:assert/strict";
import { test } from "node:test";
import type { CameraBody, ClockSuggestion } from "../src/bridge";
import {
  canApply,
  changedOffsets,
  formatOffset,
  offsetFromPair,
  offsetFromSuggestion,
  parseOffset,
} from "../src/logic/clocks";

const body = (key: string, offsetMs: number, reference = false): CameraBody => ({
  body: key,
  name: key,
  serialTail: null,
  photos: 10,
  firstAt: 0,
  lastAt: 0,
  offsetMs,
  reference,
});

test("offsets read as signed hours, minutes and seconds and parse back", () => {
  const cases: [number, string][] = [
    [0, "0:00:00"],
    [1000, "+0:00:01"],
    [-30_000, "−0:00:30"],
    [3_723_000, "+1:02:03"],
    [-90_061_000, "−25:01:01"],
    [1499, "+0:00:01"],
  ];
  for (const [ms, text] of cases) assert.equal(formatOffset(ms), text, String(ms));
  for (const ms of [0, 1000, -30_000, 3_723_000, -90_061_000]) assert.equal(parseOffset(formatOffset(ms)), ms);
});

test("typed offsets: seconds, minutes:seconds, hours:minutes:seconds; anything else is refused", () => {
  const cases: [string, number | null][] = [
    ["90", 90_000],
    ["-1:30", -90_000],
    [" +2:00:00 ", 7_200_000],
    ["−0:05", -5000],
    ["1:60", null],
    ["1:2:3:4", null],
    ["abc", null],
    ["", null],
    ["1.5", null],
    ["999999999:00:00", null],
  ];
  for (const [text, want] of cases) assert.equal(parseOffset(text), want, text);
});

test("a pair and a suggestion add to the offset their anchor already carries", () => {
  const bodies = [body("A", 3_600_000, true), body("B", 0), body("C", -5000)];
  // B's clock runs 42 s behind A's own: B needs A's offset plus 42 s.
  assert.deepEqual(
    offsetFromPair(bodies, { anchorBody: "A", body: "B", relativeMs: 42_000, anchorPhotoId: 1, photoId: 2 }),
    { body: "B", offsetMs: 3_642_000 },
  );
  assert.deepEqual(
    offsetFromPair(bodies, { anchorBody: "C", body: "B", relativeMs: -1000, anchorPhotoId: 3, photoId: 2 }),
    { body: "B", offsetMs: -6000 },
  );
  const s = (verdict: ClockSuggestion["verdict"], relativeMs: number | null): ClockSuggestion => ({
    body: "C",
    verdict,
    relativeMs,
    confidence: 0.9,
    matched: 20,
  });
  assert.deepEqual(offsetFromSuggestion(bodies, s("exact", 60_000)), { body: "C", offsetMs: 3_660_000 });
  assert.deepEqual(offsetFromSuggestion(bodies, s("approximate", -60_000)), { body: "C", offsetMs: 3_540_000 });
  assert.equal(offsetFromSuggestion(bodies, s("unclear", 60_000)), null);
  assert.equal(offsetFromSuggestion(bodies, s("tooFew", null)), null);
  assert.equal(offsetFromSuggestion(bodies, s("exact", null)), null);
  assert.deepEqual(
    ["exact", "approximate", "unclear", "tooFew"].map((v) => canApply(v as ClockSuggestion["verdict"])),
    [true, true, false, false],
  );
});

test("only offsets that differ from the stored ones, in whole seconds, are sent", () => {
  const bodies = [body("A", 0, true), body("B", 5000)];
  const edits = new Map([
    ["A", 400], // rounds to what is stored
    ["B", 6000],
    ["gone", 1000], // a body no longer listed
  ]);
  assert.deepEqual(changedOffsets(bodies, edits), [{ body: "B", offsetMs: 6000 }]);
  assert.deepEqual(changedOffsets(bodies, new Map()), []);
});
