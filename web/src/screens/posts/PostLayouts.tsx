// The post editor's layouts: the presets, a grid of any columns and rows and
// the saved designs, put on the shown page or on every page at once, with
// the gap, margin, corners, background and frame of the places; the page's
// entry in the post's `layouts` says what it was laid out with.
import { useEffect, useState } from "preact/hooks";
import { invoke, type PostDesign, type PostDoc } from "../../bridge";
import { t } from "../../logic/i18n";
import {
  designed,
  GRID_MAX,
  LAYOUT_PRESETS,
  layoutEntry,
  layoutOf,
  layoutRects,
  laidOut,
  PLAIN,
  withLayout,
  type Decoration,
  type LayoutChoice,
} from "../../logic/postLayouts";
import { boxStyle } from "../../logic/posts";
import { showError } from "../../ui";
import { NumberField } from "./NumberField";
import type { PostEdit } from "./postEdit";

// The pages a layout goes on: the shown one, or all.
function targets(doc: PostDoc, page: number, everyPage: boolean): number[] {
  return everyPage ? doc.pages.map((_, i) => i) : [page];
}

// A design put on pages through the one edit, as one step.
export async function applyDesign(post: PostDoc, edit: PostEdit, design: PostDesign, which: number[]): Promise<void> {
  try {
    const used = await invoke("use_post_design", { postId: post.id, id: design.id });
    const choice: LayoutChoice = { kind: "design", source: "mine", id: design.id, name: design.name };
    await edit(
      (doc) => withLayout(doc, which, (pg, spare) => designed(pg, used, spare), layoutEntry(choice, PLAIN)),
      t("Design", "Desain"),
    );
  } catch (error) {
    showError(error);
  }
}

export function PostLayouts(p: {
  post: PostDoc;
  page: number;
  edit: PostEdit;
  designsSaved: number; // a new count: the saved designs are read again
  onClose: () => void;
}) {
  const [decoration, setDecoration] = useState<Decoration>(PLAIN);
  const [cols, setCols] = useState("2");
  const [rows, setRows] = useState("2");
  const [everyPage, setEveryPage] = useState(false);
  const [designs, setDesigns] = useState<PostDesign[]>([]);
  useEffect(() => {
    invoke("list_post_designs").then(setDesigns, showError);
  }, [p.designsSaved]);
  const current = layoutOf(p.post.layouts[p.page] ?? null);

  const apply = (choice: Exclude<LayoutChoice, { kind: "design" }>) =>
    void p.edit(
      (doc) =>
        withLayout(
          doc,
          targets(doc, p.page, everyPage),
          (pg, spare) => laidOut(pg, choice, decoration, spare),
          layoutEntry(choice, decoration),
        ),
      t("Layout", "Tata letak"),
    );
  const grid = (): Exclude<LayoutChoice, { kind: "design" }> | null => {
    const c = Number(cols);
    const r = Number(rows);
    const ok = (n: number) => Number.isInteger(n) && n >= 1 && n <= GRID_MAX;
    return ok(c) && ok(r) ? { kind: "grid", cols: c, rows: r } : null;
  };
  const set = (change: Partial<Decoration>) => setDecoration((d) => ({ ...d, ...change }));
  const pixels = (id: string, label: string, value: number, key: "gap" | "margin" | "radius" | "frame") => (
    <NumberField
      id={id}
      label={label}
      value={value}
      min={0}
      max={400}
      onInput={(v) => {
        const n = Number(v);
        if (v !== "" && Number.isFinite(n) && n >= 0 && n <= 400) set({ [key]: Math.round(n) });
      }}
    />
  );
  const isCurrent = (choice: LayoutChoice) =>
    current !== null &&
    current.kind === choice.kind &&
    JSON.stringify({ ...current, name: "" }) === JSON.stringify({ ...choice, name: "" });

  return (
    <aside class="post-layouts" id="post-layouts" aria-label={t("Layouts", "Tata letak")}>
      <h3>{t("Layouts", "Tata letak")}</h3>
      <label class="post-field check">
        <input
          id="layout-every-page"
          type="checkbox"
          checked={everyPage}
          onChange={(e) => setEveryPage(e.currentTarget.checked)}
        />
        <span>{t("Apply to every page", "Terapkan ke semua halaman")}</span>
      </label>
      <div class="layout-presets">
        {LAYOUT_PRESETS.map((preset) => {
          const choice = { kind: "preset" as const, id: preset.id };
          return (
            <button
              key={preset.id}
              class={`layout-preset${isCurrent(choice) ? " current" : ""}`}
              data-preset={preset.id}
              title={t(preset.en, preset.idText)}
              aria-label={t(preset.en, preset.idText)}
              onClick={() => apply(choice)}
            >
              <span class="layout-sketch">
                {layoutRects(choice, 100, 100, { ...PLAIN, gap: 6, margin: 6 }).map((r, i) => (
                  <span key={i} style={boxStyle(r)} />
                ))}
              </span>
            </button>
          );
        })}
      </div>
      <div class="post-field-row layout-grid">
        <NumberField
          id="layout-cols"
          label={t("Columns", "Kolom")}
          value={cols}
          min={1}
          max={GRID_MAX}
          onInput={setCols}
        />
        <span>×</span>
        <NumberField
          id="layout-rows"
          label={t("Rows", "Baris")}
          value={rows}
          min={1}
          max={GRID_MAX}
          onInput={setRows}
        />
        <button
          class="button"
          id="layout-grid-apply"
          disabled={grid() === null}
          onClick={() => {
            const g = grid();
            if (g) apply(g);
          }}
        >
          {t("Apply grid", "Terapkan kisi")}
        </button>
      </div>
      <div class="layout-decoration">
        {pixels("layout-gap", t("Gap (px)", "Jarak (px)"), decoration.gap, "gap")}
        {pixels("layout-margin", t("Margin (px)", "Tepi (px)"), decoration.margin, "margin")}
        {pixels("layout-radius", t("Corners (px)", "Sudut (px)"), decoration.radius, "radius")}
        {pixels("layout-frame", t("Frame (px)", "Bingkai (px)"), decoration.frame, "frame")}
        <label class="post-field small">
          <span>{t("Frame colour", "Warna bingkai")}</span>
          <input
            id="layout-frame-color"
            type="color"
            value={decoration.frameColor}
            onInput={(e) => set({ frameColor: e.currentTarget.value.toUpperCase() })}
          />
        </label>
        <label class="post-field check">
          <input
            id="layout-background-on"
            type="checkbox"
            checked={decoration.background !== null}
            onChange={(e) => set({ background: e.currentTarget.checked ? "#FFFFFF" : null })}
          />
          <span>{t("Page colour", "Warna halaman")}</span>
        </label>
        {decoration.background !== null && (
          <input
            id="layout-background"
            type="color"
            aria-label={t("Page colour", "Warna halaman")}
            value={decoration.background}
            onInput={(e) => set({ background: e.currentTarget.value.toUpperCase() })}
          />
        )}
      </div>
      <h4>{t("Saved designs", "Desain tersimpan")}</h4>
      {designs.length === 0 && <p class="posts-empty">{t("No saved designs yet.", "Belum ada desain tersimpan.")}</p>}
      {designs.map((d) => {
        const choice: LayoutChoice = { kind: "design", source: "mine", id: d.id, name: d.name };
        return (
          <button
            key={d.id}
            class={`button layout-design${isCurrent(choice) ? " current" : ""}`}
            data-design={d.id}
            onClick={() => void applyDesign(p.post, p.edit, d, targets(p.post, p.page, everyPage))}
          >
            {d.name}
          </button>
        );
      })}
      <button class="button" id="layouts-close" onClick={p.onClose}>
        {t("Close", "Tutup")}
      </button>
    </aside>
  );
}
