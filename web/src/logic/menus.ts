// The menu items whose screen the window does not have yet: the menu shows
// them greyed out (`set_menu_state`), so none is chosen to no effect. A
// screen that comes takes its items off this list.
export const UNBUILT_MENU_ITEMS: readonly string[] = [
  "listView",
  "livePicker",
  // The loupe's panel is always shown.
  "toggleInspector",
];
