import assert from "node:assert/strict";
import { test } from "node:test";
import type { Layer, UserFamily } from "../src/bridge";
import { setLanguage } from "../src/logic/i18n";
import {
  afterImport,
  chooseFace,
  faceLabel,
  familyNameOf,
  fontFaceRules,
  missingFamilies,
  missingFontsText,
  textFace,
  textFamilies,
} from "../src/logic/fonts";

const face = (file: string, weights: [number, number], italic = false) => ({
  file,
  weights,
  italic,
  ascender: 800,
  descender: -200,
  unitsPerEm: 1000,
  coverage: "20-7e",
});
const inter: UserFamily = {
  id: "user-inter-2f3a85",
  name: "Inter",
  faces: [face("0123456789abcdef01234567.ttf", [100, 900]), face("89abcdef0123456701234567.otf", [400, 400], true)],
};

test("each face becomes a rule over the font route, with its weights and style", () => {
  assert.equal(
    fontFaceRules([inter]),
    '@font-face { font-family: "bfx-user-inter-2f3a85"; src: url("bfx://localhost/font/0123456789abcdef01234567.ttf") ' +
      'format("truetype"); font-weight: 100 900; font-style: normal; }\n' +
      '@font-face { font-family: "bfx-user-inter-2f3a85"; src: url("bfx://localhost/font/89abcdef0123456701234567.otf") ' +
      'format("opentype"); font-weight: 400; font-style: italic; }',
  );
});

test("a file name the library would never store makes no rule", () => {
  const odd: UserFamily = { ...inter, faces: [face('x.ttf"); } body { color: red', [400, 400])] };
  assert.equal(fontFaceRules([odd]), "");
});

test("texts list the seventeen built-in families, then the imported ones", () => {
  const all = textFamilies([inter]);
  assert.equal(all.length, 18);
  assert.equal(all[0].id, "dm-sans");
  assert.equal(all[16].id, "pacifico");
  assert.deepEqual(all[17], { id: "user-inter-2f3a85", name: "Inter", imported: true });
});

test("face labels and a cancelled import", () => {
  assert.equal(faceLabel([100, 900], false, "italic"), "100–900");
  assert.equal(faceLabel([700, 700], true, "miring"), "700 miring");
  assert.deepEqual(afterImport([inter], null), [inter]);
  assert.deepEqual(afterImport([inter], { families: [], added: [], failed: [] }), []);
});

// The compositor's face choice: the style first (italic only when wished and
// there is one; all faces when the style has none), then the face holding the
// weight, else CSS's nearest, and the weight brought inside the face.
test("a face is chosen as the compositor chooses it, never synthesised", () => {
  const r = (weights: [number, number], italic = false) => ({ weights, italic });
  const statics = [r([300, 300]), r([400, 400]), r([600, 600]), r([800, 800]), r([400, 400], true)];
  const italicOnly = [r([500, 500], true)];
  const cases: [string, ReturnType<typeof r>[], number, boolean, number, number][] = [
    // faces, weight, italic wish → index of the face, weight used
    ["holds the weight", statics, 600, false, 2, 600],
    ["below 400: the highest below", statics, 350, false, 0, 300],
    ["below 400, none below: the lowest above", statics, 200, false, 0, 300],
    ["above 500: the lowest above", statics, 700, false, 3, 800],
    ["above 500, none above: the highest below", statics, 900, false, 3, 800],
    ["400 to 500: below 500 first, else below", statics, 500, false, 1, 400],
    ["an italic wish takes the italic face", statics, 700, true, 4, 400],
    ["an upright wish over an italic-only family", italicOnly, 400, false, 0, 500],
    ["an italic wish over an italic-only family", italicOnly, 700, true, 0, 500],
    ["an italic wish over an upright-only family", [r([100, 900])], 250, true, 0, 250],
    ["a range brings the weight inside", [r([200, 700]), r([100, 900], true)], 950, false, 0, 700],
    ["ties above go to the first", [r([600, 700]), r([600, 900])], 550, false, 0, 600],
    ["ties below go to the last", [r([100, 300]), r([200, 300])], 350, false, 1, 300],
  ];
  for (const [name, faces, weight, italic, index, used] of cases) {
    const chosen = chooseFace(faces, weight, italic);
    assert.deepEqual([faces.indexOf(chosen!.face), chosen!.weight], [index, used], name);
  }
  assert.equal(chooseFace([], 400, false), null);
});

test("a text's face is asked for by the page as the compositor picks it", () => {
  const script: UserFamily = {
    id: "user-z003-1a2b3c",
    name: "Z003",
    faces: [{ ...face("0123456789abcdef01234567.otf", [500, 500], true), ascender: 720, descender: -280 }],
  };
  const cases: [string, number, boolean, Partial<ReturnType<typeof textFace>>][] = [
    [script.id, 400, false, { family: '"bfx-user-z003-1a2b3c", "DM Sans", sans-serif', weight: 500, italic: true }],
    [inter.id, 750, true, { family: '"bfx-user-inter-2f3a85", "DM Sans", sans-serif', weight: 400, italic: true }],
    [inter.id, 750, false, { weight: 750, italic: false }],
    ["poppins", 650, true, { family: '"Poppins", sans-serif', weight: 700, italic: true }],
    ["oswald", 400, true, { weight: 400, italic: false }],
    // A family not installed here prints in dm-sans, upright at its one weight.
    ["user-gone-000000", 700, true, { family: '"DM Sans", sans-serif', weight: 500, italic: false }],
  ];
  for (const [font, weight, italic, want] of cases) {
    const got = textFace([script, inter], font, weight, italic);
    for (const [k, v] of Object.entries(want)) assert.equal(got[k as keyof typeof got], v, `${font} ${weight} ${k}`);
  }
  assert.deepEqual(
    [textFace([script], script.id, 400, false).ascent, textFace([script], script.id, 400, false).descent],
    [0.72, 0.28],
  );
});

test("the families a template's texts name that are not here are named", () => {
  const text = (id: string, font: string | undefined, hidden = false) =>
    ({ id, kind: "text", text: "x", font, hidden }) as unknown as Layer;
  const layers = [
    text("a", "user-z003-5e1f0a"),
    text("b", "pacifico"),
    text("c", inter.id),
    text("d", undefined),
    text("e", "user-z003-5e1f0a"),
    text("f", "user-lato-00aa11", true),
    { id: "p", kind: "photo" } as unknown as Layer,
    text("g", "user-dejavu-serif-abcdef"),
  ];
  assert.deepEqual(missingFamilies(layers, [inter]), ["user-z003-5e1f0a", "user-dejavu-serif-abcdef"]);
  assert.deepEqual(["user-z003-5e1f0a", "user-dejavu-serif-abcdef", "lato"].map(familyNameOf), [
    "Z003",
    "Dejavu Serif",
    "lato",
  ]);
  assert.equal(missingFontsText([]), null);
  assert.equal(missingFontsText(["user-z003-5e1f0a"]), "Z003 is not installed: the names print in DM Sans");
  setLanguage("id");
  try {
    assert.equal(
      missingFontsText(["user-z003-5e1f0a", "user-lato-00aa11"]),
      "Z003, Lato belum terpasang: nama-nama dicetak dengan DM Sans",
    );
  } finally {
    setLanguage("en");
  }
});
