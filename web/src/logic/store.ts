// A store the screens share: plain state that tells its listeners when it
// changed. Components read it through `useStore` (ui.tsx), which re-renders
// them when what they read changes; the state itself never waits for a render.
export class Store {
  private readonly listeners = new Set<() => void>();
  // Counts the changes: a component that draws the whole state reads this.
  version = 0;

  // Bound once, so a hook can hand it on as a stable function.
  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  protected changed(): void {
    this.version += 1;
    for (const listener of [...this.listeners]) listener();
  }
}
