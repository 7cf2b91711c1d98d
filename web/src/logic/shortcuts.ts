// Every key of the window, by screen, in both languages: the keyboard help
// sheet lists these, and the screens' key handlers use the same keys.
export interface Shortcut {
  keys: string;
  en: string;
  id: string;
}

export interface ShortcutScreen {
  screen: { en: string; id: string };
  shortcuts: Shortcut[];
}

export const SHORTCUTS: ShortcutScreen[] = [
  {
    screen: { en: "Similar shots in the grid", id: "Foto mirip di kisi" },
    shortcuts: [
      { keys: "Shift+S", en: "Stack similar shots, or show them all", id: "Tumpuk foto mirip, atau tampilkan semua" },
      { keys: "S", en: "Open or close the stack under focus", id: "Buka atau tutup tumpukan yang difokus" },
      { keys: "C", en: "Compare the selected photos", id: "Bandingkan foto yang dipilih" },
      { keys: "G", en: "Open the similar group of the photo", id: "Buka grup mirip dari foto" },
      { keys: "B", en: "Mark as the group's Best Shot", id: "Tandai sebagai Best Shot grup" },
      { keys: "Ctrl+G", en: "Make a group of the selected photos", id: "Buat grup dari foto yang dipilih" },
      { keys: "Ctrl+Shift+G", en: "Ungroup the photo's group", id: "Bubarkan grup dari foto" },
      { keys: "Shift+A", en: "Auto-cull…", id: "Auto-cull…" },
    ],
  },
  {
    screen: { en: "Compare view", id: "Tampilan banding" },
    shortcuts: [
      { keys: "← →", en: "Move between the photos", id: "Pindah antar foto" },
      { keys: "[ ]", en: "Step through the group", id: "Telusuri grup" },
      { keys: "P X U 0–5", en: "Mark the photo under focus", id: "Tandai foto yang difokus" },
      { keys: "B", en: "Make it the Best Shot", id: "Jadikan Best Shot" },
      {
        keys: "K",
        en: "Keep the best, reject the rest",
        id: "Simpan yang terbaik, Reject sisanya",
      },
      { keys: "R", en: "Mark the group as reviewed", id: "Tandai grup sebagai ditinjau" },
      { keys: "Shift+R", en: "Take the photo out of the group", id: "Keluarkan foto dari grup" },
      { keys: "Z, + −", en: "Zoom all photos together", id: "Perbesar semua foto bersama" },
      { keys: "Ctrl+Z", en: "Undo", id: "Urungkan" },
      { keys: "Esc", en: "Back to the grid", id: "Kembali ke kisi" },
    ],
  },
  {
    screen: { en: "Auto-cull", id: "Auto-cull" },
    shortcuts: [
      { keys: "Enter", en: "Show the plan, then apply it", id: "Tampilkan rencana, lalu terapkan" },
      { keys: "Ctrl+Z", en: "Undo the whole auto-cull", id: "Urungkan seluruh auto-cull" },
      { keys: "Esc", en: "Close without changing anything", id: "Tutup tanpa mengubah apa pun" },
    ],
  },
];
