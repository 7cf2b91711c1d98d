import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { BUILT_IN_FAMILIES, builtInFaceFile, builtInFaceRules } from "../src/logic/fonts";
import {
  clustersOf,
  curveGeometry,
  faceMetrics,
  layOutText,
  type MeasuredLine,
  type TextForm,
} from "../src/logic/textLayout";

// DM Sans Medium: ascender 992, descender −310 in 1000 units.
const DM_SANS = { ascent: 0.992, descent: 0.31 };

function text(p: Partial<TextForm>): TextForm {
  return {
    kind: "text",
    id: "t",
    rotation: 0,
    opacity: 1,
    rect: { x: 0, y: 0, w: 0.5, h: 0.2 },
    text: "",
    font: "dm-sans",
    weight: 500,
    italic: false,
    sizeMm: 10,
    lineHeight: 1,
    color: "#000000",
    align: "center",
    valign: "middle",
    tracking: 0,
    uppercase: false,
    hideWithLogo: false,
    outline: null,
    shadow: null,
    highlight: { color: "#FFFF00", paddingMm: 0, radiusMm: 0 },
    ...p,
  } as TextForm;
}

// Each line's clusters with the advances the compositor's shaper gives them.
function lines(rows: [string, number[]][]): MeasuredLine[] {
  return rows.map(([line, advances]) => {
    const clusters = clustersOf(line).map((c, i) => ({ text: c, advance: advances[i] }));
    return { text: line, clusters, natural: advances.reduce((s, a) => s + a, 0) };
  });
}

// The corners a path's straight commands reach (M, L, H, V), arcs followed to their ends.
function corners(d: string): [string, number, number][] {
  const out: [string, number, number][] = [];
  let x = 0,
    y = 0;
  for (const [, cmd, args] of d.matchAll(/([MLHVAZ])([^MLHVAZ]*)/g)) {
    const n =
      args.trim() === ""
        ? []
        : args
            .trim()
            .split(/[\s,]+/)
            .map(Number);
    if (cmd === "M" || cmd === "L") [x, y] = n;
    else if (cmd === "H") x = n[0];
    else if (cmd === "V") y = n[0];
    else if (cmd === "A") [x, y] = n.slice(5);
    if (cmd === "M") out.push(["M", x, y]);
    else if (cmd === "L" || cmd === "H" || cmd === "V") out.push(["L", x, y]);
  }
  return out;
}

test("the highlight bands and boxes fall where the compositor puts them, flat and curved", () => {
  // The compositor's own layout of DM Sans Medium in a box at the origin,
  // with a highlight of no padding: its band is each line's circle (or its
  // box) exactly, so its corners carry the radius, the centre, the fit and
  // the start of every line.
  const f = Math.fround;
  type Case = [string, Partial<TextForm>, [string, number[]][], [number, number, number], [string, number, number][]];
  const cases: Case[] = [
    [
      "over the top, centred",
      { curve: 40, align: "center", valign: "middle" },
      [["Gala", [35.207373, 25.668203, 10.921659, 25.668203]]],
      [300, 200, 60],
      [
        ["M", 69.6409, 119.9216],
        ["L", 173.2957, 138.4627],
      ],
    ],
    [
      "under, left, top",
      { curve: -50, align: "left", valign: "top" },
      [
        [
          "Happy day",
          [21.228879, 17.112135, 19.508449, 18.218126, 17.542243, 7.864823, 19.539171, 16.620584, 17.542243],
        ],
      ],
      [300, 300, 40],
      [
        ["M", 117.8361, 0],
        ["L", 40, 0],
      ],
    ],
    [
      "two lines, right, bottom, tracked",
      { curve: 30, align: "right", valign: "bottom", lineHeight: f(1.2), tracking: f(0.05) },
      [
        ["Happy", [21.228879, 17.112135, 19.508449, 18.218126, 17.542243]],
        ["birthday", [19.508449, 7.680492, 11.735791, 12.442396, 18.064516, 19.539171, 16.620584, 17.542243]],
      ],
      [400, 300, 40],
      [
        ["M", 275.6188, 191.5634],
        ["L", 376.306, 243.3917],
        ["M", 232.9738, 276.4886],
        ["L", 367.6393, 300],
      ],
    ],
    [
      "three lines justified under the middle",
      { curve: -25, align: "left", valign: "middle", justify: true },
      [
        [
          "one two three",
          [
            13.801843, 13.525346, 13.341014, 5.898618, 9.331797, 17.580645, 13.801843, 5.898618, 9.331797, 13.548387,
            8.43318, 13.341014, 13.341014,
          ],
        ],
        ["four", [7.603687, 13.801843, 13.525346, 8.801843]],
        ["five six", [8.064516, 5.760369, 11.866359, 13.341014, 5.898618, 11.774194, 5.760369, 11.981567]],
      ],
      [500, 400, 30],
      [
        ["M", 149.0992, 165.4686],
        ["L", 24.1054, 144.2554],
        ["M", 42.6945, 221.5251],
        ["L", 17.727, 177.7641],
        ["M", 74.803, 255.7446],
        ["L", 13.9541, 210.4418],
      ],
    ],
    [
      "a full circle shrinks into its box",
      { curve: 100 },
      [
        [
          "around the world",
          [
            17.112135, 11.24424, 18.402458, 18.033794, 18.033794, 19.539171, 7.864823, 12.442396, 18.064516, 17.788018,
            7.864823, 23.44086, 18.402458, 11.735791, 7.281106, 19.539171,
          ],
        ],
      ],
      [200, 200, 40],
      [
        ["M", 100, 169.754],
        ["L", 100, 129.754],
      ],
    ],
    [
      "flat, justified but the last line",
      { curve: 0, align: "center", valign: "bottom", justify: true, lineHeight: f(1.5), tracking: f(0.02) },
      [
        ["one two", [18.402458, 18.033794, 17.788018, 7.864823, 12.442396, 23.44086, 18.402458]],
        ["three", [12.442396, 18.064516, 11.24424, 17.788018, 17.788018]],
      ],
      [400, 200, 40],
      [
        ["M", 0, 100],
        ["L", 400, 100],
        ["L", 400, 140],
        ["L", 0, 140],
        ["M", 159.7364, 160],
        ["L", 240.2636, 160],
        ["L", 240.2636, 200],
        ["L", 159.7364, 200],
      ],
    ],
    [
      "flat, one line too wide shrinks to the width",
      { curve: 0, align: "right", valign: "top" },
      [
        [
          "a long line of text here",
          [
            17.112135, 7.864823, 7.281106, 18.402458, 18.033794, 17.511521, 7.864823, 7.281106, 7.680492, 18.033794,
            17.788018, 7.864823, 18.402458, 10.752688, 7.864823, 12.012289, 16.958525, 15.975422, 12.442396, 7.864823,
            18.064516, 17.788018, 11.24424, 17.788018,
          ],
        ],
      ],
      [200, 100, 40],
      [
        ["M", 0, 0],
        ["L", 200, 0],
        ["L", 200, 25.0096],
        ["L", 0, 25.0096],
      ],
    ],
  ];
  for (const [name, form, rows, [w, h, size], expected] of cases) {
    const got = corners(layOutText(text(form), lines(rows), DM_SANS, w, h, size).highlight);
    assert.equal(got.length, expected.length, name);
    got.forEach(([k, x, y], i) => {
      const [ek, ex, ey] = expected[i];
      assert.equal(k, ek, `${name} ${i}`);
      assert.ok(Math.abs(x - ex) < 2e-3 && Math.abs(y - ey) < 2e-3, `${name} ${i}: ${x}, ${y} against ${ex}, ${ey}`);
    });
  }
});

test("every line's letters stand on their own circle about one centre, turned to it", () => {
  const rows: [string, number[]][] = [
    ["Happy", [21.228879, 17.112135, 19.508449, 18.218126, 17.542243]],
    ["birthday", [19.508449, 7.680492, 11.735791, 12.442396, 18.064516, 19.539171, 16.620584, 17.542243]],
  ];
  for (const curve of [30, -30]) {
    const item = text({ curve, highlight: null, lineHeight: 1.25 });
    const measured = lines(rows);
    const g = curveGeometry(item, measured, DM_SANS, 400, 300, 40);
    assert.ok(g, `${curve}`);
    const layout = layOutText(item, measured, DM_SANS, 400, 300, 40);
    assert.equal(layout.runs.length, 13);
    assert.equal(layout.highlight, "");
    // Over the top the second line runs inside the first, under the bottom outside it.
    assert.ok(Math.abs(g.arcs[0].r - g.arcs[1].r - Math.sign(curve) * 50) < 1e-9, `${curve} one line apart`);
    layout.runs.forEach((run, k) => {
      const arc = g.arcs[k < 5 ? 0 : 1];
      const dx = run.x - g.cx,
        dy = run.y - g.cy;
      assert.ok(Math.abs(Math.hypot(dx, dy) - g.fit * arc.r) < 1e-9, `${curve} ${run.text} on its circle`);
      // Its baseline square to the radius: upright at the top of a positive curve, at the bottom of a negative one.
      const turned = (Math.atan2(dy, dx) * 180) / Math.PI + Math.sign(curve) * 90;
      const off = ((((run.rotate - turned) % 360) + 540) % 360) - 180;
      assert.ok(Math.abs(off) < 1e-9, `${curve} ${run.text} turned ${run.rotate}`);
    });
  }
});

test("a face's metrics come from an imported family's record, a built-in family's table, else dm-sans's", () => {
  const face = (weights: [number, number], italic: boolean, ascender: number) => ({
    file: "0".repeat(24) + ".ttf",
    weights,
    italic,
    ascender,
    descender: -200,
    unitsPerEm: 1000,
    coverage: "",
  });
  const families = [
    {
      id: "u1",
      name: "Mine",
      faces: [face([400, 400], false, 800), face([700, 700], false, 900), face([400, 400], true, 700)],
    },
    { id: "u2", name: "Flat", faces: [{ ...face([400, 400], false, 0), descender: 0 }] },
  ];
  const cases: [string, number, boolean, number, number][] = [
    ["u1", 400, false, 0.8, 0.2],
    ["u1", 650, false, 0.9, 0.2],
    ["u1", 400, true, 0.7, 0.2],
    ["u2", 400, false, 0.992, 0.31],
    ["dm-sans", 500, false, 0.992, 0.31],
    ["anton", 400, false, 2409 / 2048, 674 / 2048],
    ["no-such-family", 400, false, 0.992, 0.31],
  ];
  for (const [font, weight, italic, ascent, descent] of cases) {
    assert.deepEqual(faceMetrics(families, font, weight, italic), { ascent, descent }, `${font} ${weight} ${italic}`);
  }
});

// A face's ascender and descender lines as the compositor's shaper reads
// them: the OS/2 typographic ones when the face asks for them, else hhea's.
function fileMetrics(bytes: Buffer): { ascender: number; descender: number; unitsPerEm: number } {
  const tables = new Map<string, number>();
  for (let i = 0; i < bytes.readUInt16BE(4); i++) {
    const at = 12 + 16 * i;
    tables.set(bytes.toString("latin1", at, at + 4), bytes.readUInt32BE(at + 8));
  }
  const head = tables.get("head")!,
    hhea = tables.get("hhea")!,
    os2 = tables.get("OS/2");
  const typo = os2 !== undefined && (bytes.readUInt16BE(os2 + 62) & 0x80) !== 0 && bytes.readInt16BE(os2 + 68) !== 0;
  return {
    ascender: typo ? bytes.readInt16BE(os2 + 68) : bytes.readInt16BE(hhea + 4),
    descender: typo ? bytes.readInt16BE(os2 + 70) : bytes.readInt16BE(hhea + 6),
    unitsPerEm: bytes.readUInt16BE(head + 18),
  };
}

test("the built-in families' table names the compositor's font files and their metrics", () => {
  const root = process.env.BFX_BOOTH_FONT_ROOT;
  assert.ok(root, "BFX_BOOTH_FONT_ROOT names the folder of the compiled-in font files");
  let faces = 0;
  for (const family of BUILT_IN_FAMILIES) {
    for (const italic of [false, true]) {
      for (const weight of italic ? family.italic : family.upright) {
        const file = builtInFaceFile(family, weight, italic);
        const folder = file.slice(family.name.replace(/ /g, "").length + 1, -".ttf".length);
        const metrics = fileMetrics(readFileSync(join(root, family.id, folder, file)));
        assert.deepEqual(
          metrics,
          { ascender: family.ascender, descender: family.descender, unitsPerEm: family.unitsPerEm },
          file,
        );
        faces++;
      }
    }
  }
  assert.equal(faces, 79);
  assert.match(builtInFaceRules(), /font-family: "DM Sans"; src: url\("\/assets\/DMSans_500Medium\.ttf"\)/);
});
