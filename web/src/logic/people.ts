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
