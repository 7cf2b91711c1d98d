// The open project's photos as the screens see them: the cards fetched so far
// (by id), the ids of the current query in display order, and the selection
// over them. The library's grid, loupe and status line read it; so will any
// screen that shows the same photos.
import type { PhotoCard, SelectionState } from "../bridge";
import { PAGE, pagesFor } from "./grid";
import { stateOf } from "./marks";
import { Selection } from "./selection";
import { Store } from "./store";

// Where cards come from (get_photo_cards) and where a failed fetch is told.
export interface CardSource {
  fetch: (ids: number[]) => Promise<PhotoCard[]>;
  failed: (error: unknown) => void;
}

// The most ids one get_photo_cards call asks for.
export const FETCH_LIMIT = 2000;

export class PhotoStore extends Store {
  readonly cards = new Map<number, PhotoCard>();
  ids: readonly number[] = [];
  readonly selection = new Selection();

  // Cards fetched before the latest list are shown until their fresh copy arrives.
  private generation = 0;
  private readonly fetchedIn = new Map<number, number>();
  private readonly pending = new Set<number>();
  // Updated photos gathered over a moment, so a run's many small batches cost one fetch.
  private updated = new Set<number>();
  private refetch: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly source: CardSource,
    private readonly gatherMs = 150,
  ) {
    super();
  }

  readonly card = (id: number): PhotoCard | undefined => this.cards.get(id);

  // The photo the keys move from and the loupe opens on.
  get focused(): number | undefined {
    const at = this.selection.focus;
    return at >= 0 ? this.ids[at] : undefined;
  }

  // What marks and commands apply to: the selected photos in display order, else the focused one.
  targets(): number[] {
    return this.selection.targets(this.ids);
  }

  // The marks the cards on hand carry, to apply an action to or put back.
  marks(ids: readonly number[]): SelectionState[] {
    return ids
      .map((id) => this.cards.get(id))
      .filter((c): c is PhotoCard => !!c)
      .map(stateOf);
  }

  // A new list (a new query or the same one asked again): the selection
  // follows its photos, and the cards of the rows in view (index first..last)
  // are asked for with the list, not a render later.
  show(ids: readonly number[], inView: [number, number] = [0, -1]): void {
    this.generation += 1;
    this.selection.rebase(this.ids, ids);
    this.ids = ids;
    for (const page of pagesFor(inView[0], inView[1])) void this.fetch(ids.slice(page * PAGE, (page + 1) * PAGE));
    this.changed();
  }

  // Cards of the given ids, at most a page per call; the ones already asked
  // for wait. Forced, cards on hand are fetched again.
  readonly fetch = async (wanted: readonly number[], force = false): Promise<void> => {
    const current = this.generation;
    const missing = wanted.filter((id) => (force || (this.fetchedIn.get(id) ?? -1) < current) && !this.pending.has(id));
    if (missing.length === 0) return;
    for (const id of missing) this.pending.add(id);
    try {
      for (let at = 0; at < missing.length; at += FETCH_LIMIT) {
        const got = await this.source.fetch(missing.slice(at, at + FETCH_LIMIT));
        for (const card of got) {
          this.cards.set(card.id, card);
          this.fetchedIn.set(card.id, current);
        }
      }
      this.changed();
    } catch (error) {
      this.source.failed(error);
    } finally {
      for (const id of missing) this.pending.delete(id);
    }
  };

  // The cards of photos the back end changed (a rename, a mark made elsewhere).
  refresh(ids: readonly number[]): Promise<void> {
    return this.fetch(ids, true);
  }

  // The engine updated photos: the cards already on hand are fetched again,
  // gathered over a moment; the others arrive fresh when they come into view.
  photosUpdated(ids: readonly number[]): void {
    for (const id of ids) if (this.cards.has(id)) this.updated.add(id);
    if (this.updated.size > 0 && !this.refetch) {
      this.refetch = setTimeout(() => {
        this.refetch = null;
        const known = [...this.updated];
        this.updated = new Set();
        void this.fetch(known, true);
      }, this.gatherMs);
    }
  }

  // Marks drawn at once (before the back end answers) or as it answered.
  apply(states: readonly SelectionState[]): void {
    for (const s of states) {
      const card = this.cards.get(s.photoId);
      if (card) this.cards.set(s.photoId, { ...card, ...s, id: card.id });
    }
    this.changed();
  }

  // --- Selection ----------------------------------------------------------

  click(index: number, mods: { shift?: boolean; toggle?: boolean } = {}): void {
    this.selection.click(this.ids, index, mods);
    this.changed();
  }

  move(delta: number, extend: boolean): void {
    this.selection.move(this.ids, delta, extend);
    this.changed();
  }

  selectAll(): void {
    this.selection.selectAll(this.ids);
    this.changed();
  }

  clear(): void {
    this.selection.clear();
    this.changed();
  }

  choose(chosen: readonly number[]): void {
    this.selection.choose(this.ids, chosen);
    this.changed();
  }

  // The screen closed: nothing is fetched for it any more.
  dispose(): void {
    if (this.refetch) clearTimeout(this.refetch);
    this.refetch = null;
    this.updated = new Set();
  }
}
