// The fonts page's logic: the @font-face rules that show each imported family
// in its own faces, the families a text may choose, and the sample text.
import type { UserFamily, UserFontImport } from "../bridge";

// The built-in families of booth texts, in the compositor's order.
export const BUILT_IN_FAMILIES: ReadonlyArray<{ id: string; name: string }> = [
  { id: "dm-sans", name: "DM Sans" },
  { id: "montserrat", name: "Montserrat" },
  { id: "poppins", name: "Poppins" },
  { id: "oswald", name: "Oswald" },
  { id: "bebas-neue", name: "Bebas Neue" },
  { id: "great-vibes", name: "Great Vibes" },
  { id: "dancing-script", name: "Dancing Script" },
  { id: "parisienne", name: "Parisienne" },
  { id: "pinyon-script", name: "Pinyon Script" },
  { id: "playfair-display", name: "Playfair Display" },
  { id: "lora", name: "Lora" },
  { id: "dm-serif-display", name: "DM Serif Display" },
  { id: "cormorant-garamond", name: "Cormorant Garamond" },
  { id: "abril-fatface", name: "Abril Fatface" },
  { id: "anton", name: "Anton" },
  { id: "caveat", name: "Caveat" },
  { id: "pacifico", name: "Pacifico" },
];

// The CSS family name a page uses for an imported family: its id, which is
// made of letters, digits and hyphens only, so it needs no escaping.
export function cssFamily(family: UserFamily): string {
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

// A family a text may choose.
export interface FontChoice {
  id: string;
  name: string;
  imported: boolean;
}

// What a text's font menu lists: the built-in families, then the imported ones.
export function textFamilies(imported: UserFamily[]): FontChoice[] {
  return [
    ...BUILT_IN_FAMILIES.map((f) => ({ ...f, imported: false })),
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
