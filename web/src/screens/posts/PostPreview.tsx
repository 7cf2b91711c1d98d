// The post editor's live page preview: the shown page as the back end
// renders it (photos with their looks and cut-outs, the blurred backdrop,
// the placeholders), made again shortly after each change, the newest
// request winning; the photo places still without a photo are marked over
// it, and the count of places painted empty is said under it.
import { useEffect, useRef, useState } from "preact/hooks";
import { invoke, type PagePreview, type PostDoc } from "../../bridge";
import { t } from "../../logic/i18n";
import { boxStyle } from "../../logic/posts";
import { emptyPlaces, emptyPlacesText } from "../../logic/postExport";

// Changes come in bursts (a drag, typing): the render waits for a pause.
const SETTLE_MS = 150;

export function PostPreview({ post, page }: { post: PostDoc; page: number }) {
  const [shown, setShown] = useState<PagePreview | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const asked = useRef(0);
  const drawn = post.pages[page];
  // The page as it is now; the doc itself is a new object after every save.
  const stamp = `${post.id}:${page}:${JSON.stringify(drawn ?? null)}`;

  useEffect(() => {
    if (!drawn) return;
    const n = ++asked.current;
    setBusy(true);
    const timer = setTimeout(() => {
      invoke("render_post_page", { post, page }).then(
        (made) => {
          if (n !== asked.current) return;
          setShown(made);
          setError(null);
          setBusy(false);
        },
        (e: unknown) => {
          if (n !== asked.current) return;
          setError(e instanceof Error ? e.message : String(e));
          setBusy(false);
        },
      );
    }, SETTLE_MS);
    return () => clearTimeout(timer);
  }, [stamp]);

  if (!drawn) return null;
  const empty = emptyPlaces(drawn);
  return (
    <aside
      class="post-preview"
      id="post-preview"
      data-state={busy ? "rendering" : error ? "failed" : shown ? "ready" : "waiting"}
      data-empty={shown?.emptyPlaces ?? ""}
    >
      <h3>{t("Preview", "Pratinjau")}</h3>
      <div class="post-preview-frame" style={{ aspectRatio: `${drawn.canvas.widthMm} / ${drawn.canvas.heightMm}` }}>
        {shown && (
          <img id="post-preview-image" src={shown.dataUrl} alt="" data-width={shown.width} data-height={shown.height} />
        )}
        {empty.map((box) => (
          <span class="post-preview-empty" key={box.id} data-layer={box.id} style={boxStyle(box)}>
            {t("No photo", "Belum ada foto")}
          </span>
        ))}
        {busy && <span class="post-preview-busy">{t("Rendering…", "Merender…")}</span>}
      </div>
      {shown && (
        <p class={`post-preview-line${shown.emptyPlaces > 0 ? " has-empty" : ""}`} id="post-preview-line">
          {emptyPlacesText(shown.emptyPlaces)} · {shown.width} × {shown.height}
        </p>
      )}
      {error && (
        <p class="post-preview-error" id="post-preview-error">
          {error}
        </p>
      )}
    </aside>
  );
}
