import assert from "node:assert/strict";
import { test } from "node:test";
import type { Develop } from "../src/bridge";
import {
  completeDevelop,
  cropCorners,
  DEVELOP_ACCELERATORS,
  cropOrNone,
  DevelopHistory,
  fitCrop,
  fullCrop,
  isNeutral,
  keepInside,
  liveQuery,
  LiveRequests,
  neutralDevelop,
  notAppliedText,
  pasteOnto,
  SLIDERS,
} from "../src/logic/develop";
import { setLanguage } from "../src/logic/i18n";
import { keysFor } from "../src/logic/shortcuts";

const with_ = (patch: Partial<Develop>): Develop => ({ ...neutralDevelop(), ...patch });
const LUT = "ab".repeat(32);

test("the live query lists the 21 sliders in field order, then style, crop, LUT and edge", () => {
  assert.equal(SLIDERS.length, 21);
  const cases: [Develop, number, { crop?: boolean }, string][] = [
    [neutralDevelop(), 1280, {}, "v=0,0,0,0,0,0,0,0,0,0,0,0,0,0,50,0,50,0,0,25,50&s=1&w=1280"],
    [
      with_({
        exposure: 1.25,
        vignetteStyle: "paintOverlay",
        crop: { cx: 0.5, cy: 0.4, w: 0.8, h: 0.6, angle: -2.5, aspect: null },
        lut: { id: LUT, amount: 40 },
      }),
      9000,
      {},
      `v=0,0,1.25,0,0,0,0,0,0,0,0,0,0,0,50,0,50,0,0,25,50&s=3&c=0.5,0.4,0.8,0.6,-2.5&l=${LUT},40&w=2560`,
    ],
    // While cropping the whole picture is drawn; an edge below 64 is raised.
    [
      with_({ temperature: -12, crop: { cx: 0.5, cy: 0.5, w: 0.5, h: 0.5, angle: 0, aspect: null } }),
      10,
      { crop: false },
      "v=-12,0,0,0,0,0,0,0,0,0,0,0,0,0,50,0,50,0,0,25,50&s=1&w=64",
    ],
  ];
  for (const [d, edge, options, want] of cases) assert.equal(liveQuery(d, edge, options), want);
});

test("records from the back end are completed, clamped and compared whole", () => {
  const d = completeDevelop({ exposure: 9, contrast: Number.NaN, vignetteStyle: "colorPriority" } as never);
  assert.equal(d.exposure, 5);
  assert.equal(d.contrast, 0);
  assert.equal(d.vignetteStyle, "colorPriority");
  assert.equal(d.grainSize, 25);
  assert.deepEqual(completeDevelop(null), neutralDevelop());
  const cases: [Develop, boolean][] = [
    [neutralDevelop(), true],
    [with_({ vignetteMidpoint: 80, grainSize: 70 }), true], // shape sliders alone change nothing
    [with_({ vignetteAmount: -20 }), false],
    [with_({ exposure: 0.05 }), false],
    [with_({ lut: { id: LUT, amount: 0 } }), true],
    [with_({ lut: { id: LUT, amount: 50 } }), false],
    [with_({ crop: { cx: 0.5, cy: 0.5, w: 0.5, h: 1, angle: 0, aspect: null } }), false],
  ];
  for (const [settings, neutral] of cases) assert.equal(isNeutral(settings), neutral, JSON.stringify(settings));
});

test("live requests draw one at a time and the newest waiting value wins", async () => {
  const drawn: number[] = [];
  const gates: (() => void)[] = [];
  const live = new LiveRequests<number>(
    (v) =>
      new Promise<void>((resolve) => {
        drawn.push(v);
        gates.push(resolve);
      }),
  );
  live.request(1);
  for (let v = 2; v <= 40; v++) live.request(v); // a slider moving while the first draws
  assert.deepEqual(drawn, [1]);
  gates.shift()!();
  await new Promise((r) => setTimeout(r));
  assert.deepEqual(drawn, [1, 40], "only the last value is drawn next");
  live.request(41);
  live.request(42);
  gates.shift()!();
  await new Promise((r) => setTimeout(r));
  assert.deepEqual(drawn, [1, 40, 42]);
  gates.shift()!();
  await new Promise((r) => setTimeout(r));
  assert.equal(live.pending, false);
  // A failed drawing is told and the next value still goes.
  const failures: unknown[] = [];
  const flaky = new LiveRequests<number>(
    async (v) => {
      if (v === 1) throw new Error("gone");
      drawn.push(v);
    },
    (e) => failures.push(e),
  );
  flaky.request(1);
  flaky.request(2);
  await new Promise((r) => setTimeout(r, 5));
  assert.equal(failures.length, 1);
  assert.equal(drawn.at(-1), 2);
  // The last value failing is tried again until it is drawn, twice at most.
  let attempts = 0;
  const busy = new LiveRequests<number>(
    async (v) => {
      attempts += 1;
      if (attempts < 3) throw new Error("busy");
      drawn.push(v);
    },
    () => undefined,
  );
  busy.request(7);
  await new Promise((r) => setTimeout(r, 400));
  assert.deepEqual([attempts, drawn.at(-1)], [3, 7]);
  const broken = new LiveRequests<number>(async () => {
    attempts += 1;
    throw new Error("broken");
  });
  attempts = 0;
  broken.request(8);
  await new Promise((r) => setTimeout(r, 400));
  assert.equal(attempts, 3, "given up after two more tries");
  assert.equal(broken.pending, false);
});

test("the develop history undoes and redoes steps and drops ones that change nothing", () => {
  const h = new DevelopHistory(2);
  const a = with_({ exposure: 1 });
  h.record({ photoIds: [1], before: [null], after: [null], what: "" });
  assert.equal(h.canUndo(), false, "no change, no step");
  h.record({ photoIds: [1], before: [null], after: [a], what: "one" });
  h.record({ photoIds: [1], before: [a], after: [with_({ exposure: 2 })], what: "two" });
  h.record({ photoIds: [2], before: [null], after: [a], what: "three" });
  assert.equal(h.peek("undo")?.what, "three");
  h.commit("undo");
  assert.equal(h.peek("undo")?.what, "two");
  h.commit("undo");
  assert.equal(h.canUndo(), false, "the oldest fell off the limit");
  assert.equal(h.peek("redo")?.what, "two");
  h.commit("redo");
  assert.equal(h.peek("redo")?.what, "three");
  h.record({ photoIds: [3], before: [null], after: [a], what: "four" });
  assert.equal(h.canRedo(), false, "a new step clears the redo list");
});

test("pasting keeps each photo's own crop when asked to", () => {
  const crop = { cx: 0.5, cy: 0.5, w: 0.5, h: 0.5, angle: 0, aspect: null };
  const source = with_({ exposure: 1.5, crop: { cx: 0.3, cy: 0.3, w: 0.4, h: 0.4, angle: 0, aspect: null } });
  assert.deepEqual(pasteOnto(with_({ crop }), source, true).crop, crop);
  assert.equal(pasteOnto(null, source, true).crop, null);
  assert.deepEqual(pasteOnto(with_({ crop }), source, false).crop, source.crop);
  assert.equal(pasteOnto(with_({ contrast: 30 }), source, true).contrast, 0);
});

test("fitted crops keep their ratio and stay on the turned picture", () => {
  const W = 6000,
    H = 4000;
  const cases: [number, number | null, number][] = [
    [0, 1, 1],
    [0, 0, 1.5],
    [0, 16 / 9, 16 / 9],
    [5, 3 / 2, 1.5],
    [-12, 4 / 5, 0.8],
    [30, 1, 1],
  ];
  for (const [angle, ratio, want] of cases) {
    const c = fitCrop({ ...fullCrop(), angle }, W, H, ratio);
    assert.ok(Math.abs((c.w * W) / (c.h * H) - want) < 1e-6, `ratio ${ratio} at ${angle}°`);
    for (const [x, y] of cropCorners(c, W, H)) {
      assert.ok(x >= -1e-6 && x <= 1 + 1e-6 && y >= -1e-6 && y <= 1 + 1e-6, `corner ${x},${y} at ${angle}°`);
    }
    assert.ok(c.w > 0.3 && c.h > 0.3, "the largest fitting box, not a tiny one");
  }
  // A crop dragged past the edge comes back inside.
  const moved = keepInside({ cx: 0.95, cy: 0.02, w: 0.4, h: 0.4, angle: 0, aspect: null }, W, H);
  assert.deepEqual([moved.cx, moved.cy], [0.8, 0.2]);
  assert.equal(cropOrNone(fullCrop()), null);
  assert.notEqual(cropOrNone({ ...fullCrop(), angle: 1 }), null);
});

test("Lightroom settings not applied are named in plain words in both languages", () => {
  setLanguage("en");
  assert.equal(notAppliedText([]), "");
  assert.equal(notAppliedText(["toneCurve", "sharpening"]), "Not applied: the tone curve, sharpening.");
  setLanguage("id");
  assert.equal(notAppliedText(["masks"]), "Tidak diterapkan: masker dan penyesuaian lokal.");
  setLanguage("en");
});

test("the edit menu's accelerators are the keys the key sheet lists", () => {
  const sheet: Record<string, string> = {
    autoTone: keysFor("general", "Auto tone"),
    copySettings: keysFor("general", "Copy edit settings"),
    pasteSettings: keysFor("general", "Paste edit settings to the selection"),
    resetSettings: keysFor("general", "Reset edits"),
    readLightroomEdits: keysFor("general", "Read Lightroom edits of the selection"),
  };
  for (const [item, accel] of Object.entries(DEVELOP_ACCELERATORS))
    assert.equal(accel.replace("CmdOrCtrl", "Ctrl"), sheet[item], item);
  assert.deepEqual(Object.keys(DEVELOP_ACCELERATORS).sort(), Object.keys(sheet).sort());
});
