// Which photos the processing should take first: those in view whose
// thumbnails are not drawn yet, top row first. None when every photo in view
// has its thumbnail (nothing to ask).
import type { PhotoCard } from "../bridge";

export function priorityIds(
  ids: readonly number[],
  first: number,
  last: number,
  card: (id: number) => Pick<PhotoCard, "thumbState"> | undefined,
): number[] {
  const out: number[] = [];
  for (let i = Math.max(0, first); i <= Math.min(last, ids.length - 1); i++) {
    const c = card(ids[i]);
    if (!c || c.thumbState === "pending") out.push(ids[i]);
  }
  return out;
}
