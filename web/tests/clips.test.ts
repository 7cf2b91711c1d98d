import assert from "node:assert/strict";
import { test } from "node:test";
import {
  clipTime,
  marksText,
  placeMark,
  scrubIndex,
  scrubTimeMs,
  stripPosition,
  waveformBars,
} from "../src/logic/clips";
import { setLanguage } from "../src/logic/i18n";

test("the pointer picks the strip's frame under it, and that frame's time and place in the strip", () => {
  const cases: [number, number, number, number][] = [
    [0, 320, 16, 0],
    [19.9, 320, 16, 0],
    [20, 320, 16, 1],
    [319.9, 320, 16, 15],
    [400, 320, 16, 15],
    [-5, 320, 16, 0],
    [10, 0, 16, 0],
  ];
  for (const [x, width, frames, want] of cases) assert.equal(scrubIndex(x, width, frames), want, `${x}/${width}`);
  // Frames are taken at the middle of their sixteenth of the clip.
  assert.equal(scrubTimeMs(0, 16, 3200), 100);
  assert.equal(scrubTimeMs(15, 16, 3200), 3100);
  assert.equal(stripPosition(0, 16), "0% 0%");
  assert.equal(stripPosition(15, 16), "100% 0%");
  assert.equal(stripPosition(0, 1), "0% 0%");
});

test("clip times read as minutes and seconds, hours when long", () => {
  const cases: [number, boolean, string][] = [
    [0, false, "0:00"],
    [7_400, true, "0:07.4"],
    [62_000, false, "1:02"],
    [3_723_000, false, "1:02:03"],
    [-5, false, "0:00"],
    [Number.NaN, false, "0:00"],
  ];
  for (const [ms, tenths, want] of cases) assert.equal(clipTime(ms, tenths), want);
});

test("the sound outline keeps the loudest peak of each bar", () => {
  const peaks = new Uint8Array([0, 255, 51, 0, 102, 0]);
  assert.deepEqual(waveformBars(peaks, 3), [1, 0.2, 0.4]);
  assert.deepEqual(waveformBars(peaks, 6), [0, 1, 0.2, 0, 0.4, 0]);
  assert.equal(waveformBars(peaks, 12).length, 12);
  assert.deepEqual(waveformBars(new Uint8Array(), 5), []);
});

test("marks stay in order: a mark placed across the other clears it", () => {
  setLanguage("en");
  const d = 10_000;
  const cases: [{ inMs: number | null; outMs: number | null }, "in" | "out", number, [number | null, number | null]][] =
    [
      [{ inMs: null, outMs: null }, "in", 2000, [2000, null]],
      [{ inMs: 2000, outMs: null }, "out", 5000, [2000, 5000]],
      [{ inMs: 2000, outMs: 5000 }, "in", 6000, [6000, null]],
      [{ inMs: 2000, outMs: 5000 }, "out", 1000, [null, 1000]],
      [{ inMs: null, outMs: null }, "out", 12_000, [null, 10_000]],
    ];
  for (const [marks, which, ms, [inMs, outMs]] of cases)
    assert.deepEqual(placeMark(marks, which, ms, d), { inMs, outMs });
  assert.equal(marksText({ inMs: null, outMs: null }, d), "The whole clip");
  assert.equal(marksText({ inMs: 2000, outMs: 5500 }, d), "0:02.0 – 0:05.5 (3.5 s)");
  assert.equal(marksText({ inMs: 8000, outMs: null }, d), "0:08.0 – 0:10.0 (2.0 s)");
});
