// People as the people view and the loupe show them: names, which people
// are listed, the cursor over the tiles, merges, and where a face's name sits.
import type { Person, PhotoFace } from "../bridge";
import { t } from "./i18n";

export function personName(p: Pick<Person, "id" | "name">): string {
  return p.name ?? t("Unnamed", "Tanpa nama");
}

// The two letters shown where a face crop is not made yet.
export function initials(p: Pick<Person, "name">): string {
  if (!p.name) return "?";
  const words = p.name.trim().split(/\s+/u).filter(Boolean);
  const letters = words.length > 1 ? [words[0], words[words.length - 1]] : words;
  return letters.map((w) => [...w][0]?.toLocaleUpperCase() ?? "").join("") || "?";
}

export interface PeopleFilter {
  text: string; // part of a name, any case
  showHidden: boolean;
}

// The people listed, in the back end's order (VIPs first, then most photos):
// hidden people only when asked for, a typed text matching part of the name.
export function visiblePeople(people: Person[], filter: PeopleFilter): Person[] {
  const text = filter.text.trim().toLocaleLowerCase();
  return people.filter(
    (p) => (filter.showHidden || !p.hidden) && (!text || (p.name ?? "").toLocaleLowerCase().includes(text)),
  );
}

// The cursor over tiles laid out in `columns` per row: the arrows move it,
// Home and End go to the ends; it never leaves the list.
export function moveCursor(at: number, key: string, columns: number, total: number): number {
  if (total === 0) return -1;
  const step: Record<string, number> = {
    ArrowLeft: -1,
    ArrowRight: 1,
    ArrowUp: -Math.max(1, columns),
    ArrowDown: Math.max(1, columns),
  };
  if (key === "Home") return 0;
  if (key === "End") return total - 1;
  if (!(key in step)) return Math.min(Math.max(at, 0), total - 1);
  if (at < 0) return 0;
  return Math.min(Math.max(at + step[key], 0), total - 1);
}

// Merging the marked people: a named one keeps its id (its name is the one
// the photographer gave), the one with most photos among equals; the others
// join it one by one. Fewer than two: nothing.
export function mergePlan(people: Person[], marked: Set<number>): { into: number; from: number[] } | null {
  const chosen = people.filter((p) => marked.has(p.id));
  if (chosen.length < 2) return null;
  const into = chosen.reduce((best, p) => {
    if (best.name === null && p.name !== null) return p;
    if ((best.name === null) === (p.name === null) && p.photoCount > best.photoCount) return p;
    return best;
  });
  return { into: into.id, from: chosen.filter((p) => p.id !== into.id).map((p) => p.id) };
}

// A face's name tag as a share of the shown picture: under the box, or above
// it when the box reaches the bottom tenth.
export function labelPlace(face: PhotoFace): { left: number; top: number; above: boolean } {
  const [x, y, w, h] = face.bbox.map((v) => (Number.isFinite(v) ? v : 0));
  const clamp = (v: number) => Math.min(Math.max(v, 0), 1);
  const above = y + h > 0.9;
  return { left: clamp(x + w / 2), top: clamp(above ? y : y + h), above };
}

// The loupe's tag: the person's name, a face of nobody yet says so.
export function faceLabel(face: PhotoFace): string {
  if (face.personId === null) return t("Who is this?", "Siapa ini?");
  return face.personName ?? t("Unnamed", "Tanpa nama");
}

// The people view draws only the rows in view (and `overscan` rows on each
// side), so a project of a thousand people opens as fast as one of ten:
// the indexes [first, end) of the tiles to draw.
export function tileWindow(
  total: number,
  columns: number,
  scrollTop: number,
  height: number,
  rowHeight: number,
  overscan = 2,
): { first: number; end: number } {
  const cols = Math.max(1, columns);
  const rows = Math.ceil(total / cols);
  const top = Math.max(0, Math.floor(scrollTop / rowHeight) - overscan);
  const bottom = Math.min(rows, Math.ceil((scrollTop + Math.max(height, rowHeight)) / rowHeight) + overscan);
  return { first: Math.min(total, top * cols), end: Math.min(total, Math.max(top, bottom) * cols) };
}

// The scroll position that shows the tile at `index` whole, moving as little as it can.
export function scrollToShow(
  index: number,
  columns: number,
  scrollTop: number,
  height: number,
  rowHeight: number,
): number {
  if (index < 0) return scrollTop;
  const row = Math.floor(index / Math.max(1, columns));
  const top = row * rowHeight;
  if (top < scrollTop) return top;
  if (top + rowHeight > scrollTop + height) return Math.max(0, top + rowHeight - height);
  return scrollTop;
}

// How many tiles of `tile` px with `gap` px between fit across `width` px.
export function columnsFor(width: number, tile: number, gap: number): number {
  return Math.max(1, Math.floor((width + gap) / (tile + gap)));
}
