/*
 * Turns a language, a project state and a kiosk flag into a complete menu, and turns a chosen item
 * back into an event for the main window. The front end's last state sits in one mutex-guarded
 * record; set_menu_state replaces it and then calls apply, which hops to the main thread, builds a
 * fresh menu from a copy of the record and hands it to the host. Nothing is patched in place: a
 * change of state or language shows up only through another full build. Item ids tie it together,
 * serving as the key for labels, accelerators and greying out, and as the event's payload.
 */
#include "app/menu/menu.hpp"

#include <algorithm>
#include <array>
#include <mutex>

#include "app/build_info.hpp"
#include "app/kiosk.hpp"
#include "app/splash.hpp"
#include "app/windows.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"

namespace brimcott_framesift_lib::menu {

namespace log = bfx_core::log;
using bfx_core::i18n::Lang;
using bfx_core::json::Json;

namespace {

constexpr std::string_view kTarget = "brimcott_framesift_lib::menu";

// One program item and its two labels. The id has to match the one build passes to Builder::item:
// an id without a row here gets an empty label, and on_menu_event drops its choice.
struct Label {
  std::string_view id;
  std::string_view english;
  std::string_view indonesian;
};

// The row count is part of the type. One row more than the count does not compile; one row fewer
// leaves a blank row at the end, and is_item_id would then accept an empty id. Change the number
// together with the rows.
constexpr std::array<Label, 42> kLabels = {{
    {"settings", "Settings…", "Pengaturan…"},
    {"newProject", "New Project…", "Proyek Baru…"},
    {"openProject", "Open Project…", "Buka Proyek…"},
    {"import", "Import Folder…", "Impor Folder…"},
    {"ingest", "Ingest from Card…", "Ingest dari Kartu…"},
    {"export", "Export…", "Ekspor…"},
    {"createPost", "New Design from Selection…", "Design Baru dari Pilihan…"},
    {"rescanFolders", "Rescan Folders", "Pindai Ulang Folder"},
    {"removeMissingPhotos", "Remove Missing Photos…", "Keluarkan Foto yang Tidak Ditemukan…"},
    {"syncClocks", "Sync Camera Clocks…", "Selaraskan Jam Kamera…"},
    {"closeProject", "Close Project", "Tutup Proyek"},
    {"search", "Find…", "Cari…"},
    {"deselect", "Deselect All", "Batalkan Semua Pilihan"},
    {"gridView", "as Grid", "sebagai Kisi"},
    {"listView", "as List", "sebagai Daftar"},
    {"toggleInspector", "Inspector", "Inspektur"},
    {"openViewer", "Open in Viewer", "Buka di Penampil"},
    {"compare", "Compare Selected", "Bandingkan yang Dipilih"},
    {"livePicker", "Live Picker", "Live Picker"},
    {"pick", "Pick", "Pick"},
    {"reject", "Reject", "Reject"},
    {"unflag", "Clear Decision", "Hapus Keputusan"},
    {"rate5", "5 Stars", "5 Bintang"},
    {"rate4", "4 Stars", "4 Bintang"},
    {"rate3", "3 Stars", "3 Bintang"},
    {"rate2", "2 Stars", "2 Bintang"},
    {"rate1", "1 Star", "1 Bintang"},
    {"rate0", "No Rating", "Tanpa Rating"},
    {"favorite", "Favorite", "Favorit"},
    {"deletePhotos", "Delete Photos…", "Hapus Foto…"},
    {"deleteRejected", "Delete Rejected Photos…", "Hapus Foto yang Di-Reject…"},
    {"develop", "Edit Photo", "Edit Foto"},
    {"crop", "Crop & Straighten", "Crop & Luruskan"},
    {"autoTone", "Auto Tone", "Nada Otomatis"},
    {"copySettings", "Copy Edit Settings", "Salin Pengaturan Edit"},
    {"pasteSettings", "Paste Edit Settings", "Tempel Pengaturan Edit"},
    {"resetSettings", "Reset Edits", "Reset Edit"},
    {"readLightroomEdits", "Read Lightroom Edits…", "Baca Editan Lightroom…"},
    {"markBest", "Mark as Best Shot", "Tandai sebagai Best Shot"},
    {"openGroup", "Open Similar Group", "Buka Grup Mirip"},
    {"showInFinder", "Show in File Manager", "Tampilkan di Pengelola Berkas"},
    {"shortcuts", "Keyboard Shortcuts", "Pintasan Papan Ketik"},
}};

struct DefaultAccelerator {
  std::string_view id;
  std::string_view text;
};

// Used only while no MenuState has been stored. Once one has, its own accelerators map takes over
// entirely and these rows are no longer read.
constexpr std::array<DefaultAccelerator, 16> kDefaultAccelerators = {{
    {"settings", "CmdOrCtrl+,"},
    {"newProject", "CmdOrCtrl+N"},
    {"openProject", "CmdOrCtrl+O"},
    {"import", "CmdOrCtrl+I"},
    {"export", "CmdOrCtrl+E"},
    {"createPost", "CmdOrCtrl+Shift+P"},
    {"search", "CmdOrCtrl+F"},
    {"deselect", "CmdOrCtrl+D"},
    {"toggleInspector", "CmdOrCtrl+Alt+I"},
    {"deleteRejected", "CmdOrCtrl+Backspace"},
    {"autoTone", "CmdOrCtrl+U"},
    {"copySettings", "CmdOrCtrl+Shift+C"},
    {"pasteSettings", "CmdOrCtrl+Shift+V"},
    {"resetSettings", "CmdOrCtrl+Shift+R"},
    {"gridView", "CmdOrCtrl+1"},
    {"listView", "CmdOrCtrl+2"},
}};

std::mutex g_state_mutex;
// Empty means that no state was ever stored, which build and accelerator_text treat differently
// from a stored state with default values.
std::optional<MenuState> g_state;  // guarded by g_state_mutex

// A stored state that does not mention an id leaves that item without an accelerator: "export" is
// CmdOrCtrl+E before the first state, and nothing after a state that omits it. The two view items
// are the exception and fall back to their fixed texts.
std::optional<std::string> accelerator_text(std::string_view id, const std::optional<MenuState>& state) {
  if (!state) {
    for (const auto& row : kDefaultAccelerators) {
      if (row.id == id) return std::string(row.text);
    }
    return std::nullopt;
  }
  // Looked up before the view fallbacks, so the state can rebind "gridView", or strip its
  // accelerator by mapping it to an empty text, which does not parse.
  if (auto it = state->accelerators.find(std::string(id)); it != state->accelerators.end()) return it->second;
  if (id == "gridView") return "CmdOrCtrl+1";
  if (id == "listView") return "CmdOrCtrl+2";
  return std::nullopt;
}

// The builder of one build: ids, labels, flags and accelerators.
struct Builder {
  // A reference, not a copy: the state must outlive the Builder, which holds because build makes
  // it as a local from its own parameter.
  const std::optional<MenuState>& state;

  Entry item(std::string_view id, bool enabled, std::optional<bool> checked = std::nullopt) const {
    Item out;
    out.id = std::string(id);
    out.label = title(id);
    // The disabled list can only take away. With a project open, "export" is enabled unless it is
    // listed; an item whose enabled argument is false stays grey whether listed or not.
    out.enabled = enabled && !(state && std::ranges::find(state->disabled, id) != state->disabled.end());
    out.checked = checked;
    // An unparsable text, the empty one included, leaves the item without one.
    if (auto text = accelerator_text(id, state)) out.accelerator = parse_accelerator(*text);
    return Entry{std::move(out)};
  }
  // Predefined entries bypass the label table, the disabled list and the accelerators; a label of
  // none is passed on as it is.
  static Entry predefined(Predefined kind, const std::optional<std::string>& label) {
    return Entry{PredefinedItem{kind, label}};
  }
  static Entry separator() { return Entry{Separator{}}; }
};

}  // namespace

// Hands out a copy made under the mutex, so a caller can spend a whole build on it without holding
// the lock or seeing a half-replaced record.
std::optional<MenuState> current_state() {
  std::lock_guard lock(g_state_mutex);
  return g_state;
}

// Replaces the whole record; nothing of the previous state is merged in, so a sender has to supply
// every accelerator it wants kept.
void store_state(MenuState state) {
  std::lock_guard lock(g_state_mutex);
  g_state = std::move(state);
}

void reset_state_for_tests() {
  std::lock_guard lock(g_state_mutex);
  g_state.reset();
}

MenuText MenuText::current() {
  MenuText t;
  const std::string product(build::kProductName);
  t.product = product;
  // The language is read once here for the submenu and predefined texts, and again in title for
  // each program item.
  if (bfx_core::i18n::effective() == Lang::Indonesian) {
    t.about = "Tentang " + product;
    t.hide = "Sembunyikan " + product;
    t.quit = "Keluar dari " + product;
    t.services = "Layanan";
    t.hide_others = "Sembunyikan Lainnya";
    t.show_all = "Tampilkan Semua";
    t.undo = "Urungkan";
    t.redo = "Ulangi";
    t.cut = "Potong";
    t.copy = "Salin";
    t.paste = "Tempel";
    t.select_all = "Pilih Semua";
    t.fullscreen = "Masuk ke Layar Penuh";
    t.minimize = "Minimalkan";
    t.zoom = "Perbesar";
    t.close_window = "Tutup Jendela";
    t.file = "Berkas";
    t.edit = "Edit";
    t.view = "Lihat";
    t.photo = "Foto";
    t.rating = "Rating";
    t.window = "Jendela";
    t.help = "Bantuan";
  } else {
    t.about = "About " + product;
    t.file = "File";
    t.edit = "Edit";
    t.view = "View";
    t.photo = "Photo";
    t.rating = "Rating";
    t.window = "Window";
    t.help = "Help";
  }
  return t;
}

std::string title(std::string_view id) {
  const bool indonesian = bfx_core::i18n::effective() == Lang::Indonesian;
  for (const auto& row : kLabels) {
    if (row.id == id) return std::string(indonesian ? row.indonesian : row.english);
  }
  return {};
}

// The ids "about", those of the submenus and the names of predefined entries are not in the label
// table, so they answer false.
bool is_item_id(std::string_view id) {
  for (const auto& row : kLabels) {
    if (row.id == id) return true;
  }
  return false;
}

// Takes the submenu and predefined texts from t, but the program items' labels from title, which
// follows the current language whatever t holds. No code path in the body returns an error.
Result<Menu> build(const MenuText& t, const std::optional<MenuState>& state) {
  // Without a state the menu looks as if no project were open: items that depend on one are grey,
  // while the grid and inspector checks match the defaults of MenuState.
  const bool project = state ? state->has_project : false;
  const bool grid = state ? state->grid : true;
  const bool inspector = state ? state->inspector_open : true;
  const Builder b{state};
  using P = Predefined;

  Submenu product{"product", t.product, true, {}};
  {
    // Assembled by hand because Builder::item would look "about" up in the label table, find no
    // row and leave the label empty.
    Item about;
    about.id = "about";
    about.label = t.about;
    product.entries = {Entry{std::move(about)},
                       b.separator(),
                       b.item("settings", true),
                       b.separator(),
                       b.predefined(P::Services, t.services),
                       b.separator(),
                       b.predefined(P::Hide, t.hide),
                       b.predefined(P::HideOthers, t.hide_others),
                       b.predefined(P::ShowAll, t.show_all),
                       b.separator(),
                       b.predefined(P::Quit, t.quit)};
  }
  // Creating or opening a project and ingesting from a card work with no project open; the other
  // program items here need one.
  Submenu file{
      "file",
      t.file,
      true,
      {b.item("newProject", true), b.item("openProject", true), b.separator(), b.item("import", project),
       b.item("ingest", true), b.separator(), b.item("export", project), b.item("createPost", project), b.separator(),
       b.item("rescanFolders", project), b.item("removeMissingPhotos", project), b.item("syncClocks", project),
       b.separator(), b.item("closeProject", project), b.predefined(P::CloseWindow, t.close_window)}};
  Submenu edit{
      "edit",
      t.edit,
      true,
      {b.predefined(P::Undo, t.undo), b.predefined(P::Redo, t.redo), b.separator(), b.predefined(P::Cut, t.cut),
       b.predefined(P::Copy, t.copy), b.predefined(P::Paste, t.paste), b.predefined(P::SelectAll, t.select_all),
       b.item("deselect", project), b.separator(), b.item("search", project)}};
  // The grid and list checks are opposites of one flag, so exactly one is set: grid = false checks
  // "listView". Both keep their check even when greyed out.
  Submenu view{"view",
               t.view,
               true,
               {b.item("gridView", project, grid), b.item("listView", project, !grid), b.separator(),
                b.item("toggleInspector", project, inspector), b.separator(), b.item("openViewer", project),
                b.item("compare", project), b.item("livePicker", project), b.separator(),
                b.predefined(P::Fullscreen, t.fullscreen)}};
  // Built before the photo submenu because it is moved into it, and must not be used afterwards.
  // Unlike the top-level submenus, it is itself disabled when no project is open.
  Submenu rating{"rating",
                 t.rating,
                 project,
                 {b.item("rate5", project), b.item("rate4", project), b.item("rate3", project),
                  b.item("rate2", project), b.item("rate1", project), b.separator(), b.item("rate0", project)}};
  Submenu photo{"photo",
                t.photo,
                true,
                {b.item("pick", project),
                 b.item("reject", project),
                 b.item("unflag", project),
                 b.separator(),
                 Entry{std::move(rating)},
                 b.item("favorite", project),
                 b.separator(),
                 b.item("deletePhotos", project),
                 b.item("deleteRejected", project),
                 b.separator(),
                 b.item("develop", project),
                 b.item("crop", project),
                 b.item("autoTone", project),
                 b.item("copySettings", project),
                 b.item("pasteSettings", project),
                 b.item("resetSettings", project),
                 b.item("readLightroomEdits", project),
                 b.separator(),
                 b.item("markBest", project),
                 b.item("openGroup", project),
                 b.separator(),
                 b.item("showInFinder", project)}};
  Submenu window{"window",
                 t.window,
                 true,
                 {b.predefined(P::Minimize, t.minimize), b.predefined(P::Zoom, t.zoom), b.separator(),
                  b.predefined(P::CloseWindow, t.close_window)}};
  Submenu help{"help", t.help, true, {b.item("shortcuts", true)}};

  Menu out;
  // Menu::find and Menu::find_submenu search in this order. The locals are moved from here, so
  // changes to a submenu belong above this point.
  out.submenus = {std::move(product), std::move(file),   std::move(edit), std::move(view),
                  std::move(photo),   std::move(window), std::move(help)};
  return out;
}

Result<Menu> menu() { return build(MenuText::current(), current_state()); }

void apply(const App& app) {
  // An early way out that saves the hop to the main thread while the lock is on.
  if (kiosk::locked(app)) return;
  // Captures app by value, so the closure does not depend on the caller's reference.
  auto ran = run_on_main(app, [app] {
    // Checked again here: the lock may have come on while this waited its turn.
    if (kiosk::locked(app)) return;
    auto built = menu();
    if (!built) {
      log::warn(kTarget, "could not build the menu", {{"error", built.error()}});
      return;
    }
    if (auto installed = app.host().install_menu(*built); !installed) {
      log::warn(kTarget, "could not update the menu", {{"error", installed.error()}});
    }
  });
  if (!ran) log::warn(kTarget, "could not update the menu", {{"error", ran.error()}});
}

void set_menu_state(const App& app, MenuState state) {
  // Stored even when the kiosk lock makes apply return at once, so the menu built after the lock
  // ends already reflects it.
  store_state(std::move(state));
  apply(app);
}

void on_menu_event(const App& app, std::string_view id) {
  // Has to come before the id check, which would reject "about". This choice opens its own window
  // and sends no event.
  if (id == "about") {
    about::open_window(app);
    return;
  }
  // Ids outside the label table stop here, before any window is touched.
  if (!is_item_id(id)) return;
  Host& host = app.host();
  // The window is restored and shown before it is given focus, and a failed step does not stop the
  // next one. The event below is sent even when there is no main window to raise.
  if (host.has_window(windows::kMain)) {
    best_effort(host.unminimize_window(windows::kMain), "unminimize the main window");
    best_effort(host.show_window(windows::kMain), "show the main window");
    best_effort(host.focus_window(windows::kMain), "focus the main window");
  }
  best_effort(app.emit_to(windows::kMain, kMenuEvent, std::string(id)), "send a menu choice");
}

}  // namespace brimcott_framesift_lib::menu
