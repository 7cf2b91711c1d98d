// The advances of a text's letters in the page's copy of its font, for the
// compositor's layout rules to place them (logic/textLayout). Measured once
// per font and line; a font that finishes loading measures anew, and the
// canvases that drew with its stand-in redraw.
import { useEffect, useState } from "preact/hooks";
import { clustersOf, type MeasuredLine } from "../../logic/textLayout";

// Measured at a size large enough that rounding is far below a print pixel:
// the page rounds each advance to a whole pixel of the size measured at
// (at 100 px a script's line came out 0.5 % wider than the print).
const PX = 1000;
// Breaks ligatures between clusters but keeps their kerning, as the
// compositor shapes a tracked or curved line.
const NON_JOINER = "\u200c";
// How many measured lines are kept.
const KEEP_LINES = 2000;

let context: CanvasRenderingContext2D | null = null;
const lines = new Map<string, MeasuredLine>();
const asked = new Set<string>();
const listeners = new Set<() => void>();
let epoch = 0;

function changed() {
  lines.clear();
  epoch++;
  for (const listener of listeners) listener();
}

if (typeof document !== "undefined" && document.fonts) document.fonts.addEventListener("loadingdone", changed);

function measurer(css: string): CanvasRenderingContext2D | null {
  context ??= document.createElement("canvas").getContext("2d");
  if (!context) return null;
  context.font = css;
  // Setting a font does not load it: ask once, and measure again when it is in.
  if (!asked.has(css)) {
    asked.add(css);
    document.fonts?.load(css).then(changed, () => undefined);
  }
  return context;
}

// The CSS font of a text's face at the measuring size.
export function measuringFont(family: string, weight: number, italic: boolean): string {
  return `${italic ? "italic " : ""}${weight} ${PX}px ${family}`;
}

// A line's clusters and width, in ems of the face.
export function measureLine(css: string, line: string, unjoined: boolean): MeasuredLine {
  const key = `${css}\n${unjoined ? 1 : 0}\n${line}`;
  const known = lines.get(key);
  if (known) return known;
  const c = measurer(css);
  const clusters: MeasuredLine["clusters"] = [];
  let shown = "",
    before = 0;
  // Each cluster's advance is what it adds to the line before it: the kerning with its neighbour included.
  for (const cluster of clustersOf(line)) {
    shown += (shown && unjoined ? NON_JOINER : "") + cluster;
    const width = c ? c.measureText(shown).width : 0;
    clusters.push({ text: cluster, advance: (width - before) / PX });
    before = width;
  }
  const natural = (unjoined || !c ? before : c.measureText(line).width) / PX;
  const measured = { text: line, clusters, natural };
  // Typing measures a new line with every key: the oldest go first.
  if (lines.size >= KEEP_LINES) lines.delete(lines.keys().next().value as string);
  lines.set(key, measured);
  return measured;
}

// A number that changes whenever a font has loaded (for a drawing to redraw).
export function useFontEpoch(): number {
  const [now, setNow] = useState(epoch);
  useEffect(() => {
    const listener = () => setNow(epoch);
    listeners.add(listener);
    setNow(epoch);
    return () => void listeners.delete(listener);
  }, []);
  return now;
}
