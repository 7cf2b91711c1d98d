// A post's page drawn in the window from its template records with "bfx"
// pictures: the photo facts over the photo places, the withheld marks, and
// photo places with a look drawn through the "adjusted" pictures.
import { media, type PostFacts, type Layer, type Template } from "../../bridge";
import { adjustedQuery, lookQuery, placeAdjust, placeEdge } from "../../logic/cutouts";
import { t } from "../../logic/i18n";
import { boxStyle, coverBox, factMarks, imageAddress } from "../../logic/posts";

// The layers one page shows, drawn in order over its background.
export function PageDrawing(p: {
  page: Template;
  projectUuid: string;
  facts: Map<number, PostFacts>;
  withheld: Set<number>;
  showFacts: boolean;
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
}) {
  const { layer } = p;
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
    return (
      <div class={`layer photo-place${withheld ? " withheld" : ""}`} data-photo={id ?? ""} style={style}>
        {src && <img src={src} alt="" />}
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
