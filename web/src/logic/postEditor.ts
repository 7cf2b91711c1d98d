// The post editor's state in one place: the post shown, its page, the
// photos' facts and withheld marks, which panels are open, the chosen text
// or image, and the export and share under way. The editor dispatches
// `PostEditorAction`s; each step is a pure change of the state, tested on
// its own.
import type { PostDoc, PostFacts } from "../bridge";

// The panels beside the page a key or a button opens and closes.
export type PostPanel = "facts" | "cutouts" | "preview" | "layouts" | "layers";

export interface PostEditorState {
  post: PostDoc | null;
  page: number;
  facts: Map<number, PostFacts>;
  withheld: Set<number>;
  open: Record<PostPanel, boolean>;
  chosenLayer: string | null;
  exporting: boolean;
  sharing: boolean;
}

export type PostEditorAction =
  // A change of the editor's own, shown before the store has it.
  | { type: "shown"; post: PostDoc }
  // The post as the store holds it: the page stays where it was if the post still has it.
  | { type: "learned"; post: PostDoc }
  | { type: "facts"; facts: PostFacts[]; withheld: number[] }
  | { type: "page"; page: number }
  // The page before or after the shown one, never past either end.
  | { type: "step"; by: number }
  | { type: "toggle"; panel: PostPanel }
  | { type: "close"; panel: PostPanel }
  | { type: "chooseLayer"; id: string | null }
  // A photo place chosen: the inspector shows its look in place of a chosen text or image.
  | { type: "placeChosen" }
  // A text just added, chosen in the open list of texts and images.
  | { type: "textAdded"; id: string }
  | { type: "exporting"; on: boolean }
  | { type: "sharing"; on: boolean };

export const initialPostEditor = (): PostEditorState => ({
  post: null,
  page: 0,
  facts: new Map(),
  withheld: new Set(),
  open: { facts: false, cutouts: false, preview: true, layouts: false, layers: false },
  chosenLayer: null,
  exporting: false,
  sharing: false,
});

const within = (page: number, pages: number) => Math.max(0, Math.min(pages - 1, page));

export function postEditorStep(state: PostEditorState, action: PostEditorAction): PostEditorState {
  switch (action.type) {
    case "shown":
      return { ...state, post: action.post };
    case "learned":
      return { ...state, post: action.post, page: within(state.page, action.post.pages.length) };
    case "facts":
      return {
        ...state,
        facts: new Map(action.facts.map((f) => [f.id, f])),
        withheld: new Set(action.withheld),
      };
    case "page":
      return { ...state, page: action.page };
    case "step":
      return { ...state, page: within(state.page + action.by, state.post?.pages.length ?? 0) };
    case "toggle":
      return { ...state, open: { ...state.open, [action.panel]: !state.open[action.panel] } };
    case "close":
      return { ...state, open: { ...state.open, [action.panel]: false } };
    case "chooseLayer":
      return { ...state, chosenLayer: action.id };
    case "placeChosen":
      return { ...state, chosenLayer: null, open: { ...state.open, layers: true } };
    case "textAdded":
      return { ...state, chosenLayer: action.id, open: { ...state.open, layers: true } };
    case "exporting":
      return { ...state, exporting: action.on };
    case "sharing":
      return { ...state, sharing: action.on };
  }
}
