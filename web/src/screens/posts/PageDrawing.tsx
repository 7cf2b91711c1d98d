// A post's page drawn in the window from its template records with "bfx"
// pictures: the photo facts over the photo places, the withheld marks, and
// photo places with a look drawn through the "adjusted" pictures; each place
// takes photos dragged onto it and shows its photo where its crop puts it.
import { media, type PostFacts, type Layer, type Template } from "../../bridge";
import { adjustedQuery, lookQuery, placeAdjust, placeEdge } from "../../logic/cutouts";
import { t } from "../../logic/i18n";
import { boxStyle, coverBox, factMarks, imageAddress } from "../../logic/posts";
import { cropOf } from "../../logic/postPhotos";
import type { PostEdit } from "./postEdit";
import { cropStyle, type PhotoPlaces } from "./PhotoPlaces";

// The layers one page shows, drawn in order over its background.
export function PageDrawing(p: {
  page: Template;
  projectUuid: string;
  facts: Map<number, PostFacts>;
  withheld: Set<number>;
  showFacts: boolean;
  edit: PostEdit; // every change of the post goes through it, so that it undoes
  places: PhotoPlaces;
}) {
  const { page } = p;
  const background =
    page.background.kind === "color"
      ? { background: page.background.color }
      : { backgroundImage: `url("${imageAddress(page.background.path) ?? ""}")`, backgroundSize: "cover" };
  return (
    <div
      class="post-page"
      id="post-page"
      data-page={page.id}
      style={{ aspectRatio: `${page.canvas.widthMm} / ${page.canvas.heightMm}`, ...background }}
    >
      {page.layers.map((layer) => (
        <LayerDrawing
          key={layer.id}
          layer={layer}
          aspect={page.canvas.widthMm / page.canvas.heightMm}
          canvas={page.canvas}
          {...p}
        />
      ))}
    </div>
  );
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
  const style = { ...boxStyle(layer.rect), opacity: String(layer.opacity) };
  if (layer.kind === "photo") {
    const id = layer.photo?.id;
    const facts = id !== undefined ? p.facts.get(id) : undefined;
    const marks = facts ? factMarks(facts) : null;
    const withheld = id !== undefined && p.withheld.has(id);
    const rev = facts?.thumbRev ?? 0;
    // A look is drawn by the back end; "r" follows the photo's revision so
    // that a developed photo is not shown from an old picture.
    const adjust = placeAdjust(layer.adjust);
    const src =
      id === undefined
        ? null
        : lookQuery(adjust)
          ? media.adjusted(p.projectUuid, id, `${adjustedQuery(adjust, placeEdge(layer.rect, p.canvas))}&r=${rev}`)
          : media.preview(p.projectUuid, id, rev);
    const crop = cropOf(layer);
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
        onFocus={() => places.choose(layer.id)}
      >
        {src && <img src={src} alt="" draggable={false} style={cropStyle(crop)} />}
        {p.showFacts && marks && facts && (
          <div
            class="post-facts"
            style={boxStyle(
              coverBox((layer.rect.w / layer.rect.h) * p.aspect, facts.width / Math.max(1, facts.height)),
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
  if (layer.kind === "text") {
    return (
      <div class="layer text-layer" style={{ ...style, color: layer.color ?? "#000" }}>
        {layer.text}
      </div>
    );
  }
  if (layer.kind === "shape") {
    return <div class="layer shape-layer" style={{ ...style, background: layer.fill ?? "transparent" }} />;
  }
  const path = layer.kind === "logo" ? layer.image : layer.path;
  const address = typeof path === "string" ? imageAddress(path) : null;
  return (
    <div class={`layer ${layer.kind}-layer`} style={style}>
      {address && <img src={address} alt="" />}
    </div>
  );
}
