// The loupe's zoom to 100 %: it opens centred on the point under the pointer
// (or the photo's focus point when the pointer is elsewhere), and dragging
// the picture pans it.
import { useRef } from "preact/hooks";
import type { AnalysisView } from "../../bridge";
import { centreOn, focusPoint, type Point } from "../../logic/zoom";

export function usePanZoom(stage: { current: HTMLDivElement | null }, analysis: AnalysisView | null) {
  const pointer = useRef<Point | null>(null);
  const target = useRef<Point | null>(null);
  const drag = useRef<{ x: number; y: number; left: number; top: number } | null>(null);

  const pointOver = (e: MouseEvent): Point | null => {
    const img = stage.current?.querySelector("img");
    if (!img) return null;
    const r = img.getBoundingClientRect();
    if (r.width === 0 || e.clientX < r.left || e.clientX > r.right || e.clientY < r.top || e.clientY > r.bottom)
      return null;
    return { x: (e.clientX - r.left) / r.width, y: (e.clientY - r.top) / r.height };
  };

  return {
    // Called as the zoom turns on: the point to centre once the picture is drawn.
    aim: () => {
      target.current = pointer.current ?? focusPoint(analysis?.faces, analysis?.focusMap);
    },
    // The full-size picture has loaded: scroll it to the aimed point.
    settle: (img: HTMLImageElement) => {
      const el = stage.current;
      if (!el || !target.current) return;
      const at = centreOn(
        target.current,
        { width: img.naturalWidth, height: img.naturalHeight },
        { width: el.clientWidth, height: el.clientHeight },
      );
      el.scrollLeft = at.left;
      el.scrollTop = at.top;
      target.current = null;
    },
    handlers: (zoomed: boolean) => ({
      onMouseMove: (e: MouseEvent) => {
        if (drag.current && stage.current) {
          stage.current.scrollLeft = drag.current.left - (e.clientX - drag.current.x);
          stage.current.scrollTop = drag.current.top - (e.clientY - drag.current.y);
          return;
        }
        if (!zoomed) pointer.current = pointOver(e);
      },
      onMouseLeave: () => {
        pointer.current = null;
        drag.current = null;
      },
      onMouseDown: (e: MouseEvent) => {
        if (!zoomed || e.button !== 0 || !stage.current) return;
        e.preventDefault();
        drag.current = { x: e.clientX, y: e.clientY, left: stage.current.scrollLeft, top: stage.current.scrollTop };
      },
      onMouseUp: () => {
        drag.current = null;
      },
    }),
  };
}
