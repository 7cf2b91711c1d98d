// Moments as the strip shows them: their names, their time spans, which one
// the keys step to, and what undoes a split.
import type { Moment } from "../bridge";
import { language, t } from "./i18n";

// The photographer's name, else "Moment N" as the back end numbers them (from 1).
export function momentName(m: Moment): string {
  return m.name ?? t(`Moment ${m.index}`, `Momen ${m.index}`);
}

const locale = () => (language() === "id" ? "id-ID" : "en-US");

// "14 Jun 2026, 16:20–16:45"; a span over midnight names both days; a moment
// without timed photos has no span.
export function momentSpan(m: Moment): string {
  if (m.firstAt === null) return "";
  const day = (ms: number) =>
    new Date(ms).toLocaleDateString(locale(), { day: "numeric", month: "short", year: "numeric", timeZone: "UTC" });
  const time = (ms: number) =>
    new Date(ms).toLocaleTimeString(locale(), {
      hour: "2-digit",
      minute: "2-digit",
      hourCycle: "h23",
      timeZone: "UTC",
    });
  const last = m.lastAt ?? m.firstAt;
  if (day(m.firstAt) !== day(last)) return `${day(m.firstAt)}, ${time(m.firstAt)} – ${day(last)}, ${time(last)}`;
  if (time(m.firstAt) === time(last)) return `${day(m.firstAt)}, ${time(m.firstAt)}`;
  return `${day(m.firstAt)}, ${time(m.firstAt)}–${time(last)}`;
}

// The moment a step of `delta` from the shown one reaches: from no moment,
// forward starts at the first and back at the last; past either end, none
// (every moment shown again).
export function stepMoment(moments: Moment[], shown: number | undefined, delta: 1 | -1): number | undefined {
  if (moments.length === 0) return undefined;
  const at = shown === undefined ? -1 : moments.findIndex((m) => m.id === shown);
  if (at < 0) return (delta > 0 ? moments[0] : moments[moments.length - 1]).id;
  return moments[at + delta]?.id;
}

// A merge needs a moment before it.
export function canMerge(moments: Moment[], id: number | undefined): boolean {
  if (id === undefined) return false;
  return moments.findIndex((m) => m.id === id) > 0;
}

// After a split the shown moment is the one the photo opened, so the grid
// keeps showing the photo; undoing it merges that moment back.
export interface MomentUndo {
  en: string;
  id: string;
  momentId: number; // the moment to merge into the one before it
}

export function splitUndo(created: number): MomentUndo {
  return { en: "Split undone", id: "Pemisahan dibatalkan", momentId: created };
}
