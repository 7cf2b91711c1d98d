// One photo large: the preview, the full-size picture on zoom, the
// neighbours preloaded, the filmstrip, and the detail and analysis panels.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { invoke, media, type AnalysisView, type PhotoCard, type PhotoDetail, type Project } from "../bridge";
import { followScroll, FRAME, stripRange, wheelDelta } from "../logic/filmstrip";
import { facesOf } from "../logic/findings";
import { histogramPath } from "../logic/histogram";
import { aperture, bytes, cameraName, date, focal, shutter } from "../logic/format";
import { t } from "../logic/i18n";
import { actionForKey, type MarkAction } from "../logic/marks";
import { colorName, decisionName } from "../logic/query";
import type { PhotoStore } from "../logic/photos";
import { Icon, notify, showError, Stars, useLanguage, useStore } from "../ui";
import { FaceBoxes, FaceIcon, FaceList } from "./ai/Faces";
import { ScoreReasons } from "./ai/ScoreReasons";
import { DevelopPanel, DevelopStage, developKeys, type DevelopSession } from "./develop";
import { usePanZoom } from "./library/panZoom";
import { FaceNames } from "./people/FaceNames";
import { ClipStage } from "./clips/ClipStage";

interface Props {
  project: Project;
  store: PhotoStore; // the photos of the list the loupe steps through
  index: number;
  onIndex: (index: number) => void;
  onClose: () => void;
  onMark: (action: MarkAction) => void;
  onUndo: (direction: "undo" | "redo") => void;
  develop?: DevelopSession; // the develop panel and live picture, where the library has them
}

const preloaded = new Map<string, HTMLImageElement>();

function preload(url: string) {
  if (preloaded.has(url)) return;
  const img = new Image();
  img.decoding = "async";
  img.src = url;
  // Decoded ahead too: a 2048-pixel preview takes longer to decode than to fetch.
  img.decode().catch(() => undefined);
  preloaded.set(url, img);
  // Keep the last few only (each decoded preview holds about 11 MB).
  if (preloaded.size > 8) preloaded.delete(preloaded.keys().next().value as string);
}

export function Loupe({ project, store, index, onIndex, onClose, onMark, onUndo, develop }: Props) {
  useLanguage();
  const developing = useStore(develop ?? store, () => develop?.panelOpen ?? false);
  useStore(store, (s) => s.version);
  const { ids, card, fetch: ensure } = store;
  const id = ids[index];
  const current = card(id);
  const [zoom, setZoom] = useState(false);
  const [panel, setPanel] = useState<"detail" | "analysis">("detail");
  const [detail, setDetail] = useState<PhotoDetail | null>(null);
  const [analysis, setAnalysis] = useState<AnalysisView | null>(null);
  const [focusMap, setFocusMap] = useState(false);
  const [faceBoxes, setFaceBoxes] = useState(true);
  const [loadedSrc, setLoadedSrc] = useState("");
  const stage = useRef<HTMLDivElement>(null);
  const pan = usePanZoom(stage, analysis);
  const toggleZoom = () => {
    if (!zoom) pan.aim();
    setZoom(!zoom);
  };

  // Cards of this photo and its neighbours, and their previews fetched ahead.
  useEffect(() => {
    const near = [index - 2, index - 1, index, index + 1, index + 2]
      .filter((i) => i >= 0 && i < ids.length)
      .map((i) => ids[i]);
    ensure(near);
    for (const n of [index + 1, index - 1, index + 2]) {
      const c = n >= 0 && n < ids.length ? card(ids[n]) : undefined;
      if (c && c.thumbState === "done") preload(media.preview(project.uuid, c.id, c.thumbRev));
    }
  });

  useEffect(() => {
    setDetail(null);
    setAnalysis(null);
    setZoom(false);
    let stale = false;
    invoke("get_photo_detail", { photoId: id }).then((d) => !stale && setDetail(d), showError);
    invoke("get_photo_analysis", { photoId: id }).then((a) => !stale && setAnalysis(a), showError);
    return () => void (stale = true);
  }, [id]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (document.querySelector(".scrim")) return;
      if (develop && developKeys(develop, e)) return;
      const mod = e.ctrlKey || e.metaKey;
      if (e.key === "ArrowRight" || e.key === "ArrowDown") {
        e.preventDefault();
        if (index + 1 < ids.length) onIndex(index + 1);
      } else if (e.key === "ArrowLeft" || e.key === "ArrowUp") {
        e.preventDefault();
        if (index > 0) onIndex(index - 1);
      } else if (e.key === "Escape" || e.key === "Enter" || e.key === " ") {
        e.preventDefault();
        onClose();
      } else if (!mod && (e.key === "z" || e.key === "Z")) {
        toggleZoom();
      } else if (!mod && (e.key === "i" || e.key === "I")) {
        setPanel((p) => (p === "detail" ? "analysis" : "detail"));
      } else if (!mod && (e.key === "m" || e.key === "M")) {
        setFocusMap((f) => !f);
      } else if (!mod && (e.key === "b" || e.key === "B")) {
        // A key that shows nothing says why, instead of seeming lost.
        if (facesOf(analysis?.faces).length > 0) setFaceBoxes((f) => !f);
        else if (analysis?.faces)
          notify(t("No faces were found in this photo.", "Tidak ada wajah yang ditemukan di foto ini."));
        else
          notify(
            t(
              "This photo has no face data: there are no face boxes to show.",
              "Foto ini tidak memiliki data wajah: tidak ada kotak wajah untuk ditampilkan.",
            ),
          );
      } else if (mod && e.key.toLowerCase() === "z") {
        e.preventDefault();
        onUndo(e.shiftKey ? "redo" : "undo");
      } else if (!mod) {
        const action = actionForKey(e.key);
        if (action) onMark(action);
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  });

  const clip = !!current && current.durationMs !== null;
  const rev = current?.thumbRev ?? 0;
  const src = zoom ? media.full(id, rev) : media.preview(project.uuid, id, rev);
  const m = detail?.metadata;
  const rows: [string, string][] =
    detail && m
      ? [
          [t("File", "Berkas"), detail.relPath || detail.path],
          [
            t("Size", "Ukuran"),
            `${bytes(detail.fileSize)}${current?.width ? ` · ${current.width} × ${current.height}` : ""}`,
          ],
          [t("Captured", "Diambil"), date(current?.captureTime ?? null)],
          [t("Camera", "Kamera"), cameraName(m.cameraMake, m.cameraModel)],
          [t("Lens", "Lensa"), m.lensModel ?? ""],
          [
            t("Exposure", "Eksposur"),
            [shutter(m.exposureTime), aperture(m.aperture), m.iso ? `ISO ${m.iso}` : "", focal(m.focalLength)]
              .filter(Boolean)
              .join("  "),
          ],
          [
            t("Exposure bias", "Kompensasi"),
            m.exposureBias !== null ? `${m.exposureBias > 0 ? "+" : ""}${m.exposureBias.toFixed(1)} EV` : "",
          ],
          [
            t("Flash", "Lampu kilat"),
            m.flashFired === null ? "" : m.flashFired ? t("Fired", "Menyala") : t("Did not fire", "Tidak menyala"),
          ],
          [t("White balance", "White balance"), m.whiteBalance ?? ""],
          ["GPS", m.gpsLat !== null && m.gpsLon !== null ? `${m.gpsLat.toFixed(5)}, ${m.gpsLon.toFixed(5)}` : ""],
          [t("Artist", "Fotografer"), m.artist ?? ""],
          [t("Folder", "Folder"), detail.folderPath],
        ]
      : [];

  return (
    <div class="loupe" id="loupe" data-index={index} data-id={id}>
      <div class="loupe-main">
        <header class="loupe-bar">
          <button class="button ghost" onClick={onClose} title={t("Back to the grid (Esc)", "Kembali ke kisi (Esc)")}>
            <Icon name="grid" />
          </button>
          <span class="loupe-name">{current?.fileName ?? ""}</span>
          <span class="muted">
            {(index + 1).toLocaleString()} / {ids.length.toLocaleString()}
          </span>
          <span class="spacer" />
          {current && (
            <span class="loupe-marks">
              <span class={`pill ${current.decision}`} id="loupe-decision">
                {decisionName(current.decision)}
              </span>
              <Stars rating={current.rating} onRate={(n) => onMark({ kind: "rating", rating: n })} />
              {current.colorLabel && (
                <span class="pill">
                  <span class={`dot ${current.colorLabel}`} /> {colorName(current.colorLabel)}
                </span>
              )}
              {current.favorite && <Icon name="heart" filled />}
            </span>
          )}
          <button
            class={`button ghost ${zoom ? "active" : ""}`}
            onClick={toggleZoom}
            title={t("Full size (Z)", "Ukuran penuh (Z)")}
          >
            <Icon name="zoom" />
          </button>
          <button
            class={`button ghost ${focusMap ? "active" : ""}`}
            onClick={() => setFocusMap(!focusMap)}
            disabled={!analysis?.focusMap}
            title={t("Focus map (M)", "Peta fokus (M)")}
          >
            <Icon name="focus" />
          </button>
          <button
            id="face-boxes-toggle"
            class={`button ghost ${faceBoxes ? "active" : ""}`}
            onClick={() => setFaceBoxes(!faceBoxes)}
            disabled={!analysis?.faces?.length}
            title={t("Face boxes (B)", "Kotak wajah (B)")}
          >
            <FaceIcon />
          </button>
        </header>
        <div ref={stage} class={`stage ${zoom ? "zoomed" : ""}`} onDblClick={toggleZoom} {...pan.handlers(zoom)}>
          {/* A clip's player shows its own poster, fitted above its strip; the
              still behind it would run under the strip. */}
          {!clip && (
            <div class="frame">
              <img
                key={src}
                src={src}
                alt={current?.fileName ?? ""}
                class={loadedSrc === src ? "shown" : ""}
                ref={(img) => {
                  if (img?.complete && img.naturalWidth > 0 && loadedSrc !== src) {
                    setLoadedSrc(src);
                    if (zoom) pan.settle(img);
                  }
                }}
                onLoad={(e) => {
                  setLoadedSrc(src);
                  if (zoom) pan.settle(e.currentTarget);
                }}
                onError={() => setLoadedSrc(src)}
                draggable={false}
              />
              {focusMap && analysis?.focusMap && !zoom && <FocusOverlay map={analysis.focusMap} />}
              {faceBoxes && analysis && !zoom && <FaceBoxes faces={analysis.faces} />}
              {!zoom && <FaceNames projectId={project.id} photoId={id} />}
            </div>
          )}
          {clip && current && <ClipStage projectUuid={project.uuid} card={current} />}
          {index > 0 && (
            <button class="nav prev" onClick={() => onIndex(index - 1)}>
              <Icon name="back" size={28} />
            </button>
          )}
          {index + 1 < ids.length && (
            <button class="nav next" onClick={() => onIndex(index + 1)}>
              <Icon name="next" size={28} />
            </button>
          )}
          {developing && develop && <DevelopStage session={develop} photoId={id} />}
        </div>
        <Filmstrip project={project} ids={ids} index={index} card={card} ensure={ensure} onIndex={onIndex} />
      </div>
      <aside class="inspector">
        <div class="tabs">
          <button
            class={panel === "detail" && !developing ? "on" : ""}
            onClick={() => {
              develop?.showPanel(false);
              setPanel("detail");
            }}
          >
            <Icon name="info" /> {t("Details", "Detail")}
          </button>
          <button
            class={panel === "analysis" && !developing ? "on" : ""}
            onClick={() => {
              develop?.showPanel(false);
              setPanel("analysis");
            }}
          >
            <Icon name="focus" /> {t("Analysis", "Analisis")}
          </button>
          {develop && (
            <button
              id="develop-tab"
              class={developing ? "on" : ""}
              onClick={() => develop.showPanel(true)}
              title={t("Develop (D)", "Edit (D)")}
            >
              {t("Develop", "Edit")}
            </button>
          )}
        </div>
        {developing && develop ? (
          <DevelopPanel session={develop} />
        ) : panel === "detail" ? (
          <dl class="facts" id="detail-panel">
            {rows
              .filter(([, v]) => v)
              .map(([k, v]) => [
                <dt key={`${k}t`}>{k}</dt>,
                <dd key={`${k}d`} title={v}>
                  {v}
                </dd>,
              ])}
          </dl>
        ) : (
          <div class="analysis" id="analysis-panel">
            {!analysis ? (
              <p class="muted">{t("Not analysed yet.", "Belum dianalisis.")}</p>
            ) : (
              <>
                <div class="big-score">
                  <span class="value">{analysis.score === null ? "–" : Math.round(analysis.score)}</span>
                  <span class="muted">{t("score", "skor")}</span>
                </div>
                {analysis.histogram && analysis.histogram.length > 0 && <Histogram values={analysis.histogram} />}
                {analysis.issues.length > 0 && (
                  <ul class="issues-list">
                    {analysis.issues.map((i) => (
                      <li key={i}>
                        <Icon name="alert" size={13} /> {i}
                      </li>
                    ))}
                  </ul>
                )}
                <FaceList faces={analysis.faces} />
                <ScoreReasons breakdown={analysis.breakdown} />
                {analysis.components.map((c) => (
                  <div key={c.component} class={`component ${c.status}`}>
                    <div class="component-head">
                      <span>{c.summary || c.component}</span>
                      <span class="muted">{c.score === null ? t("n/a", "t/a") : Math.round(c.score)}</span>
                    </div>
                    <span class="meter">
                      <span style={{ width: `${Math.max(0, Math.min(100, c.score ?? 0))}%` }} />
                    </span>
                    {c.details.length > 0 && (
                      <ul class="muted small">
                        {c.details.map((d, i) => (
                          <li key={i}>{d}</li>
                        ))}
                      </ul>
                    )}
                  </div>
                ))}
              </>
            )}
          </div>
        )}
      </aside>
    </div>
  );
}

// The neighbours in the query's order, the current one marked. Only the
// frames in view are built; the strip follows the current photo.
function Filmstrip({
  project,
  ids,
  index,
  card,
  ensure,
  onIndex,
}: Pick<Props, "project" | "index" | "onIndex"> & {
  ids: readonly number[];
  card: (id: number) => PhotoCard | undefined;
  ensure: (ids: number[]) => void;
}) {
  const strip = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ left: 0, width: 0 });

  useLayoutEffect(() => {
    const el = strip.current;
    if (!el) return;
    const measure = () => setView({ left: el.scrollLeft, width: el.clientWidth });
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  // Before the paint, so a step never shows the strip in its old place.
  useLayoutEffect(() => {
    const el = strip.current;
    if (!el) return;
    const left = followScroll(ids.length, index, el.scrollLeft, el.clientWidth);
    if (left !== el.scrollLeft) el.scrollLeft = left;
    setView({ left: el.scrollLeft, width: el.clientWidth });
  }, [index, ids.length]);

  const [first, last] = stripRange(ids.length, view.left, view.width || 1200);
  useEffect(() => {
    if (last >= first) ensure(ids.slice(first, last + 1));
  }, [first, last, ids]);

  const frames = [];
  for (let i = first; i <= last; i++) {
    const c = card(ids[i]);
    const classes = ["strip-frame"];
    if (i === index) classes.push("current");
    if (c?.decision === "reject") classes.push("rejected");
    frames.push(
      <div
        key={ids[i]}
        class={classes.join(" ")}
        data-index={i}
        data-id={ids[i]}
        title={c?.fileName ?? ""}
        style={{ transform: `translateX(${i * FRAME}px)` }}
        onClick={() => i !== index && onIndex(i)}
      >
        {c && c.thumbState === "done" ? (
          <img src={media.thumb(project.uuid, c.id, c.thumbRev)} alt="" draggable={false} decoding="async" />
        ) : (
          <span class="strip-empty" />
        )}
        {c && c.decision !== "unset" && <span class={`strip-flag ${c.decision}`} />}
      </div>,
    );
  }
  return (
    <div
      ref={strip}
      class="filmstrip"
      id="filmstrip"
      onScroll={(e) => {
        const el = e.currentTarget;
        setView((v) =>
          v.left === el.scrollLeft && v.width === el.clientWidth ? v : { left: el.scrollLeft, width: el.clientWidth },
        );
      }}
      onWheel={(e) => {
        const el = e.currentTarget;
        e.preventDefault();
        el.scrollLeft += wheelDelta(e.deltaX, e.deltaY, e.deltaMode);
      }}
    >
      <div class="strip-space" style={{ width: `${ids.length * FRAME}px` }}>
        {frames}
      </div>
    </div>
  );
}

// The tonal histogram the analysis stored: shadows left, highlights right.
function Histogram({ values }: { values: number[] }) {
  const height = 64;
  return (
    <figure class="histogram" id="histogram" data-bins={values.length}>
      <figcaption class="muted small">{t("Tones", "Sebaran nada")}</figcaption>
      <svg
        viewBox={`0 0 ${values.length} ${height}`}
        preserveAspectRatio="none"
        role="img"
        aria-label={t(
          "Tonal histogram: shadows on the left, highlights on the right",
          "Histogram nada: bayangan di kiri, highlight di kanan",
        )}
      >
        <path d={histogramPath(values, height)} />
      </svg>
    </figure>
  );
}

// The focus map as a heat layer over the picture: sharp areas glow.
function FocusOverlay({ map }: { map: { cols: number; rows: number; values: number[] } }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const c = canvas.current;
    const ctx = c?.getContext("2d");
    if (!c || !ctx) return;
    c.width = map.cols;
    c.height = map.rows;
    const image = ctx.createImageData(map.cols, map.rows);
    map.values.forEach((v, i) => {
      image.data[i * 4] = 80;
      image.data[i * 4 + 1] = 255;
      image.data[i * 4 + 2] = 140;
      image.data[i * 4 + 3] = Math.round(v * 0.7);
    });
    ctx.putImageData(image, 0, 0);
  }, [map]);
  return <canvas ref={canvas} class="focus-map" />;
}
