// Every keyboard shortcut of the window, by screen, in both languages: the
// help sheet lists them and the screens' key handlers read their keys here,
// so what the sheet says is what the keys do.
export type Screen = "grid" | "loupe" | "compare" | "autocull" | "people" | "clocks";

export interface Shortcut {
  screen: Screen;
  keys: string; // as shown: "Shift+S", "[", "Enter"
  en: string;
  id: string; // Indonesian
}

export const SHORTCUTS: Shortcut[] = [
  // The grid: moments, people and clocks.
  { screen: "grid", keys: "]", en: "Show the next moment", id: "Tampilkan momen berikutnya" },
  { screen: "grid", keys: "[", en: "Show the previous moment", id: "Tampilkan momen sebelumnya" },
  { screen: "grid", keys: "\\", en: "Show every moment", id: "Tampilkan semua momen" },
  {
    screen: "grid",
    keys: "Shift+K",
    en: "Start a new moment at the focused photo",
    id: "Mulai momen baru di foto yang difokuskan",
  },
  {
    screen: "grid",
    keys: "Shift+M",
    en: "Merge the shown moment with the one before",
    id: "Gabungkan momen yang tampil dengan sebelumnya",
  },
  { screen: "grid", keys: "Shift+R", en: "Rename the shown moment", id: "Ganti nama momen yang tampil" },
  { screen: "grid", keys: "Shift+P", en: "Open the people", id: "Buka daftar orang" },
  { screen: "grid", keys: "Shift+C", en: "Sync the camera clocks", id: "Selaraskan jam kamera" },
  {
    screen: "grid",
    keys: "Shift+U",
    en: "Undo the last moment or clock change",
    id: "Batalkan perubahan momen atau jam terakhir",
  },

  // The grid: similar shots.
  {
    screen: "grid",
    keys: "Shift+S",
    en: "Stack similar shots, or show them all",
    id: "Tumpuk foto mirip, atau tampilkan semua",
  },
  { screen: "grid", keys: "S", en: "Open or close the stack under focus", id: "Buka atau tutup tumpukan yang difokus" },
  { screen: "grid", keys: "C", en: "Compare the selected photos", id: "Bandingkan foto yang dipilih" },
  { screen: "grid", keys: "G", en: "Open the similar group of the photo", id: "Buka grup mirip dari foto" },
  { screen: "grid", keys: "B", en: "Mark as the group's Best Shot", id: "Tandai sebagai Best Shot grup" },
  { screen: "grid", keys: "Ctrl+G", en: "Make a group of the selected photos", id: "Buat grup dari foto yang dipilih" },
  { screen: "grid", keys: "Ctrl+Shift+G", en: "Ungroup the photo's group", id: "Bubarkan grup dari foto" },
  { screen: "grid", keys: "Shift+A", en: "Auto-cull…", id: "Auto-cull…" },

  // The compare view.
  { screen: "compare", keys: "← →", en: "Move between the photos", id: "Pindah antar foto" },
  { screen: "compare", keys: "[ ]", en: "Step through the group", id: "Telusuri grup" },
  { screen: "compare", keys: "P X U 0–5", en: "Mark the photo under focus", id: "Tandai foto yang difokus" },
  { screen: "compare", keys: "B", en: "Make it the Best Shot", id: "Jadikan Best Shot" },
  { screen: "compare", keys: "K", en: "Keep the best, reject the rest", id: "Simpan yang terbaik, Reject sisanya" },
  { screen: "compare", keys: "R", en: "Mark the group as reviewed", id: "Tandai grup sebagai ditinjau" },
  { screen: "compare", keys: "Shift+R", en: "Take the photo out of the group", id: "Keluarkan foto dari grup" },
  { screen: "compare", keys: "Z, + −", en: "Zoom all photos together", id: "Perbesar semua foto bersama" },
  { screen: "compare", keys: "Ctrl+Z", en: "Undo", id: "Urungkan" },
  { screen: "compare", keys: "Esc", en: "Back to the grid", id: "Kembali ke kisi" },

  // The auto-cull dialog.
  { screen: "autocull", keys: "Enter", en: "Show the plan, then apply it", id: "Tampilkan rencana, lalu terapkan" },
  { screen: "autocull", keys: "Ctrl+Z", en: "Undo the whole auto-cull", id: "Urungkan seluruh auto-cull" },
  { screen: "autocull", keys: "Esc", en: "Close without changing anything", id: "Tutup tanpa mengubah apa pun" },

  // The loupe: the names on faces.
  { screen: "loupe", keys: "Shift+N", en: "Say who a face is", id: "Tentukan siapa pemilik wajah" },

  // The people view.
  { screen: "people", keys: "Arrows", en: "Move between people", id: "Berpindah antar orang" },
  { screen: "people", keys: "Enter", en: "Show the person's photos", id: "Tampilkan foto orang itu" },
  {
    screen: "people",
    keys: "Space",
    en: "Mark for merging or keeping apart",
    id: "Tandai untuk digabung atau dipisah",
  },
  { screen: "people", keys: "R", en: "Rename", id: "Ganti nama" },
  { screen: "people", keys: "M", en: "Merge the marked people", id: "Gabungkan orang yang ditandai" },
  { screen: "people", keys: "A", en: "Keep the two marked apart", id: "Pisahkan dua orang yang ditandai" },
  { screen: "people", keys: "V", en: "VIP on or off", id: "VIP aktif atau nonaktif" },
  { screen: "people", keys: "H", en: "Hide or show again", id: "Sembunyikan atau tampilkan lagi" },
  { screen: "people", keys: "K", en: "Private on or off", id: "Privat aktif atau nonaktif" },
  { screen: "people", keys: "L", en: "Look-alikes", id: "Orang yang mirip" },
  { screen: "people", keys: "Shift+R", en: "Recognise people again", id: "Kenali orang lagi" },
  { screen: "people", keys: "Esc", en: "Back to the photos", id: "Kembali ke foto" },

  // The clocks dialog.
  {
    screen: "clocks",
    keys: "P",
    en: "Pair the two selected photos",
    id: "Pasangkan dua foto terpilih",
  },
  { screen: "clocks", keys: "S", en: "Suggest offsets", id: "Sarankan selisih" },
  { screen: "clocks", keys: "Enter", en: "Apply the offsets", id: "Terapkan selisih" },
  { screen: "clocks", keys: "Esc", en: "Close", id: "Tutup" },
];

// The shortcut's key as a KeyboardEvent names it, and whether Shift or Ctrl
// goes with it: "Shift+S" is { key: "s", shift: true }.
export function parseKeys(keys: string): { key: string; shift: boolean; ctrl: boolean } {
  const parts = keys.split("+");
  const key = parts.length > 1 && parts[parts.length - 1] === "" ? "+" : parts[parts.length - 1];
  const mods = new Set(parts.slice(0, -1).map((p) => p.toLowerCase()));
  return { key: key.length === 1 ? key.toLowerCase() : key, shift: mods.has("shift"), ctrl: mods.has("ctrl") };
}

// Whether the key event is the shortcut `keys`.
export function matches(
  e: { key: string; shiftKey: boolean; ctrlKey: boolean; metaKey: boolean; altKey: boolean },
  keys: string,
): boolean {
  const want = parseKeys(keys);
  if (e.altKey || want.ctrl !== (e.ctrlKey || e.metaKey)) return false;
  const letter = /^[a-z]$/.test(want.key);
  // Shift matters for letters; "[" and "]" may need it on some layouts.
  if (letter && want.shift !== e.shiftKey) return false;
  return e.key.toLowerCase() === want.key;
}

// The shortcut of a screen that does `en` (the key handlers look their keys up by it).
export function keysFor(screen: Screen, en: string): string {
  const found = SHORTCUTS.find((s) => s.screen === screen && s.en === en);
  if (!found) throw new Error(`no shortcut "${en}" on ${screen}`);
  return found.keys;
}
