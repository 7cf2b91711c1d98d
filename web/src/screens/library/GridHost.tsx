// The grid in its place in the library: it measures the space the grid has,
// lays the cells out for the chosen size, turns clicks into selection, and
// tells the rest of the screen (keys, the loupe, a new list) how the grid
// stands through `view`.
import type { ComponentChildren } from "preact";
import type { PhotoCard } from "../../bridge";
import { useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import { cellRange, layout, scrollToShow, visibleRows } from "../../logic/grid";
import type { PhotoStore } from "../../logic/photos";
import { useStore } from "../../ui";
import { type CellActions, Grid } from "../Grid";

export interface GridView {
  columns: number;
  rowHeight: number;
  viewport: number; // the grid's height on screen
  // Scrolls the cell at the index into view.
  reveal: (index: number) => void;
  // The first and last index of the cells in view for a list of `count` photos.
  inView: (count: number) => [number, number];
}

interface Props {
  projectUuid: string;
  store: PhotoStore;
  tileSize: number;
  hidden: boolean; // the loupe covers the grid
  view: { current: GridView | null };
  onOpen: (index: number) => void;
  onMenu: (e: MouseEvent) => void;
  decorate?: (id: number, card: PhotoCard | undefined) => ComponentChildren;
  children?: ComponentChildren; // what the grid shows when it has no photos
}

export function GridHost({ projectUuid, store, tileSize, hidden, view, onOpen, onMenu, decorate, children }: Props) {
  const version = useStore(store, (s) => s.version);
  const ids = store.ids;
  const sel = store.selection;
  const scroller = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState({ width: 900, height: 600 });

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const measure = () =>
      setSize((v) =>
        v.width === el.clientWidth && v.height === el.clientHeight
          ? v
          : { width: el.clientWidth, height: el.clientHeight },
      );
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [hidden]);

  const grid = useMemo(() => layout(size.width, tileSize, ids.length), [size.width, tileSize, ids.length]);

  view.current = {
    columns: grid.columns,
    rowHeight: grid.rowHeight,
    viewport: size.height,
    reveal: (index) => {
      const el = scroller.current;
      if (!el || index < 0) return;
      const top = scrollToShow(grid, Math.floor(index / grid.columns), el.scrollTop, el.clientHeight);
      if (top !== el.scrollTop) el.scrollTop = top;
    },
    inView: (count) => {
      const el = scroller.current;
      const l = layout(el?.clientWidth ?? size.width, tileSize, count);
      const [first, last] = visibleRows(l, el?.scrollTop ?? 0, el?.clientHeight ?? size.height);
      return cellRange(l, first, last, count);
    },
  };

  const actions = useRef<CellActions>(null as unknown as CellActions);
  actions.current = {
    down: (index, e) => {
      if (e.button !== 0) return;
      store.click(index, { shift: e.shiftKey, toggle: e.ctrlKey || e.metaKey });
    },
    open: onOpen,
    menu: (index, e) => {
      e.preventDefault();
      if (!sel.selected.has(store.ids[index])) store.click(index);
      onMenu(e);
    },
  };

  // The grid under the loupe is hidden: it is not drawn again while the loupe
  // steps and marks, only once the loupe closes.
  return (
    <div class="grid-wrap">
      <Grid
        scroller={scroller}
        projectUuid={projectUuid}
        ids={ids}
        grid={grid}
        height={size.height}
        cards={store.cards}
        selection={sel}
        focus={hidden ? -1 : sel.focus}
        version={hidden ? -1 : version}
        actions={actions}
        fetchCards={store.fetch}
        decorate={decorate}
      >
        {ids.length === 0 && children}
      </Grid>
    </div>
  );
}
