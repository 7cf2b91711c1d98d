// The grid's selection: a set of photo ids, the focused index and the anchor
// of shift-extension, kept over a list of ids in display order.
export class Selection {
  selected = new Set<number>();
  focus = -1; // index in the list
  anchor = -1;

  // A click: plain selects one, ctrl/cmd toggles one, shift selects the range from the anchor.
  click(ids: readonly number[], index: number, mods: { shift?: boolean; toggle?: boolean } = {}): void {
    if (index < 0 || index >= ids.length) return;
    if (mods.shift && this.anchor >= 0) {
      const [a, b] = this.anchor <= index ? [this.anchor, index] : [index, this.anchor];
      if (!mods.toggle) this.selected.clear();
      for (let i = a; i <= b; i++) this.selected.add(ids[i]);
    } else if (mods.toggle) {
      const id = ids[index];
      if (this.selected.has(id)) this.selected.delete(id);
      else this.selected.add(id);
      this.anchor = index;
    } else {
      this.selected = new Set([ids[index]]);
      this.anchor = index;
    }
    this.focus = index;
  }

  // Arrow keys: move the focus; with shift, extend from the anchor.
  move(ids: readonly number[], delta: number, extend: boolean): void {
    if (ids.length === 0) return;
    const next = Math.min(
      ids.length - 1,
      Math.max(0, (this.focus < 0 ? 0 : this.focus) + (this.focus < 0 ? 0 : delta)),
    );
    if (extend) {
      if (this.anchor < 0) this.anchor = this.focus < 0 ? next : this.focus;
      this.click(ids, next, { shift: true });
    } else {
      this.click(ids, next);
    }
  }

  selectAll(ids: readonly number[]): void {
    this.selected = new Set(ids);
    if (this.focus < 0 && ids.length > 0) this.focus = 0;
  }

  clear(): void {
    this.selected.clear();
    this.anchor = -1;
  }

  // Exactly these photos (a client's choice), the first shown one focused.
  choose(ids: readonly number[], chosen: readonly number[]): void {
    this.selected = new Set(chosen);
    const first = ids.findIndex((id) => this.selected.has(id));
    if (first >= 0) this.focus = this.anchor = first;
  }

  // What marks apply to: the selected photos in display order, else the focused one.
  targets(ids: readonly number[]): number[] {
    if (this.selected.size > 0) {
      const inOrder = ids.filter((id) => this.selected.has(id));
      // Selected ids the current list no longer shows still count.
      if (inOrder.length === this.selected.size) return inOrder;
      const shown = new Set(inOrder);
      return [...inOrder, ...[...this.selected].filter((id) => !shown.has(id))];
    }
    return this.focus >= 0 && this.focus < ids.length ? [ids[this.focus]] : [];
  }

  // A new list (a new query): keep the selection of ids still listed, the focus on the same photo if it is.
  rebase(previous: readonly number[], ids: readonly number[]): void {
    const focused = this.focus >= 0 ? previous[this.focus] : undefined;
    const present = new Set(ids);
    this.selected = new Set([...this.selected].filter((id) => present.has(id)));
    this.focus = focused === undefined ? (ids.length > 0 ? 0 : -1) : ids.indexOf(focused);
    if (this.focus < 0 && ids.length > 0)
      this.focus = Math.min(ids.length - 1, Math.max(0, previous.indexOf(focused ?? -1)));
    this.anchor = this.focus;
  }
}
