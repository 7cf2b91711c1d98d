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

// The screens where the keys listed as "general" act too; a dialog (the
// clocks, auto-cull) takes its own keys while it is open.
const CULLING = new Set<ShortcutScreen>(["general", "grid", "loupe", "compare"]);

function overlaps(a: ShortcutScreen, b: ShortcutScreen): boolean {
  return a === b || ((a === "general" || b === "general") && CULLING.has(a) && CULLING.has(b));
}

// Adds entries; a key already given to another entry on the same screen
// throws, naming both, so a clash shows in the unit tests and not in use.
export function addShortcuts(...entries: Shortcut[]): void {
  for (const entry of entries) {
    for (const key of entry.keys) {
      const clash = list.find(
        (s) => overlaps(s.screen, entry.screen) && s.keys.some((k) => normalizeKey(k) === normalizeKey(key)),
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
nameScreen("compare", "Compare view", "Tampilan banding");
nameScreen("autocull", "Auto-cull", "Auto-cull");
nameScreen("people", "People", "Orang");
nameScreen("clocks", "Camera clocks", "Jam kamera");

addShortcuts(
  { screen: "general", keys: ["?"], en: "Show this list of keys", id: "Tampilkan daftar tombol ini" },
  { screen: "general", keys: ["Ctrl+,"], en: "Settings", id: "Pengaturan" },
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

// The similar shots, the compare view and auto-cull.
addShortcuts(
  {
    screen: "grid",
    keys: ["Shift+S"],
    en: "Stack similar shots, or show them all",
    id: "Tumpuk foto mirip, atau tampilkan semua",
  },
  {
    screen: "grid",
    keys: ["S"],
    en: "Open or close the stack under focus",
    id: "Buka atau tutup tumpukan yang difokus",
  },
  { screen: "grid", keys: ["C"], en: "Compare the selected photos", id: "Bandingkan foto yang dipilih" },
  { screen: "grid", keys: ["G"], en: "Open the similar group of the photo", id: "Buka grup mirip dari foto" },
  { screen: "grid", keys: ["B"], en: "Mark as the group's Best Shot", id: "Tandai sebagai Best Shot grup" },
  {
    screen: "grid",
    keys: ["Ctrl+G"],
    en: "Make a group of the selected photos",
    id: "Buat grup dari foto yang dipilih",
  },
  { screen: "grid", keys: ["Ctrl+Shift+G"], en: "Ungroup the photo's group", id: "Bubarkan grup dari foto" },
  { screen: "grid", keys: ["Shift+A"], en: "Auto-cull…", id: "Auto-cull…" },
  { screen: "compare", keys: ["←", "→"], en: "Move between the photos", id: "Pindah antar foto" },
  { screen: "compare", keys: ["[", "]"], en: "Step through the group", id: "Telusuri grup" },
  { screen: "compare", keys: ["B"], en: "Make it the Best Shot", id: "Jadikan Best Shot" },
  { screen: "compare", keys: ["K"], en: "Keep the best, reject the rest", id: "Simpan yang terbaik, Reject sisanya" },
  { screen: "compare", keys: ["R"], en: "Mark the group as reviewed", id: "Tandai grup sebagai ditinjau" },
  { screen: "compare", keys: ["Shift+R"], en: "Take the photo out of the group", id: "Keluarkan foto dari grup" },
  { screen: "compare", keys: ["Z", "+", "−"], en: "Zoom all photos together", id: "Perbesar semua foto bersama" },
  { screen: "compare", keys: ["Esc"], en: "Back to the grid", id: "Kembali ke kisi" },
  { screen: "autocull", keys: ["Enter"], en: "Show the plan, then apply it", id: "Tampilkan rencana, lalu terapkan" },
  { screen: "autocull", keys: ["Esc"], en: "Close without changing anything", id: "Tutup tanpa mengubah apa pun" },
);

// Moments, people and camera clocks; their key handlers read their keys here.
addShortcuts(
  { screen: "grid", keys: ["]"], en: "Show the next moment", id: "Tampilkan momen berikutnya" },
  { screen: "grid", keys: ["["], en: "Show the previous moment", id: "Tampilkan momen sebelumnya" },
  { screen: "grid", keys: ["\\"], en: "Show every moment", id: "Tampilkan semua momen" },
  {
    screen: "grid",
    keys: ["Shift+K"],
    en: "Start a new moment at the focused photo",
    id: "Mulai momen baru di foto yang difokuskan",
  },
  {
    screen: "grid",
    keys: ["Shift+M"],
    en: "Merge the shown moment with the one before",
    id: "Gabungkan momen yang tampil dengan sebelumnya",
  },
  { screen: "grid", keys: ["Shift+R"], en: "Rename the shown moment", id: "Ganti nama momen yang tampil" },
  { screen: "grid", keys: ["Shift+P"], en: "Open the people", id: "Buka daftar orang" },
  { screen: "grid", keys: ["Shift+C"], en: "Sync the camera clocks", id: "Selaraskan jam kamera" },
  {
    screen: "grid",
    keys: ["Shift+U"],
    en: "Undo the last moment or clock change",
    id: "Batalkan perubahan momen atau jam terakhir",
  },
  { screen: "loupe", keys: ["Shift+N"], en: "Say who a face is", id: "Tentukan siapa pemilik wajah" },
  { screen: "people", keys: ["Arrows"], en: "Move between people", id: "Berpindah antar orang" },
  { screen: "people", keys: ["Enter"], en: "Show the person's photos", id: "Tampilkan foto orang itu" },
  {
    screen: "people",
    keys: ["Space"],
    en: "Mark for merging or keeping apart",
    id: "Tandai untuk digabung atau dipisah",
  },
  { screen: "people", keys: ["R"], en: "Rename", id: "Ganti nama" },
  { screen: "people", keys: ["M"], en: "Merge the marked people", id: "Gabungkan orang yang ditandai" },
  { screen: "people", keys: ["A"], en: "Keep the two marked apart", id: "Pisahkan dua orang yang ditandai" },
  { screen: "people", keys: ["V"], en: "VIP on or off", id: "VIP aktif atau nonaktif" },
  { screen: "people", keys: ["H"], en: "Hide or show again", id: "Sembunyikan atau tampilkan lagi" },
  { screen: "people", keys: ["K"], en: "Private on or off", id: "Privat aktif atau nonaktif" },
  { screen: "people", keys: ["L"], en: "Look-alikes", id: "Orang yang mirip" },
  { screen: "people", keys: ["Shift+R"], en: "Recognise people again", id: "Kenali orang lagi" },
  { screen: "people", keys: ["Esc"], en: "Back to the photos", id: "Kembali ke foto" },
  { screen: "clocks", keys: ["P"], en: "Pair the two selected photos", id: "Pasangkan dua foto terpilih" },
  { screen: "clocks", keys: ["S"], en: "Suggest offsets", id: "Sarankan selisih" },
  { screen: "clocks", keys: ["Enter"], en: "Apply the offsets", id: "Terapkan selisih" },
  { screen: "clocks", keys: ["Esc"], en: "Close", id: "Tutup" },
);

// Posts for social platforms: a project's posts and the post editor.
nameScreen("posts", "Posts", "Post");
nameScreen("post", "Post editor", "Editor post");
addShortcuts(
  { screen: "grid", keys: ["Shift+W"], en: "Open the posts", id: "Buka post" },
  {
    screen: "grid",
    keys: ["Ctrl+Shift+P"],
    en: "New design from the selection…",
    id: "Design baru dari pilihan…",
  },
  { screen: "posts", keys: ["↑", "↓"], en: "Move between posts", id: "Berpindah antar post" },
  { screen: "posts", keys: ["Enter"], en: "Open the post", id: "Buka post" },
  { screen: "posts", keys: ["N"], en: "New post…", id: "Post baru…" },
  { screen: "posts", keys: ["F2"], en: "Rename the post…", id: "Ganti nama post…" },
  { screen: "posts", keys: ["D"], en: "Duplicate the post", id: "Gandakan post" },
  { screen: "posts", keys: ["Delete"], en: "Delete the post…", id: "Hapus post…" },
  { screen: "posts", keys: ["["], en: "Post it earlier", id: "Posting lebih awal" },
  { screen: "posts", keys: ["]"], en: "Post it later", id: "Posting lebih akhir" },
  { screen: "posts", keys: ["Esc"], en: "Back to the photos", id: "Kembali ke foto" },
  { screen: "post", keys: ["←", "→"], en: "Previous or next page", id: "Halaman sebelum atau berikutnya" },
  { screen: "post", keys: ["Ctrl+Z"], en: "Undo", id: "Urungkan" },
  { screen: "post", keys: ["Ctrl+Shift+Z"], en: "Redo", id: "Ulangi" },
  { screen: "post", keys: ["N"], en: "Add a page", id: "Tambah halaman" },
  { screen: "post", keys: ["D"], en: "Duplicate the page", id: "Gandakan halaman" },
  { screen: "post", keys: ["Ctrl+Delete"], en: "Delete the page", id: "Hapus halaman" },
  {
    screen: "post",
    keys: ["Ctrl+Shift+←", "Ctrl+Shift+→"],
    en: "Move the page earlier or later",
    id: "Pindahkan halaman lebih awal atau lebih akhir",
  },
  { screen: "post", keys: ["G"], en: "Show the layouts, or hide them", id: "Tampilkan tata letak, atau sembunyikan" },
  { screen: "post", keys: ["A"], en: "Add a text", id: "Tambah teks" },
  {
    screen: "post",
    keys: ["Shift+T"],
    en: "Show the texts and images, or hide them",
    id: "Tampilkan teks dan gambar, atau sembunyikan",
  },
  { screen: "post", keys: ["T"], en: "Add the selected photos to the tray", id: "Tambahkan foto terpilih ke baki" },
  { screen: "post", keys: ["B"], en: "Choose a background image…", id: "Pilih gambar latar…" },
  { screen: "post", keys: ["I"], en: "Add an image…", id: "Tambahkan gambar…" },
  {
    screen: "post",
    keys: ["F"],
    en: "Show the photo facts, or hide them",
    id: "Tampilkan fakta foto, atau sembunyikan",
  },
  { screen: "post", keys: ["S"], en: "Save the page as a design…", id: "Simpan halaman sebagai desain…" },
  {
    screen: "post",
    keys: ["L"],
    en: "Show the saved designs, or hide them",
    id: "Tampilkan desain tersimpan, atau sembunyikan",
  },
  {
    screen: "post",
    keys: ["C"],
    en: "Show the cut-out switches, or hide them",
    id: "Tampilkan sakelar potongan, atau sembunyikan",
  },
  { screen: "post", keys: ["Esc"], en: "Back to the posts", id: "Kembali ke daftar post" },
);

// Client galleries and the Google Drive browser.
nameScreen("galleries", "Client galleries", "Galeri klien");
nameScreen("drive", "Google Drive", "Google Drive");
addShortcuts(
  { screen: "grid", keys: ["Shift+G"], en: "Open the client galleries", id: "Buka galeri klien" },
  { screen: "galleries", keys: ["↑", "↓"], en: "Move between galleries", id: "Berpindah antar galeri" },
  {
    screen: "galleries",
    keys: ["←", "→"],
    en: "Move between the gallery's clients",
    id: "Berpindah antar klien galeri",
  },
  { screen: "galleries", keys: ["N"], en: "New gallery…", id: "Galeri baru…" },
  { screen: "galleries", keys: ["E"], en: "Edit the gallery…", id: "Ubah galeri…" },
  { screen: "galleries", keys: ["Delete"], en: "Delete the gallery…", id: "Hapus galeri…" },
  {
    screen: "galleries",
    keys: ["L"],
    en: "Select the client's loved photos",
    id: "Pilih foto yang disukai klien",
  },
  { screen: "galleries", keys: ["M"], en: "Mark the order paid, or not", id: "Tandai pesanan lunas, atau batal" },
  { screen: "galleries", keys: ["C"], en: "Copy the order summary", id: "Salin ringkasan pesanan" },
  { screen: "galleries", keys: ["T"], en: "Match a client's list…", id: "Cocokkan daftar klien…" },
  {
    screen: "galleries",
    keys: ["S"],
    en: "Share the gallery on the local network, or stop",
    id: "Bagikan galeri di jaringan lokal, atau hentikan",
  },
  { screen: "galleries", keys: ["Esc"], en: "Back to the photos", id: "Kembali ke foto" },
  { screen: "drive", keys: ["↑", "↓"], en: "Move between items", id: "Berpindah antar item" },
  { screen: "drive", keys: ["Enter"], en: "Open the folder", id: "Buka folder" },
  { screen: "drive", keys: ["Backspace"], en: "Up one folder", id: "Naik satu folder" },
  { screen: "drive", keys: ["N"], en: "New folder…", id: "Folder baru…" },
  { screen: "drive", keys: ["F2"], en: "Rename…", id: "Ganti nama…" },
  { screen: "drive", keys: ["M"], en: "Move to…", id: "Pindahkan ke…" },
  { screen: "drive", keys: ["Delete"], en: "Move to the Drive trash", id: "Pindahkan ke sampah Drive" },
  { screen: "drive", keys: ["S"], en: "Share by link, or stop", id: "Bagikan lewat tautan, atau hentikan" },
  { screen: "drive", keys: ["O"], en: "Open in the browser", id: "Buka di peramban" },
  { screen: "drive", keys: ["Esc"], en: "Close", id: "Tutup" },
);

// The photobooth events.
nameScreen("booth", "Photobooth events", "Acara photobooth");
addShortcuts(
  { screen: "general", keys: ["Ctrl+Shift+B"], en: "Photobooth events", id: "Acara photobooth" },
  { screen: "booth", keys: ["↑", "↓"], en: "Move between events", id: "Berpindah antar acara" },
  { screen: "booth", keys: ["N"], en: "New event…", id: "Acara baru…" },
  { screen: "booth", keys: ["E"], en: "Edit the event…", id: "Ubah acara…" },
  { screen: "booth", keys: ["Delete"], en: "Delete the event…", id: "Hapus acara…" },
  { screen: "booth", keys: ["R"], en: "Show the event folder", id: "Tampilkan folder acara" },
  {
    screen: "booth",
    keys: ["A"],
    en: "Select every finished session, or none",
    id: "Pilih semua sesi yang selesai, atau tidak sama sekali",
  },
  { screen: "booth", keys: ["X"], en: "Export the chosen sessions' photos…", id: "Ekspor foto sesi yang dipilih…" },
  {
    screen: "booth",
    keys: ["U"],
    en: "Upload the chosen sessions' photos to a Drive folder…",
    id: "Unggah foto sesi yang dipilih ke folder Drive…",
  },
  {
    screen: "booth",
    keys: ["P"],
    en: "Booth preferences and the operator PIN…",
    id: "Preferensi booth dan PIN operator…",
  },
  { screen: "booth", keys: ["Esc"], en: "Close", id: "Tutup" },
);

// The running event in the operator's window, and the guest screen.
nameScreen("boothRun", "Running photobooth event", "Acara photobooth yang berjalan");
addShortcuts(
  { screen: "booth", keys: ["G"], en: "Start the event", id: "Mulai acara" },
  { screen: "boothRun", keys: ["O"], en: "Open the guest screen", id: "Buka layar tamu" },
  { screen: "boothRun", keys: ["Shift+O"], en: "Close the guest screen…", id: "Tutup layar tamu…" },
  { screen: "boothRun", keys: ["T"], en: "Stop the event…", id: "Hentikan acara…" },
  { screen: "boothRun", keys: ["Space"], en: "Start a guest session", id: "Mulai sesi tamu" },
  { screen: "boothRun", keys: ["J", "K"], en: "Move between sessions", id: "Berpindah antar sesi" },
  { screen: "boothRun", keys: ["Enter"], en: "Rearrange the session's photos…", id: "Susun ulang foto sesi…" },
  { screen: "boothRun", keys: ["Shift+P"], en: "Print the session again", id: "Cetak ulang sesi" },
  { screen: "boothRun", keys: ["Shift+R"], en: "Show the session's photo", id: "Tampilkan foto sesi" },
  { screen: "boothRun", keys: ["M"], en: "Choose the session, or not", id: "Pilih sesi, atau tidak" },
  {
    screen: "boothRun",
    keys: ["Shift+S"],
    en: "Share the chosen sessions' photos",
    id: "Bagikan foto sesi yang dipilih",
  },
  { screen: "boothRun", keys: ["Shift+Delete"], en: "Delete the chosen sessions…", id: "Hapus sesi yang dipilih…" },
);
nameScreen("boothArrange", "A session's photo order", "Urutan foto sesi");
addShortcuts(
  { screen: "boothArrange", keys: ["←", "→"], en: "Choose a photo", id: "Pilih foto" },
  { screen: "boothArrange", keys: ["Shift+←", "Shift+→"], en: "Move the photo", id: "Pindahkan foto" },
  { screen: "boothArrange", keys: ["Enter"], en: "Save the new order", id: "Simpan urutan baru" },
  { screen: "boothArrange", keys: ["Esc"], en: "Close", id: "Tutup" },
);
nameScreen("guest", "Guest screen", "Layar tamu");
addShortcuts(
  {
    screen: "guest",
    keys: ["Enter"],
    en: "Start, accept, try again or next guest",
    id: "Mulai, terima, coba lagi atau tamu berikutnya",
  },
  {
    screen: "guest",
    keys: ["1–9"],
    en: "Choose a layout, or take that photo again",
    id: "Pilih tata letak, atau foto ulang foto itu",
  },
  { screen: "guest", keys: ["R"], en: "Take every photo again", id: "Foto ulang semua" },
  { screen: "guest", keys: ["Esc"], en: "Cancel or close", id: "Batal atau tutup" },
  { screen: "guest", keys: ["Ctrl+Shift+L"], en: "Leave the guest screen…", id: "Keluar dari layar tamu…" },
);

// Develop, crop and the looks; their key handlers read their keys here.
nameScreen("develop", "Develop panel", "Panel edit");
nameScreen("crop", "Crop and straighten", "Crop dan luruskan");
nameScreen("looks", "LUTs and presets", "LUT dan preset");
addShortcuts(
  { screen: "loupe", keys: ["D"], en: "Develop panel", id: "Panel edit" },
  { screen: "loupe", keys: ["R"], en: "Crop and straighten", id: "Crop dan luruskan" },
  { screen: "loupe", keys: ["\\"], en: "Before and after", id: "Sebelum dan sesudah" },
  { screen: "general", keys: ["Ctrl+U"], en: "Auto tone", id: "Nada otomatis" },
  { screen: "general", keys: ["Ctrl+Shift+U"], en: "Auto develop", id: "Edit otomatis" },
  { screen: "general", keys: ["Ctrl+Shift+C"], en: "Copy edit settings", id: "Salin pengaturan edit" },
  {
    screen: "general",
    keys: ["Ctrl+Shift+V"],
    en: "Paste edit settings to the selection",
    id: "Tempel pengaturan edit ke pilihan",
  },
  { screen: "general", keys: ["Ctrl+Shift+R"], en: "Reset edits", id: "Reset edit" },
  { screen: "general", keys: ["Shift+L"], en: "LUTs and presets", id: "LUT dan preset" },
  {
    screen: "general",
    keys: ["Ctrl+Shift+L"],
    en: "Read Lightroom edits of the selection",
    id: "Baca editan Lightroom dari pilihan",
  },
  { screen: "develop", keys: ["Tab", "Shift+Tab"], en: "Move between the sliders", id: "Pindah antar slider" },
  {
    screen: "develop",
    keys: ["Alt+←", "Alt+→"],
    en: "Move the focused slider (the arrows alone while the pointer holds it)",
    id: "Geser slider yang difokus (cukup panah selama penunjuk menahannya)",
  },
  {
    screen: "develop",
    keys: ["Delete"],
    en: "Reset the focused slider (or double-click it)",
    id: "Reset slider yang difokus (atau klik dua kali)",
  },
  { screen: "crop", keys: ["A"], en: "Next aspect", id: "Rasio berikutnya" },
  { screen: "crop", keys: ["[", "]"], en: "Straighten by half a degree", id: "Luruskan setengah derajat" },
  { screen: "crop", keys: ["S"], en: "Auto straighten", id: "Luruskan otomatis" },
  { screen: "crop", keys: ["←", "→", "↑", "↓"], en: "Move the crop", id: "Geser crop" },
  { screen: "crop", keys: ["+", "−"], en: "Make the crop larger or smaller", id: "Perbesar atau perkecil crop" },
  { screen: "crop", keys: ["Enter"], en: "Apply the crop", id: "Terapkan crop" },
  { screen: "crop", keys: ["Esc"], en: "Cancel the crop", id: "Batalkan crop" },
  { screen: "looks", keys: ["Tab"], en: "Move between the LUTs and presets", id: "Pindah antar LUT dan preset" },
  { screen: "looks", keys: ["Esc"], en: "Close", id: "Tutup" },
);

// The export and the card ingest; their dialogs read their keys here.
nameScreen("export", "Export", "Ekspor");
nameScreen("ingest", "Ingest from a card", "Ingest dari kartu");
addShortcuts(
  { screen: "general", keys: ["Ctrl+E"], en: "Export…", id: "Ekspor…" },
  { screen: "general", keys: ["Ctrl+Shift+K"], en: "Ingest from a card…", id: "Ingest dari kartu…" },
  { screen: "export", keys: ["Enter"], en: "Start the export", id: "Mulai ekspor" },
  { screen: "export", keys: ["Ctrl+D"], en: "Choose the destination", id: "Pilih tujuan" },
  { screen: "export", keys: ["Ctrl+R"], en: "Show the exported files", id: "Tampilkan file yang diekspor" },
  { screen: "export", keys: ["Esc"], en: "Stop the export, or close", id: "Hentikan ekspor, atau tutup" },
  { screen: "ingest", keys: ["Enter"], en: "Start the copy", id: "Mulai menyalin" },
  { screen: "ingest", keys: ["Ctrl+O"], en: "Choose a folder to ingest", id: "Pilih folder untuk Ingest" },
  { screen: "ingest", keys: ["Ctrl+J"], en: "Eject the card", id: "Keluarkan kartu" },
  { screen: "ingest", keys: ["Esc"], en: "Stop the copy, or close", id: "Hentikan penyalinan, atau tutup" },
);

// A clip in the loupe; its player reads its keys here.
nameScreen("clip", "Clips in the loupe", "Klip di loupe");
addShortcuts(
  { screen: "clip", keys: ["K"], en: "Play or pause", id: "Putar atau jeda" },
  { screen: "clip", keys: ["J"], en: "Back 1 s", id: "Mundur 1 dtk" },
  { screen: "clip", keys: ["L"], en: "Forward 1 s", id: "Maju 1 dtk" },
  { screen: "clip", keys: ["Shift+I"], en: "Mark in", id: "Tanda masuk" },
  { screen: "clip", keys: ["Shift+O"], en: "Mark out", id: "Tanda keluar" },
  { screen: "clip", keys: ["Shift+X"], en: "Clear the marks", id: "Hapus tanda" },
  { screen: "clip", keys: ["Shift+T"], en: "Make this frame the poster", id: "Jadikan bingkai ini poster" },
  { screen: "clip", keys: ["Shift+E"], en: "Export the marked part…", id: "Ekspor bagian yang ditandai…" },
);

// Moving files between Drive and this computer, and the Drive upload queue.
nameScreen("uploads", "Drive uploads", "Unggahan Drive");
addShortcuts(
  { screen: "general", keys: ["Ctrl+Shift+D"], en: "Show the Drive uploads", id: "Tampilkan unggahan Drive" },
  { screen: "drive", keys: ["Space"], en: "Select the file, or not", id: "Pilih file, atau batalkan" },
  { screen: "drive", keys: ["Ctrl+A"], en: "Select every file, or none", id: "Pilih semua file, atau tidak satu pun" },
  { screen: "drive", keys: ["D"], en: "Download to Downloads", id: "Unduh ke Unduhan" },
  {
    screen: "drive",
    keys: ["R"],
    en: "Show the last download in its folder",
    id: "Tampilkan unduhan terakhir di foldernya",
  },
  {
    screen: "drive",
    keys: ["L"],
    en: "Download the selected files into the library",
    id: "Unduh file terpilih ke pustaka",
  },
  { screen: "drive", keys: ["U"], en: "Upload files here…", id: "Unggah file ke sini…" },
  { screen: "uploads", keys: ["↑", "↓"], en: "Move between uploads", id: "Berpindah antar unggahan" },
  { screen: "uploads", keys: ["Space"], en: "Pause or resume", id: "Jeda atau lanjutkan" },
  { screen: "uploads", keys: ["Delete"], en: "Discard the upload…", id: "Buang unggahan…" },
  { screen: "uploads", keys: ["O"], en: "Open the share link", id: "Buka tautan berbagi" },
  { screen: "uploads", keys: ["Esc"], en: "Close", id: "Tutup" },
);

// The shortcut's key as a KeyboardEvent names it, and whether Shift or Ctrl
// goes with it: "Shift+S" is { key: "s", shift: true }.
// The keys the sheet writes as the photographer reads them, as KeyboardEvent names them.
const KEY_NAMES: Record<string, string> = {
  "←": "ArrowLeft",
  "→": "ArrowRight",
  "↑": "ArrowUp",
  "↓": "ArrowDown",
  Esc: "Escape",
  "−": "-",
  Space: " ",
};

export function parseKeys(keys: string): { key: string; shift: boolean; ctrl: boolean } {
  const parts = keys.split("+");
  const written = parts.length > 1 && parts[parts.length - 1] === "" ? "+" : parts[parts.length - 1];
  const key = KEY_NAMES[written] ?? written;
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
  // "+" is on the "=" key of most layouts, pressed without Shift as often as with it.
  if (want.key === "+" && e.key === "=") return true;
  return e.key.toLowerCase() === want.key.toLowerCase();
}

const SLIDER_MOVES = new Set(["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "PageUp", "PageDown", "Home", "End"]);

// The keys a focused slider keeps: Delete and Backspace (a develop slider's
// reset, never the screen's "delete the photo"), and its moves while the
// pointer holds it (`held`) or with Alt. Otherwise the screen has them: every
// drag leaves a slider focused, and the arrows then step the photos.
export function sliderKeepsKey(e: { key: string; altKey: boolean }, held: boolean): boolean {
  if (e.key === "Delete" || e.key === "Backspace") return true;
  return SLIDER_MOVES.has(e.key) && (held || e.altKey);
}

// Which of the keys of a screen's shortcut doing `en` the event is (its
// place among them, "←" 0 and "→" 1), or -1: for shortcuts whose keys do
// different things (move left or right, zoom in or out).
export function whichKey(
  e: { key: string; shiftKey: boolean; ctrlKey: boolean; metaKey: boolean; altKey: boolean },
  screen: ShortcutScreen,
  en: string,
): number {
  const found = list.find((s) => s.screen === screen && s.en === en);
  if (!found) throw new Error(`no shortcut "${en}" on ${screen}`);
  return found.keys.findIndex((k) => matches(e, k));
}

// The key of a screen's shortcut that does `en` (the key handlers look their keys up by it).
export function keysFor(screen: ShortcutScreen, en: string): string {
  const found = list.find((s) => s.screen === screen && s.en === en);
  if (!found) throw new Error(`no shortcut "${en}" on ${screen}`);
  return found.keys[0];
}
