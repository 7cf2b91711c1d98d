// The booth shell's in-process parts: the rescan after new photos, and the
// running event the storage page keeps.
#include "app/commands/booth_shell.hpp"

#include <gtest/gtest.h>

#include "app/commands/storage.hpp"
#include "app/registry.hpp"
#include "app/tests/app_fixture.hpp"
#include "core/booth/lock.hpp"
#include "core/catalog/projects.hpp"
#include "core/import/folders.hpp"
#include "core/lan/tests/loopback_client.hpp"
#include "core/log.hpp"

namespace booth_shell_test {

namespace fs = std::filesystem;
namespace booth = brimcott_framesift_lib::commands::booth;
using brimcott_framesift_lib::engine::ActiveRun;

// Runs booth::rescan under different project, engine and folder conditions, then starts the booth
// events module to see what storage reports for a running event and what a PIN change does to
// unlocked phones. Each test builds its own AppFixture, whose engine records the starts asked of
// it, so a rescan is judged by those starts, the folder rows in the catalog and the captured log.
// The later tests get their shell from start_booth_events, which has to succeed before the shell's
// running and remote slots can be used.
struct RescanCase {
  std::string what;
  bool with_project;
  std::optional<ActiveRun> run;  // project 0 stands for the event's own project
  bool folder_exists;
  bool start_fails;
  bool started;
  std::string logged;  // the debug line, or empty
};

TEST(BoothRescan, AddsTheFolderAndStartsOnlyWhenItMay) {
  const std::vector<RescanCase> cases = {
      {"no project", false, std::nullopt, true, false, false, ""},
      {"idle engine", true, std::nullopt, true, false, true, ""},
      {"its own project running", true, ActiveRun{0, false}, true, false, true, ""},
      {"another project running", true, ActiveRun{-1, false}, true, false, false, ""},
      {"another project's run finished", true, ActiveRun{-1, true}, true, false, true, ""},
      {"folder gone", true, std::nullopt, false, false, false, "booth folder not added to its project"},
      {"engine refuses", true, std::nullopt, true, true, true, "booth photos not scanned now"},
  };
  for (const RescanCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new app for each case keeps the starts, rows and projects of one case out of the next.
    bfx_test::AppFixture f;
    auto project = bfx_core::catalog::projects::create(*f.state->db, "Party · Photobooth", std::nullopt);
    ASSERT_TRUE(project);
    auto other = bfx_core::catalog::projects::create(*f.state->db, "Other", std::nullopt);
    ASSERT_TRUE(other);
    const fs::path folder = f.home / "2025-03-05 Party";
    if (c.folder_exists) fs::create_directories(folder / "originals");
    // Real project ids exist only now, so the table's placeholder is replaced here: 0 becomes the
    // event's project, and any other value, such as -1, becomes the second project.
    if (c.run) f.engine->run = ActiveRun{c.run->project_id == 0 ? project->id : other->id, c.run->finished};
    if (c.start_fails) f.engine->start_error = bfx_core::CoreError::other("cannot start processing: busy");

    // The capture has to exist before rescan runs, or its lines would be missed.
    bfx_core::log::Capture log;
    booth::rescan(*f.state, c.with_project ? std::optional<std::int64_t>(project->id) : std::nullopt, folder);

    auto rows = bfx_core::import::folders(*f.state->db, project->id);
    ASSERT_TRUE(rows);
    // The "engine refuses" case counts as started: the engine records the request even though it
    // answers with an error, and the folder's row stays in the catalog.
    if (!c.started) {
      EXPECT_TRUE(f.engine->starts.empty());
    } else {
      ASSERT_EQ(rows->size(), 1u);
      // The row holds the canonical path, so the expected value is resolved the same way; a
      // temporary directory reached through a symbolic link would otherwise compare unequal.
      EXPECT_EQ((*rows)[0].path, fs::canonical(folder).string());
      EXPECT_TRUE((*rows)[0].recursive);
      ASSERT_EQ(f.engine->starts.size(), 1u);
      EXPECT_EQ(f.engine->starts[0].first, project->id);
      // The start names just this folder's row, not the whole project.
      EXPECT_EQ(f.engine->starts[0].second, std::vector<std::int64_t>{(*rows)[0].id});
    }
    if (!c.started) {
      EXPECT_TRUE(rows->empty());
    }
    // Both lines are looked for in each case, so a case that expects one also shows that the other
    // was not logged, and a case with an empty text expects neither.
    for (const char* line : {"booth folder not added to its project", "booth photos not scanned now"}) {
      const auto found = log.find(line);
      EXPECT_EQ(found.size(), c.logged == line ? 1u : 0u) << line;
      for (const auto& record : found) EXPECT_EQ(record.level, bfx_core::log::Level::Debug);
    }
  }
}

// A second rescan of the same folder reuses its row rather than adding one.
TEST(BoothRescan, TheFolderStaysOneRow) {
  bfx_test::AppFixture f;
  auto project = bfx_core::catalog::projects::create(*f.state->db, "P", std::nullopt);
  ASSERT_TRUE(project);
  fs::create_directories(f.home / "event");
  booth::rescan(*f.state, project->id, f.home / "event");
  booth::rescan(*f.state, project->id, f.home / "event");
  ASSERT_EQ(f.engine->starts.size(), 2u);
  // Equal folder ids in both starts show that the second call found the first call's row.
  EXPECT_EQ(f.engine->starts[0].second, f.engine->starts[1].second);
  EXPECT_EQ(bfx_core::import::folders(*f.state->db, project->id)->size(), 1u);
}

// The program's booth events module started on the fixture's app; its shell,
// none when the module did not start.
std::shared_ptr<booth::BoothShell> start_booth_events(bfx_test::AppFixture& f) {
  // Registration sits between begin_module and start, and the first step that fails ends the
  // function with a null pointer, which the tests assert on.
  auto registry = std::make_shared<brimcott_framesift_lib::Registry>();
  if (!registry->begin_module("booth-events")) return nullptr;
  booth::register_booth_events(*registry);
  if (!registry->start(f.app)) return nullptr;
  // The local pointer ends with this function, so the registry is handed to the app's states, next
  // to the shell fetched below.
  f.app.states().manage(registry);
  return f.app.state<booth::BoothShell>();
}

TEST(BoothStorageSource, KeepsTheRunningEventsWorkFolder) {
  bfx_test::AppFixture f;
  auto shell = start_booth_events(f);
  ASSERT_TRUE(shell);

  auto idle = brimcott_framesift_lib::commands::storage::in_use(f.app);
  ASSERT_TRUE(idle);
  EXPECT_TRUE(idle->booth.empty());
  // Only the event's id and uuid are put in the slot; no runner is needed for storage to see the
  // event as in use.
  shell->running().set_event(booth::RunningBooth::Event{7, "0f8fad5b-d9cb-469f-a165-70867728950e"});
  auto running = brimcott_framesift_lib::commands::storage::in_use(f.app);
  ASSERT_TRUE(running);
  // The work folder is kept by uuid; the numeric id 7 does not appear in the set.
  EXPECT_EQ(running->booth, (std::set<std::string>{"0f8fad5b-d9cb-469f-a165-70867728950e"}));
  EXPECT_EQ(shell->running().event_id(), 7);
  shell->running().set_event(std::nullopt);
  EXPECT_TRUE(brimcott_framesift_lib::commands::storage::in_use(f.app)->booth.empty());
}

// A booth stand-in whose PIN is the catalog's operator PIN.
struct PinBooth : bfx_core::booth::remote::RemoteControl {
  std::shared_ptr<bfx_core::db::Database> db;
  explicit PinBooth(std::shared_ptr<bfx_core::db::Database> database) : db(std::move(database)) {}
  // An empty state and a command that does nothing are enough here, as the test looks at the
  // status codes of the replies.
  bfx_core::booth::machine::BoothState state() override { return {}; }
  bfx_core::Status send(bfx_core::booth::machine::Command) override { return {}; }
  // The PIN is checked against the catalog on each call, so a change made by set_booth_pin counts
  // without this object being told.
  bfx_core::Result<bool> check_pin(std::string_view pin) override { return bfx_core::booth::check_pin(*db, pin); }
};

TEST(BoothRemoteShell, ANewPinSendsEveryPhoneBackToThePinPage) {
  bfx_test::AppFixture f;
  auto shell = start_booth_events(f);
  ASSERT_TRUE(shell);
  // The PIN has to be in the catalog before the unlock request below can match it.
  ASSERT_TRUE(f.call("set_booth_pin", {{"pin", "2468"}}).ok);

  auto started =
      bfx_core::booth::remote::RemoteServer::start(std::make_shared<PinBooth>(f.state->db), f.home.path(), {0});
  ASSERT_TRUE(started);
  shell->remote().set(std::move(*started));
  const auto link = shell->remote().link();
  ASSERT_TRUE(link);
  // The link's token is part of the path, so both the unlock and the state requests go below it.
  const std::string base = "/r/" + link->token;
  const auto unlock = bfx_test::lan::send_request(
      link->port,
      "POST " + base + "/unlock HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Movra-Pin: 2468\r\nContent-Length: 0\r\n\r\n");
  ASSERT_EQ(unlock.status, 200);
  // The cookie sent back is the part before the first semicolon, since the attributes after it
  // belong to Set-Cookie alone. Without a semicolon, find gives npos and substr keeps the whole
  // text.
  const std::string set = unlock.header("Set-Cookie").value_or("");
  const std::string cookie = "Cookie: " + set.substr(0, set.find(';')) + "\r\n";
  EXPECT_EQ(bfx_test::lan::get(link->port, base + "/state", cookie).status, 200);

  // A failed change keeps the phones; a new PIN forgets them.
  EXPECT_FALSE(f.call("set_booth_pin", {{"pin", "12a4"}}).ok);
  EXPECT_EQ(bfx_test::lan::get(link->port, base + "/state", cookie).status, 200);
  ASSERT_TRUE(f.call("set_booth_pin", {{"pin", "1357"}}).ok);
  // The cookie is the one that got 200 just before, so the 401 comes from the PIN change alone.
  EXPECT_EQ(bfx_test::lan::get(link->port, base + "/state", cookie).status, 401);

  // Emptying the slot stops the site: the port no longer answers.
  shell->remote().set(std::nullopt);
  EXPECT_FALSE(shell->remote().link());
  EXPECT_FALSE(bfx_test::lan::get(link->port, base).ok);
}

}  // namespace booth_shell_test
