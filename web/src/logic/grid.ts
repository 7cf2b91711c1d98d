// The virtual grid's arithmetic: how many columns fit, which rows are on
// screen, and the pages in which cards are fetched.
export interface Layout {
  columns: number;
  tile: number; // width and height of a cell's picture area
  rowHeight: number; // a cell with its caption, plus the gap
  rows: number;
}

export const GAP = 10;
export const CAPTION = 44;

export function layout(width: number, preferred: number, count: number): Layout {
  const usable = Math.max(0, width - GAP);
  const columns = Math.max(1, Math.floor(usable / (preferred + GAP)));
  const tile = Math.max(40, Math.floor(usable / columns) - GAP);
  return { columns, tile, rowHeight: tile + CAPTION + GAP, rows: Math.ceil(count / columns) };
}

export const OVERSCAN = 2;

// First and last row (inclusive) to build, with a few rows beyond the edges.
export function visibleRows(l: Layout, scrollTop: number, viewport: number, overscan = OVERSCAN): [number, number] {
  if (l.rows === 0) return [0, -1];
  const first = Math.max(0, Math.floor(scrollTop / l.rowHeight) - overscan);
  const last = Math.min(l.rows - 1, Math.ceil((scrollTop + viewport) / l.rowHeight) + overscan);
  return [first, last];
}

// The first and last cell index (inclusive) of rows first..last; the last
// row may be short.
export function cellRange(l: Layout, firstRow: number, lastRow: number, count: number): [number, number] {
  return [firstRow * l.columns, Math.min(count - 1, (lastRow + 1) * l.columns - 1)];
}

// The scroll position that shows a row whole, or the current one if it is.
export function scrollToShow(l: Layout, row: number, scrollTop: number, viewport: number): number {
  const top = row * l.rowHeight;
  const bottom = top + l.rowHeight;
  if (top < scrollTop) return top;
  if (bottom > scrollTop + viewport) return Math.max(0, bottom - viewport);
  return scrollTop;
}

export const PAGE = 120;

// The pages (of PAGE ids) that the index range touches.
export function pagesFor(first: number, last: number): number[] {
  if (last < first) return [];
  const pages: number[] = [];
  for (let p = Math.floor(first / PAGE); p <= Math.floor(last / PAGE); p++) pages.push(p);
  return pages;
}

// How far PageUp and PageDown move the focus: the rows wholly on screen (at
// least one), a whole number of rows so the focus keeps its column.
export function pageStep(viewport: number, rowHeight: number, columns: number): number {
  const rows = rowHeight > 0 ? Math.floor(viewport / rowHeight) : 0;
  return Math.max(1, rows) * Math.max(1, columns);
}
