// The dialog that makes a post: its name, its platform format, a custom
// size or the photos' own sizes ("original"), turned to landscape where the
// format allows, and its kind (a carousel of pages, a panorama cut into
// slides or a puzzle of tiles), from the photos chosen in the library; the
// line under it says what the post goes out as.
import { useEffect, useRef, useState } from "preact/hooks";
import { invoke, type Project } from "../../bridge";
import { count, t } from "../../logic/i18n";
import { newPostPlan, pageLimit, publishedText, turnable, type NewPostChoice } from "../../logic/postPages";
import { formatName, POST_FORMATS } from "../../logic/posts";
import { FormDialog } from "../../ui";
import { NumberField } from "./NumberField";

type KindChoice = NewPostChoice["kind"];

export function NewPostDialog(p: { project: Project; photos: number[]; onClose: (made: number | null) => void }) {
  const [name, setName] = useState(t("New post", "Post baru"));
  const [formatId, setFormatId] = useState("ig-portrait");
  const [width, setWidth] = useState("1080");
  const [height, setHeight] = useState("1080");
  const [landscape, setLandscape] = useState(false);
  const [kind, setKind] = useState<KindChoice>("pages");
  const [pages, setPages] = useState("1");
  const [slides, setSlides] = useState("3");
  const [cols, setCols] = useState("3");
  const [rows, setRows] = useState("2");
  const [sizes, setSizes] = useState<NewPostChoice["photos"]>(p.photos.map((id) => ({ id, width: 0, height: 0 })));
  const [problem, setProblem] = useState<string | null>(null);
  const [making, setMaking] = useState(false);
  const nameField = useRef<HTMLInputElement>(null);
  useEffect(() => nameField.current?.select(), []);
  // The photos' sizes, for a post at their own size.
  useEffect(() => {
    if (p.photos.length === 0) return;
    invoke("post_photo_facts", { projectId: p.project.id, photoIds: p.photos }).then(
      (facts) => {
        const by = new Map(facts.map((f) => [f.id, f]));
        setSizes(p.photos.map((id) => ({ id, width: by.get(id)?.width ?? 0, height: by.get(id)?.height ?? 0 })));
      },
      () => undefined, // without sizes an original page is 6000 × 4000
    );
  }, []);

  const original = formatId === "original";
  const choice: NewPostChoice = {
    formatId,
    width: Number(width),
    height: Number(height),
    landscape,
    kind: original ? "pages" : kind,
    pages: Number(pages),
    slides: Number(slides),
    cols: Number(cols),
    rows: Number(rows),
    photos: sizes,
  };
  const plan = newPostPlan(choice);

  const submit = async () => {
    if (typeof plan === "string") return setProblem(plan);
    setMaking(true);
    try {
      const made = await invoke("create_post", {
        projectId: p.project.id,
        name,
        format: plan.format,
        kind: plan.kind,
        photoIds: p.photos,
        pages: plan.pages,
      });
      p.onClose(made.id);
    } catch (error) {
      setProblem(error instanceof Error ? error.message : String(error));
      setMaking(false);
    }
  };
  const number = (id: string, value: string, set: (v: string) => void, label: string, min: number, max: number) => (
    <NumberField
      id={id}
      label={label}
      value={value}
      min={min}
      max={max}
      onInput={(v) => {
        set(v);
        setProblem(null);
      }}
    />
  );

  return (
    <FormDialog
      id="post-dialog"
      onOutside={() => p.onClose(null)}
      onSubmit={() => void submit()}
      onKeyDown={(e) => e.key === "Escape" && p.onClose(null)}
    >
      <h3>{t("New post", "Post baru")}</h3>
      <label class="post-field">
        <span>{t("Name", "Nama")}</span>
        <input
          class="field"
          id="post-name"
          ref={nameField}
          value={name}
          onInput={(e) => setName(e.currentTarget.value)}
        />
      </label>
      <label class="post-field">
        <span>{t("Format", "Format")}</span>
        <select
          class="field"
          id="post-format"
          value={formatId}
          onChange={(e) => {
            setFormatId(e.currentTarget.value);
            setProblem(null);
          }}
        >
          {POST_FORMATS.map((f) => (
            <option key={f.id} value={f.id}>
              {formatName({ id: f.id, width: f.width, height: f.height })}
              {f.pageLimit !== null
                ? t(` · up to ${f.pageLimit} pages`, ` · paling banyak ${f.pageLimit} halaman`)
                : ""}
            </option>
          ))}
          <option value="original">{t("Original size of the photos", "Ukuran asli foto")}</option>
          <option value="custom">{t("Custom size", "Ukuran kustom")}</option>
        </select>
      </label>
      {formatId === "custom" && (
        <div class="post-field-row">
          {number("post-width", width, setWidth, t("Width", "Lebar"), 237, 5905)}
          <span>×</span>
          {number("post-height", height, setHeight, t("Height", "Tinggi"), 237, 5905)}
          <span>px</span>
        </div>
      )}
      {turnable(formatId) && (
        <label class="post-field check">
          <input
            id="post-landscape"
            type="checkbox"
            checked={landscape}
            onChange={(e) => setLandscape(e.currentTarget.checked)}
          />
          <span>{t("Landscape", "Lanskap")}</span>
        </label>
      )}
      {original ? (
        <p class="post-note" id="post-original-note">
          {t(
            "Each photo gets a page of its own size; such a post is a carousel.",
            "Setiap foto mendapat halaman seukuran dirinya; post seperti ini berupa carousel.",
          )}
        </p>
      ) : (
        <label class="post-field">
          <span>{t("Kind", "Jenis")}</span>
          <select
            class="field"
            id="post-kind"
            value={kind}
            onChange={(e) => {
              setKind(e.currentTarget.value as KindChoice);
              setProblem(null);
            }}
          >
            <option value="pages">{t("Carousel of pages", "Carousel halaman")}</option>
            <option value="panorama">{t("Panorama cut into slides", "Panorama dipotong menjadi slide")}</option>
            <option value="puzzle">{t("Puzzle of tiles", "Puzzle ubin")}</option>
          </select>
        </label>
      )}
      {!original &&
        kind === "pages" &&
        number(
          "post-pages",
          pages,
          setPages,
          t("Pages", "Halaman"),
          1,
          pageLimit({ id: formatId, width: 0, height: 0 }, { kind: "pages" }),
        )}
      {!original && kind === "panorama" && number("post-slides", slides, setSlides, t("Slides", "Slide"), 2, 10)}
      {!original && kind === "puzzle" && (
        <div class="post-field-row">
          {number("post-cols", cols, setCols, t("Columns", "Kolom"), 1, 3)}
          <span>×</span>
          {number("post-rows", rows, setRows, t("Rows", "Baris"), 1, 4)}
        </div>
      )}
      <p class="post-source">{count(p.photos.length, "photo in the tray", "photos in the tray", "foto di baki")}</p>
      <p class="post-published" id="post-published">
        {typeof plan === "string"
          ? ""
          : t(
              `Published as ${publishedText(plan.format, plan.kind, plan.pages.length)}`,
              `Dipublikasikan sebagai ${publishedText(plan.format, plan.kind, plan.pages.length)}`,
            )}
      </p>
      {problem && (
        <p class="problem" id="post-problem">
          {problem}
        </p>
      )}
      <div class="dialog-buttons">
        <button type="button" class="button" onClick={() => p.onClose(null)}>
          {t("Cancel", "Batal")}
        </button>
        <button type="submit" class="button primary" id="post-create" disabled={making}>
          {t("Create", "Buat")}
        </button>
      </div>
    </FormDialog>
  );
}
