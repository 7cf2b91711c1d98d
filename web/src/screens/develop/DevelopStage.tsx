// The loupe's picture while the develop panel is open: the live picture of
// the settings being changed (drawn on a canvas, so a new one replaces the
// old without a blank), and while cropping the whole picture with the crop
// box over it: drag inside to move it, a corner to size it, the aspect
// choices, the straightening angle and auto straighten in the bar below.
import { useEffect, useLayoutEffect, useRef } from "preact/hooks";
import type { Crop } from "../../bridge";
import { aspectRatio, ASPECTS, cropCorners, fitCrop, keepInside } from "../../logic/develop";
import { t } from "../../logic/i18n";
import { useLanguage, useStore } from "../../ui";
import type { DevelopSession } from "./session";

export function DevelopStage({ session, photoId }: { session: DevelopSession; photoId: number }) {
  useLanguage();
  useStore(session, (s) => s.version);
  useEffect(() => void session.open(photoId), [session, photoId]);
  const canvas = useRef<HTMLCanvasElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const picture = session.picture;

  // The live pictures' size follows the space the stage gives.
  useEffect(() => {
    const el = box.current?.parentElement;
    if (!el) return;
    const measure = () =>
      session.setEdge(Math.max(el.clientWidth, el.clientHeight) * Math.min(2, window.devicePixelRatio || 1));
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [session]);

  useLayoutEffect(() => {
    const c = canvas.current;
    if (!c || !picture) return;
    const pw = picture.naturalWidth,
      ph = picture.naturalHeight;
    // A draft (smaller, same shape) is drawn scaled up, so the picture keeps its size on screen.
    const draft = pw < c.width && Math.abs(pw / ph - c.width / c.height) < 0.02;
    if (!draft && (c.width !== pw || c.height !== ph)) {
      c.width = pw;
      c.height = ph;
    }
    c.getContext("2d")?.drawImage(picture, 0, 0, c.width, c.height);
    c.dataset.drawn = String(session.drawn);
    // How long the picture shown took from request to decoded (read by the benchmark).
    c.dataset.ms = String(Math.round(session.lastDrawMs));
    c.dataset.error = session.lastError;
  }, [picture]);

  const [W, H] = session.size();
  const crop = session.current.crop;
  return (
    <div class="develop-stage" id="develop-stage">
      <div class="dev-picture" ref={box}>
        <canvas ref={canvas} id="develop-canvas" class={picture ? "shown" : ""} data-url={session.pictureUrl} />
        {session.cropping && crop && picture && <CropBox session={session} crop={crop} W={W} H={H} />}
      </div>
      {session.before && <span class="dev-badge">{t("Before", "Sebelum")}</span>}
      {session.cropping && crop && <CropBar session={session} crop={crop} W={W} H={H} />}
    </div>
  );
}

interface CropProps {
  session: DevelopSession;
  crop: Crop;
  W: number;
  H: number;
}

function CropBox({ session, crop, W, H }: CropProps) {
  const svg = useRef<SVGSVGElement>(null);
  const corners = cropCorners(crop, W, H).map(([x, y]) => [x * W, y * H]);
  const outline = corners.map(([x, y]) => `${x},${y}`).join(" ");
  const thirds: [number, number, number, number][] = [];
  for (const f of [1 / 3, 2 / 3]) {
    const along = (a: number[], b: number[]) => [a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f];
    const [p, q] = [along(corners[0], corners[1]), along(corners[3], corners[2])];
    const [r, s] = [along(corners[0], corners[3]), along(corners[1], corners[2])];
    thirds.push([p[0], p[1], q[0], q[1]], [r[0], r[1], s[0], s[1]]);
  }

  // A drag in picture pixels from where it began.
  const drag = (e: PointerEvent, corner: number | null) => {
    const el = svg.current;
    if (!el) return;
    e.preventDefault();
    e.stopPropagation();
    const rect = el.getBoundingClientRect();
    const start = { x: e.clientX, y: e.clientY, crop: { ...crop } };
    const ratio = aspectRatio(crop.aspect) === 0 ? W / H : aspectRatio(crop.aspect);
    const move = (m: PointerEvent) => {
      const px = ((m.clientX - start.x) / rect.width) * W;
      const py = ((m.clientY - start.y) / rect.height) * H;
      const c0 = start.crop;
      if (corner === null) {
        session.setCrop(keepInside({ ...c0, cx: c0.cx + px / W, cy: c0.cy + py / H }, W, H));
        return;
      }
      // Into the crop's own axes; the opposite corner stays where it is.
      const th = (c0.angle * Math.PI) / 180;
      const cs = Math.cos(th),
        sn = Math.sin(th);
      const sx = corner === 1 || corner === 2 ? 1 : -1;
      const sy = corner === 2 || corner === 3 ? 1 : -1;
      let du = (px * cs - py * sn) * sx;
      let dv = (px * sn + py * cs) * sy;
      let w = Math.max(0.02 * W, c0.w * W + du);
      let h = Math.max(0.02 * H, c0.h * H + dv);
      if (ratio) {
        if (w / h > ratio) h = w / ratio;
        else w = h * ratio;
      }
      du = (w - c0.w * W) * sx;
      dv = (h - c0.h * H) * sy;
      const cx = c0.cx * W + (du * cs + dv * sn) / 2;
      const cy = c0.cy * H + (-du * sn + dv * cs) / 2;
      const sized = { ...c0, cx: cx / W, cy: cy / H, w: Math.min(1, w / W), h: Math.min(1, h / H) };
      // Too large for the turned picture: the largest box of the same shape.
      const fits = cropCorners(sized, W, H).every(([x, y]) => x > -0.001 && x < 1.001 && y > -0.001 && y < 1.001);
      session.setCrop(fits ? sized : fitCrop(sized, W, H, (sized.w * W) / (sized.h * H)));
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  return (
    <svg
      ref={svg}
      class="crop-box"
      id="crop-box"
      viewBox={`0 0 ${W} ${H}`}
      preserveAspectRatio="none"
      onPointerDown={(e) => drag(e as unknown as PointerEvent, null)}
    >
      <path
        class="crop-shade"
        fill-rule="evenodd"
        d={`M0,0 H${W} V${H} H0 Z M${corners.map(([x, y]) => `${x},${y}`).join(" L")} Z`}
      />
      <polygon class="crop-edge" points={outline} vector-effect="non-scaling-stroke" />
      {thirds.map(([x1, y1, x2, y2], i) => (
        <line key={i} class="crop-third" x1={x1} y1={y1} x2={x2} y2={y2} vector-effect="non-scaling-stroke" />
      ))}
      {corners.map(([x, y], i) => (
        <circle
          key={i}
          class="crop-handle"
          data-corner={i}
          cx={x}
          cy={y}
          r={Math.max(W, H) / 90}
          onPointerDown={(e) => drag(e as unknown as PointerEvent, i)}
        />
      ))}
    </svg>
  );
}

function CropBar({ session, crop, W, H }: CropProps) {
  return (
    <div class="crop-bar" id="crop-bar" onPointerDown={(e) => e.stopPropagation()}>
      <select
        id="crop-aspect"
        value={crop.aspect ?? "free"}
        title={t("Aspect (A)", "Rasio (A)")}
        onChange={(e) => {
          const value = e.currentTarget.value;
          session.setCrop(fitCrop({ ...crop, aspect: value }, W, H, aspectRatio(value)));
        }}
      >
        {ASPECTS.map((a) => (
          <option key={a.value} value={a.value}>
            {t(a.en, a.id)}
          </option>
        ))}
      </select>
      <label class="crop-angle">
        {t("Straighten", "Luruskan")}
        <input
          type="range"
          id="crop-angle"
          min={-45}
          max={45}
          step={0.1}
          value={crop.angle}
          onInput={(e) => session.straightenTo(Number(e.currentTarget.value))}
          onDblClick={() => session.straightenTo(0)}
        />
        <span class="dev-value">{crop.angle.toFixed(1)}°</span>
      </label>
      <button class="button" id="crop-auto" onClick={() => void session.autoStraighten()}>
        {t("Auto straighten (S)", "Luruskan otomatis (S)")}
      </button>
      <span class="spacer" />
      <button class="button ghost" id="crop-cancel" onClick={() => session.endCrop(false)}>
        {t("Cancel (Esc)", "Batal (Esc)")}
      </button>
      <button class="button primary" id="crop-done" onClick={() => session.endCrop(true)}>
        {t("Done (Enter)", "Selesai (Enter)")}
      </button>
    </div>
  );
}
