// The program's start, its project commands and its exit, driven through bfx-headless.
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <optional>
#include <string_view>
#include <thread>

#include "app/tests/headless_driver.hpp"
#include "core/catalog/projects.hpp"
#include "core/db/database.hpp"
#include "core/log.hpp"

namespace fs = std::filesystem;
using bfx_core::json::Json;
using bfx_test::Headless;

namespace headless_test {

// The local calendar date picks the file. std::tm counts years from 1900 and months from 0, so 5
// March 2031 is held as 131, 2, 5 and passed on as 2031, 3, 5.
std::string today_log_name() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return bfx_core::log::daily_file_name(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// Reads to the end of the stream instead of asking for a size, which also suits /proc files, whose
// reported size is 0. A file that cannot be opened gives an empty string, so the caller's own
// check has to notice it.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The three folders are relative, so that `home / kData` lands inside the temporary home. They
// hold only while the XDG variables are unset, as the driver leaves them by default.
const fs::path kData = ".local/share/app.brimcott.framesift";
const fs::path kCache = ".cache/app.brimcott.framesift";
const fs::path kLogs = ".local/state/logs/app.brimcott.framesift";

// No test run reaches out on its own: the program the harness starts has its
// automatic update check pointed at this machine, a day on.
TEST(HeadlessStartTest, TheUpdateCheckOfATestRunAsksThisMachineOnly) {
  Headless app;
  (void)app.command("app_info");
  // The process must still be running here: finish() reaps it and sets its pid to -1. The file
  // holds the environment given at the start, as NAME=value entries with a zero byte after each.
  const std::string environment = read_text("/proc/" + std::to_string(app.pid()) + "/environ");
  std::optional<std::string> settings;
  for (std::size_t at = 0; at < environment.size();) {
    // For "A=1", NUL, "B=2", NUL (8 bytes) the entries are 0 to 3 and 4 to 7, and `at` then
    // reaches 8. Should the last zero byte be absent, find gives npos and the clamp to the size
    // keeps the entry within the text.
    const std::size_t end = std::min(environment.find('\0', at), environment.size());
    const std::string_view entry(environment.data() + at, end - at);
    // The prefix is 16 characters long, so the rest is the value. It is copied because the view
    // only points into `environment`.
    if (entry.starts_with("BFX_UPDATE_TEST=")) settings = std::string(entry.substr(16));
    at = end + 1;
  }
  ASSERT_TRUE(settings) << "the program runs with the update server of the build";
  // The variable's value is the path of a JSON file, not the settings themselves.
  auto parsed = bfx_core::json::parse(read_text(*settings));
  ASSERT_TRUE(parsed) << *settings;
  EXPECT_TRUE((*parsed)["server"].get<std::string>().starts_with("https://127.0.0.1:")) << parsed->dump();
  // 24 × 60 × 60 × 1000 ms is one day. Both the first delay and the interval must be that long, so
  // that no check comes due during a run.
  EXPECT_GE((*parsed)["firstDelayMs"].get<std::int64_t>(), 86'400'000);
  EXPECT_GE((*parsed)["intervalMs"].get<std::int64_t>(), 86'400'000);
  EXPECT_EQ(app.finish(), 0);
}

TEST(HeadlessStartTest, CreatesFoldersLogAndCatalogThenExitsCleanly) {
  Headless app;
  const fs::path home = app.home();
  (void)app.command("app_info");  // the first start has made its catalog
  // A leftover upload folder of the cache is removed at every start.
  fs::create_directories(home / kCache / "drive-uploads" / "x");
  // The folder was made after the first program had started, so its removal can only be the work
  // of this second start. The first program keeps running meanwhile.
  Headless second(home);  // a second start on the same home
  // The reply is awaited before finish(), because the end of input begins the exit at once.
  EXPECT_TRUE(second.command("app_info")["ok"].is_object());
  EXPECT_EQ(second.finish(), 0);
  EXPECT_FALSE(fs::exists(home / kCache / "drive-uploads"));

  // The first program must still answer after another one has started and ended on the same home.
  auto info = app.command("app_info")["ok"];
  EXPECT_EQ(info["platform"], "linux");
  // The schema version is pinned here as reported and below as stored in the catalog file; a
  // schema change has to update both numbers.
  EXPECT_EQ(info["schemaVersion"], 20);
  EXPECT_EQ(info["dataDir"], (home / kData).string());
  EXPECT_EQ(info["cacheDir"], (home / kCache).string());
  EXPECT_EQ(app.finish(), 0);

  // Looked at after the exit. The models folder belongs to the start too: no command in this test
  // asks for a model.
  for (const auto& dir : {home / kData, home / kCache, home / kLogs, home / kData / "models"}) {
    EXPECT_TRUE(fs::is_directory(dir)) << dir;
  }
  const std::string log = read_text(home / kLogs / today_log_name());
  EXPECT_NE(log.find("starting Movra"), std::string::npos) << log;
  // The program has ended by now, so this reads what it left on disk, not what it reports about
  // itself.
  auto db = bfx_core::db::Database::open(home / kData / "catalog.db");
  ASSERT_TRUE(db);
  auto version = (*db)->read([](bfx_core::db::Connection& c) {
    return c.query_row("PRAGMA user_version", [](const auto& row) { return row.column_i64(0); });
  });
  ASSERT_TRUE(version);
  EXPECT_EQ(*version, 20);
}

TEST(HeadlessStartTest, HonoursTheXdgFolders) {
  // Declared before the driver, so it is destroyed after it: the process is gone before its home
  // is.
  bfx_test::TempDir home;
  // The driver drops inherited XDG variables and then appends these, so the program sees only the
  // test's values. LC_ALL outranks LANG and the other LC_ variables, whatever the machine has set.
  Headless app(home.path(), {{"XDG_DATA_HOME", (home / "d").string()},
                             {"XDG_CACHE_HOME", (home / "c").string()},
                             {"XDG_STATE_HOME", (home / "s").string()},
                             {"LC_ALL", "id_ID.UTF-8"}});
  auto info = app.command("app_info")["ok"];
  // The application's folder sits directly under the XDG folder, without the .local/share part
  // used below HOME.
  EXPECT_EQ(info["dataDir"], (home / "d/app.brimcott.framesift").string());
  EXPECT_EQ(info["cacheDir"], (home / "c/app.brimcott.framesift").string());
  // The locale's language until the preference says otherwise.
  EXPECT_EQ(app.command("splash_info", Json::object(), "splash")["ok"]["language"], "id");
  EXPECT_EQ(app.finish(), 0);
  // Logs go under the state folder, with "logs" before the application's name, the other way round
  // from a folder inside the application's own.
  EXPECT_TRUE(fs::exists(home / "s/logs/app.brimcott.framesift" / today_log_name()));
}

TEST(HeadlessStartTest, ANewerCatalogEndsTheStart) {
  bfx_test::TempDir home;
  const fs::path data = home / kData;
  // The program has not run on this home yet, so the test makes the data folder before it opens a
  // catalog there.
  fs::create_directories(data);
  {
    // The inner block ends the test's hold on the catalog before the program starts.
    auto db = bfx_core::db::Database::open(data / "catalog.db");
    ASSERT_TRUE(db);
    // One past this build's schema, whatever it is now.
    ASSERT_TRUE((*db)->write([](bfx_core::db::Connection& c) {
      return c.execute_batch("PRAGMA user_version = " + std::to_string(bfx_core::db::kSchemaVersion + 1));
    }));
  }
  Headless app(home.path());
  // No command is sent: waiting for its reply would meet the end of the output and throw. finish()
  // reads that end quietly and returns the status, 1 for a refused start; a death by signal would
  // give -1.
  EXPECT_EQ(app.finish(), 1);
  EXPECT_NE(app.stderr_text().find("Failed to setup app: "), std::string::npos) << app.stderr_text();
}

TEST(HeadlessProjectsTest, CreateListRenameOpenDelete) {
  Headless app;
  EXPECT_EQ(app.command("list_projects")["ok"], Json::array());

  // Names are trimmed, and a description of nothing but white space is stored as null, not as an
  // empty text.
  auto made = app.command("create_project", {{"name", "  Wedding "}, {"description", " \t "}})["ok"];
  EXPECT_EQ(made["name"], "Wedding");
  EXPECT_EQ(made["description"], nullptr);
  EXPECT_EQ(made["lastOpenedAt"], made["createdAt"]);
  EXPECT_EQ(made["folders"], Json::array());
  const std::int64_t first = made["id"];
  const std::int64_t second = app.command("create_project", {{"name", "Portraits"}})["ok"]["id"];

  auto listed = app.command("list_projects")["ok"];
  ASSERT_EQ(listed.size(), 2u);
  // Both projects may be created within one millisecond; the higher id then decides, so the second
  // comes first either way.
  EXPECT_EQ(listed[0]["id"], second);  // newer stamp first, then the higher id

  auto renamed = app.command("rename_project", {{"projectId", first}, {"name", "Gala"}})["ok"];
  EXPECT_EQ(renamed["name"], "Gala");

  // Opening stamps the project and starts its processing, which reports as "engine".
  auto opened = app.command("open_project", {{"projectId", first}})["ok"];
  EXPECT_EQ(opened["id"], first);
  // Not strictly greater, since creating and opening can fall in the same millisecond.
  EXPECT_GE(opened["lastOpenedAt"].get<std::int64_t>(), made["lastOpenedAt"].get<std::int64_t>());
  auto relisted = app.command("list_projects")["ok"];  // the newest stamp first (two may share a millisecond)
  EXPECT_GE(relisted[0]["lastOpenedAt"].get<std::int64_t>(), relisted[1]["lastOpenedAt"].get<std::int64_t>());
  // wait_event returns the earliest kept event of the name, even one read while waiting for a
  // reply. Only one project has been opened, so that event must carry its id.
  auto event = app.wait_event("engine");
  EXPECT_EQ(event["payload"]["projectId"], first) << event;

  // Errors: names, missing projects, in both languages.
  EXPECT_EQ(bfx_core::json::dump(app.command("rename_project", {{"projectId", 99}, {"name", "x"}})["error"]),
            R"({"code":"not_found","message":"not found: project 99"})");
  EXPECT_EQ(app.command("create_project", {{"name", " "}})["error"]["message"], "project name cannot be empty");
  // The tag is accepted with spaces, mixed case and a region, and the messages that follow are
  // Indonesian.
  EXPECT_EQ(app.command("set_ui_language", {{"language", " ID-id "}})["ok"], nullptr);
  // 121 characters are one over the limit of 120.
  EXPECT_EQ(app.command("create_project", {{"name", std::string(121, 'a')}})["error"]["message"],
            "nama proyek lebih dari 120 karakter");
  EXPECT_EQ(app.command("delete_project", {{"projectId", 99}})["error"]["message"], "tidak ditemukan: proyek 99");
  // A missing argument is answered with a plain text instead of a code and message, and it stays
  // English although the language is now Indonesian.
  EXPECT_EQ(app.command("create_project", {{"description", "d"}})["error"],
            "invalid args `name` for command `create_project`: command create_project missing required key name");

  // Deleting removes the rows and the project's cache folder.
  const std::string uuid = made["uuid"];
  const fs::path cache = app.home() / kCache / "projects" / uuid;
  // Nothing was imported, so the cache folder is made by hand to give the deletion something to
  // remove.
  fs::create_directories(cache / "thumbs" / "01");
  EXPECT_EQ(app.command("delete_project", {{"projectId", first}})["ok"], nullptr);
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_EQ(app.command("list_projects")["ok"].size(), 1u);
  EXPECT_EQ(app.finish(), 0);
}

TEST(HeadlessProjectsTest, OpenStampsThePreviousProjectAndExitRaisesTheLast) {
  Headless app;
  const std::int64_t a = app.command("create_project", {{"name", "A"}})["ok"]["id"];
  const std::int64_t b = app.command("create_project", {{"name", "B"}})["ok"]["id"];
  auto prefs = app.command("get_preferences")["ok"];
  // This choice drives the rest of the test: both stamps raised below belong to the project saved
  // here as the last one.
  prefs["lastProjectId"] = a;
  prefs["aiRuntimePath"] = "/elsewhere/libonnxruntime.so";
  auto saved = app.command("save_preferences", {{"preferences", prefs}})["ok"];
  EXPECT_EQ(saved["lastProjectId"], a);
  EXPECT_EQ(saved["aiRuntimePath"], nullptr);  // only its own command sets it

  // Put A's stamp far in the past, then open B: A is raised to now.
  const fs::path catalog = app.home() / kData / "catalog.db";
  // A second connection to the live catalog lets the test set stamps behind the program's back and
  // read what it commits.
  auto db = bfx_core::db::Database::open(catalog);
  ASSERT_TRUE(db);
  auto stamp_of = [&](std::int64_t id) {
    return *(*db)->read([&](bfx_core::db::Connection& c) {
      return c.query_row(
          "SELECT last_opened_at FROM projects WHERE id = ?1", [](const auto& row) { return row.column_i64(0); }, id);
    });
  };
  ASSERT_TRUE((*db)->write([&](bfx_core::db::Connection& c) {
    return c.execute("UPDATE projects SET last_opened_at = 5 WHERE id = ?1", a);
  }));
  (void)app.command("open_project", {{"projectId", b}});
  // Read after the reply to open_project, so the raise has already been committed.
  const std::int64_t raised = stamp_of(a);
  EXPECT_GT(raised, 5);

  // The exit raises the preferences' last project again, never lowering it.
  ASSERT_TRUE((*db)->write([&](bfx_core::db::Connection& c) {
    return c.execute("UPDATE projects SET last_opened_at = 7 WHERE id = ?1", a);
  }));
  // finish() waits for the process to end, so the stamp written during the exit is there for the
  // next line.
  EXPECT_EQ(app.finish(), 0);
  EXPECT_GT(stamp_of(a), 7);
}

TEST(HeadlessShellTest, SplashHandOverAboutAndMenu) {
  Headless app;
  // A shell request answers under "shell" instead of "ok". The value is a snapshot, so it is asked
  // for again after each change.
  auto shell = app.request({{"shell", nullptr}})["shell"];
  EXPECT_EQ(shell["windows"]["splash"]["visible"], true);
  EXPECT_EQ(shell["windows"]["main"]["visible"], false);
  EXPECT_EQ(shell["menu"][1]["title"], "File");

  // The guard holds for the brand windows.
  EXPECT_EQ(app.command("list_projects", Json::object(), "splash")["error"], "not available in this window");
  EXPECT_EQ(app.command("splash_info", Json::object(), "splash")["ok"]["ready"], false);
  EXPECT_EQ(app.command("frontend_ready")["ok"], nullptr);
  // The splash learns of the front end's readiness by this event, but the main window shows only
  // after splash_done.
  auto ready = app.wait_event("splash:ready");
  EXPECT_EQ(ready["window"], "splash");
  EXPECT_EQ(ready["payload"], nullptr);
  EXPECT_EQ(app.command("splash_done", Json::object(), "splash")["ok"], nullptr);
  shell = app.request({{"shell", nullptr}})["shell"];
  EXPECT_EQ(shell["windows"]["main"]["visible"], true);
  EXPECT_EQ(shell["windows"]["main"]["focused"], true);

  // The About item opens the About window; its licences button leads to the settings.
  EXPECT_EQ(app.request({{"menuItem", "about"}})["ok"], nullptr);
  EXPECT_EQ(app.request({{"shell", nullptr}})["shell"]["windows"]["about"]["visible"], true);
  EXPECT_EQ(app.command("about_info", Json::object(), "about")["ok"]["licenses"], "Licences");
  EXPECT_EQ(app.command("about_show_licenses", Json::object(), "about")["ok"], nullptr);
  auto settings = app.wait_event("open-settings");
  EXPECT_EQ(settings["window"], "main");
  EXPECT_EQ(settings["payload"], "about");

  // The menu follows the front end's state; a chosen item reaches the main window.
  Json state = {{"hasProject", true}, {"grid", false}, {"inspectorOpen", false}, {"accelerators", {{"pick", "P"}}}};
  EXPECT_EQ(app.command("set_menu_state", {{"state", state}})["ok"], nullptr);
  auto photo = app.request({{"shell", nullptr}})["shell"]["menu"][4];
  EXPECT_EQ(photo["title"], "Photo");
  EXPECT_EQ(photo["entries"][0]["id"], "pick");
  EXPECT_EQ(photo["entries"][0]["enabled"], true);
  // The key comes from the accelerators sent in the state above, matched by the item's id.
  EXPECT_EQ(photo["entries"][0]["accelerator"], "P");
  // Unlike "about", which the program handles itself, this item is passed on as a "menu" event
  // with its id as the payload.
  EXPECT_EQ(app.request({{"menuItem", "rate3"}})["ok"], nullptr);
  auto chosen = app.wait_event("menu");
  EXPECT_EQ(chosen["window"], "main");
  EXPECT_EQ(chosen["payload"], "rate3");

  // The language switch rebuilds the menu in Indonesian.
  EXPECT_EQ(app.command("set_ui_language", {{"language", "id"}})["ok"], nullptr);
  EXPECT_EQ(app.request({{"shell", nullptr}})["shell"]["menu"][1]["title"], "Berkas");
  // The window guard's refusal follows the interface language as well.
  EXPECT_EQ(app.command("set_decision", Json::object(), "booth")["error"],
            "Hanya panel operator yang dapat melakukan ini.");
  // Bad lines are answered and change nothing.
  app.send_raw("not json");
  // An unreadable line has no id to give back, so its reply cannot be matched by number;
  // next_answer takes the next line that is not an event.
  EXPECT_EQ(app.next_answer()["id"], nullptr);
  EXPECT_EQ(app.request({{"nothing", 1}})["error"],
            "invalid request line: expected `command`, `media`, `shell`, `menuItem`, `closeWindow` or `displays`");
  EXPECT_EQ(app.finish(), 0);
}

TEST(HeadlessShellTest, ThePreferredLanguageReplacesTheLocalesAtStart) {
  bfx_test::TempDir home;
  {
    // The C locale gives English, so Indonesian in the second run can come only from the saved
    // preference.
    Headless first(home.path(), {{"LC_ALL", "C"}});
    auto prefs = first.command("get_preferences")["ok"];
    prefs["language"] = "id";
    EXPECT_EQ(first.command("save_preferences", {{"preferences", prefs}})["ok"]["language"], "id");
    // Saving does not switch the language.
    EXPECT_EQ(first.command("about_info")["ok"]["language"], "en");
    EXPECT_EQ(first.finish(), 0);
  }
  Headless second(home.path(), {{"LC_ALL", "C"}});
  EXPECT_EQ(second.command("about_info")["ok"]["language"], "id");
  EXPECT_EQ(second.request({{"shell", nullptr}})["shell"]["menu"][0]["entries"][0]["label"], "Tentang Movra");
  EXPECT_EQ(second.finish(), 0);
}

TEST(HeadlessShellTest, MediaRequestsAnswerWithBodiesOrFiles) {
  Headless app;
  auto project = app.command("create_project", {{"name", "A"}})["ok"];
  const std::string uuid = project["uuid"];
  // The folder is the photo's id in two hexadecimal digits: 12 is 0c.
  const fs::path thumb = app.home() / kCache / "projects" / uuid / "thumbs" / "0c" / "12.jpg";
  fs::create_directories(thumb.parent_path());
  // The stream is a temporary: it is closed, and its bytes written out, at the end of this
  // statement, before the request looks for the file.
  std::ofstream(thumb, std::ios::binary) << "JPEG";
  auto hit = app.request({{"media", "bfx://localhost/thumb/" + uuid + "/12"}});
  EXPECT_EQ(hit["status"], 200);
  EXPECT_EQ(hit["headers"]["Content-Type"], "image/jpeg");
  // Base64 of the four bytes: "JPE" gives SlBF, and the single "G" left over gives Rw with two
  // padding signs.
  EXPECT_EQ(hit["bodyBase64"], "SlBFRw==");
  const fs::path saved = app.home() / "saved.jpg";
  // With "saveTo" the body goes to that file and the reply names it in place of the encoded bytes.
  auto file = app.request({{"media", "bfx://localhost/thumb/" + uuid + "/12"}, {"saveTo", saved.string()}});
  EXPECT_EQ(file["bodyFile"], saved.string());
  EXPECT_EQ(read_text(saved), "JPEG");
  auto miss = app.request({{"media", "bfx://localhost/preview/" + uuid + "/12"}});
  EXPECT_EQ(miss["status"], 404);
  EXPECT_EQ(miss["bodyBase64"], "bm90IGdlbmVyYXRlZCB5ZXQ=");  // "not generated yet"
  // A clip that is not in the catalog.
  auto bad = app.request({{"media", "bfx://localhost/video/" + uuid + "/1"}, {"headers", {{"Range", "bytes=0-9"}}}});
  EXPECT_EQ(bad["status"], 404);
  EXPECT_EQ(app.finish(), 0);
}

TEST(HeadlessInputTest, DeepAndOverlongLinesAreRefusedAndTheProgramGoesOn) {
  Headless app;
  // Arguments nested 60,000 deep: refused by the reader, never copied.
  std::string deep;
  for (int i = 0; i < 60'000; ++i) deep += "[";
  for (int i = 0; i < 60'000; ++i) deep += "]";
  // The line carries id 1, yet the refusal comes back with a null id, so it is read with
  // next_answer.
  app.send_raw(R"({"id":1,"window":"main","command":"list_projects","args":)" + deep + "}");
  Json reply = app.next_answer();
  EXPECT_EQ(reply["id"], nullptr);
  EXPECT_EQ(reply["error"], "invalid request line: arrays and objects nested deeper than 512 levels");

  // A line one byte over 64 MiB, then a good one in the same write.
  const std::size_t limit = std::size_t{64} << 20;
  std::string line = R"({"id":2,"shell":")";
  // The opening is 17 bytes and the closing quote and brace are 2, so 67,108,846 letters bring the
  // line to 67,108,865 bytes. The newline is not counted.
  line += std::string(limit + 1 - line.size() - 2, 'x');
  line += "\"}";
  ASSERT_EQ(line.size(), limit + 1);
  app.send_raw(line + "\n" + R"({"id":3,"shell":null})");
  reply = app.next_answer();
  EXPECT_EQ(reply["id"], nullptr);
  EXPECT_EQ(reply["error"], "invalid request line: longer than 67108864 bytes");
  reply = app.next_answer();
  // The refused line is skipped up to its newline, and the good one behind it is read from its
  // first byte.
  EXPECT_EQ(reply["id"], 3);
  EXPECT_TRUE(reply.contains("shell"));

  // A long line within the limit is read (and answered as the request it is).
  line = R"({"id":4,"shell":")";
  // 8 MiB in all, opening and closing included: far above the driver's and a pipe's usual chunk
  // sizes, so the line has to be put together from many reads.
  line += std::string((std::size_t{8} << 20) - line.size() - 2, 'y');
  line += "\"}";
  app.send_raw(line);
  reply = app.next_answer();
  EXPECT_EQ(reply["id"], 4);
  EXPECT_TRUE(reply.contains("shell"));

  // The driver numbers this request 1. The replies to 3 and 4 are still kept by id, so a third
  // request added here would be handed the old reply to 3.
  EXPECT_TRUE(app.command("list_projects").contains("ok"));
  EXPECT_EQ(app.finish(), 0);
}

}  // namespace headless_test
