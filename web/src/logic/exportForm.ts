// The export dialog's state in one place: the options being chosen and the
// destination, the scope and what the back end answered about its photos
// (their ids, edits, withheld ones, the first cards), the watermark preview,
// the face blur check and the last problem. The dialog dispatches
// `ExportFormAction`s; each step is a pure change of the state, tested on its
// own, and whether the export may start is read from the state alone.
import type {
  Collection,
  ExportPreview,
  ExportScope,
  FaceBlur,
  FaceBlurCheck,
  JpegOptions,
  PhotoCard,
  PhotoQuery,
  WithheldCount,
} from "../bridge";
import { optionsProblem, type ExportSettings } from "./exporting";

// A collection's scope is "collection:<id>".
export type ScopeKind = ExportScope["type"] | `collection:${number}`;

export function scopeOf(kind: ScopeKind, selection: number[], query: PhotoQuery): ExportScope {
  if (kind.startsWith("collection:")) {
    const collectionId = Number(kind.slice("collection:".length));
    return {
      type: "query",
      query: { section: "collection", collectionId, sort: "captureTime", descending: false, filter: {} },
    };
  }
  switch (kind) {
    case "photos":
      return { type: "photos", ids: selection };
    case "query":
      return { type: "query", query };
    case "bestShots":
      return { type: "bestShots" };
    default:
      return { type: "picks" };
  }
}

export interface ExportForm {
  options: ExportSettings | null; // null until the saved preferences are read
  destination: string | null;
  scopeKind: ScopeKind;
  ids: number[] | null; // null while the scope's photos are counted
  collections: Collection[];
  withheld: WithheldCount | null;
  edited: number; // photos in scope whose edits a copy of the original leaves out
  firsts: PhotoCard[];
  preview: ExportPreview | null;
  previewError: string | null;
  blurCheck: { mode: FaceBlur; check: FaceBlurCheck } | null;
  problem: string | null;
}

export type ExportFormAction =
  | { type: "preferences"; options: ExportSettings; destination: string | null }
  | { type: "collections"; collections: Collection[] }
  | { type: "scope"; kind: ScopeKind }
  // The scope's photos asked for again: nothing is known of them until they come.
  | { type: "counting" }
  | { type: "found"; ids: number[] }
  | { type: "edited"; edited: number }
  | { type: "withheld"; withheld: WithheldCount | null }
  | { type: "firsts"; cards: PhotoCard[] }
  | { type: "options"; change: Partial<ExportSettings> }
  | { type: "rendering"; change: Partial<JpegOptions> }
  | { type: "watermark"; change: Partial<JpegOptions["watermark"]> }
  | { type: "destination"; path: string }
  | { type: "preview"; preview: ExportPreview }
  | { type: "previewFailed"; message: string }
  // Nothing to preview (originals, or no photo).
  | { type: "noPreview" }
  // The face blur check asked again, or no longer wanted: the last answer is gone.
  | { type: "blurAsked" }
  | { type: "blurChecked"; mode: FaceBlur; check: FaceBlurCheck }
  | { type: "problem"; message: string | null };

export const initialExportForm = (selected: number): ExportForm => ({
  options: null,
  destination: null,
  scopeKind: selected > 1 ? "photos" : "picks",
  ids: null,
  collections: [],
  withheld: null,
  edited: 0,
  firsts: [],
  preview: null,
  previewError: null,
  blurCheck: null,
  problem: null,
});

const withOptions = (form: ExportForm, change: (o: ExportSettings) => ExportSettings): ExportForm =>
  form.options ? { ...form, options: change(form.options) } : form;

export function exportFormStep(form: ExportForm, action: ExportFormAction): ExportForm {
  switch (action.type) {
    case "preferences":
      return { ...form, options: action.options, destination: action.destination };
    case "collections":
      return { ...form, collections: action.collections };
    case "scope":
      return { ...form, scopeKind: action.kind };
    case "counting":
      return { ...form, ids: null, edited: 0 };
    case "found":
      return { ...form, ids: action.ids };
    case "edited":
      return { ...form, edited: action.edited };
    case "withheld":
      return { ...form, withheld: action.withheld };
    case "firsts":
      return { ...form, firsts: action.cards };
    case "options":
      return withOptions(form, (o) => ({ ...o, ...action.change }));
    case "rendering":
      return withOptions(form, (o) => ({ ...o, jpeg: { ...o.jpeg, ...action.change } }));
    case "watermark":
      return withOptions(form, (o) => ({
        ...o,
        jpeg: { ...o.jpeg, watermark: { ...o.jpeg.watermark, ...action.change } },
      }));
    case "destination":
      return { ...form, destination: action.path };
    case "preview":
      return { ...form, preview: action.preview, previewError: null };
    case "previewFailed":
      return { ...form, previewError: action.message };
    case "noPreview":
      return { ...form, preview: null };
    case "blurAsked":
      return { ...form, blurCheck: null };
    case "blurChecked":
      return { ...form, blurCheck: { mode: action.mode, check: action.check } };
    case "problem":
      return { ...form, problem: action.message };
  }
}

// The face blur the export would apply: only rendered pictures blur faces.
export const blurMode = (form: ExportForm): FaceBlur =>
  form.options?.format === "jpeg" ? form.options.jpeg.faceBlur : "off";

// What holds the start back, read from the form: the options' own problem,
// an empty scope, a scope still counted, a face blur not yet checked.
export function readiness(form: ExportForm) {
  const formProblem = form.options ? optionsProblem(form.options, form.destination) : null;
  const empty = form.ids !== null && form.ids.length === 0;
  const mode = blurMode(form);
  const blurPending = mode !== "off" && form.blurCheck?.mode !== mode;
  const ready = !!form.options && !formProblem && !empty && form.ids !== null && !blurPending;
  return { formProblem, empty, blurPending, ready };
}
