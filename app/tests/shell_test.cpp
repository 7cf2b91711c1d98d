// The splash hand-over, the About window, the menu, the kiosk lock, the
// application commands, the camera permission, engine events and the folders.
#include "app/shell.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "app/build_info.hpp"
#include "app/kiosk.hpp"
#include "app/menu/menu.hpp"
#include "app/splash.hpp"
#include "app/startup.hpp"
#include "app/tests/app_fixture.hpp"
#include "app/ui_event_sink.hpp"
#include "app/windows.hpp"
#include "core/catalog/preferences.hpp"
#include "core/log.hpp"
#include "core/media/full.hpp"

namespace fs = std::filesystem;
using namespace brimcott_framesift_lib;
using bfx_core::i18n::Lang;
using bfx_core::json::Json;
using bfx_test::FakeHost;

namespace shell_test {

// Exercises the program's shell against a fake host that records windows, events, menus and
// presentation options, so a test can read back what a user would have seen. Most tests start from
// this fixture, with the splash and main windows open, and then call the shell's functions
// directly or send commands by name through call and call_from. The menu state and the current
// language belong to the process, not to one app, so a test that changes them has to put them
// back. Some effects, such as a window closing, come a moment later and are waited for.
struct ShellFixture : bfx_test::AppFixture {
  ShellFixture() {
    // A state stored by an earlier test in the same process would otherwise decide the first menu
    // built here.
    menu::reset_state_for_tests();
    // EXPECT and not ASSERT, which does not compile in a constructor.
    EXPECT_TRUE(host->open_window(windows::splash_window()));
    EXPECT_TRUE(host->open_window(windows::main_window()));
  }
  // Resets again for tests without this fixture, such as TextsInIndonesian, which build from
  // whatever state is stored.
  ~ShellFixture() { menu::reset_state_for_tests(); }
  // A reference to the Splash the app itself holds, so the flags read through it are the live
  // ones.
  splash::Splash& flags() { return *app.state<splash::Splash>(); }
  // Waits until the host no longer has the window; the splash and About windows are hidden first
  // and closed later, so an immediate check would be too early.
  bool closed(const std::string& label) {
    return host->wait_for([&](FakeHost& h) { return !h.has_window(label); });
  }
};

// The last member, the list of disabled items, is left empty; tests that need it send the state
// through the command.
menu::MenuState state_of(bool project, bool grid, bool inspector, std::map<std::string, std::string> accelerators) {
  return menu::MenuState{project, grid, inspector, std::move(accelerators), {}};
}

TEST(SplashTest, RevealsWhenBothHaveReportedInEitherOrder) {
  // Whichever side reports first, main has to stay hidden until the other has reported too.
  for (bool done_first : {true, false}) {
    ShellFixture f;
    if (done_first) {
      splash::finished(f.app);
      EXPECT_FALSE(f.host->window("main").visible);
      splash::frontend_ready(f.app, "main");
    } else {
      splash::frontend_ready(f.app, "main");
      EXPECT_FALSE(f.host->window("main").visible);
      splash::finished(f.app);
    }
    EXPECT_TRUE(f.flags().revealed);
    EXPECT_TRUE(f.host->window("main").visible);
    EXPECT_TRUE(f.host->window("main").focused);
    EXPECT_FALSE(f.host->window("splash").visible);  // hidden at once...
    EXPECT_TRUE(f.closed("splash"));                 // ...and closed a moment later
    auto ready = f.host->events_named("splash:ready");
    // One event, although two reports came in, and it goes to the splash window alone.
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].window, "splash");
    EXPECT_EQ(ready[0].payload, nullptr);
  }
}

TEST(SplashTest, OnlyTheMainWindowReportsReady) {
  ShellFixture f;
  splash::finished(f.app);
  // The name must match exactly: "Main" with a capital counts no more than the other windows do.
  for (const char* window : {"booth", "about", "splash", "Main"}) splash::frontend_ready(f.app, window);
  EXPECT_FALSE(f.flags().ready);
  EXPECT_FALSE(f.flags().revealed);
  EXPECT_TRUE(f.host->events_named("splash:ready").empty());
  // Through the commands, with the ready flag shown by splash_info.
  EXPECT_EQ(f.call_from("splash", "splash_info").value["ready"], false);
  // The splash has already reported as finished, so this one report completes the pair.
  EXPECT_TRUE(f.call_from("main", "frontend_ready").ok);
  auto info = f.call_from("splash", "splash_info").value;
  // Compared as text, which also fixes the order of the keys.
  EXPECT_EQ(bfx_core::json::dump(info), R"({"language":"en","version":"0.6.9","ready":true})");
  bfx_test::LanguageScope id(Lang::Indonesian);
  EXPECT_EQ(f.call_from("splash", "splash_info").value["language"], "id");
}

TEST(SplashTest, TheWatchdogRevealsOnceWhenNobodyReports) {
  ShellFixture f;
  // The capture has to be in place before the watchdog starts, or the line it logs could be
  // missed.
  bfx_core::log::Capture capture;
  // One millisecond in place of the default wait, so that the watchdog runs out almost at once.
  ASSERT_TRUE(splash::start(f.app, std::chrono::milliseconds(1)));
  EXPECT_TRUE(f.host->wait_for([](FakeHost& h) { return h.window("main").visible; }));
  EXPECT_TRUE(f.closed("splash"));
  EXPECT_TRUE(capture.contains("the splash or the frontend did not report in; showing the main window anyway"));
  // Later reporters change nothing and the splash is closed once.
  splash::finished(f.app);
  splash::frontend_ready(f.app, "main");
  // Both late reports go through the normal path, so a second reveal would show here as a second
  // close.
  EXPECT_EQ(std::count(f.host->closed.begin(), f.host->closed.end(), "splash"), 1);
}

TEST(SplashTest, NoSplashWindowRevealsAtOnceAndItsDestructionCountsAsDone) {
  // This fixture opens no windows of its own, so there is no splash to wait for and start has to
  // reveal main by itself.
  bfx_test::AppFixture f;
  ASSERT_TRUE(f.host->open_window(windows::main_window()));
  ASSERT_TRUE(splash::start(f.app));
  EXPECT_TRUE(f.host->window("main").visible);

  ShellFixture g;
  // The hooks are what the platform side calls; the test calls window_destroyed itself after
  // closing the window.
  auto hooks = configure(g.app);
  splash::frontend_ready(g.app, "main");
  ASSERT_TRUE(g.host->close_window("splash"));
  hooks.window_destroyed("splash");  // the user closed the splash before the front end was ready
  // Nobody called splash::finished: the loss of the window stands in for it. Without that, a
  // splash closed early would leave main hidden until the watchdog ran out.
  EXPECT_TRUE(g.flags().done);
  EXPECT_TRUE(g.host->window("main").visible);
}

TEST(AboutTest, InfoInBothLanguages) {
  ShellFixture f;
  auto en = f.call_from("about", "about_info").value;
  EXPECT_EQ(en["description"], "Offline-first photo culling for photographers.");
  EXPECT_EQ(en["licenses"], "Licences");
  EXPECT_EQ(en["credits"], "Includes LibRaw (CDDL-1.0) and other open-source components.");
  std::vector<std::string> keys;
  for (const auto& [k, _] : en.items()) keys.push_back(k);
  // The keys are compared in the order they are written, not sorted.
  EXPECT_EQ(keys, (std::vector<std::string>{"language", "version", "build", "copyright", "description", "developer",
                                            "credits", "licenses"}));
  bfx_test::LanguageScope id(Lang::Indonesian);
  // The command also answers the main window, not just the About window.
  auto in = f.call_from("main", "about_info").value;
  EXPECT_EQ(in["language"], "id");
  EXPECT_EQ(in["description"], "Seleksi foto untuk fotografer, mengutamakan kerja offline.");
  EXPECT_EQ(in["credits"], "Menyertakan LibRaw (CDDL-1.0) dan komponen sumber terbuka lainnya.");
  EXPECT_EQ(in["licenses"], "Lisensi");
  EXPECT_EQ(in["build"], "269");
}

TEST(AboutTest, OpensOnceLeadsToTheLicencesAndCloses) {
  ShellFixture f;
  about::open_window(f.app);
  // The second call must find the open window and focus it; the count below shows that no other
  // was built.
  about::open_window(f.app);
  EXPECT_EQ(std::count(f.host->opened.begin(), f.host->opened.end(), "about"), 1);
  EXPECT_TRUE(f.host->window("about").focused);

  // This one command does three things: it sends open-settings to main with "about" as payload,
  // shows main, and hides the About window, which closes later.
  ASSERT_TRUE(f.call_from("about", "about_show_licenses").ok);
  auto settings = f.host->events_named("open-settings");
  ASSERT_EQ(settings.size(), 1u);
  EXPECT_EQ(settings[0].window, "main");
  EXPECT_EQ(settings[0].payload, "about");
  EXPECT_TRUE(f.host->window("main").visible);
  EXPECT_FALSE(f.host->window("about").visible);
  // Choosing About while it is closing does nothing.
  about::open_window(f.app);
  EXPECT_EQ(std::count(f.host->opened.begin(), f.host->opened.end(), "about"), 1);
  // A new window can be built only when the old one is really gone, so the test waits here before
  // it opens About again.
  EXPECT_TRUE(f.closed("about"));
  about::open_window(f.app);  // a later opening builds a new one
  EXPECT_EQ(std::count(f.host->opened.begin(), f.host->opened.end(), "about"), 2);
  ASSERT_TRUE(f.call_from("about", "about_close").ok);
  EXPECT_TRUE(f.closed("about"));

  bfx_core::log::Capture capture;
  // open_window has nothing to return, so a refusal by the host can be seen in the log alone, with
  // the host's own text in the field "error".
  f.host->refuse_windows = true;
  about::open_window(f.app);
  auto logged = capture.find("could not open the About window");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(*logged[0].field("error"), "no display");
}

TEST(MenuTest, AcceleratorTexts) {
  struct Case {
    std::string text;
    // Empty when the text must be refused.
    std::optional<std::string> gtk;
  };
  // Names are read without regard to case, and in "CmdOrCtrl++" the last plus is the key itself.
  // Refused are an empty text, a modifier without a key, an unknown key or modifier, two keys, and
  // F25.
  const Case cases[] = {
      {"CmdOrCtrl+,", "<Primary>comma"},
      {"CmdOrCtrl+N", "<Primary>n"},
      {"CmdOrCtrl+Shift+P", "<Primary><Shift>p"},
      {"CmdOrCtrl+Alt+I", "<Primary><Alt>i"},
      {"CmdOrCtrl+Backspace", "<Primary>BackSpace"},
      {"CmdOrCtrl+1", "<Primary>1"},
      {"Shift+F5", "<Shift>F5"},
      {"CmdOrCtrl++", "<Primary>plus"},
      {"ctrl+shift+z", "<Primary><Shift>z"},
      {"Space", "space"},
      {"", std::nullopt},
      {"CmdOrCtrl+", std::nullopt},
      {"CmdOrCtrl+Banana", std::nullopt},
      {"Hyper+N", std::nullopt},
      {"N+M", std::nullopt},
      {"F25", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = menu::parse_accelerator(c.text);
    // Checked before the optional is read, so a text that is wrongly refused is reported and does
    // not crash the test.
    EXPECT_EQ(parsed.has_value(), c.gtk.has_value()) << c.text;
    if (parsed && c.gtk) {
      EXPECT_EQ(parsed->gtk_form(), *c.gtk) << c.text;
    }
  }
}

TEST(MenuTest, BuiltFromTheStateOrItsDefaults) {
  using menu::Item;
  auto text = menu::MenuText::current();
  // No state stands for a front end that has not reported yet: no project open, grid view,
  // inspector shown.
  auto before = *menu::build(text, std::nullopt);
  // Counts the top level only; "rating" sits inside another submenu and is reached with
  // find_submenu.
  ASSERT_EQ(before.submenus.size(), 7u);
  std::vector<std::string> titles;
  for (const auto& s : before.submenus) titles.push_back(s.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Movra", "File", "Edit", "View", "Photo", "Window", "Help"}));
  // Importing needs an open project, while making a new one or ingesting from a card does not.
  EXPECT_FALSE(before.find("import")->enabled);
  EXPECT_TRUE(before.find("newProject")->enabled);
  EXPECT_TRUE(before.find("ingest")->enabled);
  EXPECT_TRUE(before.find("shortcuts")->enabled);
  EXPECT_FALSE(before.find_submenu("rating")->enabled);
  // checked is an optional bool, so this also fails if the item has no tick at all.
  EXPECT_EQ(before.find("gridView")->checked, true);
  EXPECT_EQ(before.find("listView")->checked, false);
  EXPECT_EQ(before.find("toggleInspector")->checked, true);
  EXPECT_EQ(before.find("settings")->accelerator->text, "CmdOrCtrl+,");
  EXPECT_FALSE(before.find("about")->accelerator);
  int with_accelerator = 0;
  for (const char* id : {"settings",
                         "newProject",
                         "openProject",
                         "import",
                         "ingest",
                         "export",
                         "createPost",
                         "rescanFolders",
                         "removeMissingPhotos",
                         "syncClocks",
                         "closeProject",
                         "search",
                         "deselect",
                         "gridView",
                         "listView",
                         "toggleInspector",
                         "openViewer",
                         "compare",
                         "livePicker",
                         "pick",
                         "reject",
                         "unflag",
                         "rate5",
                         "rate4",
                         "rate3",
                         "rate2",
                         "rate1",
                         "rate0",
                         "favorite",
                         "deletePhotos",
                         "deleteRejected",
                         "develop",
                         "crop",
                         "autoTone",
                         "copySettings",
                         "pasteSettings",
                         "resetSettings",
                         "readLightroomEdits",
                         "markBest",
                         "openGroup",
                         "showInFinder",
                         "shortcuts"}) {
    // Asserted before the item is used, because find gives a null pointer for an id the menu does
    // not hold.
    ASSERT_TRUE(menu::is_item_id(id)) << id;
    ASSERT_TRUE(before.find(id)) << id;
    with_accelerator += before.find(id)->accelerator.has_value();
  }
  EXPECT_EQ(with_accelerator, 16);

  // An empty map: only the two view items keep their fixed shortcuts.
  auto empty = *menu::build(text, state_of(true, true, false, {}));
  // Once a state has been sent, its map replaces the default shortcuts as a whole: "settings" had
  // one above and has none now.
  EXPECT_FALSE(empty.find("settings")->accelerator);
  EXPECT_EQ(empty.find("gridView")->accelerator->text, "CmdOrCtrl+1");
  EXPECT_EQ(empty.find("listView")->accelerator->text, "CmdOrCtrl+2");
  EXPECT_TRUE(empty.find("import")->enabled);
  EXPECT_TRUE(empty.find_submenu("rating")->enabled);
  EXPECT_EQ(empty.find("toggleInspector")->checked, false);

  // One case each for a shortcut that replaces a fixed one, an empty text, a text that cannot be
  // parsed, and a shortcut for an item that had none. The two unusable texts leave their item
  // without a shortcut; neither makes the build fail.
  auto chosen = *menu::build(
      text, state_of(false, false, true,
                     {{"gridView", "CmdOrCtrl+G"}, {"pick", ""}, {"reject", "Nope+X"}, {"shortcuts", "CmdOrCtrl+/"}}));
  EXPECT_EQ(chosen.find("gridView")->accelerator->gtk_form(), "<Primary>g");
  EXPECT_FALSE(chosen.find("pick")->accelerator);
  EXPECT_FALSE(chosen.find("reject")->accelerator);
  EXPECT_EQ(chosen.find("shortcuts")->accelerator->gtk_form(), "<Primary>slash");
  // hasProject false, grid false: "as List" is ticked but disabled.
  EXPECT_EQ(chosen.find("listView")->checked, true);
  EXPECT_FALSE(chosen.find("listView")->enabled);
}

// The tree's description, as the headless host prints it: each kind of entry
// in its key order, "checked" only on a check item, absent texts as null.
TEST(MenuTest, TheDescriptionWritesEachKindOfEntry) {
  using menu::Entry;
  // The nested submenu is built first because it is moved into its parent below.
  menu::Submenu inner{"sort", "Sort", false, {}};
  inner.entries = {Entry{menu::PredefinedItem{menu::Predefined::SelectAll, std::nullopt}},
                   Entry{menu::PredefinedItem{menu::Predefined::Quit, "Keluar"}}};
  menu::Submenu view{"view", "View", true, {}};
  // The two view items have a tick, on and off; "shortcuts" has none, and so its description must
  // lack the key "checked" altogether.
  view.entries = {Entry{menu::Item{"gridView", "as Grid", true, true, menu::parse_accelerator("CmdOrCtrl+G")}},
                  Entry{menu::Item{"listView", "as List", false, false, std::nullopt}}, Entry{menu::Separator{}},
                  Entry{menu::Item{"shortcuts", "Shortcuts", true, std::nullopt, std::nullopt}},
                  Entry{std::move(inner)}};
  menu::Menu tree;
  tree.submenus = {std::move(view)};
  // The accelerator is written as the text it was parsed from, not in its GTK form.
  EXPECT_EQ(bfx_core::json::dump(tree.to_json()),
            R"([{"submenu":"view","title":"View","enabled":true,"entries":[)"
            R"({"id":"gridView","label":"as Grid","enabled":true,"checked":true,"accelerator":"CmdOrCtrl+G"},)"
            R"({"id":"listView","label":"as List","enabled":false,"checked":false,"accelerator":null},)"
            R"({"separator":true},)"
            R"({"id":"shortcuts","label":"Shortcuts","enabled":true,"accelerator":null},)"
            R"({"submenu":"sort","title":"Sort","enabled":false,"entries":[)"
            R"({"predefined":"selectAll","label":null},{"predefined":"quit","label":"Keluar"}]}]}])");
}

TEST(MenuTest, TextsInIndonesian) {
  bfx_test::LanguageScope id(Lang::Indonesian);
  // menu() takes its texts from the current language at the moment it builds, so the scope above
  // has to come first.
  auto built = *menu::menu();
  std::vector<std::string> titles;
  for (const auto& s : built.submenus) titles.push_back(s.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Movra", "Berkas", "Edit", "Lihat", "Foto", "Jendela", "Bantuan"}));
  EXPECT_EQ(built.find("about")->label, "Tentang Movra");
  EXPECT_EQ(built.find("removeMissingPhotos")->label, "Keluarkan Foto yang Tidak Ditemukan…");
  EXPECT_EQ(built.find("settings")->label, "Pengaturan…");
  // The predefined items looked up below are searched for in the first submenu only, and not in
  // any submenu inside it.
  const auto& product = built.submenus[0].entries;
  // Gives nothing both when the item is absent and when it has no text of its own; the checks
  // below expect a text, so either case fails them.
  auto predefined_label = [&](menu::Predefined kind) -> std::optional<std::string> {
    for (const auto& e : product) {
      if (auto* p = std::get_if<menu::PredefinedItem>(&e.value); p && p->kind == kind) return p->label;
    }
    return std::nullopt;
  };
  EXPECT_EQ(predefined_label(menu::Predefined::Hide), "Sembunyikan Movra");
  EXPECT_EQ(predefined_label(menu::Predefined::Quit), "Keluar dari Movra");
  EXPECT_EQ(menu::title("rate1"), "1 Bintang");
  // An unknown id gives an empty text, not an error.
  EXPECT_EQ(menu::title("nothing"), "");
}

// Every entry of a built menu in tree order: the program's items, and the
// platform's items with the id of the submenu that holds them.
struct Walked {
  // These point into the menu that was walked, so that menu has to outlive this struct.
  std::vector<const menu::Item*> items;
  std::vector<std::pair<std::string, const menu::PredefinedItem*>> predefined;
};

// Goes down into nested submenus where they stand, which keeps the order of the tree. Separators
// match none of the branches and are skipped.
void walk(const menu::Submenu& submenu, Walked& out) {
  for (const auto& entry : submenu.entries) {
    if (const auto* item = std::get_if<menu::Item>(&entry.value)) {
      out.items.push_back(item);
    } else if (const auto* fixed = std::get_if<menu::PredefinedItem>(&entry.value)) {
      // The id is that of the innermost submenu, not of the top-level one above it.
      out.predefined.emplace_back(submenu.id, fixed);
    } else if (const auto* sub = std::get_if<menu::Submenu>(&entry.value)) {
      walk(*sub, out);
    }
  }
}

// Takes a reference and returns pointers into it: call it on a named menu, never on a temporary.
Walked walk(const menu::Menu& built) {
  Walked out;
  for (const auto& submenu : built.submenus) walk(submenu, out);
  return out;
}

// Every text of the menu in both languages, byte for byte, and every shortcut:
// the defaults before the front end has sent its state, then exactly what its
// state asks for. The platform's own items are all in the model; the GTK host
// leaves out those Linux has no use for when it draws.
TEST(MenuTest, EveryTextAndShortcutAsWritten) {
  struct Row {
    std::string_view id;
    std::string_view english;
    std::string_view indonesian;
    std::optional<std::string_view> accelerator;  // before any state is sent
  };
  constexpr auto kNone = std::nullopt;
  const Row rows[] = {
      {"settings", "Settings…", "Pengaturan…", "CmdOrCtrl+,"},
      {"newProject", "New Project…", "Proyek Baru…", "CmdOrCtrl+N"},
      {"openProject", "Open Project…", "Buka Proyek…", "CmdOrCtrl+O"},
      {"import", "Import Folder…", "Impor Folder…", "CmdOrCtrl+I"},
      {"ingest", "Ingest from Card…", "Ingest dari Kartu…", kNone},
      {"export", "Export…", "Ekspor…", "CmdOrCtrl+E"},
      {"createPost", "New Design from Selection…", "Design Baru dari Pilihan…", "CmdOrCtrl+Shift+P"},
      {"rescanFolders", "Rescan Folders", "Pindai Ulang Folder", kNone},
      {"removeMissingPhotos", "Remove Missing Photos…", "Keluarkan Foto yang Tidak Ditemukan…", kNone},
      {"syncClocks", "Sync Camera Clocks…", "Selaraskan Jam Kamera…", kNone},
      {"closeProject", "Close Project", "Tutup Proyek", kNone},
      {"search", "Find…", "Cari…", "CmdOrCtrl+F"},
      {"deselect", "Deselect All", "Batalkan Semua Pilihan", "CmdOrCtrl+D"},
      {"gridView", "as Grid", "sebagai Kisi", "CmdOrCtrl+1"},
      {"listView", "as List", "sebagai Daftar", "CmdOrCtrl+2"},
      {"toggleInspector", "Inspector", "Inspektur", "CmdOrCtrl+Alt+I"},
      {"openViewer", "Open in Viewer", "Buka di Penampil", kNone},
      {"compare", "Compare Selected", "Bandingkan yang Dipilih", kNone},
      {"livePicker", "Live Picker", "Live Picker", kNone},
      {"pick", "Pick", "Pick", kNone},
      {"reject", "Reject", "Reject", kNone},
      {"unflag", "Clear Decision", "Hapus Keputusan", kNone},
      {"rate5", "5 Stars", "5 Bintang", kNone},
      {"rate4", "4 Stars", "4 Bintang", kNone},
      {"rate3", "3 Stars", "3 Bintang", kNone},
      {"rate2", "2 Stars", "2 Bintang", kNone},
      {"rate1", "1 Star", "1 Bintang", kNone},
      {"rate0", "No Rating", "Tanpa Rating", kNone},
      {"favorite", "Favorite", "Favorit", kNone},
      {"deletePhotos", "Delete Photos…", "Hapus Foto…", kNone},
      {"deleteRejected", "Delete Rejected Photos…", "Hapus Foto yang Di-Reject…", "CmdOrCtrl+Backspace"},
      {"develop", "Edit Photo", "Edit Foto", kNone},
      {"crop", "Crop & Straighten", "Crop & Luruskan", kNone},
      {"autoTone", "Auto Tone", "Nada Otomatis", "CmdOrCtrl+U"},
      {"copySettings", "Copy Edit Settings", "Salin Pengaturan Edit", "CmdOrCtrl+Shift+C"},
      {"pasteSettings", "Paste Edit Settings", "Tempel Pengaturan Edit", "CmdOrCtrl+Shift+V"},
      {"resetSettings", "Reset Edits", "Reset Edit", "CmdOrCtrl+Shift+R"},
      {"readLightroomEdits", "Read Lightroom Edits…", "Baca Editan Lightroom…", kNone},
      {"markBest", "Mark as Best Shot", "Tandai sebagai Best Shot", kNone},
      {"openGroup", "Open Similar Group", "Buka Grup Mirip", kNone},
      {"showInFinder", "Show in File Manager", "Tampilkan di Pengelola Berkas", kNone},
      {"shortcuts", "Keyboard Shortcuts", "Pintasan Papan Ketik", kNone},
  };
  // These two checks guard the table itself, so that a row lost in an edit is noticed; 42 and 16
  // are also the numbers that BuiltFromTheStateOrItsDefaults arrives at.
  ASSERT_EQ(std::size(rows), 42u);
  ASSERT_EQ(std::count_if(std::begin(rows), std::end(rows), [](const Row& r) { return r.accelerator.has_value(); }),
            16);

  struct Title {
    std::string_view submenu;
    std::string_view english;
    std::string_view indonesian;
  };
  const Title titles[] = {
      {"product", "Movra", "Movra"}, {"file", "File", "Berkas"},     {"edit", "Edit", "Edit"},
      {"view", "View", "Lihat"},     {"photo", "Photo", "Foto"},     {"window", "Window", "Jendela"},
      {"help", "Help", "Bantuan"},   {"rating", "Rating", "Rating"},
  };

  // In tree order; in English none has a text of its own, so the platform's shows.
  struct Fixed {
    std::string_view submenu;
    menu::Predefined kind;
    std::string_view indonesian;
  };
  using P = menu::Predefined;
  const Fixed fixed[] = {
      {"product", P::Services, "Layanan"},
      {"product", P::Hide, "Sembunyikan Movra"},
      {"product", P::HideOthers, "Sembunyikan Lainnya"},
      {"product", P::ShowAll, "Tampilkan Semua"},
      {"product", P::Quit, "Keluar dari Movra"},
      {"file", P::CloseWindow, "Tutup Jendela"},
      {"edit", P::Undo, "Urungkan"},
      {"edit", P::Redo, "Ulangi"},
      {"edit", P::Cut, "Potong"},
      {"edit", P::Copy, "Salin"},
      {"edit", P::Paste, "Tempel"},
      {"edit", P::SelectAll, "Pilih Semua"},
      {"view", P::Fullscreen, "Masuk ke Layar Penuh"},
      {"window", P::Minimize, "Minimalkan"},
      {"window", P::Zoom, "Perbesar"},
      {"window", P::CloseWindow, "Tutup Jendela"},
  };

  // States the front end may send, each with every shortcut the menu then shows.
  std::map<std::string, std::string> every;  // a shortcut of its own for each item
  // The 36 letters and digits do not reach for 42 rows, so the last six add Shift: row 0 gets
  // Alt+A, row 35 gets Alt+9 and row 36 gets Shift+Alt+A. No two items share a shortcut, so one
  // that lands on the wrong item is noticed.
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const std::string key(1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"[i % 36]);
    every[std::string(rows[i].id)] = (i < 36 ? "Alt+" : "Shift+Alt+") + key;
  }
  // What the front end sends and what the menu must then show; an item missing from "shown" must
  // have no shortcut.
  struct Sent {
    std::string what;
    std::map<std::string, std::string> accelerators;
    std::map<std::string, std::string> shown;
  };
  // In the last state listView loses even its fixed shortcut, because an empty text was sent for
  // it, while in the first state it keeps it, because nothing was sent. The unknown id and the
  // unparsable text change nothing else.
  const Sent sent[] = {
      {"none chosen", {}, {{"gridView", "CmdOrCtrl+1"}, {"listView", "CmdOrCtrl+2"}}},
      {"one for each item", every, every},
      {"some chosen, some unusable",
       {{"settings", "CmdOrCtrl+Shift+S"},
        {"gridView", "Alt+G"},
        {"listView", ""},
        {"rate3", "CmdOrCtrl+Banana"},
        {"noSuchItem", "CmdOrCtrl+K"}},
       {{"settings", "CmdOrCtrl+Shift+S"}, {"gridView", "Alt+G"}}},
  };

  // There is no fixture here to do this, and the first menu of the loop has to be built from the
  // defaults.
  menu::reset_state_for_tests();
  for (Lang lang : {Lang::English, Lang::Indonesian}) {
    const bool english = lang == Lang::English;
    SCOPED_TRACE(english ? "English" : "Indonesian");
    bfx_test::LanguageScope language(lang);
    const auto built = menu::menu();
    ASSERT_TRUE(built);
    const Walked walked = walk(*built);

    // The About item and the 42, each once.
    ASSERT_EQ(walked.items.size(), std::size(rows) + 1);
    // A set drops repeated ids, so equal sizes mean that no id occurs twice.
    std::set<std::string> ids;
    for (const auto* item : walked.items) ids.insert(item->id);
    EXPECT_EQ(ids.size(), walked.items.size());
    const menu::Item* about = built->find("about");
    ASSERT_TRUE(about);
    EXPECT_EQ(about->label, english ? "About Movra" : "Tentang Movra");
    EXPECT_FALSE(about->accelerator);

    for (const auto& row : rows) {
      SCOPED_TRACE(row.id);
      const std::string_view label = english ? row.english : row.indonesian;
      // title() is the way to an item's text without a menu; it has to agree with the label in the
      // built one.
      EXPECT_EQ(menu::title(row.id), label);
      const menu::Item* item = built->find(row.id);
      ASSERT_TRUE(item);
      EXPECT_EQ(item->label, label);
      EXPECT_EQ(item->accelerator.has_value(), row.accelerator.has_value());
      if (item->accelerator && row.accelerator) {
        EXPECT_EQ(item->accelerator->text, *row.accelerator);
      }
    }

    std::vector<std::pair<std::string, std::string>> shown_titles, wanted_titles;
    for (const auto& s : built->submenus) shown_titles.emplace_back(s.id, s.title);
    // "rating" is not at the top level, so it is added by hand, in last place as in the table.
    shown_titles.emplace_back("rating", built->find_submenu("rating")->title);
    for (const auto& t : titles) wanted_titles.emplace_back(t.submenu, english ? t.english : t.indonesian);
    EXPECT_EQ(shown_titles, wanted_titles);

    // Asserted, because the loop below uses the same index for both lists.
    ASSERT_EQ(walked.predefined.size(), std::size(fixed));
    for (std::size_t i = 0; i < std::size(fixed); ++i) {
      const auto& [submenu, item] = walked.predefined[i];
      SCOPED_TRACE(menu::predefined_name(fixed[i].kind));
      EXPECT_EQ(submenu, fixed[i].submenu);
      // Compared by name so that a failure prints something readable.
      EXPECT_EQ(menu::predefined_name(item->kind), menu::predefined_name(fixed[i].kind));
      // No label tells the host to show the platform's own text, so English must have none here,
      // not an empty one.
      EXPECT_EQ(item->label, english ? std::nullopt : std::optional<std::string>(fixed[i].indonesian));
    }

    for (const auto& s : sent) {
      SCOPED_TRACE(s.what);
      // Only stores the state; nothing is installed, and the menu() call below picks it up.
      menu::store_state(state_of(true, true, true, s.accelerators));
      const auto rebuilt = menu::menu();
      ASSERT_TRUE(rebuilt);
      EXPECT_FALSE(rebuilt->find("about")->accelerator);
      for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        const menu::Item* item = rebuilt->find(row.id);
        ASSERT_TRUE(item);
        // The labels are checked again because a state may change shortcuts, ticks and enabled
        // items but never a text.
        EXPECT_EQ(item->label, english ? row.english : row.indonesian);
        const auto wanted = s.shown.find(std::string(row.id));
        EXPECT_EQ(item->accelerator.has_value(), wanted != s.shown.end());
        if (item->accelerator && wanted != s.shown.end()) {
          EXPECT_EQ(item->accelerator->text, wanted->second);
        }
      }
    }
    // Back to no state, or the next language would begin with the last one sent here instead of
    // the defaults.
    menu::reset_state_for_tests();
  }
}

TEST(MenuTest, StateAppliesOnTheMainThreadAndTheLatestWins) {
  ShellFixture f;
  // The key "extra" is not known to the command and must be ignored, not refused.
  auto reply = f.call("set_menu_state", {{"state",
                                          {{"hasProject", true},
                                           {"grid", false},
                                           {"inspectorOpen", true},
                                           {"accelerators", {{"pick", "P"}}},
                                           {"extra", 1}}}});
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, nullptr);
  auto installed = f.host->menus_installed();
  ASSERT_FALSE(installed.empty());
  // The command comes in from the test's thread, yet the host must be given the menu on its main
  // thread.
  EXPECT_TRUE(f.host->installed_on_main);
  EXPECT_TRUE(installed.back().find("pick")->enabled);
  // The key is kept in lower case, although "P" was sent.
  EXPECT_EQ(installed.back().find("pick")->accelerator->key, "p");
  EXPECT_TRUE(installed.back().find("export")->enabled);

  // Items the window names as not built yet are greyed out; an unknown id is no item at all.
  reply = f.call("set_menu_state", {{"state",
                                     {{"hasProject", true},
                                      {"grid", false},
                                      {"inspectorOpen", true},
                                      {"accelerators", Json::object()},
                                      {"disabled", {"export", "ingest", "noSuchItem"}}}}});
  EXPECT_TRUE(reply.ok);
  installed = f.host->menus_installed();
  EXPECT_FALSE(installed.back().find("export")->enabled);
  // "ingest" is available even without a project, so it can be grey here only because the list
  // names it.
  EXPECT_FALSE(installed.back().find("ingest")->enabled);
  EXPECT_TRUE(installed.back().find("pick")->enabled);
  auto wrong = f.call("set_menu_state", {{"state",
                                          {{"hasProject", true},
                                           {"grid", false},
                                           {"inspectorOpen", true},
                                           {"accelerators", Json::object()},
                                           {"disabled", "export"}}}});
  // A single text in place of the list is refused, and the list stored before has to survive that.
  EXPECT_FALSE(wrong.ok);
  EXPECT_FALSE(menu::current_state()->disabled.empty());

  // A missing key is the dispatcher's argument error; STATE stays.
  auto bad = f.call("set_menu_state", {{"state", {{"hasProject", true}, {"grid", true}, {"inspectorOpen", true}}}});
  EXPECT_EQ(bad.value, "invalid args `state` for command `set_menu_state`: missing field `accelerators`");
  // The refused state had grid true; the stored one still says false, so nothing was taken over
  // from it.
  EXPECT_FALSE(menu::current_state()->grid);

  // Many senders at once: builds run one after another on the main thread, each
  // reading the state when it runs, so the last menu shows the last state.
  std::vector<std::thread> senders;
  for (int i = 0; i < 16; ++i) {
    senders.emplace_back([&, i] {
      // The senders differ in both the project flag and the shortcut, so a menu built from an
      // older state would not match the last one.
      menu::set_menu_state(f.app, state_of(i % 2 == 0, true, true, {{"pick", "CmdOrCtrl+" + std::to_string(i % 10)}}));
    });
  }
  for (auto& t : senders) t.join();
  // An empty task on the main thread serves as a barrier: builds queued before it have run by the
  // time it returns.
  f.host->on_main([] {});
  const auto last = f.host->menus_installed().back();
  // Which sender comes last is not fixed, so the expected menu is built from whatever state is
  // stored now.
  const auto expected = *menu::menu();
  EXPECT_EQ(bfx_core::json::dump(last.to_json()), bfx_core::json::dump(expected.to_json()));
  EXPECT_TRUE(f.host->installed_on_main);
}

TEST(MenuTest, ChosenItems) {
  ShellFixture f;
  // Hidden first, to show that choosing an item brings the window back.
  ASSERT_TRUE(f.host->hide_window("main"));
  menu::on_menu_event(f.app, "shortcuts");
  auto sent = f.host->events_named("menu");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].window, "main");
  EXPECT_EQ(sent[0].payload, "shortcuts");
  EXPECT_TRUE(f.host->window("main").visible);
  EXPECT_TRUE(f.host->window("main").focused);
  menu::on_menu_event(f.app, "about");
  // About is handled by the shell itself, so the front end is not told of it.
  EXPECT_TRUE(f.host->has_window("about"));
  menu::on_menu_event(f.app, "quit");
  // Still the one event from "shortcuts": neither "about" nor "quit" was passed on to the window.
  EXPECT_EQ(f.host->events_named("menu").size(), 1u);
}

TEST(KioskTest, OptionsByMode) {
  using kiosk::PresentationMode;
  // The options in force, the mode asked for, and the options that must result.
  struct Case {
    std::uint32_t current;
    PresentationMode mode;
    std::uint32_t next;
  };
  // Bit 0x400 is carried over in each mode and the mode's own value is added to it: 0x400 with
  // Kiosk gives 0x400 + 0x1FA = 0x5FA, and Normal takes that back to 0x400. The last case starts
  // with all the bits set and shows that Guest keeps no other: 0x400 + 0x5 = 0x405.
  const Case cases[] = {
      {0, PresentationMode::Kiosk, 0x1FA},   {0x400, PresentationMode::Kiosk, 0x5FA},
      {0x1FA, PresentationMode::Normal, 0},  {0x5FA, PresentationMode::Normal, 0x400},
      {0x1FA, PresentationMode::Guest, 0x5}, {0xFFFFFFFF, PresentationMode::Guest, 0x405},
  };
  for (const auto& c : cases) EXPECT_EQ(kiosk::next_options(c.current, c.mode), c.next);
}

TEST(KioskTest, LockRemovesTheMenuAndReleaseBringsTheLatestBack) {
  using kiosk::PresentationMode;
  ShellFixture f;
  // Puts a menu up first, so that there is one for the lock to take away.
  menu::apply(f.app);
  ASSERT_TRUE(kiosk::present(f.app, PresentationMode::Kiosk));
  EXPECT_TRUE(kiosk::locked(f.app));
  EXPECT_FALSE(f.host->menu_shown);
  EXPECT_EQ(f.host->presentation(), 0x1FAu);
  // A state sent while locked is stored, not shown.
  const auto count = f.host->menus_installed().size();
  EXPECT_TRUE(
      f.call("set_menu_state",
             {{"state",
               {{"hasProject", true}, {"grid", true}, {"inspectorOpen", false}, {"accelerators", Json::object()}}}})
          .ok);
  EXPECT_EQ(f.host->menus_installed().size(), count);
  EXPECT_FALSE(f.host->menu_shown);
  ASSERT_TRUE(kiosk::present(f.app, PresentationMode::Normal));
  EXPECT_FALSE(kiosk::locked(f.app));
  EXPECT_TRUE(f.host->menu_shown);
  // inspectorOpen was sent as false during the lock, so this tick proves that release builds the
  // menu from the stored state and does not just show the old one again.
  EXPECT_EQ(f.host->menus_installed().back().find("toggleInspector")->checked, false);
  EXPECT_EQ(f.host->presentation(), 0u);
}

TEST(KioskTest, ARefusedLockLeavesNothingLocked) {
  using kiosk::PresentationMode;
  ShellFixture f;
  menu::apply(f.app);
  // Set after the menu is up, so the refusal meets a shell in its normal state.
  f.host->refuse_presentation = true;
  bfx_core::log::Capture capture;
  auto refused = kiosk::present(f.app, PresentationMode::Kiosk);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "the window manager refused the options");
  // A refused lock must not leave half of itself behind: if the menu went, or locked() stayed
  // true, there would be nothing to release it later.
  EXPECT_FALSE(kiosk::locked(f.app));
  EXPECT_TRUE(f.host->menu_shown);
  EXPECT_EQ(f.host->presentation(), 0u);
  auto logged = capture.find("presentation options refused");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].level, bfx_core::log::Level::Error);
  // The log line names the mode that was asked for, not the one still in force.
  EXPECT_EQ(*logged[0].field("mode"), "Kiosk");
  EXPECT_TRUE(capture.contains("booth presentation"));
  // Off the main thread, apply refuses to touch the options.
  bfx_core::log::Capture off;
  // This is the same thread from which present() was called without this complaint; apply has to
  // be run on the main thread by its caller.
  EXPECT_FALSE(kiosk::apply(f.app, PresentationMode::Guest));
  EXPECT_TRUE(off.contains("presentation options can only be changed on the main thread"));
}

TEST(AppCommandsTest, AppInfoAndLanguage) {
  ShellFixture f;
  auto info = f.call("app_info").value;
  std::vector<std::string> keys;
  for (const auto& [k, _] : info.items()) keys.push_back(k);
  // The order of the keys counts here as well.
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "tagline", "version", "build", "commit", "author", "copyright",
                                            "platform", "dataDir", "cacheDir", "schemaVersion"}));
  EXPECT_EQ(info["platform"], "linux");
  EXPECT_EQ(info["schemaVersion"], 20);
  EXPECT_EQ(info["dataDir"], f.state->data_dir.string());
  EXPECT_EQ(info["commit"].get<std::string>().size(), 7u);

  struct Case {
    std::string code;
    Lang lang;
  };
  // Case, surrounding blanks and a region such as "-ID" do not matter, and "in" is taken as
  // Indonesian too. Codes that are not known, and the empty one, give English.
  const Case cases[] = {{"ID", Lang::Indonesian}, {"id-ID", Lang::Indonesian}, {" id ", Lang::Indonesian},
                        {"in", Lang::Indonesian}, {"system", Lang::English},   {"fr", Lang::English},
                        {"", Lang::English}};
  for (const auto& c : cases) {
    const auto before = f.host->menus_installed().size();
    auto reply = f.call("set_ui_language", {{"language", c.code}});
    EXPECT_EQ(reply.value, nullptr);
    EXPECT_EQ(bfx_core::i18n::current(), c.lang) << c.code;
    // The menu is installed again on every call, even when the language stays as it was, as from
    // "system" to "fr".
    EXPECT_EQ(f.host->menus_installed().size(), before + 1) << c.code;
  }
  // The command changes the language of the whole process, so English is put back for the tests
  // that follow.
  bfx_core::i18n::set_current(Lang::English);
}

TEST(AppCommandsTest, SavingPreferencesKeepsTheRuntimePath) {
  ShellFixture f;
  auto prefs = *bfx_core::catalog::preferences::load(*f.state->db);
  prefs.ai_runtime_path = "/opt/ort/libonnxruntime.so.1";
  // Saved directly to the database, because the command under test would not take a new path.
  ASSERT_TRUE(bfx_core::catalog::preferences::save(*f.state->db, prefs));
  auto sent = f.call("get_preferences").value;
  // The window sends back the whole set of preferences with a path of its own; the command has to
  // drop that and keep the stored one, since the path names a library to be loaded.
  sent["aiRuntimePath"] = "/tmp/evil.so";
  sent["fullCacheGb"] = 3;
  sent["language"] = "id";
  auto saved = f.call("save_preferences", {{"preferences", sent}});
  ASSERT_TRUE(saved.ok) << saved.value;
  EXPECT_EQ(saved.value["aiRuntimePath"], "/opt/ort/libonnxruntime.so.1");
  // A size of 3 is not kept as sent: it is stored as 2.
  EXPECT_EQ(saved.value["fullCacheGb"], 2);
  // Read from the database again, so that a reply which merely looks right is not enough.
  EXPECT_EQ(bfx_core::catalog::preferences::load(*f.state->db)->ai_runtime_path, "/opt/ort/libonnxruntime.so.1");
  // The language is stored but not applied by this command.
  EXPECT_EQ(bfx_core::i18n::current(), Lang::English);
  // Caught while the arguments are read, so the reply is a plain text and nothing is saved.
  EXPECT_EQ(f.call("save_preferences", {{"preferences", 5}}).value,
            "invalid args `preferences` for command `save_preferences`: invalid type: integer `5`, expected struct "
            "Preferences");
}

// The trim follows the stored preference, whatever limit the process holds.
TEST(AppCommandsTest, SavingALowerCacheSizeTrimsTheFullSizeCaches) {
  ShellFixture f;
  auto prefs = *bfx_core::catalog::preferences::load(*f.state->db);
  prefs.full_cache_gb = 10;
  ASSERT_TRUE(bfx_core::catalog::preferences::save(*f.state->db, prefs));
  // The process limit is set to 1 GiB, apart from the stored 10. Going to 5 is lower than the
  // preference but higher than this limit, so a trim that compared with the limit would not run.
  bfx_core::media::set_full_cache_limit(std::uint64_t{1} << 30);
  const fs::path cached =
      f.state->cache_dir / "projects" / "0b7e4c0e-8b0a-4c55-9d2c-6f1de1a2b3c4" / "full" / "ab" / "171.jpg";
  fs::create_directories(cached.parent_path());
  // Makes the cached file anew each time, since a trim deletes it; gib << 30 turns GiB into bytes.
  auto cache_of = [&](std::uint64_t gib) {
    std::ofstream(cached).put('x');
    fs::resize_file(cached, gib << 30);  // sparse: only its size counts
  };
  auto sent = f.call("get_preferences").value;
  // Sends the full preferences with just the size changed, as the command expects the whole
  // struct.
  auto save = [&](int gb) {
    sent["fullCacheGb"] = gb;
    ASSERT_TRUE(f.call("save_preferences", {{"preferences", sent}}).ok);
  };
  // Looks for up to five seconds (500 times 10 ms), because the file may go only after the command
  // has answered.
  auto trimmed = [&] {
    for (int i = 0; i < 500 && fs::exists(cached); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !fs::exists(cached);
  };

  // 6 GiB against a new size of 5, so the one file has to go.
  cache_of(6);
  save(5);
  EXPECT_EQ(bfx_core::media::full_cache_limit(), std::uint64_t{5} << 30);
  EXPECT_TRUE(trimmed());
  // Again from 5 down to 1, to show that the first trim was not the only one possible.
  cache_of(6);
  save(1);
  EXPECT_TRUE(trimmed());

  // A higher size only raises the limit.
  cache_of(3);
  save(2);
  EXPECT_EQ(bfx_core::media::full_cache_limit(), std::uint64_t{2} << 30);
  // Gives a trim that should not be there the time to do its work before the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(fs::exists(cached)) << "no trim when the size grows";
}

TEST(AppCommandsTest, ThirdPartyNotices) {
  ShellFixture f;
  const fs::path resources = f.home / "resources";
  f.host->resources = resources;
  const fs::path notices = resources / "licenses" / "THIRD-PARTY-NOTICES.txt";
  fs::create_directories(notices.parent_path());
  // The stream is a temporary and closes at once, so the file exists when the command looks for
  // it.
  std::ofstream(notices) << "notices";
  ASSERT_TRUE(f.call("open_third_party_notices").ok);
  ASSERT_EQ(f.host->opened_paths.size(), 1u);
  EXPECT_EQ(f.host->opened_paths[0], notices);

  f.host->refuse_open = true;
  // The host's refusal reaches the window as an internal error with the host's own text.
  EXPECT_EQ(bfx_core::json::dump(f.call("open_third_party_notices").value),
            R"({"code":"internal","message":"no application opens this file"})");

  // A resource folder that is known but does not hold the file, unlike the unknown folder at the
  // end.
  f.host->resources = f.home / "elsewhere";
  auto missing = f.call("open_third_party_notices").value;
  EXPECT_EQ(missing["code"], "internal");
  // On a machine where the fallback file exists, the command finds that one and fails at the
  // host's refusal instead, which is still set. The code is "internal" either way, but the message
  // differs, so it is checked only without the file.
  if (!fs::exists(std::string(build::kNoticesFallback))) {
    EXPECT_NE(missing["message"].get<std::string>().find("written by release builds"), std::string::npos);
    bfx_test::LanguageScope id(Lang::Indonesian);
    EXPECT_NE(f.call("open_third_party_notices").value["message"].get<std::string>().find("ditulis oleh build rilis"),
              std::string::npos);
  }
  // With no resource folder at all, the message says so and does not speak of a missing file.
  f.host->resources.reset();
  EXPECT_EQ(f.call("open_third_party_notices").value["message"], "the resource folder of the program is not known");
}

TEST(PermissionTest, CameraForTheMainWindowAndTheGuestScreenOnly) {
  struct Case {
    std::string window;
    MediaKind kind;
    Permission answer;
  };
  // The camera depends on the window, while the microphone is refused even to the two windows that
  // may use the camera. Other kinds get Default, at least in main.
  const Case cases[] = {
      {"main", MediaKind::Camera, Permission::Allow},    {"booth", MediaKind::Camera, Permission::Allow},
      {"about", MediaKind::Camera, Permission::Deny},    {"splash", MediaKind::Camera, Permission::Deny},
      {"main", MediaKind::Microphone, Permission::Deny}, {"booth", MediaKind::Microphone, Permission::Deny},
      {"main", MediaKind::Other, Permission::Default},
  };
  for (const auto& c : cases) EXPECT_EQ(media_permission(c.window, c.kind), c.answer) << c.window;
}

TEST(EngineEventsTest, EveryViewGetsEngineThenTheListeners) {
  ShellFixture f;
  std::atomic<int> heard{0};
  // Listeners are inside the program, apart from the web views; both have to get the same payload.
  f.app.listen("engine", [&](const Json& payload) {
    EXPECT_EQ(payload["type"], "photosAdded");
    ++heard;
  });
  UiEventSink sink(f.app);
  sink.emit(bfx_core::events::PhotosAdded{3, 12});
  auto sent = f.host->events_named("engine");
  ASSERT_EQ(sent.size(), 1u);
  // An empty window name stands for an event sent to every view, not to one.
  EXPECT_EQ(sent[0].window, "");
  EXPECT_EQ(bfx_core::json::dump(sent[0].payload), R"({"type":"photosAdded","projectId":3,"count":12})");
  // Read straight after emit with no waiting, so the listeners have to run before emit returns.
  EXPECT_EQ(heard, 1);
}

TEST(EngineEventsTest, AnUndeliverableEventIsDroppedWithADebugLine) {
  // Held by pointer so that it can be destroyed before the test ends, while the sink made from its
  // app lives on.
  auto fixture = std::make_unique<bfx_test::AppFixture>();
  UiEventSink sink(fixture->app);
  std::atomic<int> heard{0};
  fixture->app.listen("engine", [&](const Json&) { ++heard; });
  // A host whose views cannot be reached.
  auto host = std::make_shared<FakeHost>();
  // A second app with a host of its own, because the fixture's host has to go on working.
  host->refuse_events = true;
  App app(host, fixture->runtime);
  UiEventSink failing(app);
  app.listen("engine", [&](const Json&) { ++heard; });
  bfx_core::log::Capture capture;
  failing.emit(bfx_core::events::FoldersChanged{1});
  auto logged = capture.find("dropping engine event");
  ASSERT_EQ(logged.size(), 1u);
  // Debug, not an error: losing the views is expected, for instance while the program closes.
  EXPECT_EQ(logged[0].level, bfx_core::log::Level::Debug);
  EXPECT_EQ(logged[0].target, "brimcott_framesift_lib::events");
  EXPECT_EQ(*logged[0].field("error"), "the web views are gone");
  // The views come first: when they cannot be reached, the app's listeners are not called either.
  EXPECT_EQ(heard, 0);
  // After the shell is gone, the engine's sink delivers nothing and does not fail.
  fixture.reset();
  // The app is gone by now, so the sink has to notice that and must not use a reference to it.
  sink.emit(bfx_core::events::FoldersChanged{1});
}

TEST(FoldersTest, XdgFoldersAndTheirDefaults) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<startup::Folders> folders;
  };
  // Data, cache and log each follow their own variable and otherwise fall back to a folder below
  // HOME; the models always lie inside the data folder. With XDG_DATA_HOME as /d, the data is in
  // /d/app.brimcott.framesift and the models are in its subfolder "models".
  const Case cases[] = {
      {{{"HOME", "/home/u"}},
       startup::Folders{"/home/u/.local/share/app.brimcott.framesift", "/home/u/.cache/app.brimcott.framesift",
                        "/home/u/.local/state/logs/app.brimcott.framesift",
                        "/home/u/.local/share/app.brimcott.framesift/models"}},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "/c"}, {"XDG_STATE_HOME", "/s"}},
       startup::Folders{"/d/app.brimcott.framesift", "/c/app.brimcott.framesift", "/s/logs/app.brimcott.framesift",
                        "/d/app.brimcott.framesift/models"}},
      // Relative or empty values are not used.
      {{{"HOME", "/h"}, {"XDG_DATA_HOME", "rel"}, {"XDG_CACHE_HOME", ""}},
       startup::Folders{"/h/.local/share/app.brimcott.framesift", "/h/.cache/app.brimcott.framesift",
                        "/h/.local/state/logs/app.brimcott.framesift",
                        "/h/.local/share/app.brimcott.framesift/models"}},
  };
  for (const auto& c : cases) {
    // The environment is passed in as a lookup, so the real one is neither read nor changed. Like
    // getenv, it gives a null pointer for a name that is not set, which differs from a value that
    // is set but empty. The pointers it returns point into the case's own map, which outlives the
    // call.
    auto folders = startup::resolve_folders([&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    ASSERT_TRUE(folders);
    EXPECT_EQ(folders->data, c.folders->data);
    EXPECT_EQ(folders->cache, c.folders->cache);
    EXPECT_EQ(folders->log, c.folders->log);
    EXPECT_EQ(folders->models, c.folders->models);
  }
}

}  // namespace shell_test
