// A post's page drawn in the window from its template records with "bfx"
// pictures in the export's colours: the photo facts over the photo places, the withheld marks, and
// photo places with a look drawn through the "adjusted" pictures; each place
// takes photos dragged onto it and shows its photo where its crop puts it.
// Over it the layer canvas of the template designer edits the texts and
// images on the page (choose, move, size, turn, with snapping), each drag
// drawn here frame by frame and kept as one step.
import { useEffect, useState } from "preact/hooks";
import { invoke, media, type PostFacts, type Layer, type Template, type UserFamily } from "../../bridge";
import { fontFaceRules } from "../../logic/fonts";
import { adjustedQuery, lookQuery, placeAdjust, placeEdge } from "../../logic/cutouts";
import { t } from "../../logic/i18n";
import { assertNever, pictureOf } from "../../logic/layers";
import { boxStyle, coverBox, factMarks, imageAddress } from "../../logic/posts";
import { shownCrop } from "../../logic/postPhotos";
import { LayerCanvas, MARGIN_PX } from "../layers/LayerCanvas";
import type { PostEdit } from "./postEdit";
import { cropStyle, type PhotoPlaces } from "./PhotoPlaces";
import { editable } from "./PostLayers";

const MM_PER_INCH = 25.4;
// The page's texts are drawn by the layer canvas over it, as the designer draws them.
const drawnByCanvas = (layer: Layer) => layer.kind === "text";
// The long side of the photos' cached previews.
const PREVIEW_EDGE = 2048;

// The layers one page shows, drawn in order over its background.
export function PageDrawing(p: {
  page: Template;
  index: number; // the page's place in the post
  projectUuid: string;
  facts: Map<number, PostFacts>;
  withheld: Set<number>;
  showFacts: boolean;
  edit: PostEdit; // every change of the post goes through it, so that it undoes
  places: PhotoPlaces;
  chosen: string | null; // the text or image chosen on the page and in the list
  onChoose(id: string | null): void;
}) {
  const { page } = p;
  // The layers as a drag on the page has them, until it lets go.
  const [draft, setDraft] = useState<Layer[] | null>(null);
  // The imported families, whose faces a text may be drawn in.
  const [fonts, setFonts] = useState<UserFamily[]>([]);
  useEffect(() => {
    invoke("list_user_fonts").then(setFonts, () => setFonts([]));
  }, []);
  const layers = draft ?? page.layers;
  const chosen = page.layers.some((l) => l.id === p.chosen && editable(l)) ? [p.chosen as string] : [];
  const changeLayers = (next: Layer[], label: string, coalesce?: boolean) =>
    void p.edit(
      (doc) => ({ ...doc, pages: doc.pages.map((pg, i) => (i === p.index ? { ...pg, layers: next } : pg)) }),
      label,
      coalesce,
    );
  const background =
    page.background.kind === "color"
      ? { background: page.background.color }
      : { backgroundImage: `url("${imageAddress(page.background.path) ?? ""}")`, backgroundSize: "cover" };
  return (
    <div
      class="post-page-area"
      style={{
        aspectRatio: `${page.canvas.widthMm} / ${page.canvas.heightMm}`,
        "--page-aspect": String(page.canvas.widthMm / page.canvas.heightMm),
      }}
    >
      <style>{fontFaceRules(fonts)}</style>
      <div class="post-page" id="post-page" data-page={page.id} style={background}>
        {layers.map((layer) => (
          <LayerDrawing
            key={layer.id}
            layer={layer}
            aspect={page.canvas.widthMm / page.canvas.heightMm}
            canvas={page.canvas}
            {...p}
          />
        ))}
      </div>
      <div
        class="post-page-edit"
        id="post-page-edit"
        style={{ inset: `-${MARGIN_PX}px` }}
        // What the canvas took goes no further: the screens under the editor keep their own arrows.
        onKeyDown={(e) => {
          if (pageCanvasKey(e, chosen.length > 0)) e.stopPropagation();
        }}
      >
        <LayerCanvas
          canvas={page.canvas}
          layers={page.layers}
          selected={chosen}
          zoom="fit"
          overlay
          draws={drawnByCanvas}
          fonts={fonts}
          edits={editable}
          stepMm={MM_PER_INCH / page.canvas.dpi}
          onSelect={(ids) => p.onChoose(ids[ids.length - 1] ?? null)}
          onChange={changeLayers}
          onDraft={setDraft}
        />
      </div>
    </div>
  );
}

// A key the focused canvas over the page takes while a text or image is
// chosen: the arrows, Delete, Ctrl+[ or ] and Escape; without one the
// editor's keys (the arrows turn the page) stay the editor's.
export function pageCanvasKey(e: KeyboardEvent, chosen: boolean): boolean {
  const focused = document.activeElement;
  if (!chosen || !(focused instanceof Element) || !focused.closest(".post-page-edit")) return false;
  const ctrl = e.ctrlKey || e.metaKey;
  if (e.key.startsWith("Arrow")) return !ctrl && !e.altKey;
  if (e.key === "Delete" || e.key === "Backspace") return !ctrl;
  if (e.key === "[" || e.key === "]") return ctrl;
  return e.key === "Escape";
}

function LayerDrawing(p: {
  layer: Layer;
  aspect: number; // the page's width over its height
  canvas: Template["canvas"];
  projectUuid: string;
  facts: Map<number, PostFacts>;
  withheld: Set<number>;
  showFacts: boolean;
  places: PhotoPlaces;
}) {
  const { layer, places } = p;
  // A frame covers the page and is left to the rendered preview.
  if (layer.hidden || layer.opacity === 0 || layer.kind === "frame") return null;
  // Turned about its middle, as the export turns it.
  const style = {
    ...boxStyle(layer.rect),
    opacity: String(layer.opacity),
    ...(layer.rotation ? { transform: `rotate(${layer.rotation}deg)` } : {}),
  };
  if (layer.kind === "photo") {
    const id = layer.photo?.id;
    const facts = id !== undefined ? p.facts.get(id) : undefined;
    const marks = facts ? factMarks(facts) : null;
    const withheld = id !== undefined && p.withheld.has(id);
    const rev = facts?.thumbRev ?? 0;
    // Drawn by the back end in the colours the export will have (a photo
    // tagged with a wide-gamut profile is brought to sRGB as the export
    // brings it): at the cached preview's size, so that a zoomed photo stays
    // sharp and one picture serves every place of it, or with a look at the
    // place's size. "r" follows the photo's revision so that a developed
    // photo is not shown from an old picture.
    const adjust = placeAdjust(layer.adjust);
    const edge = lookQuery(adjust) ? placeEdge(layer.rect, p.canvas) : PREVIEW_EDGE;
    const src =
      id === undefined ? null : media.asExported(p.projectUuid, id, `${adjustedQuery(adjust, edge)}&r=${rev}`);
    // Framed as the render frames it: by its own crop, else by its faces and subject point.
    const crop = shownCrop(layer, facts, p.canvas);
    const chosen = places.chosen === layer.id;
    const over = places.dragging?.over === layer.id;
    const down = (e: PointerEvent) => {
      if (e.button !== 0) return;
      e.preventDefault();
      (e.currentTarget as HTMLElement).focus();
      if (!chosen || id === undefined) {
        places.startDrag(e, { place: layer.id }, src ?? "");
        return;
      }
      // The chosen place's photo follows the pointer, as one step.
      const box = (e.currentTarget as HTMLElement).getBoundingClientRect();
      let x = e.clientX;
      let y = e.clientY;
      const move = (m: PointerEvent) => {
        places.pan(layer, (m.clientX - x) / box.width, (m.clientY - y) / box.height, true);
        x = m.clientX;
        y = m.clientY;
      };
      const up = () => {
        document.removeEventListener("pointermove", move, true);
        document.removeEventListener("pointerup", up, true);
      };
      document.addEventListener("pointermove", move, true);
      document.addEventListener("pointerup", up, true);
    };
    const wheel = (e: WheelEvent) => {
      if (id === undefined) return;
      e.preventDefault();
      const box = (e.currentTarget as HTMLElement).getBoundingClientRect();
      places.choose(layer.id);
      places.zoom(layer, e.deltaY < 0 ? 1.1 : 1 / 1.1, {
        x: (e.clientX - box.left) / box.width,
        y: (e.clientY - box.top) / box.height,
      });
    };
    return (
      <div
        class={`layer photo-place${withheld ? " withheld" : ""}${chosen ? " chosen" : ""}${over ? " drop-over" : ""}`}
        data-photo={id ?? ""}
        data-layer={layer.id}
        tabIndex={0}
        role="button"
        aria-pressed={chosen}
        aria-label={id === undefined ? t("Empty photo place", "Tempat foto kosong") : t("Photo place", "Tempat foto")}
        style={style}
        onPointerDown={down}
        onWheel={wheel}
      >
        {src && <img src={src} alt="" draggable={false} style={cropStyle(crop)} />}
        {p.showFacts && marks && facts && (
          <div
            class="post-facts"
            style={boxStyle(
              crop ?? coverBox((layer.rect.w / layer.rect.h) * p.aspect, facts.width / Math.max(1, facts.height)),
            )}
          >
            {marks.faces.map((f, i) => (
              <span key={i} class="post-face-box" style={boxStyle(f)} />
            ))}
            {marks.subject && (
              <span
                class="subject-mark"
                style={{ left: `${marks.subject.x * 100}%`, top: `${marks.subject.y * 100}%` }}
              />
            )}
            <span class="fact-badges">{marks.badges.join(" · ")}</span>
          </div>
        )}
        {withheld && <span class="withheld-mark">{t("Withheld", "Ditahan")}</span>}
      </div>
    );
  }
  switch (layer.kind) {
    case "text":
      return null; // drawn by the canvas over the page (`drawnByCanvas`)
    case "shape":
      return <div class="layer shape-layer" style={{ ...style, background: layer.fill ?? "transparent" }} />;
    case "image":
    case "logo": {
      const path = pictureOf(layer)?.path;
      const address = typeof path === "string" ? imageAddress(path) : null;
      return (
        <div class={`layer ${layer.kind}-layer`} style={style}>
          {address && <img src={address} alt="" />}
        </div>
      );
    }
    default:
      return assertNever(layer);
  }
}
