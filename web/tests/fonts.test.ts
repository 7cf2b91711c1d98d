import assert from "node:assert/strict";
import { test } from "node:test";
import type { UserFamily } from "../src/bridge";
import { afterImport, faceLabel, fontFaceRules, textFamilies } from "../src/logic/fonts";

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
