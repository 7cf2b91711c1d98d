// Culling marks: which action a menu item or key stands for, and what the
// marks look like once it applies (drawn at once, before the back end answers;
// the answer's after states replace them, a failure puts the before states back).
import type { ColorLabel, Decision, SelectionState } from "../bridge";

export type MarkAction =
  | { kind: "decision"; decision: Decision; toggle: boolean }
  | { kind: "rating"; rating: number }
  | { kind: "favorite" }
  | { kind: "label"; label: ColorLabel | null };

export const COLOR_LABELS: ColorLabel[] = ["red", "yellow", "green", "blue", "purple"];

// Menu item id -> action; ids outside the marks are not actions.
export function actionForMenu(id: string): MarkAction | null {
  switch (id) {
    case "pick":
      return { kind: "decision", decision: "pick", toggle: true };
    case "reject":
      return { kind: "decision", decision: "reject", toggle: true };
    case "unflag":
      return { kind: "decision", decision: "unset", toggle: false };
    case "favorite":
      return { kind: "favorite" };
    default: {
      const rate = /^rate([0-5])$/.exec(id);
      return rate ? { kind: "rating", rating: Number(rate[1]) } : null;
    }
  }
}

// Keys the menu has no item for: 6 to 9 set the colour labels as other culling programs do.
export function actionForKey(key: string): MarkAction | null {
  const at = ["6", "7", "8", "9"].indexOf(key);
  return at >= 0 ? { kind: "label", label: COLOR_LABELS[at] } : null;
}

// The menu's single-key accelerators for culling (the user's own shortcuts replace them).
export const DEFAULT_ACCELERATORS: Record<string, string> = {
  pick: "P",
  reject: "X",
  unflag: "U",
  favorite: "F",
  rate0: "0",
  rate1: "1",
  rate2: "2",
  rate3: "3",
  rate4: "4",
  rate5: "5",
};

export function accelerators(user: Record<string, string>, typing: boolean): Record<string, string> {
  const all = { ...DEFAULT_ACCELERATORS, ...user };
  if (!typing) return all;
  // While a text field has the focus, a key without a modifier is typing, not culling.
  return Object.fromEntries(
    Object.entries(all).filter(([, accel]) => /(Ctrl|Cmd|Alt|Super|Control|Command)/i.test(accel)),
  );
}

// Labels toggle: choosing the label all of them already carry clears it.
export function resolveLabel(states: SelectionState[], label: ColorLabel | null): ColorLabel | null {
  if (label !== null && states.length > 0 && states.every((s) => s.colorLabel === label)) return null;
  return label;
}

// The states after the action, as the back end computes them.
export function applyAction(states: SelectionState[], action: MarkAction): SelectionState[] {
  switch (action.kind) {
    case "decision": {
      const clear = action.toggle && states.length > 0 && states.every((s) => s.decision === action.decision);
      const decision: Decision = clear ? "unset" : action.decision;
      return states.map((s) => ({ ...s, decision }));
    }
    case "rating":
      return states.map((s) => ({ ...s, rating: action.rating }));
    case "favorite": {
      const all = states.length > 0 && states.every((s) => s.favorite);
      return states.map((s) => ({ ...s, favorite: !all }));
    }
    case "label":
      return states.map((s) => ({ ...s, colorLabel: action.label }));
  }
}

export function stateOf(card: {
  id: number;
  decision: Decision;
  rating: number;
  favorite: boolean;
  colorLabel: ColorLabel | null;
}): SelectionState {
  return {
    photoId: card.id,
    decision: card.decision,
    rating: card.rating,
    favorite: card.favorite,
    colorLabel: card.colorLabel,
  };
}

// The menu item whose accelerator the key press is. The window's menu takes
// its accelerators before the page sees the key; a key that reaches the page
// anyway (synthesised input, a desktop that passes it on) acts the same way.
export function menuIdForKey(
  e: { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean },
  table: Record<string, string>,
): string | null {
  for (const [id, accel] of Object.entries(table)) {
    const parts = accel.split("+").map((p) => p.trim().toLowerCase());
    const key = parts[parts.length - 1];
    const mods = new Set(parts.slice(0, -1));
    const ctrl =
      mods.has("ctrl") ||
      mods.has("control") ||
      mods.has("cmdorctrl") ||
      mods.has("commandorcontrol") ||
      mods.has("cmd") ||
      mods.has("command");
    if (ctrl !== (e.ctrlKey || e.metaKey)) continue;
    if (mods.has("alt") !== e.altKey) continue;
    if (key.length === 1 && /[a-z]/.test(key)) {
      if (mods.has("shift") !== e.shiftKey) continue;
      if (e.key.toLowerCase() === key) return id;
    } else if (e.key.toLowerCase() === key) {
      return id;
    }
  }
  return null;
}
