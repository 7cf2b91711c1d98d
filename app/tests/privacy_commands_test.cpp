// The privacy commands through bfx-headless, with the face rows written into
// the catalog by the test: withheld photos counted and released, face data
// removed for good (nothing left in the catalog file or its log), summarised
// and resumed, and face data expiring when the program starts.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/commands/modules.hpp"
#include "app/tests/headless_driver.hpp"
#include "core/db/database.hpp"
#include "core/privacy/tests/faces_fixture.hpp"
#include "core/util/time.hpp"

namespace fs = std::filesystem;
using bfx_core::json::Json;
using bfx_test::Headless;

namespace privacy_commands_test {

// Relative to the home directory that each Headless instance runs under, so it has to be joined to
// app.home() or home.path() before use.
const fs::path kData = ".local/share/app.brimcott.framesift";
// Milliseconds, the unit of now_ms: 24 * 60 * 60 * 1000 = 86'400'000.
constexpr std::int64_t kDay = 86'400'000;
// Passed to the fixture for both faces in SetUp. holds_feature later searches the raw files for a
// long run of this one byte, a pattern that ordinary catalog content is unlikely to produce.
constexpr std::uint8_t kFeature = 0xC3;

// Gives the test its own handle on the catalog file, next to the one the running program holds. It
// throws because the fatal gtest assertions work only in functions that return void; gtest reports
// the exception as a failure of the test.
std::shared_ptr<bfx_core::db::Database> open_catalog(const fs::path& home) {
  auto db = bfx_core::db::Database::open(home / kData / "catalog.db");
  if (!db) throw std::runtime_error(db.error().to_string());
  return *db;
}

// Reads the file as raw bytes rather than through SQL, so that content left behind in freed pages
// would be found too. A file that cannot be opened reads as empty and gives false, so a false
// answer means something only for a file known to exist.
bool holds_feature(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  return bytes.find(std::string(512, static_cast<char>(kFeature))) != std::string::npos;
}

// Everything the program logged under this home.
std::string logs(const fs::path& home) {
  std::string all;
  // The files come in no fixed order, so the joined text is fit for searching but not for checking
  // what was logged first. A home without a log directory makes the iterator throw.
  for (const auto& entry : fs::recursive_directory_iterator(home / ".local/state/logs")) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    all.append(std::istreambuf_iterator<char>(in), {});
  }
  return all;
}

// Counts the events received so far, so callers compare two counts or poll until the number grows.
// The event name is tested first, which leaves the payload of other kinds of event unread.
std::size_t people_changed(const Headless& app, std::int64_t project) {
  std::size_t n = 0;
  for (const auto& e : app.events()) {
    n += e["event"] == "engine" && e["payload"]["type"] == "peopleChanged" && e["payload"]["projectId"] == project;
  }
  return n;
}

struct PrivacyCommandsTest : ::testing::Test {
  Headless app;
  std::int64_t project = 0;
  std::int64_t a = 0, b = 0, c = 0, d = 0;

  // One private person on A; B analysed without faces; C never analysed; D
  // recognised, showing someone else.
  void SetUp() override {
    // The program has to be up before the test opens the catalog, and an answered command shows
    // that it is.
    ASSERT_TRUE(app.command("app_info").contains("ok"));
    auto db = open_catalog(app.home());
    bfx_test::FaceRows rows(*db);
    project = rows.project("Wedding");
    const auto secret = rows.person(project, "Ana", true);
    const auto friend_ = rows.person(project, "Budi");
    a = rows.photo(project, {1, 1, true, R"([{"bbox":[0.1,0.1,0.2,0.2]}])"});
    rows.face(a, 0, secret, {0.1, 0.1, 0.2, 0.2}, kFeature);
    b = rows.photo(project, {1, 0, true, "[]"});
    c = rows.photo(project, {0, 0});
    d = rows.photo(project, {1, 1, true, R"([{"bbox":[0.5,0.5,0.2,0.2]}])"});
    rows.face(d, 0, friend_, {0.5, 0.5, 0.2, 0.2}, kFeature);
    // The key column is unique, as the ON CONFLICT(key) in set_preferences requires. The resume
    // test inserts this same key again with a plain INSERT, which can work only because
    // remove_face_data has deleted this row.
    rows.exec("INSERT INTO app_settings (key, value, updated_at) VALUES ('people_fingerprint:" +
              std::to_string(project) + "', '\"f\"', 0)");
  }

  // Returns the whole reply, so each caller picks out "ok" itself.
  Json count(std::int64_t p, std::vector<std::int64_t> ids) {
    return app.command("count_withheld_photos", {{"projectId", p}, {"photoIds", ids}});
  }
  // Only the code is fixed here. The message is passed in because its wording depends on the
  // interface language.
  Json not_found_99(const std::string& message) { return Json{{"code", "not_found"}, {"message", message}}; }
};

TEST_F(PrivacyCommandsTest, CountsRemovesAndReleases) {
  // Photo a is listed twice but counts once. It is the one left out, for the private person on it,
  // and c is the one waiting, as it was never analysed; b and d count as neither.
  EXPECT_EQ(count(project, {a, b, c, d, a})["ok"], (Json{{"leftOut", 1}, {"waiting", 1}}));
  // A project that does not exist gives zeros here, whereas remove_face_data and
  // release_withheld_photos answer not_found for it.
  EXPECT_EQ(count(99, {a, b, c, d})["ok"], (Json{{"leftOut", 0}, {"waiting", 0}}));
  EXPECT_EQ(count(project, {})["ok"], (Json{{"leftOut", 0}, {"waiting", 0}}));

  // The two clock readings enclose the command, so the removedAt it records must lie between them,
  // ends included.
  const std::int64_t before = bfx_core::util::now_ms();
  Json removed = app.command("remove_face_data", {{"projectId", project}});
  const std::int64_t after = bfx_core::util::now_ms();
  // The faces and people are those on a and d. The two held-back numbers match the count taken
  // above: a for its private person, c as unrecognised. They have to be recorded now, because the
  // rows that showed the reason for a are gone afterwards.
  EXPECT_EQ(removed["ok"], (Json{{"faces", 2}, {"people", 2}, {"heldBack", 1}, {"heldBackUnrecognised", 1}}));
  app.command("app_info");  // the event goes out through the engine's queue; one more round trip
  while (people_changed(app, project) < 1) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    app.command("app_info");
  }

  Json summary = app.command("face_data_summary", {{"projectId", project}})["ok"];
  const std::int64_t removed_at = summary["removedAt"];
  EXPECT_GE(removed_at, before);
  EXPECT_LE(removed_at, after);
  // The time is read from the reply and put back into the expected object, so one comparison
  // covers the complete summary and an extra or missing key fails as well.
  EXPECT_EQ(summary, (Json{{"people", 0},
                           {"named", 0},
                           {"privatePeople", 0},
                           {"faces", 0},
                           {"photosWithFaces", 0},
                           {"removedAt", removed_at},
                           {"heldBack", 1},
                           {"heldBackUnrecognised", 1}}));

  // Secure deletion: the features are in neither the catalog nor its log.
  const fs::path db_path = app.home() / kData / "catalog.db";
  fs::path wal = db_path;
  // The += operator appends to the file name and gives "catalog.db-wal"; /= would have made it a
  // path below catalog.db.
  wal += "-wal";
  EXPECT_FALSE(holds_feature(db_path));
  EXPECT_FALSE(holds_feature(wal));
  // An empty log shows that it was truncated, not merely copied into the catalog. file_size throws
  // for a missing file, so this also proves that the log checked above was there. SQLite deletes
  // the log when the last connection closes, so the check belongs before app.finish().
  EXPECT_EQ(fs::file_size(wal), 0u);

  // The second removal finds nothing to delete, yet the held-back numbers are unchanged: they are
  // totals for the project, not what this call added.
  EXPECT_EQ(app.command("remove_face_data", {{"projectId", project}})["ok"],
            (Json{{"faces", 0}, {"people", 0}, {"heldBack", 1}, {"heldBackUnrecognised", 1}}));
  EXPECT_EQ(app.command("remove_face_data", {{"projectId", 99}})["error"], not_found_99("not found: project 99"));
  // The message follows the language while the code stays "not_found". English is set again
  // afterwards because the checks below compare English text.
  app.command("set_ui_language", {{"language", "id"}});
  EXPECT_EQ(app.command("remove_face_data", {{"projectId", 99}})["error"], not_found_99("tidak ditemukan: proyek 99"));
  app.command("set_ui_language", {{"language", "en"}});

  // Frozen photos stay withheld until released, one reason at a time.
  EXPECT_EQ(count(project, {a, b, c, d})["ok"], (Json{{"leftOut", 1}, {"waiting", 1}}));
  // The result is the number of photos released by this call. Releasing "marked" clears only
  // leftOut, and the waiting photo needs its own release with "unrecognised".
  EXPECT_EQ(app.command("release_withheld_photos", {{"projectId", project}, {"which", "marked"}})["ok"], 1);
  EXPECT_EQ(count(project, {a, b, c, d})["ok"], (Json{{"leftOut", 0}, {"waiting", 1}}));
  EXPECT_EQ(app.command("release_withheld_photos", {{"projectId", project}, {"which", "unrecognised"}})["ok"], 1);
  EXPECT_EQ(count(project, {a, b, c, d})["ok"], (Json{{"leftOut", 0}, {"waiting", 0}}));
  // Releasing again with nothing left is no error and gives 0.
  EXPECT_EQ(app.command("release_withheld_photos", {{"projectId", project}, {"which", "marked"}})["ok"], 0);
  Json refused = app.command("release_withheld_photos", {{"projectId", project}, {"which", "other"}});
  ASSERT_TRUE(refused.contains("error")) << refused.dump();
  // Searches the dumped error, so the check does not depend on whether a refused argument comes
  // back as a string or as an object.
  EXPECT_NE(refused["error"].dump().find("unknown variant `other`"), std::string::npos) << refused.dump();
  EXPECT_EQ(app.command("release_withheld_photos", {{"projectId", 99}, {"which", "marked"}})["error"],
            not_found_99("not found: project 99"));
  EXPECT_EQ(app.finish(), 0);
}

TEST_F(PrivacyCommandsTest, ResumeTurnsRecognitionBackOnAndStartsProcessing) {
  ASSERT_TRUE(app.command("remove_face_data", {{"projectId", project}}).contains("ok"));
  auto db = open_catalog(app.home());
  bfx_test::FaceRows rows(*db);
  // Gives the resume something to reset. Without a photo in a non-zero face_state and a new
  // fingerprint row, the two zero counts checked below could hold merely because the removal had
  // cleared them.
  rows.exec("UPDATE photos SET face_state = 2 WHERE id = " + std::to_string(d) +
            "; INSERT INTO app_settings (key, value, updated_at) VALUES ('people_fingerprint:" +
            std::to_string(project) + "', '\"g\"', 0)");
  // The removal announces changed people too, so the wait below compares with this count rather
  // than with zero.
  const std::size_t events_before = people_changed(app, project);
  Json resumed = app.command("resume_face_recognition", {{"projectId", project}});
  ASSERT_TRUE(resumed.contains("ok")) << resumed.dump();
  EXPECT_EQ(resumed["ok"], nullptr);
  EXPECT_EQ(app.command("face_data_summary", {{"projectId", project}})["ok"]["removedAt"], nullptr);
  EXPECT_EQ(rows.scalar("SELECT count(*) FROM photos WHERE face_state != 0"), 0);
  EXPECT_EQ(rows.scalar("SELECT count(*) FROM app_settings WHERE key LIKE 'people_fingerprint:%'"), 0);
  EXPECT_EQ(rows.scalar("SELECT count(*) FROM withheld_photos"), 2);  // a resume releases nothing
  // Processing started for the project, and the people changed.
  auto progressed = [&] {
    for (const auto& e : app.events()) {
      if (e["event"] == "engine" && e["payload"]["type"] == "progress" && e["payload"]["projectId"] == project) {
        return true;
      }
    }
    return false;
  };
  // The reply can arrive before either event, so the test polls until both have been seen, with a
  // command round trip in each turn.
  while (!progressed() || people_changed(app, project) <= events_before) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    app.command("app_info");
  }
  EXPECT_EQ(app.command("resume_face_recognition", {{"projectId", 99}})["error"],
            not_found_99("not found: project 99"));
  EXPECT_EQ(app.finish(), 0);
}

// Holds only the home directory, not a running program: expiry happens at program start, so the
// test starts several programs one after another over the same home.
struct RetentionAtStartTest : ::testing::Test {
  bfx_test::TempDir home;

  // Replaces the stored preferences as a whole, so a key left out of the new text is gone. The
  // text goes into the SQL between single quotes and must not contain one itself.
  void set_preferences(bfx_test::FaceRows& rows, const std::string& preferences) {
    rows.exec("INSERT INTO app_settings (key, value, updated_at) VALUES ('preferences', '" + preferences +
              "', 0) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  }
  // A project with two faces and one person.
  std::int64_t with_faces(bfx_test::FaceRows& rows, const std::string& name, std::int64_t created,
                          std::optional<std::int64_t> opened) {
    const auto id = rows.project(name, created, opened);
    const auto photo = rows.photo(id, {1, 1});
    // One face belongs to a person named after the project and the other to nobody, so each
    // expired project adds two faces and one person to the retention record.
    rows.face(photo, 0, rows.person(id, name));
    rows.face(photo, 1, std::nullopt);
    return id;
  }
};

TEST_F(RetentionAtStartTest, ProjectsNotOpenedForThePeriodLoseTheirFaces) {
  {
    // This run only creates the catalog. It has to end before the rows are written, so that the
    // next start is the first to see them.
    Headless first(home.path());
    ASSERT_TRUE(first.command("app_info").contains("ok"));
    ASSERT_EQ(first.finish(), 0);
  }
  const std::int64_t now = bfx_core::util::now_ms();
  const std::int64_t hour = 3'600'000;
  std::int64_t stale = 0, fresh = 0, never = 0, last = 0, bare = 0;
  {
    auto db = open_catalog(home.path());
    bfx_test::FaceRows rows(*db);
    // The hour on either side of the 30 days leaves room for the time between reading the clock
    // here and the program's own check at start.
    stale = with_faces(rows, "Stale", 0, now - 30 * kDay - hour);
    fresh = with_faces(rows, "Fresh", 0, now - 30 * kDay + hour);
    // Without an opening time the age counts from creation: 40 days is more than 30, so this
    // project expires.
    never = with_faces(rows, "Never opened", now - 40 * kDay, std::nullopt);
    // Opened 100 days ago, but kept because the preferences name it as lastProjectId.
    last = with_faces(rows, "Last open", 0, now - 100 * kDay);
    // Old enough to expire but without faces, so it gets no removal time and is not listed in the
    // record.
    bare = rows.project("No faces", 0, now - 100 * kDay);
    rows.photo(bare, {1, 1});
    set_preferences(rows, R"({"faceRetentionDays":30,"lastProjectId":)" + std::to_string(last) + "}");
  }
  // Declared outside the blocks because the third start must still report this same record.
  Json expected_record;
  {
    Headless second(home.path());
    Json status = second.command("face_retention_status")["ok"];
    const std::int64_t at = status["at"];
    EXPECT_GE(at, now);
    // Two projects expire, with two faces and one person each: 2 * 2 = 4 faces and 2 people.
    expected_record =
        Json{{"at", at}, {"days", 30}, {"projects", {"Stale", "Never opened"}}, {"faces", 4}, {"people", 2}};
    EXPECT_EQ(status, expected_record);
    auto summary = [&](std::int64_t p) { return second.command("face_data_summary", {{"projectId", p}})["ok"]; };
    EXPECT_NE(summary(stale)["removedAt"], nullptr);
    EXPECT_EQ(summary(stale)["faces"], 0);
    EXPECT_NE(summary(never)["removedAt"], nullptr);
    EXPECT_EQ(summary(fresh)["removedAt"], nullptr);
    EXPECT_EQ(summary(fresh)["faces"], 2);
    EXPECT_EQ(summary(last)["removedAt"], nullptr);
    EXPECT_EQ(summary(last)["faces"], 2);
    EXPECT_EQ(summary(bare)["removedAt"], nullptr);
    ASSERT_EQ(second.finish(), 0);
    EXPECT_NE(logs(home.path()).find("removed the face data of projects not opened for a while"), std::string::npos);
  }
  // With 60 days (not a kept period) nothing expires and the old record stays.
  {
    auto db = open_catalog(home.path());
    bfx_test::FaceRows rows(*db);
    with_faces(rows, "Ancient", 0, 0);
    // Dropping lastProjectId also takes away what protected "Last open", so the unchanged record
    // below covers that project as well as "Ancient".
    set_preferences(rows, R"({"faceRetentionDays":60})");
  }
  Headless third(home.path());
  EXPECT_EQ(third.command("face_retention_status")["ok"], expected_record);
  // "Ancient" was inserted straight after the project in bare, so its id is the next one.
  EXPECT_EQ(third.command("face_data_summary", {{"projectId", bare + 1}})["ok"]["faces"], 2);
  EXPECT_EQ(third.finish(), 0);
}

TEST(PrivacyModuleTest, ExpiryRunsAfterThePreferencesAndTheFullSizeLimit) {
  const auto order =
      brimcott_framesift_lib::modules::build_registry(brimcott_framesift_lib::modules::list())->start_order();
  // Gives the position of a hook in the start order, or order.size() when it is not there.
  auto at = [&](const std::string& hook) { return std::find(order.begin(), order.end(), hook) - order.begin(); };
  // An absent retention hook would get the largest position and let both comparisons below pass,
  // so its presence is asserted first. The other two need no such check, since an absent one would
  // fail its comparison.
  ASSERT_LT(at("privacy/face-retention"), static_cast<std::ptrdiff_t>(order.size()));
  EXPECT_LT(at("core/app-state"), at("privacy/face-retention"));
  EXPECT_LT(at("storage/full-cache-limit"), at("privacy/face-retention"));
}

}  // namespace privacy_commands_test
