// The library's toolbar: search, sort and the filter panel that make the
// query, the culling buttons, the thumbnail size and the menu of commands on
// the chosen photos.
import type { RefObject } from "preact";
import { useState } from "preact/hooks";
import type { Facets } from "../../bridge";
import { t } from "../../logic/i18n";
import { actionForMenu, COLOR_LABELS, type MarkAction } from "../../logic/marks";
import { activeFilters, colorName, sortName, SORTS, type ViewQuery } from "../../logic/query";
import { Icon, Menu, Stars } from "../../ui";

// What the "More" menu does.
export interface PhotoCommands {
  selectAll: () => void;
  deselect: () => void;
  rename: () => void;
  reveal: () => void;
  openWith: (e: MouseEvent) => void;
  trash: () => void;
  missing: () => void;
  rescan: () => void;
}

interface Props {
  query: ViewQuery;
  setQuery: (change: (old: ViewQuery) => ViewQuery) => void;
  search: string;
  setSearch: (search: string) => void;
  searchBox: RefObject<HTMLInputElement>;
  facets: Facets | null;
  tileSize: number;
  setTileSize: (size: number) => void;
  mark: (action: MarkAction) => void;
  step: (direction: "undo" | "redo") => void;
  commands: PhotoCommands;
}

export function Toolbar(props: Props) {
  const { query, setQuery, search, setSearch, searchBox, facets, tileSize, setTileSize, mark, step, commands } = props;
  const [filterOpen, setFilterOpen] = useState(false);
  const [moreOpen, setMoreOpen] = useState(false);
  const filters = activeFilters(query.filter);

  return (
    <header class="toolbar">
      <div class="search">
        <Icon name="search" />
        <input
          ref={searchBox}
          id="search"
          class="field"
          placeholder={t("Search file names, cameras, lenses", "Cari nama berkas, kamera, lensa")}
          value={search}
          onInput={(e) => setSearch(e.currentTarget.value)}
          onKeyDown={(e) => e.key === "Escape" && e.currentTarget.blur()}
        />
      </div>
      <label class="select">
        <Icon name="sort" />
        <select
          id="sort"
          value={query.sort}
          onChange={(e) => setQuery((old) => ({ ...old, sort: e.currentTarget.value as ViewQuery["sort"] }))}
        >
          {SORTS.map((s) => (
            <option key={s} value={s}>
              {sortName(s)}
            </option>
          ))}
        </select>
      </label>
      <button
        class="button ghost"
        title={query.descending ? t("Descending", "Menurun") : t("Ascending", "Menaik")}
        onClick={() => setQuery((old) => ({ ...old, descending: !old.descending }))}
      >
        {query.descending ? "↓" : "↑"}
      </button>
      <div class="anchor">
        <button
          id="filter-button"
          class={`button ${filters ? "active" : ""}`}
          onClick={() => setFilterOpen(!filterOpen)}
        >
          <Icon name="filter" /> {t("Filter", "Filter")}
          {filters ? <span class="badge">{filters}</span> : null}
        </button>
        {filterOpen && (
          <Menu onClose={() => setFilterOpen(false)}>
            <FilterPanel query={query} setQuery={setQuery} facets={facets} />
          </Menu>
        )}
      </div>
      <span class="spacer" />
      <div class="cull-buttons">
        <button class="button ghost" title={t("Undo", "Urungkan")} onClick={() => step("undo")}>
          <Icon name="undo" />
        </button>
        <button class="button ghost" title={t("Redo", "Ulangi")} onClick={() => step("redo")}>
          <Icon name="redo" />
        </button>
        <span class="divider" />
        <button
          class="button ghost pick"
          title={`${t("Pick", "Pick")} (P)`}
          onClick={() => mark(actionForMenu("pick")!)}
        >
          <Icon name="pick" />
        </button>
        <button
          class="button ghost reject"
          title={`${t("Reject", "Reject")} (X)`}
          onClick={() => mark(actionForMenu("reject")!)}
        >
          <Icon name="reject" />
        </button>
        <button
          class="button ghost"
          title={`${t("Favorite", "Favorit")} (F)`}
          onClick={() => mark({ kind: "favorite" })}
        >
          <Icon name="heart" />
        </button>
      </div>
      <input
        class="size-slider"
        type="range"
        min={120}
        max={320}
        step={10}
        value={tileSize}
        title={t("Thumbnail size", "Ukuran thumbnail")}
        onInput={(e) => setTileSize(Number(e.currentTarget.value))}
      />
      <div class="anchor">
        <button class="button ghost" title={t("More", "Lainnya")} onClick={() => setMoreOpen(!moreOpen)}>
          <Icon name="more" />
        </button>
        {moreOpen && (
          <Menu onClose={() => setMoreOpen(false)}>
            <div class="menu-list" onClick={() => setMoreOpen(false)}>
              <button onClick={commands.selectAll}>{t("Select all", "Pilih semua")}</button>
              <button onClick={commands.deselect}>{t("Deselect all", "Batalkan semua pilihan")}</button>
              <hr />
              <button onClick={commands.rename}>
                <Icon name="edit" /> {t("Rename…", "Ganti nama…")}
              </button>
              <button onClick={commands.reveal}>
                <Icon name="reveal" /> {t("Show in file manager", "Tampilkan di pengelola berkas")}
              </button>
              <button onClick={(e) => commands.openWith(e as unknown as MouseEvent)}>
                <Icon name="share" /> {t("Open with…", "Buka dengan…")}
              </button>
              <button class="danger" onClick={commands.trash}>
                <Icon name="trash" /> {t("Move to Trash…", "Pindahkan ke Tempat Sampah…")}
              </button>
              <hr />
              <button onClick={commands.missing}>
                <Icon name="missing" /> {t("Find missing photos…", "Cari foto yang hilang…")}
              </button>
              <button onClick={commands.rescan}>{t("Rescan folders", "Pindai ulang folder")}</button>
            </div>
          </Menu>
        )}
      </div>
    </header>
  );
}

// What the list shows: marks, rating, colour label, camera, lens, favourites, issues.
function FilterPanel({
  query,
  setQuery,
  facets,
}: {
  query: ViewQuery;
  setQuery: (change: (old: ViewQuery) => ViewQuery) => void;
  facets: Facets | null;
}) {
  const setFilter = (patch: Partial<ViewQuery["filter"]>) =>
    setQuery((old) => ({ ...old, filter: { ...old.filter, ...patch } }));
  return (
    <div class="filter-panel">
      <label>{t("Marked", "Tanda")}</label>
      <div class="chips">
        {(["pick", "unset", "reject"] as const).map((d) => {
          const on = query.filter.decisions?.includes(d) ?? false;
          return (
            <button
              key={d}
              class={`chip ${on ? "on" : ""}`}
              data-decision={d}
              onClick={() => {
                const list = new Set(query.filter.decisions ?? []);
                if (on) list.delete(d);
                else list.add(d);
                setFilter({ decisions: [...list] });
              }}
            >
              {d === "pick"
                ? t("Picks", "Pick")
                : d === "reject"
                  ? t("Rejects", "Reject")
                  : t("Unmarked", "Belum ditandai")}
            </button>
          );
        })}
      </div>
      <label>{t("At least", "Minimal")}</label>
      <Stars rating={query.filter.minRating ?? 0} onRate={(n) => setFilter({ minRating: n })} />
      <label>{t("Colour label", "Label warna")}</label>
      <div class="chips">
        {COLOR_LABELS.map((c) => (
          <button
            key={c}
            class={`chip color ${query.filter.colorLabel === c ? "on" : ""}`}
            title={colorName(c)}
            onClick={() => setFilter({ colorLabel: query.filter.colorLabel === c ? undefined : c })}
          >
            <span class={`dot ${c}`} />
          </button>
        ))}
      </div>
      <label>{t("Camera", "Kamera")}</label>
      <select
        class="field"
        value={query.filter.camera ?? ""}
        onChange={(e) => setFilter({ camera: e.currentTarget.value || undefined })}
      >
        <option value="">{t("Any camera", "Semua kamera")}</option>
        {facets?.cameras.map((c) => (
          <option key={c} value={c}>
            {c}
          </option>
        ))}
      </select>
      <label>{t("Lens", "Lensa")}</label>
      <select
        class="field"
        value={query.filter.lens ?? ""}
        onChange={(e) => setFilter({ lens: e.currentTarget.value || undefined })}
      >
        <option value="">{t("Any lens", "Semua lensa")}</option>
        {facets?.lenses.map((c) => (
          <option key={c} value={c}>
            {c}
          </option>
        ))}
      </select>
      <label class="check">
        <input
          type="checkbox"
          checked={!!query.filter.favoritesOnly}
          onChange={(e) => setFilter({ favoritesOnly: e.currentTarget.checked })}
        />{" "}
        {t("Favorites only", "Hanya favorit")}
      </label>
      <label class="check">
        <input
          type="checkbox"
          checked={query.filter.hasIssues === false}
          onChange={(e) => setFilter({ hasIssues: e.currentTarget.checked ? false : undefined })}
        />{" "}
        {t("Hide photos with issues", "Sembunyikan foto bermasalah")}
      </label>
      <button class="button wide" onClick={() => setQuery((old) => ({ ...old, filter: {} }))}>
        {t("Clear filters", "Hapus filter")}
      </button>
    </div>
  );
}
