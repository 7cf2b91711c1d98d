// The real program on the real window shell, under a virtual display: a test
// page in every window calls commands, is refused where it must be, reads
// pictures and a clip through "bfx", receives engine and menu events, and
// reports back over the command channel.
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>

#include "app/gtk/gtk_host.hpp"
#include "app/kiosk.hpp"
#include "app/menu/menu.hpp"
#include "app/runtime.hpp"
#include "app/shell.hpp"
#include "core/cache/project_cache.hpp"
#include "core/catalog/preferences.hpp"
#include "core/catalog/projects.hpp"
#include "core/db/database.hpp"
#include "core/log.hpp"
#include "core/tests/build_paths.hpp"
#include "core/tests/test_support.hpp"

namespace fs = std::filesystem;
using namespace brimcott_framesift_lib;
using bfx_core::json::Json;

namespace {

// Runs the shell on a display in four tests. The first serves kPage and kScript to the windows;
// the script sends each result back as test_report, a command filter stores it under
// "window:step", and the checks follow once run_program has returned. The second runs the built-in
// pages and records their commands, the third drives the kiosk lock by polled steps on the main
// loop, and the fourth starts the built program as a child and stops it by signal. The first
// depends on the files prepare writes beforehand.
constexpr std::string_view kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><script src="assets/test.js" defer></script></head><body>test</body></html>)";

// One script for all windows: the last line picks main, splash or about by bfx.window and reports
// an uncaught error as "failure". outcome() turns a rejection into data, so an expected refusal is
// reported and the script goes on.
constexpr std::string_view kScript = R"JS("use strict";
const report = (step, data) =>
  bfx.invoke("test_report", { window: bfx.window, step, data: data === undefined ? null : data });
async function outcome(promise) {
  try { return { resolved: await promise }; } catch (e) { return { rejected: e }; }
}
async function main() {
  // As the page sees them, key order included.
  await report("app_info", JSON.stringify(await bfx.invoke("app_info")));
  await report("error_payload", JSON.stringify(await outcome(bfx.invoke("rename_project", { projectId: 999999, name: "x" }))));
  await report("unknown", await outcome(bfx.invoke("App_info")));
  const bad = await fetch("bfx://localhost/Thumb/x");
  await report("bad_url", { status: bad.status, type: bad.headers.get("content-type"),
    cache: bad.headers.get("cache-control"), body: await bad.text() });
  const fixture = await bfx.invoke("test_fixture");
  const thumb = await fetch(`bfx://localhost/thumb/${fixture.uuid}/${fixture.thumb}`);
  await report("thumb", { status: thumb.status, body: await thumb.text() });
  const clip = await fetch(`bfx://localhost/video/${fixture.uuid}/${fixture.clip}`);
  const bytes = await clip.arrayBuffer();
  await report("clip", { status: clip.status, range: clip.headers.get("content-range"), length: bytes.byteLength });
  // A raw body with its header reaches the commands as the call's body.
  const raw = await fetch("bfx://localhost/command/test_raw",
    { method: "POST", headers: { "x-booth-request": "+42" }, body: new Uint8Array([1, 2, 3, 255]) });
  await report("raw", { status: raw.status, body: await raw.json() });
  const frame = await fetch("bfx://localhost/command/booth_frame",
    { method: "POST", headers: { "x-booth-request": "7" }, body: new Uint8Array(16) });
  await report("frame", await frame.json());
  const engine = new Promise((resolve) => bfx.listen("engine", resolve));
  bfx.listen("menu", (id) => report("menu", id));
  await bfx.invoke("frontend_ready");
  await bfx.invoke("open_project", { projectId: fixture.project });
  await report("engine", await engine);
  const web = await outcome(bfx.invoke("clear_cache", { request: { parts: ["web"], includeUnreachable: false } }));
  await report("clear_web", JSON.stringify(web));
  await report("main-done");
}
async function splash() {
  await report("splash_info", await bfx.invoke("splash_info"));
  await bfx.invoke("splash_done");
}
async function about() {
  await report("refused", await outcome(bfx.invoke("splash_info")));
  await report("about_info", await bfx.invoke("about_info"));
  // No other page is ever loaded: new windows and navigation away are refused.
  await report("window_open", window.open("https://example.com/") === null);
  location.href = "https://example.com/";
  await new Promise((resolve) => setTimeout(resolve, 300));
  await report("still_here", location.href);
  await report("about-done");
}
({ main, splash, about })[bfx.window]().catch((e) => report("failure", String((e && e.message) || JSON.stringify(e))));
)JS";

// What the page needs to build its addresses and open the project; it fetches these through the
// test_fixture command.
struct Fixture {
  std::int64_t project = 0;
  std::string uuid;
  std::int64_t thumb = 0;
  std::int64_t clip = 0;
};

// A catalog with one project, a cached thumbnail and a clip of 20,000,000 bytes.
Fixture prepare(const fs::path& home) {
  // These folders match the program's own only with HOME set to this directory and the XDG
  // variables unset, as the test does before calling.
  const fs::path data = home / ".local/share/app.brimcott.framesift";
  const fs::path cache = home / ".cache/app.brimcott.framesift";
  auto db = *bfx_core::db::Database::open(data / "catalog.db");
  auto project = *bfx_core::catalog::projects::create(*db, "Smoke", std::nullopt);
  const fs::path clip_file = home / "clip.mp4";
  std::ofstream(clip_file).close();
  // Gives the file its length without writing 20 MB of content; the bytes read back as zeros.
  fs::resize_file(clip_file, 20000000);
  // The thumbnail id 12 has no photo row here, just a cache file of that number. The clip's id is
  // filled in from its row below.
  Fixture f{project.id, project.uuid, 12, 0};
  f.clip = *db->write([&](bfx_core::db::Connection& c) -> bfx_core::Result<std::int64_t> {
    auto folder = c.execute("INSERT INTO project_folders (project_id, path, added_at, status) VALUES (?1, ?2, 1, 'ok')",
                            project.id, home.string());
    if (!folder) return bfx_core::fail(folder.error());
    // Read before the next insert, which replaces the connection's last row id with the photo's.
    const auto folder_id = c.last_insert_rowid();
    auto photo = c.execute(
        "INSERT INTO photos (project_id, folder_id, path, rel_path, file_name, extension, format, file_size, "
        "file_mtime, imported_at) VALUES (?1, ?2, ?3, 'clip.mp4', 'clip.mp4', 'mp4', 'video', 20000000, 1, 1)",
        project.id, folder_id, clip_file.string());
    if (!photo) return bfx_core::fail(photo.error());
    return c.last_insert_rowid();
  });
  // ProjectCache names the file, so the test does not repeat the cache's layout.
  const auto thumb =
      bfx_core::cache::ProjectCache::for_project(cache, project.uuid).path(bfx_core::cache::CacheKind::Thumb, f.thumb);
  fs::create_directories(thumb.parent_path());
  // Not a real picture: the page reads the answer as text and the test compares it with this word.
  std::ofstream(thumb, std::ios::binary) << "JPEGDATA";
  auto prefs = *bfx_core::catalog::preferences::load(*db);
  prefs.last_project_id = project.id;
  (void)bfx_core::catalog::preferences::save(*db, prefs);
  (void)db->write([&](bfx_core::db::Connection& c) {
    // A stamp of 5 is far below any present time, so the check at the end can tell that the
    // program wrote a new one.
    return c.execute("UPDATE projects SET last_opened_at = 5 WHERE id = ?1", project.id);
  });
  return f;
}

}  // namespace

// Follows one whole run, from the first page's load to what is left on disk after the exit. The
// environment is set before anything else, as the program takes its folders and language from it.
TEST(GtkShellTest, TheProgramRunsItsPagesCommandsMediaAndEvents) {
  bfx_test::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "LC_ALL", "LC_MESSAGES"})
    unsetenv(name);
  setenv("LANG", "C", 1);
  const Fixture fixture = prepare(home.path());

  auto pages = gtk::embedded_pages();
  auto host = std::make_shared<gtk::GtkHost>([pages](std::string_view path) -> std::optional<gtk::PageFile> {
    // Both pages get the same document, and the script tells the windows apart. Paths not named
    // here fall through to the built-in files.
    if (path == "/index.html" || path == "/splash.html") return gtk::PageFile{"text/html; charset=utf-8", kPage};
    if (path == "/assets/test.js") return gtk::PageFile{"text/javascript; charset=utf-8", kScript};
    return pages(path);
  });
  std::mutex mutex;
  std::map<std::string, Json> reports;  // "window:step" -> data
  bool timed_out = false;
  // True means the filter has answered the call itself; false passes it on to the program's own
  // commands.
  host->set_command_filter([&](ipc::Request& request) {
    if (request.command == "test_fixture") {
      request.responder.resolve(
          Json{{"project", fixture.project}, {"uuid", fixture.uuid}, {"thumb", fixture.thumb}, {"clip", fixture.clip}});
      return true;
    }
    if (request.command == "test_raw") {
      Json headers = Json::object();
      // A call without a raw body yields an empty header list, so the loop does nothing and the
      // answer carries null for the bytes.
      for (const auto& [name, value] : request.body ? request.body->headers : decltype(request.body->headers){}) {
        // Accepts either spelling of the header, and reports it under the lower-case one that the
        // check expects.
        if (name == "x-booth-request" || name == "X-Booth-Request") headers["x-booth-request"] = value;
      }
      request.responder.resolve(Json{{"window", request.window},
                                     {"bytes", request.body ? Json(request.body->bytes) : Json(nullptr)},
                                     {"headers", headers}});
      return true;
    }
    if (request.command != "test_report") return false;
    // For example "main:app_info" or "about:still_here".
    const std::string key = request.args["window"].get<std::string>() + ":" + request.args["step"].get<std::string>();
    bool done = false;
    {
      // The lock covers the map alone and is gone before the calls below. The mutex is not
      // recursive, so a report arriving on this thread during one of them would otherwise hang.
      std::lock_guard lock(mutex);
      reports[key] = request.args["data"];
      // All three are needed because their order is not fixed: the About page and the menu event
      // both start from main-done and finish on their own.
      done = reports.count("main:main-done") && reports.count("about:about-done") && reports.count("main:menu");
    }
    request.responder.resolve(nullptr);
    // Held back until the main page is done, so its "menu" listener is in place before an item is
    // activated.
    if (key == "main:main-done") {
      // The real menu: About opens the About window; a program item reaches the page.
      EXPECT_TRUE(host->activate_menu_item("about"));
      EXPECT_TRUE(host->activate_menu_item("shortcuts"));
    }
    if (done) host->quit();
    return true;
  });
  struct Watch {
    gtk::GtkHost* host;
    bool* timed_out;
  } watch{host.get(), &timed_out};
  // Ends a run that hangs after 90 seconds. Both endings go through quit(), so the flag is what
  // tells them apart.
  g_timeout_add_seconds(
      90,
      +[](gpointer data) -> gboolean {
        auto* w = static_cast<Watch*>(data);
        *w->timed_out = true;
        w->host->quit();
        return G_SOURCE_REMOVE;
      },
      &watch);

  auto runtime = std::make_shared<Runtime>(2, 8);
  const int status = run_program(host, runtime);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(timed_out);

  std::lock_guard lock(mutex);
  // Prints every report, so the log of a failed run shows how far each page came.
  for (const auto& [key, data] : reports) std::printf("%s %s\n", key.c_str(), bfx_core::json::dump(data).c_str());
  EXPECT_FALSE(reports.count("main:failure")) << reports["main:failure"];
  EXPECT_EQ(reports["splash:splash_info"]["version"], "0.6.9");
  // Compared piecewise, by start, middle and end, because the data folder lies in a temporary
  // directory whose name changes.
  const std::string info = reports["main:app_info"];
  EXPECT_TRUE(info.starts_with(R"({"name":"Movra","tagline":)")) << info;
  EXPECT_NE(info.find(R"("platform":"linux","dataDir":)"), std::string::npos) << info;
  EXPECT_TRUE(info.ends_with(R"("schemaVersion":20})")) << info;
  // The page sees the error record exactly, and plain refusals as text.
  EXPECT_EQ(reports["main:error_payload"],
            R"({"rejected":{"code":"not_found","message":"not found: project 999999"}})");
  // Command names are matched by case: app_info was answered above, App_info is unknown.
  EXPECT_EQ(reports["main:unknown"]["rejected"], "command App_info not found");
  // The same command succeeds in the splash window, so the refusal depends on which window asks.
  EXPECT_EQ(bfx_core::json::dump(reports["about:refused"]), R"({"rejected":"not available in this window"})");
  EXPECT_EQ(reports["about:about_info"]["licenses"], "Licences");
  EXPECT_EQ(reports["about:window_open"], true);
  // Read 300 ms after the page tried to leave, so the refused navigation has had time to take
  // effect if it were going to.
  EXPECT_EQ(reports["about:still_here"], "movra://localhost/splash.html");
  const Json& bad = reports["main:bad_url"];
  // A refused media address still gives the page a readable answer, with status, type and text,
  // instead of a failed fetch.
  EXPECT_EQ(bad["status"], 400);
  EXPECT_EQ(bad["type"], "text/plain; charset=utf-8");
  EXPECT_EQ(bad["cache"], "no-store");
  EXPECT_EQ(bad["body"], "invalid media url");
  // Byte 255 and the plus sign of "+42" show that body and header arrive unchanged, neither
  // decoded as text nor turned into a number.
  EXPECT_EQ(
      bfx_core::json::dump(reports["main:raw"]),
      R"({"status":200,"body":{"ok":{"window":"main","bytes":[1,2,3,255],"headers":{"x-booth-request":"+42"}}}})");
  // The fixture has no running event, so this refusal comes from the command itself and shows that
  // the raw call reached it.
  EXPECT_EQ(reports["main:frame"]["error"]["message"], "No event is running.")
      << bfx_core::json::dump(reports["main:frame"]);
  EXPECT_EQ(reports["main:thumb"]["status"], 200);
  EXPECT_EQ(reports["main:thumb"]["body"], "JPEGDATA");
  const Json& clip = reports["main:clip"];
  EXPECT_EQ(clip["status"], 206);
  // The fetch asked for no range, yet gets the first part: bytes 0 to 8388607 are 8,388,608 bytes,
  // or 8 MiB, of the 20,000,000.
  EXPECT_EQ(clip["range"], "bytes 0-8388607/20000000");  // readable: the shell exposes it
  EXPECT_EQ(clip["length"], 8388608);
  EXPECT_EQ(reports["main:engine"]["projectId"], fixture.project);
  // The program item's id comes through the menu_event hook to the page's listener unchanged.
  EXPECT_EQ(reports["main:menu"], "shortcuts");
  // WebKit answered the clearing of its caches.
  const std::string web = reports["main:clear_web"];
  // Only the start is compared, as the number of bytes freed differs from run to run.
  EXPECT_TRUE(web.starts_with(R"({"resolved":{"freed":)")) << web;
  // The web views keep their caches where the storage page measures them.
  EXPECT_TRUE(fs::is_directory(home.path() / ".cache/app.brimcott.framesift/WebKit"));

  // The start and the exit: the day's log, the catalog, the last project stamped at exit.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The log file is named by the local day. tm_year counts from 1900 and tm_mon from 0, hence the
  // two additions.
  const fs::path log_file = home / ".local/state/logs/app.brimcott.framesift" /
                            bfx_core::log::daily_file_name(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  std::ifstream in(log_file);
  const std::string log_text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(log_text.find("starting Movra"), std::string::npos);
  auto db = *bfx_core::db::Database::open(home / ".local/share/app.brimcott.framesift/catalog.db");
  auto stamp = db->read([&](bfx_core::db::Connection& c) {
    return c.query_row(
        "SELECT last_opened_at FROM projects WHERE id = ?1", [](const auto& r) { return r.column_i64(0); },
        fixture.project);
  });
  // prepare set 5, so a larger value was written by the program during this run.
  EXPECT_GT(*stamp, 5);
}

// Uses the real pages with no script of the test's own. The filter just listens: it notes each
// command, opens About when both pages have reported and quits when About asks for its data.
TEST(GtkShellTest, TheBuiltInPagesHandOverAndShowAbout) {
  bfx_test::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "LC_ALL", "LC_MESSAGES"})
    unsetenv(name);
  // An Indonesian locale, where the test above runs in the plain C one.
  setenv("LANG", "id_ID.UTF-8", 1);

  auto host = std::make_shared<gtk::GtkHost>(gtk::embedded_pages());
  std::mutex mutex;
  std::vector<std::string> seen;  // "window:command", in arrival order
  host->set_command_filter([&](ipc::Request& request) {
    std::vector<std::string> now;
    {
      std::lock_guard lock(mutex);
      seen.push_back(request.window + ":" + request.command);
      // A copy made under the lock, so the searches below need no lock while the filter goes on.
      now = seen;
    }
    auto has = [&](const std::string& s) { return std::find(now.begin(), now.end(), s) != now.end(); };
    if (request.command == "frontend_ready" || request.command == "splash_done") {
      // Once both pages reported, the About item opens the About window's page.
      if (has("main:frontend_ready") && has("splash:splash_done")) {
        (void)host->post([&] { EXPECT_TRUE(host->activate_menu_item("about")); });
      }
    }
    if (request.command == "about_info" && request.window == "about") {
      (void)host->post([&] { host->quit(); });
    }
    return false;  // the program answers every call itself
  });
  // Set up before the run so that warnings logged from the start on are seen.
  bfx_core::log::Capture capture;
  auto runtime = std::make_shared<Runtime>(2, 8);
  EXPECT_EQ(run_program(host, runtime), 0);
  std::lock_guard lock(mutex);
  auto has = [&](const std::string& s) { return std::find(seen.begin(), seen.end(), s) != seen.end(); };
  EXPECT_TRUE(has("splash:splash_info"));
  EXPECT_TRUE(has("main:app_info"));
  EXPECT_TRUE(has("main:list_projects"));
  EXPECT_TRUE(has("about:about_info"));
  // The program can also show the main window without hearing from the pages; the absence of this
  // line proves that they handed over themselves.
  EXPECT_FALSE(capture.contains("the splash or the frontend did not report in; showing the main window anyway"));
  EXPECT_FALSE(capture.contains("refused a command from a brand window"));
}

namespace {

// A step of a test that runs on the main loop: polled until it reports done.
struct Steps {
  std::vector<std::function<bool()>> steps;  // each: true when done, then the next one runs
  // Also names the step that hung, in the message of the time-out check.
  std::size_t next = 0;
  bool timed_out = false;
};

}  // namespace

// The kiosk lock on a display without a window manager: the desktop takes a
// window's full screen and keep-above only while the window is not mapped,
// so the test keeps the guest screen hidden whenever the lock has shown it.
TEST(GtkShellTest, TheKioskLockTakesTheGuestScreenAndGivesItBack) {
  constexpr std::string_view kBlank = "<!doctype html><html><body></body></html>";
  // The same blank page for every path: this test works on the windows and needs nothing from
  // their pages.
  auto host = std::make_shared<gtk::GtkHost>([kBlank](std::string_view) -> std::optional<gtk::PageFile> {
    return gtk::PageFile{"text/html; charset=utf-8", kBlank};
  });
  auto runtime = std::make_shared<Runtime>(1, 4);
  App app(host, runtime);
  ShellConfig config;
  WindowSpec main_spec;
  main_spec.label = "main";
  main_spec.page = "index.html";
  main_spec.title = "Main";
  WindowSpec guest_spec;
  guest_spec.label = "booth";
  guest_spec.page = "index.html";
  guest_spec.title = "Guest";
  guest_spec.visible = false;
  config.windows = {main_spec, guest_spec};

  // Finds the guest window by its title among GTK's toplevels, null if there is none. The list is
  // freed here, the windows in it are not.
  auto guest = [] {
    GtkWindow* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
      const gchar* title = gtk_window_get_title(GTK_WINDOW(l->data));
      if (title && std::string_view(title) == "Guest") found = GTK_WINDOW(l->data);
    }
    g_list_free(all);
    return found;
  };
  auto state = [&] { return host->window_state("booth").value_or(gtk::GtkHost::WindowState{}); };
  // Each field starts at the opposite of what is expected, so a step that did not run fails its
  // check: options_after starts at 1 and must end at 0.
  struct Seen {
    bool menu_in_kiosk = true;
    std::uint32_t options_in_kiosk = 0;
    bool fullscreen_after = true;
    bool menu_after = false;
    std::uint32_t options_after = 1;
    bool kept_fullscreen = false;
    std::uint32_t options_kept = 0;
  } seen;
  // Locking presents the window and so maps it; hiding it right after lets the desktop take the
  // two states.
  auto kiosk_then_hide = [&] {
    EXPECT_TRUE(kiosk::present(app, kiosk::PresentationMode::Kiosk));
    EXPECT_TRUE(host->hide_window("booth"));
  };
  Steps steps;
  steps.steps = {
      // The window as the user has it (not in full screen) is locked.
      [&] {
        kiosk_then_hide();
        seen.menu_in_kiosk = host->menu_bar_shown();
        return true;
      },
      [&] {
        // The desktop reports the states later, so the step is tried again until both are in;
        // reading the options earlier could miss the full-screen bit.
        if (!(state().fullscreen && state().kept_above)) return false;
        seen.options_in_kiosk = host->presentation();
        EXPECT_TRUE(kiosk::present(app, kiosk::PresentationMode::Normal));
        return true;
      },
      // Keep-above goes last: once it is gone, full screen has settled too.
      [&] {
        if (state().kept_above) return false;
        seen.fullscreen_after = state().fullscreen;
        seen.menu_after = host->menu_bar_shown();
        seen.options_after = host->presentation();
        // Goes straight to GTK, past the lock, so the host sees it as the user's own doing.
        gtk_window_fullscreen(guest());  // now the user puts it in full screen
        return true;
      },
      [&] {
        // Full screen must be reported before the lock is taken. Otherwise the lock would believe
        // it had set it, and would undo it on release.
        if (!state().fullscreen) return false;
        kiosk_then_hide();
        return true;
      },
      [&] {
        // Keep-above alone shows that the lock has taken hold, as full screen was already on.
        if (!state().kept_above) return false;
        EXPECT_TRUE(kiosk::present(app, kiosk::PresentationMode::Normal));
        return true;
      },
      [&] {
        if (state().kept_above) return false;
        seen.kept_fullscreen = state().fullscreen;
        seen.options_kept = host->presentation();
        return true;
      },
  };

  ShellHooks hooks;
  hooks.menu = [] { return menu::menu(); };
  hooks.setup = [&]() -> Status {
    // Polls every 20 ms from inside the main loop, so the desktop's reports are handled between
    // polls. Steps that are done run on in one tick; the first that returns false is tried again
    // at the next.
    g_timeout_add(
        20,
        +[](gpointer data) -> gboolean {
          auto* s = static_cast<Steps*>(data);
          while (s->next < s->steps.size() && s->steps[s->next]()) ++s->next;
          if (s->next < s->steps.size()) return G_SOURCE_CONTINUE;
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        &steps);
    g_timeout_add_seconds(
        90,
        +[](gpointer data) -> gboolean {
          static_cast<Steps*>(data)->timed_out = true;
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        &steps);
    return {};
  };
  ASSERT_TRUE(host->build(config, hooks));
  EXPECT_TRUE(host->run());
  host->close();
  runtime->shutdown();

  EXPECT_FALSE(steps.timed_out) << "stopped at step " << steps.next;
  EXPECT_FALSE(seen.menu_in_kiosk);
  // The full-screen bit is not among the stored options; it is added from the state the guest
  // window reported.
  EXPECT_EQ(seen.options_in_kiosk, kiosk::kKioskOptions | kiosk::kFullScreen);
  EXPECT_FALSE(seen.fullscreen_after);
  EXPECT_TRUE(seen.menu_after);
  EXPECT_EQ(seen.options_after, 0u);
  // Full screen that the user chose outlasts the lock.
  EXPECT_TRUE(seen.kept_fullscreen);
  // Nothing of the lock is left in the options: the one bit remaining comes from the window the
  // user put in full screen.
  EXPECT_EQ(seen.options_kept, kiosk::kFullScreen);
  EXPECT_FALSE(kiosk::locked(app));
}

// The program asked to end by the desktop or the terminal runs its exit and
// writes its log out, as when the user quits.
TEST(GtkShellTest, TheProgramEndsCleanlyWhenAskedToStop) {
  // Each signal gets a fresh home and a new process, so a catalog left by one round cannot pass
  // for the start of the next.
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    bfx_test::TempDir home;
    std::vector<std::string> env;
    // Copies the environment without the variables that choose folders and language; the two added
    // below then send the child to the temporary home.
    for (char** e = environ; *e; ++e) {
      const std::string_view entry(*e);
      if (entry.starts_with("HOME=") || entry.starts_with("XDG_") || entry.starts_with("LC_") ||
          entry.starts_with("LANG=")) {
        continue;
      }
      env.emplace_back(entry);
    }
    env.push_back("HOME=" + home.path().string());
    env.push_back("LANG=C");
    std::vector<char*> envp;
    // The pointers are taken once env is complete, since adding another string could move those
    // already in it.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Both strings are made before the fork, which leaves the child little to do before it becomes
    // the program.
    const std::string program = bfx_test::built_file("brimcott_framesift").string();
    const std::string output = (home.path() / "output.txt").string();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child sends stdout and stderr to one file and becomes the program. If that fails it
    // leaves with 127 through _exit, which skips the exit handlers inherited from the test.
    if (pid == 0) {
      FILE* out = std::freopen(output.c_str(), "w", stdout);
      if (out) ::dup2(::fileno(stdout), 2);
      char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
      ::execve(program.c_str(), argv, envp.data());
      ::_exit(127);
    }
    // The catalog is opened by the setup step, inside the running loop.
    const fs::path catalog = home.path() / ".local/share/app.brimcott.framesift/catalog.db";
    bool started = false;
    int status = 0;
    bool ended = false;
    // Waits at most 1200 times 0.1 s, or two minutes, and stops early if the child ends by itself.
    for (int i = 0; i < 1200 && !started && !ended; ++i) {
      started = fs::exists(catalog);
      // With WNOHANG the call returns 0 while the child runs. Once it returns the pid the child is
      // reaped, so neither loop may wait for it again.
      ended = ::waitpid(pid, &status, WNOHANG) == pid;
      if (!started && !ended) ::usleep(100000);
    }
    ASSERT_FALSE(ended) << "the program ended by itself";
    ASSERT_TRUE(started) << "the program did not start";
    ::kill(pid, signal);
    for (int i = 0; i < 1200 && !ended; ++i) {
      ended = ::waitpid(pid, &status, WNOHANG) == pid;
      if (!ended) ::usleep(100000);
    }
    // The child is killed and reaped before the test fails, so none is left running behind it.
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      FAIL() << "the program did not end";
    }
    // Death by the signal itself would mean that the exit steps were skipped; a normal exit with
    // code 0 is required.
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    std::string log_text;
    // Reads whatever log files are there, so the check does not depend on the day's file name.
    for (const auto& entry : fs::directory_iterator(home.path() / ".local/state/logs/app.brimcott.framesift")) {
      std::ifstream in(entry.path());
      log_text.append(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_NE(log_text.find("starting Movra"), std::string::npos) << log_text;
  }
}
