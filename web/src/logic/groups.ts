// Similar-shot groups as the grid and the compare view use them: the list of
// a query with each collapsed group folded into one stack (its best on top),
// the photos a compare view shows and how it steps through a group, and the
// group actions' names.
import type { GroupAction, GroupingSettings, GroupSummary } from "../bridge";
import { t } from "./i18n";

// The most photos a compare view shows side by side.
export const COMPARE_MAX = 4;

// Which group each photo is in, and each group's members by rank with its best.
export class GroupIndex {
  readonly groupOf = new Map<number, number>();
  readonly groups = new Map<number, GroupSummary>();
  // The same by dense slots, for folding 50,000 photos on a key press: a
  // photo id's group slot + 1 (0: none), and each slot's group and best.
  readonly slotOf: Int32Array | null;
  private readonly slotOfGroup = new Map<number, number>();
  readonly list: readonly GroupSummary[];

  constructor(list: readonly GroupSummary[] = []) {
    this.list = list;
    let top = 0;
    list.forEach((g, slot) => this.slotOfGroup.set(g.id, slot + 1));
    for (const g of list) {
      this.groups.set(g.id, g);
      for (const m of g.members) {
        this.groupOf.set(m.photoId, g.id);
        if (m.photoId > top) top = m.photoId;
      }
    }
    // Ids are a catalog's row ids: dense, so an array indexed by them stays small.
    this.slotOf = Number.isSafeInteger(top) && top < 1 << 24 ? new Int32Array(top + 1) : null;
    if (this.slotOf) {
      list.forEach((g, slot) => {
        for (const m of g.members) if (m.photoId >= 0) this.slotOf![m.photoId] = slot + 1;
      });
    }
  }

  // The photo's group slot + 1, 0 for none.
  slot(photoId: number): number {
    if (this.slotOf) return photoId >= 0 && photoId < this.slotOf.length ? this.slotOf[photoId] : 0;
    const g = this.groupOf.get(photoId);
    return g === undefined ? 0 : (this.slotOfGroup.get(g) ?? 0);
  }

  of(photoId: number): GroupSummary | undefined {
    const g = this.groupOf.get(photoId);
    return g === undefined ? undefined : this.groups.get(g);
  }

  // The members' ids by rank, the group's best first.
  order(group: GroupSummary): number[] {
    const ids = [...group.members].sort((a, b) => a.rank - b.rank).map((m) => m.photoId);
    const best = group.bestPhotoId;
    if (best === null) return ids;
    return [best, ...ids.filter((id) => id !== best)];
  }
}

export interface Stack {
  groupId: number;
  size: number; // the group's photos the list holds, the top one included
}

export interface Stacked {
  ids: number[];
  stacks: Map<number, Stack>; // the top photo of each collapsed stack
}

// The list with every group not in `expanded` folded into one photo, at the
// place of its first photo in the list: the group's best when the list holds
// it, else its first photo there. A group of which the list holds one photo
// stays a plain photo.
export function collapse(ids: readonly number[], index: GroupIndex, expanded: ReadonlySet<number>): Stacked {
  const groups = index.list;
  const open = new Uint8Array(groups.length + 1);
  groups.forEach((g, slot) => {
    if (expanded.has(g.id)) open[slot + 1] = 1;
  });
  // First pass: how many of each folded group's photos the list holds, and
  // which of them tops its stack.
  const size = new Int32Array(groups.length + 1);
  const top = new Float64Array(groups.length + 1);
  const slots = new Int32Array(ids.length);
  for (let i = 0; i < ids.length; i++) {
    const id = ids[i];
    const slot = index.slot(id);
    if (slot === 0 || open[slot]) continue;
    slots[i] = slot;
    if (size[slot]++ === 0 || id === groups[slot - 1].bestPhotoId) top[slot] = id;
  }
  const out: number[] = [];
  const stacks = new Map<number, Stack>();
  for (let i = 0; i < ids.length; i++) {
    const slot = slots[i];
    if (slot !== 0 && size[slot] < 0) continue; // its stack is placed already
    if (slot === 0 || size[slot] < 2) {
      out.push(ids[i]);
      continue;
    }
    out.push(top[slot]);
    stacks.set(top[slot], { groupId: groups[slot - 1].id, size: size[slot] });
    size[slot] = -size[slot];
  }
  return { ids: out, stacks };
}

// What a compare view shows: two to four photos of a multi-selection, else the
// focused photo's group (its best first); none when there is nothing to compare.
export interface CompareSet {
  ids: number[];
  groupId: number | null;
}

export function compareSet(targets: readonly number[], focused: number | undefined, index: GroupIndex): CompareSet {
  if (targets.length >= 2) {
    const ids = targets.slice(0, COMPARE_MAX);
    const groups = new Set(ids.map((id) => index.groupOf.get(id)));
    const [only] = [...groups];
    return { ids, groupId: groups.size === 1 && only !== undefined ? only : null };
  }
  const id = targets[0] ?? focused;
  const group = id === undefined ? undefined : index.of(id);
  if (!group || group.members.length < 2) return { ids: [], groupId: null };
  return { ids: index.order(group).slice(0, COMPARE_MAX), groupId: group.id };
}

// The window of `shown` photos over the group's `order` moved by `delta`
// (one photo at a time, as a burst is read), kept inside the group.
export function stepWindow(order: readonly number[], shown: readonly number[], delta: number): number[] {
  const size = Math.min(shown.length, order.length);
  if (size === 0) return [];
  const first = Math.max(0, order.indexOf(shown[0]));
  const start = Math.max(0, Math.min(order.length - size, first + delta));
  return order.slice(start, start + size);
}

// The panes' shared view: `scale` 1 fits the photo, the offsets are in pane
// pixels. Zooming about a point keeps that point of the photo where it is.
export interface View {
  scale: number;
  x: number;
  y: number;
}

export const FIT: View = { scale: 1, x: 0, y: 0 };
export const MAX_SCALE = 8;

export function zoomAbout(view: View, factor: number, px: number, py: number): View {
  const scale = Math.max(1, Math.min(MAX_SCALE, view.scale * factor));
  if (scale === 1) return FIT;
  const k = scale / view.scale;
  return clampPan({ scale, x: px - (px - view.x) * k, y: py - (py - view.y) * k });
}

// Pans so the photo never leaves its pane: offsets between -(scale-1)·size and 0
// relative to the pane's centre, here kept within half the zoomed overhang.
export function clampPan(view: View, width = Infinity, height = Infinity): View {
  const limitX = ((view.scale - 1) * width) / 2;
  const limitY = ((view.scale - 1) * height) / 2;
  return {
    scale: view.scale,
    x: Math.max(-limitX, Math.min(limitX, view.x)),
    y: Math.max(-limitY, Math.min(limitY, view.y)),
  };
}

export type GroupActionId = "keepBest" | "keepTop2" | "pickAll" | "rejectOthers";

export function groupAction(id: GroupActionId): GroupAction {
  return id === "keepTop2" ? { type: "keepTop", n: 2 } : { type: id };
}

export function groupActionName(id: GroupActionId): string {
  switch (id) {
    case "keepBest":
      return t("Keep the best, reject the rest", "Simpan yang terbaik, Reject sisanya");
    case "keepTop2":
      return t("Keep the best two, reject the rest", "Simpan dua terbaik, Reject sisanya");
    case "pickAll":
      return t("Pick them all", "Pick semuanya");
    case "rejectOthers":
      return t("Reject all but the best", "Reject semua kecuali yang terbaik");
  }
}

export function kindName(kind: GroupSummary["kind"]): string {
  switch (kind) {
    case "exact":
      return t("Exact copies", "Salinan persis");
    case "visual":
      return t("Duplicates", "Duplikat");
    case "burst":
      return t("Burst", "Burst");
    case "near":
      return t("Similar shots", "Foto mirip");
  }
}

// The grouping settings' fields with the ranges the back end saves.
interface Field {
  key: "burstGapSeconds" | "timeWindowSeconds" | "visualDuplicateDistance" | "nearDuplicateSimilarity";
  min: number;
  max: number;
  whole: boolean;
  en: string;
  id: string;
}

export const GROUPING_FIELDS: Field[] = [
  {
    key: "burstGapSeconds",
    min: 0.1,
    max: 60,
    whole: false,
    en: "Longest pause inside a burst (seconds)",
    id: "Jeda terlama dalam burst (detik)",
  },
  {
    key: "timeWindowSeconds",
    min: 0,
    max: 86400,
    whole: false,
    en: "Similar shots taken within (seconds)",
    id: "Foto mirip diambil dalam rentang (detik)",
  },
  {
    key: "visualDuplicateDistance",
    min: 0,
    max: 16,
    whole: true,
    en: "How different duplicates may look (0–16)",
    id: "Seberapa beda duplikat boleh terlihat (0–16)",
  },
  {
    key: "nearDuplicateSimilarity",
    min: 0.5,
    max: 0.999,
    whole: false,
    en: "How alike similar shots must be (0.5–0.999)",
    id: "Seberapa mirip foto yang serupa (0,5–0,999)",
  },
];

export function groupingError(g: GroupingSettings): string | null {
  for (const f of GROUPING_FIELDS) {
    const v = g[f.key];
    if (!Number.isFinite(v) || v < f.min || v > f.max || (f.whole && !Number.isInteger(v))) {
      return t(`“${f.en}” must be from ${f.min} to ${f.max}`, `“${f.id}” harus dari ${f.min} sampai ${f.max}`);
    }
  }
  return null;
}
