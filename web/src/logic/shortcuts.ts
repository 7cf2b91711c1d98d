// The one list of keyboard shortcuts the help sheet ("?") shows. Each screen
// adds its own entries (`addShortcuts`) beside the code that handles them, so
// a new screen's keys reach the sheet without touching this file; a key given
// two meanings on one screen is refused at once rather than shown twice.
import { t } from "./i18n";

// Where a key acts: everywhere, in the grid, or in the loupe; other screens
// (compare, people, …) add their own.
export type ShortcutScreen = string;

export interface Shortcut {
  screen: ShortcutScreen;
  keys: string[]; // alternatives, each as the photographer presses it: "Ctrl+Z", "Shift+→"
  en: string;
  id: string;
}

export interface ShortcutSection {
  screen: ShortcutScreen;
  title: string;
  entries: { keys: string[]; text: string }[];
}

const titles = new Map<ShortcutScreen, { en: string; id: string; order: number }>();
const list: Shortcut[] = [];

// A section title, in the order sections are first named.
export function nameScreen(screen: ShortcutScreen, en: string, id: string): void {
  if (!titles.has(screen)) titles.set(screen, { en, id, order: titles.size });
}

function normalizeKey(key: string): string {
  return key.replace(/\s+/g, "").toLowerCase();
}

// Adds entries; a key already given to another entry on the same screen
// throws, naming both, so a clash shows in the unit tests and not in use.
export function addShortcuts(...entries: Shortcut[]): void {
  for (const entry of entries) {
    for (const key of entry.keys) {
      const clash = list.find(
        (s) =>
          (s.screen === entry.screen || s.screen === "general" || entry.screen === "general") &&
          s.keys.some((k) => normalizeKey(k) === normalizeKey(key)),
      );
      if (clash) throw new Error(`the key ${key} means both "${clash.en}" and "${entry.en}" (${entry.screen})`);
    }
    list.push(entry);
  }
}

export function allShortcuts(): readonly Shortcut[] {
  return list;
}

// The sheet's sections in the current language; a search word keeps only the
// entries whose text or key contains it.
export function shortcutSections(search = ""): ShortcutSection[] {
  const word = search.trim().toLowerCase();
  const sections = new Map<ShortcutScreen, ShortcutSection>();
  for (const s of list) {
    const text = t(s.en, s.id);
    if (word && !text.toLowerCase().includes(word) && !s.keys.some((k) => k.toLowerCase().includes(word))) continue;
    const title = titles.get(s.screen);
    let section = sections.get(s.screen);
    if (!section) {
      section = { screen: s.screen, title: title ? t(title.en, title.id) : s.screen, entries: [] };
      sections.set(s.screen, section);
    }
    section.entries.push({ keys: s.keys, text });
  }
  const order = (screen: ShortcutScreen) => titles.get(screen)?.order ?? Number.MAX_SAFE_INTEGER;
  return [...sections.values()].sort((a, b) => order(a.screen) - order(b.screen));
}

nameScreen("general", "Everywhere", "Di mana saja");
nameScreen("grid", "Grid", "Kisi");
nameScreen("loupe", "Loupe", "Loupe");

addShortcuts(
  { screen: "general", keys: ["?"], en: "Show this list of keys", id: "Tampilkan daftar tombol ini" },
  { screen: "general", keys: ["Ctrl+,"], en: "Preferences", id: "Preferensi" },
  { screen: "general", keys: ["Ctrl+Z"], en: "Undo the last mark", id: "Urungkan tanda terakhir" },
  { screen: "general", keys: ["Ctrl+Shift+Z"], en: "Redo", id: "Ulangi" },
  { screen: "general", keys: ["P"], en: "Pick", id: "Pick" },
  { screen: "general", keys: ["X"], en: "Reject", id: "Reject" },
  { screen: "general", keys: ["U"], en: "Clear the decision", id: "Hapus keputusan" },
  { screen: "general", keys: ["0", "1", "2", "3", "4", "5"], en: "Rate 0 to 5 stars", id: "Beri 0 sampai 5 bintang" },
  { screen: "general", keys: ["F"], en: "Favorite", id: "Favorit" },
  {
    screen: "general",
    keys: ["6", "7", "8", "9"],
    en: "Red, yellow, green, blue label",
    id: "Label merah, kuning, hijau, biru",
  },
  { screen: "grid", keys: ["←", "→", "↑", "↓"], en: "Move the focus", id: "Pindahkan fokus" },
  { screen: "grid", keys: ["Shift+←", "Shift+→"], en: "Extend the selection", id: "Perluas pilihan" },
  { screen: "grid", keys: ["PageUp", "PageDown"], en: "Move by a page", id: "Pindah satu halaman" },
  { screen: "grid", keys: ["Home", "End"], en: "First or last photo", id: "Foto pertama atau terakhir" },
  { screen: "grid", keys: ["Enter", "Space"], en: "Open in the loupe", id: "Buka di loupe" },
  { screen: "grid", keys: ["Ctrl+A"], en: "Select all", id: "Pilih semua" },
  { screen: "grid", keys: ["Esc"], en: "Clear the selection", id: "Kosongkan pilihan" },
  { screen: "grid", keys: ["Ctrl+F"], en: "Find", id: "Cari" },
  { screen: "loupe", keys: ["←", "→"], en: "Previous or next photo", id: "Foto sebelumnya atau berikutnya" },
  { screen: "loupe", keys: ["Z"], en: "Zoom to 100 % at the pointer", id: "Zoom 100 % di penunjuk" },
  { screen: "loupe", keys: ["I"], en: "Details or analysis", id: "Detail atau analisis" },
  { screen: "loupe", keys: ["M"], en: "Focus map", id: "Peta fokus" },
  { screen: "loupe", keys: ["B"], en: "Face boxes", id: "Kotak wajah" },
  { screen: "loupe", keys: ["Esc", "Enter"], en: "Back to the grid", id: "Kembali ke kisi" },
);
