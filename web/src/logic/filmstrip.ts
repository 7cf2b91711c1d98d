// The loupe's filmstrip: one row of thumbnails in the query's order. Only the
// frames in view (and a few beyond) are built, so 50,000 photos cost no more
// than fifty.
export const FRAME = 84; // a frame's width with its gap

// First and last index (inclusive) to build for the strip's scroll position.
export function stripRange(count: number, scrollLeft: number, width: number, overscan = 4): [number, number] {
  if (count <= 0) return [0, -1];
  const first = Math.max(0, Math.floor(scrollLeft / FRAME) - overscan);
  const last = Math.min(count - 1, Math.ceil((scrollLeft + width) / FRAME) + overscan);
  return first > last ? [0, -1] : [first, last];
}

// The scroll position after the current photo changed: unchanged while the
// photo stays clear of the edges (a frame of margin), else the photo centred.
// Stepping with the keyboard thus moves the strip only when it must, and a
// jump far away brings the photo to the middle.
export function followScroll(count: number, index: number, scrollLeft: number, width: number): number {
  const total = count * FRAME;
  const max = Math.max(0, total - width);
  const left = index * FRAME;
  const margin = Math.min(FRAME, Math.max(0, (width - FRAME) / 2));
  const clear = left - margin >= scrollLeft && left + FRAME + margin <= scrollLeft + width;
  if (clear) return Math.min(Math.max(0, scrollLeft), max);
  return Math.min(max, Math.max(0, Math.round(left + FRAME / 2 - width / 2)));
}

// A vertical wheel scrolls the strip sideways; a sideways one as it is.
export function wheelDelta(deltaX: number, deltaY: number, deltaMode: number): number {
  const d = Math.abs(deltaX) > Math.abs(deltaY) ? deltaX : deltaY;
  // Lines and pages as browsers count them.
  return deltaMode === 1 ? d * 40 : deltaMode === 2 ? d * 800 : d;
}
