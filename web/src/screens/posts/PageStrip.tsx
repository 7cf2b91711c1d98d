// The post editor's strip of pages: a small picture of each page as the
// back end renders it (one render at a time, each page again only once it
// has changed and settled), the shown page marked, pages reordered by drag
// and by key, and the buttons that add, duplicate and delete pages.
import "./pages.css";
import { useEffect, useRef, useState } from "preact/hooks";
import { invoke, type PostDoc } from "../../bridge";
import { t } from "../../logic/i18n";
import { pageLimit } from "../../logic/postPages";

// The thumbnails' longer side in pixels.
const THUMB_EDGE = 160;
// A page that keeps changing (a drag) is drawn again once it rests this long.
const SETTLE_MS = 400;

interface Props {
  post: PostDoc;
  page: number;
  onShow: (index: number) => void;
  onMove: (from: number, to: number) => void;
  onAdd: () => void;
  onDuplicate: () => void;
  onDelete: () => void;
}

// The rendered thumbnails by page id, each with the page as it was drawn.
function useThumbnails(post: PostDoc): Map<string, string> {
  const [drawn, setDrawn] = useState<Map<string, { stamp: string; url: string }>>(new Map());
  const busy = useRef(false);
  const latest = useRef(post);
  latest.current = post;
  const known = useRef(drawn);
  known.current = drawn;
  const stamps = post.pages.map((pg) => JSON.stringify(pg));
  const key = stamps.join("\n");

  useEffect(() => {
    let stopped = false;
    // The next page whose picture is older than the page, one at a time.
    const next = async () => {
      if (busy.current || stopped) return;
      const doc = latest.current;
      const index = doc.pages.findIndex((pg) => known.current.get(pg.id)?.stamp !== JSON.stringify(pg));
      if (index < 0) return;
      const page = doc.pages[index];
      if (!page) return;
      const stamp = JSON.stringify(page);
      busy.current = true;
      try {
        const made = await invoke("render_post_page", { post: doc, page: index, maxEdge: THUMB_EDGE });
        setDrawn((m) => new Map(m).set(page.id, { stamp, url: made.dataUrl }));
        known.current = new Map(known.current).set(page.id, { stamp, url: made.dataUrl });
      } catch {
        // A page the back end cannot draw keeps its old picture (the preview says why).
        known.current = new Map(known.current).set(page.id, { stamp, url: known.current.get(page.id)?.url ?? "" });
      } finally {
        busy.current = false;
      }
      void next();
    };
    const timer = setTimeout(() => void next(), SETTLE_MS);
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, [key]);
  return new Map([...drawn].map(([id, d]) => [id, d.url]));
}

export function PageStrip(p: Props) {
  const thumbs = useThumbnails(p.post);
  const [dragged, setDragged] = useState<number | null>(null);
  const limit = pageLimit(p.post.format, p.post.kind);
  const full = p.post.pages.length >= limit;
  const { pages } = p.post;
  return (
    <div class="page-strip" id="page-strip" role="listbox" aria-label={t("Pages", "Halaman")}>
      {pages.map((pg, i) => (
        <button
          key={pg.id}
          class={`page-thumb${i === p.page ? " shown" : ""}${dragged === i ? " dragged" : ""}`}
          role="option"
          aria-selected={i === p.page}
          data-page={pg.id}
          data-index={i}
          data-drawn={thumbs.get(pg.id) ? "1" : "0"}
          draggable
          title={t(`Page ${i + 1}`, `Halaman ${i + 1}`)}
          onClick={() => p.onShow(i)}
          onDragStart={(e) => {
            setDragged(i);
            e.dataTransfer?.setData("text/x-post-page", String(i));
          }}
          onDragEnd={() => setDragged(null)}
          onDragOver={(e) => dragged !== null && e.preventDefault()}
          onDrop={(e) => {
            e.preventDefault();
            e.stopPropagation();
            if (dragged !== null && dragged !== i) p.onMove(dragged, i);
            setDragged(null);
          }}
        >
          <span class="page-thumb-frame" style={{ aspectRatio: `${pg.canvas.widthMm} / ${pg.canvas.heightMm}` }}>
            {thumbs.get(pg.id) && <img src={thumbs.get(pg.id)} alt="" />}
          </span>
          <span class="page-thumb-number">{i + 1}</span>
        </button>
      ))}
      <span class="page-strip-buttons">
        <button
          class="button"
          id="page-add"
          title={full ? t(`At most ${limit} pages`, `Paling banyak ${limit} halaman`) : undefined}
          onClick={p.onAdd}
        >
          {t("Add page", "Tambah halaman")}
        </button>
        <button class="button" id="page-duplicate" onClick={p.onDuplicate}>
          {t("Duplicate page", "Gandakan halaman")}
        </button>
        <button class="button" id="page-delete" disabled={pages.length <= 1} onClick={p.onDelete}>
          {t("Delete page", "Hapus halaman")}
        </button>
      </span>
    </div>
  );
}
