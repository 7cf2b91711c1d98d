// The fonts page's logic: the @font-face rules that show each imported family
// in its own faces, the families a text may choose, and the sample text.
import type { Layer, UserFamily, UserFontImport } from "../bridge";
import { t } from "./i18n";

// The built-in families of booth texts, in the compositor's order, with the
// ascender and descender lines (in font units of an em of `unitsPerEm`) that
// every face of each shares, and the weights of its upright and italic faces.
export interface BuiltInFamily {
  id: string;
  name: string;
  ascender: number;
  descender: number;
  unitsPerEm: number;
  upright: readonly number[];
  italic: readonly number[];
}
export const BUILT_IN_FAMILIES: ReadonlyArray<BuiltInFamily> = [
  { id: "dm-sans", name: "DM Sans", ascender: 992, descender: -310, unitsPerEm: 1000, upright: [500], italic: [] },
  {
    id: "montserrat",
    name: "Montserrat",
    ascender: 968,
    descender: -251,
    unitsPerEm: 1000,
    upright: [100, 200, 300, 400, 500, 600, 700, 800, 900],
    italic: [100, 200, 300, 400, 500, 600, 700, 800, 900],
  },
  {
    id: "poppins",
    name: "Poppins",
    ascender: 1050,
    descender: -350,
    unitsPerEm: 1000,
    upright: [400, 500, 600, 700, 800],
    italic: [400, 700],
  },
  {
    id: "oswald",
    name: "Oswald",
    ascender: 1193,
    descender: -289,
    unitsPerEm: 1000,
    upright: [200, 300, 400, 500, 600, 700],
    italic: [],
  },
  {
    id: "bebas-neue",
    name: "Bebas Neue",
    ascender: 900,
    descender: -300,
    unitsPerEm: 1000,
    upright: [400],
    italic: [],
  },
  {
    id: "great-vibes",
    name: "Great Vibes",
    ascender: 851,
    descender: -401,
    unitsPerEm: 1000,
    upright: [400],
    italic: [],
  },
  {
    id: "dancing-script",
    name: "Dancing Script",
    ascender: 920,
    descender: -280,
    unitsPerEm: 1000,
    upright: [400, 500, 600, 700],
    italic: [],
  },
  {
    id: "parisienne",
    name: "Parisienne",
    ascender: 1875,
    descender: -915,
    unitsPerEm: 2048,
    upright: [400],
    italic: [],
  },
  {
    id: "pinyon-script",
    name: "Pinyon Script",
    ascender: 1768,
    descender: -787,
    unitsPerEm: 2048,
    upright: [400],
    italic: [],
  },
  {
    id: "playfair-display",
    name: "Playfair Display",
    ascender: 1082,
    descender: -251,
    unitsPerEm: 1000,
    upright: [400, 500, 600, 700, 800, 900],
    italic: [400, 500, 600, 700, 800, 900],
  },
  {
    id: "lora",
    name: "Lora",
    ascender: 1006,
    descender: -274,
    unitsPerEm: 1000,
    upright: [400, 500, 600, 700],
    italic: [400, 500, 600, 700],
  },
  {
    id: "dm-serif-display",
    name: "DM Serif Display",
    ascender: 1036,
    descender: -335,
    unitsPerEm: 1000,
    upright: [400],
    italic: [400],
  },
  {
    id: "cormorant-garamond",
    name: "Cormorant Garamond",
    ascender: 924,
    descender: -287,
    unitsPerEm: 1000,
    upright: [300, 400, 500, 600, 700],
    italic: [300, 400, 500, 600, 700],
  },
  {
    id: "abril-fatface",
    name: "Abril Fatface",
    ascender: 1058,
    descender: -291,
    unitsPerEm: 1000,
    upright: [400],
    italic: [],
  },
  { id: "anton", name: "Anton", ascender: 2409, descender: -674, unitsPerEm: 2048, upright: [400], italic: [] },
  {
    id: "caveat",
    name: "Caveat",
    ascender: 960,
    descender: -300,
    unitsPerEm: 1000,
    upright: [400, 500, 600, 700],
    italic: [],
  },
  { id: "pacifico", name: "Pacifico", ascender: 1303, descender: -453, unitsPerEm: 1000, upright: [400], italic: [] },
];

const WEIGHT_NAMES: Record<number, string> = {
  100: "Thin",
  200: "ExtraLight",
  300: "Light",
  400: "Regular",
  500: "Medium",
  600: "SemiBold",
  700: "Bold",
  800: "ExtraBold",
  900: "Black",
};

// The file of a built-in face, as the program serves it under /assets/ and
// the compositor compiles it in ("DMSans_500Medium.ttf").
export function builtInFaceFile(family: BuiltInFamily, weight: number, italic: boolean): string {
  return `${family.name.replace(/ /g, "")}_${weight}${WEIGHT_NAMES[weight]}${italic ? "_Italic" : ""}.ttf`;
}

// One @font-face rule per built-in face: a page draws a booth text in the
// compositor's own files, and the browser picks among them by the same CSS
// rules the compositor follows.
export function builtInFaceRules(): string {
  const rules: string[] = [];
  for (const family of BUILT_IN_FAMILIES) {
    for (const italic of [false, true]) {
      for (const weight of italic ? family.italic : family.upright) {
        rules.push(
          `@font-face { font-family: "${family.name}"; src: url("/assets/${builtInFaceFile(family, weight, italic)}") ` +
            `format("truetype"); font-weight: ${weight}; font-style: ${italic ? "italic" : "normal"}; }`,
        );
      }
    }
  }
  return rules.join("\n");
}

// The CSS family name a page uses for an imported family: its id, which is
// made of letters, digits and hyphens only, so it needs no escaping.
export function cssFamily(family: Pick<UserFamily, "id">): string {
  return `bfx-${family.id}`;
}

// One @font-face rule per face, from the media scheme's font route.
export function fontFaceRules(families: UserFamily[]): string {
  const rules: string[] = [];
  for (const family of families) {
    for (const face of family.faces) {
      if (!/^[0-9a-f]{24}\.(ttf|otf)$/.test(face.file)) continue;
      const [low, high] = face.weights;
      const format = face.file.endsWith(".otf") ? "opentype" : "truetype";
      rules.push(
        `@font-face { font-family: "${cssFamily(family)}"; src: url("bfx://localhost/font/${face.file}") ` +
          `format("${format}"); font-weight: ${low === high ? low : `${low} ${high}`}; ` +
          `font-style: ${face.italic ? "italic" : "normal"}; }`,
      );
    }
  }
  return rules.join("\n");
}

// A face as the compositor chooses among a family's faces: its weight range
// and whether it is italic.
export interface FaceRange {
  weights: readonly [number, number];
  italic: boolean;
}

// The face the compositor draws a weight and italic wish with, over a
// family's faces in their order, and the weight it uses (brought inside the
// face's range): the italic faces when italic is wished and the family has
// one, else the upright ones, else all; the face holding the weight, else the
// nearest by the font-weight matching of CSS. A script with only an italic
// face is drawn italic for an upright wish, and a wish the family has no face
// for is never synthesised: the page asks for exactly this face, as printed.
export function chooseFace<F extends FaceRange>(
  faces: readonly F[],
  weight: number,
  italic: boolean,
): { face: F; weight: number } | null {
  if (faces.length === 0) return null;
  const italics = faces.filter((f) => f.italic);
  let candidates = italic && italics.length > 0 ? italics : faces.filter((f) => !f.italic);
  if (candidates.length === 0) candidates = [...faces];
  // The candidate with the highest upper weight below `w` (the last of equals).
  const highestBelow = (w: number) =>
    candidates.reduce<F | undefined>(
      (b, f) => (f.weights[1] < w && (!b || f.weights[1] >= b.weights[1]) ? f : b),
      undefined,
    );
  // The candidate with the lowest lower weight above `w` and at most `most` (the first of equals).
  const lowestAbove = (w: number, most = Infinity) =>
    candidates.reduce<F | undefined>(
      (b, f) => (f.weights[0] > w && f.weights[0] <= most && (!b || f.weights[0] < b.weights[0]) ? f : b),
      undefined,
    );
  const face =
    candidates.find((f) => f.weights[0] <= weight && weight <= f.weights[1]) ??
    (weight < 400
      ? (highestBelow(weight) ?? lowestAbove(weight))
      : weight > 500
        ? (lowestAbove(weight) ?? highestBelow(weight))
        : (lowestAbove(weight, 500) ?? highestBelow(weight) ?? lowestAbove(500))) ??
    candidates[0];
  return { face, weight: Math.min(Math.max(weight, face.weights[0]), face.weights[1]) };
}

// The face a page draws a text's font, weight and italic wish with: the CSS
// family, weight and style of the face the compositor picks, and its ascender
// and descender lines in ems. An imported family is chosen over its records'
// faces, a built-in one over its table's; any other id (a family not
// installed here) is dm-sans, as the compositor falls back to it.
export interface TextFace {
  family: string;
  weight: number;
  italic: boolean;
  ascent: number;
  descent: number;
}
export function textFace(imported: readonly UserFamily[], font: string, weight: number, italic: boolean): TextFace {
  const builtIn = BUILT_IN_FAMILIES.find((f) => f.id === font);
  const user = builtIn ? undefined : imported.find((f) => f.id === font);
  if (user) {
    const chosen = chooseFace(user.faces, weight, italic);
    if (chosen && chosen.face.unitsPerEm > 0 && chosen.face.ascender - chosen.face.descender > 0) {
      const { face } = chosen;
      return {
        family: `"${cssFamily(user)}", "DM Sans", sans-serif`,
        weight: chosen.weight,
        italic: face.italic,
        ascent: face.ascender / face.unitsPerEm,
        descent: -face.descender / face.unitsPerEm,
      };
    }
  }
  const family = builtIn ?? BUILT_IN_FAMILIES[0];
  const faces = [
    ...family.upright.map((w) => ({ weights: [w, w] as const, italic: false })),
    ...family.italic.map((w) => ({ weights: [w, w] as const, italic: true })),
  ];
  const chosen = chooseFace(faces, weight, italic);
  return {
    family: `"${family.name}", sans-serif`,
    weight: chosen?.weight ?? 500,
    italic: chosen?.face.italic ?? false,
    ascent: family.ascender / family.unitsPerEm,
    descent: -family.descender / family.unitsPerEm,
  };
}

// The font ids a template's shown texts name that this computer has neither
// built in nor imported (a template file carries no fonts): the compositor
// prints those texts in DM Sans. Each once, in layer order.
export function missingFamilies(layers: readonly Layer[], imported: readonly UserFamily[]): string[] {
  const missing: string[] = [];
  for (const layer of layers) {
    if (layer.kind !== "text" || layer.hidden) continue;
    const font = layer.font ?? "dm-sans";
    if (BUILT_IN_FAMILIES.some((f) => f.id === font) || imported.some((f) => f.id === font)) continue;
    if (!missing.includes(font)) missing.push(font);
  }
  return missing;
}

// The name of a family that is not here, from its id: an imported family's
// id is "user-", its name's letters and digits ("z003", "dejavu-serif") and
// six digits of a hash; its words are shown capitalised ("Z003").
export function familyNameOf(id: string): string {
  const user = /^user-(.+)-[0-9a-f]{6}$/.exec(id);
  if (!user) return id;
  return user[1]
    .split("-")
    .map((word) => word.charAt(0).toUpperCase() + word.slice(1))
    .join(" ");
}

// What the import, the library and the designer say of families not installed.
export function missingFontsText(ids: readonly string[]): string | null {
  if (ids.length === 0) return null;
  const names = ids.map(familyNameOf).join(", ");
  return ids.length === 1
    ? t(
        `${names} is not installed: the names print in DM Sans`,
        `${names} belum terpasang: nama-nama dicetak dengan DM Sans`,
      )
    : t(
        `${names} are not installed: the names print in DM Sans`,
        `${names} belum terpasang: nama-nama dicetak dengan DM Sans`,
      );
}

// A family a text may choose.
export interface FontChoice {
  id: string;
  name: string;
  imported: boolean;
}

// What a text's font menu lists: the built-in families, then the imported ones.
export function textFamilies(imported: UserFamily[]): FontChoice[] {
  return [
    ...BUILT_IN_FAMILIES.map((f) => ({ id: f.id, name: f.name, imported: false })),
    ...imported.map((f) => ({ id: f.id, name: f.name, imported: true })),
  ];
}

// A face's weights as shown: "400" or "100–900", and italic.
export function faceLabel(weights: [number, number], italic: boolean, italicWord: string): string {
  const w = weights[0] === weights[1] ? `${weights[0]}` : `${weights[0]}–${weights[1]}`;
  return italic ? `${w} ${italicWord}` : w;
}

// The families an import touched, to mark them on the page; null (a cancelled
// dialog) changes nothing.
export function afterImport(current: UserFamily[], result: UserFontImport | null): UserFamily[] {
  return result ? result.families : current;
}
