// The library's sections, sorts and filters, and the query they make.
import type { ColorLabel, Decision, PhotoFilter, PhotoQuery, SectionCounts, SortField } from "../bridge";
import { t } from "./i18n";

// A section of the sidebar: one the back end counts, or a collection's.
export type Section = keyof SectionCounts | "collection";

export const SECTIONS: Section[] = [
  "all",
  "picks",
  "rejected",
  "unrated",
  "favorites",
  "best",
  "groups",
  "duplicates",
  "problems",
];

export function sectionName(section: Section): string {
  switch (section) {
    case "all":
      return t("All photos", "Semua foto");
    case "picks":
      return t("Picks", "Pick");
    case "rejected":
      return t("Rejected", "Di-reject");
    case "unrated":
      return t("Unmarked", "Belum ditandai");
    case "favorites":
      return t("Favorites", "Favorit");
    case "best":
      return t("Best shots", "Foto terbaik");
    case "groups":
      return t("Similar groups", "Grup mirip");
    case "duplicates":
      return t("Duplicates", "Duplikat");
    case "problems":
      return t("Problems", "Bermasalah");
    case "collection":
      return t("Collection", "Koleksi");
  }
}

export function sectionCount(counts: SectionCounts | null, section: Section): number | null {
  if (!counts || section === "collection") return null;
  return counts[section];
}

export const SORTS: SortField[] = [
  "captureTime",
  "fileName",
  "score",
  "rating",
  "decision",
  "fileSize",
  "importedAt",
  "camera",
  "taste",
];

export function sortName(sort: SortField): string {
  switch (sort) {
    case "captureTime":
      return t("Capture time", "Waktu pengambilan");
    case "fileName":
      return t("File name", "Nama berkas");
    case "score":
      return t("Score", "Skor");
    case "rating":
      return t("Rating", "Rating");
    case "decision":
      return t("Pick / reject", "Pick / reject");
    case "fileSize":
      return t("File size", "Ukuran berkas");
    case "importedAt":
      return t("Import order", "Urutan impor");
    case "camera":
      return t("Camera", "Kamera");
    case "taste":
      return t("Taste", "Selera");
    case "duration":
      return t("Duration", "Durasi");
  }
}

export function colorName(label: ColorLabel): string {
  switch (label) {
    case "red":
      return t("Red", "Merah");
    case "yellow":
      return t("Yellow", "Kuning");
    case "green":
      return t("Green", "Hijau");
    case "blue":
      return t("Blue", "Biru");
    case "purple":
      return t("Purple", "Ungu");
  }
}

export function decisionName(decision: Decision): string {
  switch (decision) {
    case "pick":
      return t("Picked", "Di-pick");
    case "reject":
      return t("Rejected", "Di-reject");
    case "unset":
      return t("Unmarked", "Belum ditandai");
  }
}

// The library's query as the window holds it: every key it sets present, the
// section one of its own. `K extends keyof T`, so a key the back end renames
// is a type error here.
type Whole<T, K extends keyof T> = Omit<T, K> & Required<Pick<T, K>>;
export type ViewQuery = Whole<PhotoQuery, "section" | "sort" | "descending" | "filter"> & { section: Section };

export function defaultQuery(): ViewQuery {
  return { section: "all", sort: "captureTime", descending: false, filter: {} };
}

// The query as sent: empty search and empty filter values left out.
export function normalize(query: ViewQuery): ViewQuery {
  const filter: PhotoFilter = {};
  const f = query.filter;
  if (f.minRating && f.minRating > 0) filter.minRating = f.minRating;
  if (f.decisions && f.decisions.length > 0) filter.decisions = f.decisions;
  if (f.camera) filter.camera = f.camera;
  if (f.lens) filter.lens = f.lens;
  if (f.minScore != null && f.minScore > 0) filter.minScore = f.minScore;
  if (f.hasIssues != null) filter.hasIssues = f.hasIssues;
  if (f.favoritesOnly) filter.favoritesOnly = true;
  if (f.colorLabel) filter.colorLabel = f.colorLabel;
  if (f.media) filter.media = f.media;
  if (f.momentId != null) filter.momentId = f.momentId;
  if (f.personId != null) filter.personId = f.personId;
  const out: ViewQuery = { section: query.section, sort: query.sort, descending: query.descending, filter };
  if (query.section === "collection" && query.collectionId != null) out.collectionId = query.collectionId;
  const search = query.search?.trim();
  if (search) out.search = search;
  return out;
}

// How many filter values are set (the filter button's badge).
export function activeFilters(filter: PhotoFilter): number {
  // The moment and the person show as chips of their own, not as filter values.
  const { momentId: _moment, personId: _person, ...n } = normalize({ ...defaultQuery(), filter }).filter;
  return Object.keys(n).length;
}
