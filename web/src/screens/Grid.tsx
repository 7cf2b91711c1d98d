// The virtual grid: only the rows in view (and a few beyond) are built, and
// scrolling re-renders only when the rows in view change. It re-renders by
// itself (scrolling) or when its props change; the library around it is not
// rendered again while the photographer scrolls. Cells are keyed by photo:
// cells kept in slots that entering rows take over cost the page more here
// (each move repaints the slot's old place as well as its new one).
import type { ComponentChildren, RefObject } from "preact";
import { memo } from "preact/compat";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { media, type PhotoCard } from "../bridge";
import { cellRange, type Layout, PAGE, pagesFor, visibleRows } from "../logic/grid";
import { t } from "../logic/i18n";
import type { Selection } from "../logic/selection";
import { Icon, Stars, useLanguage } from "../ui";
import { Badges } from "./ai/Badges";
import { ClipBadge } from "./clips/ClipStage";

// What the cells do, read at the time of the event: the library's handlers
// change with every render, the grid's props do not.
export interface CellActions {
  down: (index: number, e: MouseEvent) => void;
  open: (index: number) => void;
  menu: (index: number, e: MouseEvent) => void;
}

interface Props {
  scroller: RefObject<HTMLDivElement>;
  projectUuid: string;
  ids: readonly number[];
  grid: Layout;
  height: number;
  cards: Map<number, PhotoCard>;
  selection: Selection;
  focus: number;
  version: number; // changes whenever cards or the selection change
  actions: { current: CellActions };
  fetchCards: (ids: number[]) => void;
  // More on a cell's picture (the stacks' badges, say).
  decorate?: (id: number, card: PhotoCard | undefined) => ComponentChildren;
  children?: ComponentChildren; // what the grid shows when it has no photos
}

export const Grid = memo(function Grid({
  scroller,
  projectUuid,
  ids,
  grid,
  height,
  cards,
  selection,
  focus,
  actions,
  fetchCards,
  decorate,
  children,
}: Props) {
  useLanguage();
  const top = useRef(0);
  const shown = useRef("");
  const [, setRange] = useState("");
  // The layout the scroll handler measures against, as last rendered.
  const current = useRef({ grid, height });
  current.current = { grid, height };

  // The same photos in another order (their capture times came in): the
  // photo the photographer chose stays where it is on screen and the grid
  // moves under it, so a key or a click lands on the photo looked at.
  const before = useRef({ ids, focus, columns: grid.columns });
  const moved = useRef(false);
  if (before.current.ids !== ids) {
    const was = before.current;
    const id = was.focus >= 0 ? was.ids[was.focus] : undefined;
    if (
      id !== undefined &&
      focus >= 0 &&
      ids[focus] === id &&
      selection.selected.has(id) &&
      was.columns === grid.columns
    ) {
      const from = Math.floor(was.focus / grid.columns);
      const to = Math.floor(focus / grid.columns);
      const y = 10 + from * grid.rowHeight;
      if (from !== to && y + grid.rowHeight > top.current && y < top.current + height) {
        const most = Math.max(0, grid.rows * grid.rowHeight + 10 - height);
        top.current = Math.min(most, Math.max(0, top.current + (to - from) * grid.rowHeight));
        moved.current = true;
      }
    }
  }
  before.current = { ids, focus, columns: grid.columns };

  const [firstRow, lastRow] = visibleRows(grid, top.current, height);
  shown.current = `${firstRow}:${lastRow}`;
  const [firstIndex, lastIndex] = cellRange(grid, firstRow, lastRow, ids.length);

  const onScroll = () => {
    const el = scroller.current;
    if (!el) return;
    top.current = el.scrollTop;
    const [first, last] = visibleRows(current.current.grid, top.current, current.current.height);
    const key = `${first}:${last}`;
    if (key !== shown.current) setRange(key);
  };

  // Scrolled to where the photo under focus stays, before the rows are measured again.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!moved.current || !el) return;
    moved.current = false;
    el.scrollTop = top.current;
  }, [ids]);

  // A list or layout change may have moved the scroll position (a shorter list clamps it).
  useLayoutEffect(() => {
    const el = scroller.current;
    if (el && el.scrollTop !== top.current) onScroll();
  }, [ids, grid.rowHeight, grid.columns, height]);

  // The cards of the rows in view, and of half a page beyond either edge, so
  // rows scrolled into view find their cards fetched.
  useEffect(() => {
    if (lastIndex < firstIndex) return;
    const from = Math.max(0, firstIndex - PAGE / 2);
    const to = Math.min(ids.length - 1, lastIndex + PAGE / 2);
    for (const page of pagesFor(from, to)) fetchCards(ids.slice(page * PAGE, (page + 1) * PAGE));
  }, [ids, firstIndex, lastIndex, fetchCards]);

  const cells = [];
  for (let index = firstIndex; index <= lastIndex; index++) {
    const id = ids[index];
    const card = cards.get(id);
    const row = Math.floor(index / grid.columns);
    const col = index % grid.columns;
    const classes = ["cell"];
    if (selection.selected.has(id)) classes.push("selected");
    if (focus === index) classes.push("focused");
    if (card?.decision === "reject") classes.push("rejected");
    cells.push(
      <div
        key={id}
        class={classes.join(" ")}
        data-id={id}
        data-index={index}
        data-decision={card?.decision ?? ""}
        data-rating={card?.rating ?? 0}
        style={{
          transform: `translate(${10 + col * (grid.tile + 10)}px, ${10 + row * grid.rowHeight}px)`,
          width: `${grid.tile}px`,
        }}
        onMouseDown={(e) => actions.current.down(index, e)}
        onDblClick={() => actions.current.open(index)}
        onContextMenu={(e) => actions.current.menu(index, e)}
      >
        <div class="thumb" style={{ height: `${grid.tile}px` }}>
          {card && card.thumbState === "done" ? (
            <img src={media.thumb(projectUuid, id, card.thumbRev)} alt="" draggable={false} decoding="async" />
          ) : card && card.thumbState === "failed" ? (
            <div class="placeholder failed" title={card.errorMessage ?? ""}>
              <Icon name="alert" size={22} />
            </div>
          ) : (
            <div class="placeholder">
              <span class="shimmer" />
            </div>
          )}
          {card && card.decision !== "unset" && (
            <span class={`flag ${card.decision}`}>
              <Icon name={card.decision === "pick" ? "pick" : "reject"} size={13} />
            </span>
          )}
          {card?.favorite && (
            <span class="fav">
              <Icon name="heart" filled size={13} />
            </span>
          )}
          {card && card.score !== null && (
            <span class="score" title={t("Score", "Skor")}>
              {Math.round(card.score)}
            </span>
          )}
          {card && <Badges card={card} />}
          {card && card.durationMs !== null && <ClipBadge projectUuid={projectUuid} card={card} />}
          {card && card.status !== "ok" && (
            <span class="missing-badge">{card.status === "missing" ? t("Missing", "Hilang") : card.status}</span>
          )}
          {decorate?.(id, card)}
        </div>
        <div class="caption">
          <span class="name">{card?.fileName ?? ""}</span>
          <span class="marks">
            {card?.colorLabel && <span class={`dot ${card.colorLabel}`} />}
            {card && <Stars rating={card.rating} />}
          </span>
        </div>
      </div>,
    );
  }

  return (
    <div ref={scroller} class="grid-scroll" onScroll={onScroll} tabIndex={0} id="grid">
      <div class="grid-space" style={{ height: `${grid.rows * grid.rowHeight + 10}px` }}>
        {cells}
      </div>
      {children}
    </div>
  );
});
