/*
 * Tests the event store through a temporary catalog: creating, updating, listing, counting and
 * deleting events. Rig creates events through the store but inserts sessions and runs with plain
 * SQL, which lets a test choose statuses, photo lists and times freely. Lang fixes the language
 * wherever a message text is compared. Most checks read the event again after the call, so they
 * cover what was stored and not just what was returned.
 */
#include "core/booth/store/events.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "core/db/row.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/tests/temp_dir.hpp"

namespace bfx_core::booth::store {
namespace events_test {

// Helpers that throw when a setup step fails, so a test does not go on with half of its data.
struct Rig {
  bfx_test::TempCatalog cat{"bfx-booth-events"};

  std::int64_t sql(std::string_view text) {
    auto done = cat.db->write([&](db::Connection& c) -> Result<std::int64_t> {
      if (auto ok = c.execute_batch(text); !ok) return fail(ok.error());
      return c.last_insert_rowid();
    });
    if (!done) throw std::runtime_error(done.error().to_string());
    return *done;
  }
  // The name also serves as the uuid, so each project in a test needs its own name. It goes into
  // the SQL text as it is and must not contain a single quote.
  std::int64_t project(std::string_view name) {
    return sql("INSERT INTO projects (uuid, name, created_at, updated_at) VALUES ('" + std::string(name) + "', '" +
               std::string(name) + "', 1, 1)");
  }
  // The folder is derived from the name and is just text here; no such directory is made.
  BoothEvent create(std::string_view name, std::optional<std::int64_t> project = std::nullopt) {
    auto e = create_event(*cat.db, name, "2025-03-05", "/events/" + std::string(name), project, BoothSettings{});
    if (!e) throw std::runtime_error(e.error().to_string());
    return *e;
  }
  // The token joins event and number, as in 't1-2', so it differs for each session even when two
  // events use the same number.
  void session(std::int64_t event, int number, std::string_view status, std::string_view photos, int prints) {
    sql(
        fmt::format("INSERT INTO booth_sessions (event_id, number, token, status, started_at, photos_json, "
                    "print_count) VALUES ({}, {}, 't{}-{}', '{}', 1, '{}', {})",
                    event, number, event, number, status, photos, prints));
  }
  // Without an end the SQL word NULL is written, which stands for a run that is still open.
  void run(std::int64_t event, std::int64_t start, std::optional<std::int64_t> end) {
    sql(fmt::format("INSERT INTO booth_runs (event_id, started_at, ended_at, last_seen) VALUES ({}, {}, {}, {})", event,
                    start, end ? std::to_string(*end) : "NULL", start));
  }
  std::int64_t count(std::string_view table) {
    return *cat.db->read([&](db::Connection& c) {
      return db::read_value<std::int64_t>(c, "SELECT COUNT(*) FROM " + std::string(table));
    });
  }
};

// Sets the language for one scope. The destructor clears the override even when an ASSERT leaves
// the test early. It does not bring back an earlier override, so two of these should not be
// nested.
struct Lang {
  explicit Lang(i18n::Lang lang) { i18n::set_thread_override(lang); }
  ~Lang() { i18n::set_thread_override(std::nullopt); }
};

// The name and date are passed with outer spaces to show that they are trimmed before they are
// stored.
TEST(BoothEvents, ACreatedEventIsCleanedStoredAndWrittenWithItsElevenKeys) {
  Rig rig;
  const std::int64_t project = rig.project("p1");
  auto made = create_event(*rig.cat.db, "  Garden Party: Day 1 ", " 2025-03-05 ", "/x/2025-03-05 Garden Party- Day 1",
                           project, BoothSettings{});
  ASSERT_TRUE(made) << made.error().to_string();
  EXPECT_EQ(made->name, "Garden Party: Day 1");
  EXPECT_EQ(made->date, "2025-03-05");
  // The pattern fixes the version digit to 4 and the next group's first digit to 8, 9, a or b, as
  // a random UUID has them.
  EXPECT_TRUE(
      std::regex_match(made->uuid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(made->created_at, made->updated_at);
  // The keys are collected in the order of the object, so the comparison checks their order as
  // well as their names.
  const json::Json j = made->to_json();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "uuid", "name", "date", "folder", "projectId", "settings",
                                            "createdAt", "updatedAt", "lastRunAt", "counters"}));
  EXPECT_EQ(j["projectId"], project);
  EXPECT_TRUE(j["lastRunAt"].is_null());
  EXPECT_EQ(json::dump(j["counters"]), R"({"sessions":0,"photos":0,"prints":0,"runs":0,"runMs":0})");
  EXPECT_EQ(json::dump(j["settings"]), BoothSettings{}.to_json_text());
  EXPECT_EQ(j["folder"], "/x/2025-03-05 Garden Party- Day 1");
}

// Each refused call is followed at the end by a look at the table, because an error alone would
// not show that nothing was written.
TEST(BoothEvents, RefusalsAndUnknownIdsWriteNothing) {
  Rig rig;
  const BoothEvent kept = rig.create("Kept");
  BoothSettings five;
  // One above the largest value allowed, which the message gives as 4.
  five.shots = 5;
  {
    // The braces end the override before the Indonesian one below begins.
    Lang en(i18n::Lang::English);
    EXPECT_EQ(create_event(*rig.cat.db, " ", "2025-03-05", "/x", {}, {}).error().text(), "the event needs a name");
    EXPECT_EQ(create_event(*rig.cat.db, "A", "2025-3-32", "/x", {}, {}).error().text(),
              "“2025-3-32” is not a date (YYYY-MM-DD)");
    EXPECT_EQ(update_event(*rig.cat.db, kept.id, "A", "2025-03-05", five).error().text(),
              "photos per session must be 1–4");
    auto missing = update_event(*rig.cat.db, 999, "A", "2025-03-05", {});
    EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
    // user_message puts the kind of error in front, while text gives the bare message, as the next
    // lines show.
    EXPECT_EQ(missing.error().user_message(), "not found: photobooth event 999");
    EXPECT_EQ(delete_event(*rig.cat.db, 999).error().text(), "photobooth event 999");
    EXPECT_EQ(get_event(*rig.cat.db, 999).error().text(), "photobooth event 999");
    EXPECT_EQ(set_drive(*rig.cat.db, 999, {}).error().text(), "photobooth event 999");
  }
  {
    Lang id(i18n::Lang::Indonesian);
    EXPECT_EQ(get_event(*rig.cat.db, 999).error().user_message(), "tidak ditemukan: acara photobooth 999");
  }
  // A project that does not exist fails on the foreign key.
  EXPECT_FALSE(create_event(*rig.cat.db, "A", "2025-03-05", "/x", 4242, {}));
  // The one event is "Kept"; the failed creations left no row behind.
  EXPECT_EQ(rig.count("booth_events"), 1);
  const BoothEvent after = *get_event(*rig.cat.db, kept.id);
  // Compares the whole JSON, so a changed name, setting or update time from the refused update
  // would show up here.
  EXPECT_EQ(after.to_json(), kept.to_json());
}

TEST(BoothEvents, CountersFollowSessionsAndRuns) {
  Rig rig;
  const BoothEvent e = rig.create("Count");
  const BoothEvent other = rig.create("Other");
  rig.session(e.id, 1, "printed", "[\"a\",\"b\",\"c\"]", 1);
  rig.session(e.id, 2, "saved", "[\"a\"]", 0);
  rig.session(e.id, 3, "kept", "[]", 0);
  rig.session(e.id, 4, "deleted", "[\"a\",\"b\"]", 2);  // paper stays counted
  rig.session(e.id, 5, "capturing", "[\"a\"]", 0);      // photos, not a finished session
  rig.session(e.id, 6, "review", "[\"a\",\"b\"]", 0);
  // A second event with its own prints, so a count that forgot to filter by event would give wrong
  // totals for both.
  rig.session(other.id, 1, "printed", "[\"a\"]", 5);
  rig.run(e.id, 1000, 4000);
  rig.run(e.id, 5000, 4000);  // ended before it started: adds 0
  // An open run counts as a run but adds no time.
  rig.run(e.id, 9000, std::nullopt);
  // Sessions: printed, saved and kept make 3. Photos: 3 + 1 + 0 + 1 + 2 = 7, without the 2 of the
  // deleted session. Prints: 1 + 2 = 3, with the deleted session's. Runs: 3, and their time is
  // 4000 - 1000 = 3000, as the other two add 0.
  const EventCounters want{3, 7, 3, 3, 3000};
  EXPECT_EQ(get_event(*rig.cat.db, e.id)->counters, want);
  EXPECT_EQ(*counters(*rig.cat.db, e.id), want);
  EXPECT_EQ(get_event(*rig.cat.db, other.id)->counters, (EventCounters{1, 1, 5, 0, 0}));
  // The list counts every event in one pass and gives each the same counters.
  const BoothEvent empty = rig.create("Empty");
  const auto listed = list_events(*rig.cat.db);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 3u);
  for (const BoothEvent& event : *listed) {
    // The expected value is chosen by id, so the check does not depend on the order of the list.
    const EventCounters expected = event.id == e.id       ? want
                                   : event.id == other.id ? EventCounters{1, 1, 5, 0, 0}
                                                          : EventCounters{};
    EXPECT_EQ(event.counters, expected) << event.name;
  }
  // An event without sessions or runs gives zeros, both in the list and when loaded alone.
  EXPECT_EQ(get_event(*rig.cat.db, empty.id)->counters, EventCounters{});
}

TEST(BoothEvents, ListOrderIsLastRunOrCreationNewestFirstThenLargerId) {
  Rig rig;
  EXPECT_TRUE(list_events(*rig.cat.db)->empty());
  const auto a = rig.create("A").id;
  const auto b = rig.create("B").id;
  const auto c = rig.create("C").id;
  const auto d = rig.create("D").id;
  // The times are set by hand because events created so quickly could share a timestamp, and the
  // order would then prove little.
  rig.sql(fmt::format("UPDATE booth_events SET created_at = 100 WHERE id = {}", a));
  rig.sql(fmt::format("UPDATE booth_events SET created_at = 200 WHERE id = {}", b));
  rig.sql(fmt::format("UPDATE booth_events SET created_at = 50, last_run_at = 300 WHERE id = {}", c));
  rig.sql(fmt::format("UPDATE booth_events SET created_at = 200 WHERE id = {}", d));
  std::vector<std::int64_t> ids;
  const auto listed = list_events(*rig.cat.db);
  ASSERT_TRUE(listed);
  for (const auto& e : *listed) ids.push_back(e.id);
  // C leads with its last run at 300, although it has the oldest creation time. B and D tie at 200
  // and D has the larger id; A comes last with 100.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{c, d, b, a}));
}

TEST(BoothEvents, UnreadableStoredSettingsLoadAsDefaultsUntilTheNextChange) {
  Rig rig;
  BoothSettings four;
  four.shots = 4;
  auto e = create_event(*rig.cat.db, "S", "2025-03-05", "/s", {}, four);
  ASSERT_TRUE(e);
  // The doubled brace is how fmt writes a single one, so the column holds {"shots": and breaks off
  // there.
  rig.sql(fmt::format("UPDATE booth_events SET settings_json = '{{\"shots\":' WHERE id = {}", e->id));
  // Capturing starts before the load, since the warning is written while the event is read.
  log::Capture capture;
  auto loaded = get_event(*rig.cat.db, e->id);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->settings, BoothSettings{});
  const auto warnings = capture.find("unreadable booth settings; using defaults");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(*warnings[0].field("id"), std::to_string(e->id));
  // Reads the column directly; get_event would replace the broken text with defaults and hide what
  // is stored.
  auto stored = [&] {
    return *rig.cat.db->read([&](db::Connection& c) {
      return db::read_value<std::string>(c, "SELECT settings_json FROM booth_events WHERE id = ?1", e->id);
    });
  };
  // Loading does not repair the row: the broken text is still there until something is saved.
  EXPECT_EQ(stored(), "{\"shots\":");
  BoothDrive drive;
  drive.account = " ana@example.com ";
  ASSERT_TRUE(set_drive(*rig.cat.db, e->id, drive));
  // Changing the drive writes the complete settings, so the column is readable again and matches
  // what loads.
  EXPECT_EQ(stored(), get_event(*rig.cat.db, e->id)->settings.to_json_text());
}

TEST(BoothEvents, UpdateAndSetDriveChangeOnlyTheirFields) {
  Rig rig;
  const std::int64_t project = rig.project("p");
  BoothSettings s;
  s.countdown = 7;
  s.output.copies = 25;  // stored clamped
  auto e = create_event(*rig.cat.db, "Old", "2025-03-05", "/old", project, s);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->settings.output.copies, 10);
  // Values the update has no reason to produce, so finding 5 and 77 afterwards shows that both
  // columns were left alone.
  rig.sql(fmt::format("UPDATE booth_events SET last_run_at = 77, created_at = 5 WHERE id = {}", e->id));
  // Starts from the defaults, not from s. The update replaces the settings as a whole, so the
  // countdown of 7 must not survive it.
  BoothSettings changed;
  changed.shots = 2;
  auto u = update_event(*rig.cat.db, e->id, " New ", "2026-01-02", changed);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->name, "New");
  EXPECT_EQ(u->date, "2026-01-02");
  EXPECT_EQ(u->settings, changed);
  EXPECT_EQ(u->uuid, e->uuid);
  EXPECT_EQ(u->folder, e->folder);
  EXPECT_EQ(u->project_id, project);
  EXPECT_EQ(u->created_at, 5);
  EXPECT_EQ(u->last_run_at, 77);
  // A control character in the name is refused and nothing is stored.
  auto tabbed = update_event(*rig.cat.db, e->id, "New\tName", "2026-01-02", changed);
  ASSERT_FALSE(tabbed);
  // The message shows the tab as a backslash and a t, so the reader can see which character was
  // refused.
  EXPECT_EQ(tabbed.error().text(), "the event name cannot contain “\\t”");
  EXPECT_EQ(get_event(*rig.cat.db, e->id)->name, "New");

  BoothDrive drive;
  drive.account = " ana@example.com ";
  drive.place = bfx_core::booth::DefaultPlace{};
  auto d = set_drive(*rig.cat.db, e->id, drive);
  ASSERT_TRUE(d);
  // The expected settings are the updated ones with just the drive part changed, and with the
  // account trimmed of its spaces.
  BoothSettings want = changed;
  want.drive.account = "ana@example.com";
  want.drive.place = bfx_core::booth::DefaultPlace{};
  EXPECT_EQ(d->settings, want);
  EXPECT_EQ(d->name, "New");
  drive.account = "nobody";
  Lang en(i18n::Lang::English);
  EXPECT_EQ(set_drive(*rig.cat.db, e->id, drive).error().text(), "Choose one of the Google accounts connected.");
  // The refused account leaves the earlier drive settings in place.
  EXPECT_EQ(get_event(*rig.cat.db, e->id)->settings, want);
}

// Two events share one project, each with a session, so the counts show that the deletion takes
// the rows of its own event and leaves the others.
TEST(BoothEvents, DeletingAnEventTakesItsSessionsAndRunsButKeepsTheProject) {
  Rig rig;
  const std::int64_t project = rig.project("p");
  const BoothEvent e = rig.create("Gone", project);
  const BoothEvent stays = rig.create("Stays", project);
  rig.session(e.id, 1, "saved", "[]", 0);
  rig.session(stays.id, 1, "saved", "[]", 0);
  rig.run(e.id, 1, 2);
  ASSERT_TRUE(delete_event(*rig.cat.db, e.id));
  EXPECT_EQ(rig.count("booth_events"), 1);
  EXPECT_EQ(rig.count("booth_sessions"), 1);
  EXPECT_EQ(rig.count("booth_runs"), 0);
  EXPECT_EQ(rig.count("projects"), 1);
  // The project deleted elsewhere: the event still loads, without it.
  rig.sql(fmt::format("DELETE FROM projects WHERE id = {}", project));
  auto loaded = get_event(*rig.cat.db, stays.id);
  ASSERT_TRUE(loaded);
  // The link to the project is emptied, not left pointing to a missing row, and the JSON then
  // gives null for projectId.
  EXPECT_FALSE(loaded->project_id);
  EXPECT_TRUE(loaded->to_json()["projectId"].is_null());
}

}  // namespace events_test
}  // namespace bfx_core::booth::store
