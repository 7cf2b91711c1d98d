// The dialog that makes a post: its name, its platform format or a custom
// size, and its kind (a carousel of pages, a panorama cut into slides or a
// puzzle of tiles), from the photos chosen in the library.
import { useEffect, useRef, useState } from "preact/hooks";
import { invoke, type PostFormat, type PostKind, type Project } from "../../bridge";
import { count, t } from "../../logic/i18n";
import { customFormat, formatName, formatOf, POST_FORMATS } from "../../logic/posts";
import { FormDialog } from "../../ui";

type KindChoice = "pages" | "panorama" | "puzzle";

export function NewPostDialog(p: { project: Project; photos: number[]; onClose: (made: number | null) => void }) {
  const [name, setName] = useState(t("New post", "Post baru"));
  const [formatId, setFormatId] = useState("ig-portrait");
  const [width, setWidth] = useState("1080");
  const [height, setHeight] = useState("1080");
  const [kind, setKind] = useState<KindChoice>("pages");
  const [slides, setSlides] = useState("3");
  const [cols, setCols] = useState("3");
  const [rows, setRows] = useState("2");
  const [problem, setProblem] = useState<string | null>(null);
  const nameField = useRef<HTMLInputElement>(null);
  useEffect(() => nameField.current?.select(), []);

  const submit = async () => {
    let format: PostFormat | string | null =
      formatId === "custom" ? customFormat(Number(width), Number(height)) : formatOf(formatId);
    if (format === null) format = t("Choose a format.", "Pilih format.");
    if (typeof format === "string") return setProblem(format);
    const postKind: PostKind =
      kind === "panorama"
        ? { kind, slides: Number(slides) }
        : kind === "puzzle"
          ? { kind, cols: Number(cols), rows: Number(rows) }
          : { kind: "pages" };
    try {
      const made = await invoke("create_post", {
        projectId: p.project.id,
        name,
        format,
        kind: postKind,
        photoIds: p.photos,
        pages: [],
      });
      p.onClose(made.id);
    } catch (error) {
      setProblem(error instanceof Error ? error.message : String(error));
    }
  };

  return (
    <FormDialog
      id="post-dialog"
      onOutside={() => p.onClose(null)}
      onSubmit={() => void submit()}
      onKeyDown={(e) => e.key === "Escape" && p.onClose(null)}
    >
      <h3>{t("New post", "Post baru")}</h3>
      <label class="field">
        <span>{t("Name", "Nama")}</span>
        <input id="post-name" ref={nameField} value={name} onInput={(e) => setName(e.currentTarget.value)} />
      </label>
      <label class="field">
        <span>{t("Format", "Format")}</span>
        <select id="post-format" value={formatId} onChange={(e) => setFormatId(e.currentTarget.value)}>
          {POST_FORMATS.map((f) => (
            <option key={f.id} value={f.id}>
              {formatName({ id: f.id, width: f.width, height: f.height })}
              {f.pageLimit !== null
                ? t(` · up to ${f.pageLimit} pages`, ` · paling banyak ${f.pageLimit} halaman`)
                : ""}
            </option>
          ))}
          <option value="custom">{t("Custom size", "Ukuran kustom")}</option>
        </select>
      </label>
      {formatId === "custom" && (
        <div class="field-row">
          <input id="post-width" type="number" value={width} onInput={(e) => setWidth(e.currentTarget.value)} />
          <span>×</span>
          <input id="post-height" type="number" value={height} onInput={(e) => setHeight(e.currentTarget.value)} />
          <span>px</span>
        </div>
      )}
      <label class="field">
        <span>{t("Kind", "Jenis")}</span>
        <select id="post-kind" value={kind} onChange={(e) => setKind(e.currentTarget.value as KindChoice)}>
          <option value="pages">{t("Carousel of pages", "Carousel halaman")}</option>
          <option value="panorama">{t("Panorama cut into slides", "Panorama dipotong menjadi slide")}</option>
          <option value="puzzle">{t("Puzzle of tiles", "Puzzle ubin")}</option>
        </select>
      </label>
      {kind === "panorama" && (
        <label class="field">
          <span>{t("Slides", "Slide")}</span>
          <input id="post-slides" type="number" value={slides} onInput={(e) => setSlides(e.currentTarget.value)} />
        </label>
      )}
      {kind === "puzzle" && (
        <div class="field-row">
          <input id="post-cols" type="number" value={cols} onInput={(e) => setCols(e.currentTarget.value)} />
          <span>×</span>
          <input id="post-rows" type="number" value={rows} onInput={(e) => setRows(e.currentTarget.value)} />
        </div>
      )}
      <p class="post-source">{count(p.photos.length, "photo in the tray", "photos in the tray", "foto di baki")}</p>
      {problem && (
        <p class="problem" id="post-problem">
          {problem}
        </p>
      )}
      <div class="dialog-buttons">
        <button type="button" class="button" onClick={() => p.onClose(null)}>
          {t("Cancel", "Batal")}
        </button>
        <button type="submit" class="button primary" id="post-create">
          {t("Create", "Buat")}
        </button>
      </div>
    </FormDialog>
  );
}
