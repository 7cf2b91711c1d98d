// The native context menu: the web view's own menu (reload, inspect, back)
// means nothing in a program window, so it shows only where text is edited
// or selected; screens open their own menus on the "contextmenu" event.
document.addEventListener("contextmenu", (event) => {
  const target = event.target as HTMLElement | null;
  const editable = target?.closest("input, textarea, [contenteditable=''], [contenteditable='true']");
  const selected = (window.getSelection()?.toString() ?? "") !== "";
  if (!editable && !selected) event.preventDefault();
});
