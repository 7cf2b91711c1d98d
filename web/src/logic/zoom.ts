// Zoom to 100 %: the point it centres on and the scroll that puts it there.
import type { AnalysisFace, FocusMap } from "../bridge";

export type Point = { x: number; y: number }; // fractions of the picture, 0..1

// Where a zoom without the pointer over the picture looks: the largest
// face's centre, else the sharpest cell of the focus map, else the middle.
export function focusPoint(faces: AnalysisFace[] | null | undefined, map: FocusMap | null | undefined): Point {
  if (faces && faces.length > 0) {
    const [x, y, w, h] = faces.reduce((a, b) => (b.bbox[2] * b.bbox[3] > a.bbox[2] * a.bbox[3] ? b : a)).bbox;
    return { x: clamp(x + w / 2), y: clamp(y + h / 2) };
  }
  if (map && map.cols > 0 && map.rows > 0 && map.values.length === map.cols * map.rows) {
    let best = 0;
    for (let i = 1; i < map.values.length; i++) if (map.values[i] > map.values[best]) best = i;
    if (map.values[best] > 0)
      return { x: ((best % map.cols) + 0.5) / map.cols, y: (Math.floor(best / map.cols) + 0.5) / map.rows };
  }
  return { x: 0.5, y: 0.5 };
}

// The scroll position that centres the point of a picture drawn at its full
// size in a viewport, kept inside the picture.
export function centreOn(
  point: Point,
  picture: { width: number; height: number },
  viewport: { width: number; height: number },
): { left: number; top: number } {
  const left = point.x * picture.width - viewport.width / 2;
  const top = point.y * picture.height - viewport.height / 2;
  return {
    left: Math.round(Math.max(0, Math.min(left, picture.width - viewport.width))),
    top: Math.round(Math.max(0, Math.min(top, picture.height - viewport.height))),
  };
}

function clamp(v: number): number {
  return Math.max(0, Math.min(1, v));
}
