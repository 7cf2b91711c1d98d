// The similarity group commands through bfx-headless: a processing run that
// finds copies, the views, the group actions with undo, the hand edits and
// the grouping settings.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "app/tests/processing_support.hpp"
#include "core/db/database.hpp"
#include "core/imaging/encode.hpp"

namespace fs = std::filesystem;
using bfx_core::json::Json;
using bfx_test::Headless;
using bfx_test::wait_until_idle;

namespace groups_commands_test {

// Relative on purpose: it is joined to app.home() with the / operator, and an absolute path there
// would throw the home part away.
const fs::path kData = ".local/share/app.brimcott.framesift";

// Noise of its own seed: unrelated pictures whose hashes lie far apart.
std::vector<std::uint8_t> noise_jpeg(unsigned seed) {
  // The standard fixes the output of mt19937, so a given seed yields the same blocks on every run
  // and platform.
  std::mt19937 rng(seed);
  bfx_core::imaging::RgbPicture p{128, 96, std::vector<std::uint8_t>(128 * 96 * 3)};
  // Coarse blocks, so the low frequencies the hashes look at differ.
  std::vector<std::uint8_t> blocks(16 * 12 * 3);
  // The cast keeps the low eight bits of each 32-bit draw, which gives a full-range colour value.
  for (auto& b : blocks) b = static_cast<std::uint8_t>(rng());
  for (std::size_t y = 0; y < 96; ++y) {
    for (std::size_t x = 0; x < 128; ++x) {
      // Each block covers 8 by 8 pixels, hence 16 by 12 blocks for 128 by 96. Pixel x=20, y=9 lies
      // in block column 2, row 1, so it reads from (1 * 16 + 2) * 3 = 54 onwards.
      for (std::size_t c = 0; c < 3; ++c) p.pixels[(y * 128 + x) * 3 + c] = blocks[((y / 8) * 16 + x / 8) * 3 + c];
    }
  }
  return *bfx_core::imaging::encode::encode_jpeg(p, 85);
}

void write(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  // An ofstream does not create folders, so the parent has to exist first.
  fs::create_directories(path.parent_path());
  // The stream is a temporary: it closes at the end of this statement, so the bytes are handed
  // over before the function returns.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Counts over everything the app has recorded so far, not since the last call. A test that waits
// for a new event therefore takes this count first and waits for one more.
std::size_t groups_changed(const Headless& app) {
  std::size_t n = 0;
  // The && looks at the payload only for engine events, and its bool adds 0 or 1.
  for (const auto& e : app.events()) n += e["event"] == "engine" && e["payload"]["type"] == "groupsChanged";
  return n;
}

// Reads on until the project's run has sent `n` groupsChanged events in all.
void wait_groups_changed(Headless& app, std::int64_t project, std::size_t n) {
  // The total includes earlier events: passing 1 after one has already arrived returns at once.
  while (groups_changed(app) < n) {
    app.command("processing_status", {{"projectId", project}});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// GoogleTest builds a new fixture for each test, so every test has its own app, folder and project
// and may change them freely. Members are destroyed in reverse order, so this handle on the
// database is released before the folder and the app go.
struct GroupsCommandsTest : ::testing::Test {
  Headless app;
  bfx_test::TempDir shoot;
  std::int64_t project = 0;
  std::vector<std::int64_t> copies, others;  // by photo id
  std::shared_ptr<bfx_core::db::Database> db;

  void SetUp() override {
    // Encoded once and written three times, so the copies match byte for byte and count as exact
    // duplicates.
    const auto same = noise_jpeg(1);
    for (const char* name : {"a_copy.jpg", "b_copy.jpg", "c_copy.jpg"}) write(shoot / "Shoot" / name, same);
    // Seeds 10 to 12 differ from each other and from the copies' seed 1, which keeps these three
    // out of any group.
    for (unsigned i = 0; i < 3; ++i)
      write(shoot / "Shoot" / ("other_" + std::to_string(i) + ".jpg"), noise_jpeg(10 + i));
    Json made =
        app.command("create_project_from_folders", {{"paths", Json::array({(shoot / "Shoot").string()})}})["ok"];
    project = made["project"]["id"];
    // The first event shows that grouping has run; the idle wait then lets the remaining work end
    // before the tests read or change anything.
    wait_groups_changed(app, project, 1);
    wait_until_idle(app, project);
    // A second handle on the app's own catalog, so tests can check stored rows and alter them
    // without going through a command.
    db = *bfx_core::db::Database::open(app.home() / kData / "catalog.db");
    // Sorting by id puts the lowest id at copies[0], and the tests rely on that order when they
    // name the expected best and the member positions.
    auto rows = *db->read([&](bfx_core::db::Connection& c) {
      return c.query_all("SELECT id, file_name FROM photos ORDER BY id",
                         [](const bfx_core::db::Statement& s) { return std::pair(s.column_i64(0), s.column_text(1)); });
    });
    for (const auto& [id, name] : rows) (name.find("copy") != std::string::npos ? copies : others).push_back(id);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so tests can index both lists
    // without checking their sizes.
    ASSERT_EQ(copies.size(), 3u);
    ASSERT_EQ(others.size(), 3u);
  }

  // For queries that give one row; reads its first column as an integer.
  std::int64_t scalar(const std::string& sql) {
    return *db->read([&](bfx_core::db::Connection& c) {
      return c.query_row(sql, [](const bfx_core::db::Statement& s) { return s.column_i64(0); });
    });
  }

  Json duplicates() { return app.command("list_groups", {{"projectId", project}, {"filter", "duplicates"}})["ok"]; }
};

TEST_F(GroupsCommandsTest, CopiesBecomeOneExactGroup) {
  Json listed = duplicates();
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  // A reference into listed, which therefore has to stay alive and unchanged while g is used.
  const Json& g = listed[0];
  EXPECT_EQ(g["kind"], "exact");
  EXPECT_EQ(g["size"], 3);
  EXPECT_EQ(g["confidence"], 1.0);
  // With identical content there is no better picture, and the copy with the lowest id is the one
  // kept.
  EXPECT_EQ(g["bestPhotoId"], copies[0]);
  EXPECT_EQ(g["members"][0]["reason"], "Kept copy of identical files");
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(g["members"][i]["photoId"], copies[i]);
    EXPECT_EQ(g["members"][i]["similarity"], 1.0);
    if (i > 0) {
      EXPECT_EQ(g["members"][i]["reason"], "Identical file content (BLAKE3)");
    }
  }
  const std::int64_t id = g["id"];
  for (std::int64_t p : copies) EXPECT_EQ(app.command("group_of_photo", {{"photoId", p}})["ok"], id);
  for (std::int64_t p : others) EXPECT_EQ(app.command("group_of_photo", {{"photoId", p}})["ok"], nullptr);
  // An exact group is left out of the similar view, while the all view below shows the same single
  // group as duplicates.
  EXPECT_EQ(app.command("list_groups", {{"projectId", project}, {"filter", "similar"}})["ok"], Json::array());
  EXPECT_EQ(app.command("list_groups", {{"projectId", project}, {"filter", "all"}})["ok"], listed);
  // The section counts photos, not groups: one group of three gives 3.
  EXPECT_EQ(app.command("section_counts", {{"projectId", project}})["ok"]["duplicates"], 3);
  // The project has a single group, so an id 50 higher matches nothing.
  EXPECT_EQ(app.command("get_group", {{"groupId", id + 50}})["error"],
            (Json{{"code", "not_found"}, {"message", "not found: group " + std::to_string(id + 50)}}));

  // Only the language changes here, with no new grouping run: the reason texts are put into words
  // when the group is read.
  app.command("set_ui_language", {{"language", "id"}});
  const Json indonesian = duplicates()[0]["members"];
  EXPECT_EQ(indonesian[0]["reason"], "Salinan yang dipertahankan dari berkas identik");
  EXPECT_EQ(indonesian[1]["reason"], "Isi berkas identik (BLAKE3)");
}

TEST_F(GroupsCommandsTest, ActionsWithUndoAndTheReviewedMark) {
  const std::int64_t id = duplicates()[0]["id"];
  Json change = app.command("apply_group_action", {{"groupId", id}, {"action", {{"type", "keepBest"}}}})["ok"];
  ASSERT_EQ(change["after"].size(), 3u) << change.dump();
  EXPECT_EQ(change["after"][0]["decision"], "pick");
  EXPECT_EQ(change["after"][1]["decision"], "reject");
  EXPECT_EQ(app.command("get_group", {{"groupId", id}})["ok"]["reviewed"], true);
  // The before states returned by an action are its undo: handing them back clears the pick and
  // both rejects.
  EXPECT_EQ(app.command("restore_selection", {{"states", change["before"]}})["ok"], nullptr);
  EXPECT_EQ(scalar("SELECT count(*) FROM selections WHERE decision <> 0"), 0);
  // Undoing the decisions does not take back the reviewed mark.
  EXPECT_EQ(app.command("get_group", {{"groupId", id}})["ok"]["reviewed"], true);

  // The photographer's best leads every action.
  Json best = app.command("set_group_best", {{"groupId", id}, {"photoId", copies[2]}})["ok"];
  EXPECT_EQ(best["bestPhotoId"], copies[2]);
  EXPECT_EQ(best["members"][0]["reason"], "Chosen by you");
  // Even with n at 0 the chosen best is picked and the next member rejected, so keepTop never
  // leaves the group without a pick here.
  change = app.command("apply_group_action", {{"groupId", id}, {"action", {{"type", "keepTop"}, {"n", 0}}}})["ok"];
  EXPECT_EQ(
      change["after"][0],
      (Json{
          {"photoId", copies[2]}, {"decision", "pick"}, {"rating", 0}, {"favorite", false}, {"colorLabel", nullptr}}));
  EXPECT_EQ(change["after"][1]["decision"], "reject");
  // The two calls may run in either order, since C++ leaves argument order open; both must end in
  // the same states whichever comes first.
  EXPECT_EQ(app.command("apply_group_action", {{"groupId", id}, {"action", {{"type", "keepAll"}}}})["ok"]["after"],
            app.command("apply_group_action", {{"groupId", id}, {"action", {{"type", "pickAll"}}}})["ok"]["after"]);
  // The best is left out of the change altogether rather than listed unchanged, so two of the
  // three photos are reported.
  change = app.command("apply_group_action", {{"groupId", id}, {"action", {{"type", "rejectOthers"}}}})["ok"];
  ASSERT_EQ(change["before"].size(), 2u);
  for (const Json& s : change["after"]) EXPECT_NE(s["photoId"], copies[2]);

  // An unknown action type is refused with the list of accepted names, and this pins that list.
  const std::string refused =
      app.command("apply_group_action", {{"groupId", id}, {"action", {{"type", "keep"}}}})["error"].dump();
  EXPECT_NE(refused.find("`keepBest`, `keepTop`, `keepAll`, `pickAll`, `rejectOthers`"), std::string::npos) << refused;
  EXPECT_EQ(app.command("set_group_best", {{"groupId", id}, {"photoId", others[0]}})["error"]["message"],
            "photo " + std::to_string(others[0]) + " is not in group " + std::to_string(id));
}

TEST_F(GroupsCommandsTest, HandEditsAndUndo) {
  const std::int64_t id = duplicates()[0]["id"];
  const Json before = app.command("get_group", {{"groupId", id}})["ok"];
  const Json snapshot = app.command("ungroup", {{"groupId", id}})["ok"];
  // Eleven is the number of top-level fields in the snapshot object, not of members, so adding a
  // field to it means changing this number.
  ASSERT_EQ(snapshot.size(), 11u) << snapshot.dump();
  // The snapshot carries the stored reason codes, where list_groups and get_group give the
  // translated text.
  EXPECT_EQ(snapshot["members"][0]["reason"], "best.kept_copy");
  EXPECT_EQ(snapshot["members"][1]["reason"], "similar.identical");
  // Ungrouping marks all three photos as opted out of grouping; the restore below clears the marks
  // and brings the group back under its old id.
  EXPECT_EQ(scalar("SELECT count(*) FROM photos WHERE group_opt_out = 1"), 3);
  EXPECT_EQ(app.command("restore_group", {{"snapshot", snapshot}})["ok"], nullptr);
  EXPECT_EQ(app.command("get_group", {{"groupId", id}})["ok"], before);
  EXPECT_EQ(scalar("SELECT count(*) FROM photos WHERE group_opt_out = 1"), 0);
  // Without replace, restoring a group that already exists fails.
  EXPECT_EQ(app.command("restore_group", {{"snapshot", snapshot}})["error"]["code"], "database");

  // Repeated ids count once, so the same photo given twice is one photo and falls short of two.
  EXPECT_EQ(app.command("create_group", {{"projectId", project}, {"photoIds", {others[0], others[0]}}})["error"],
            (Json{{"code", "invalid_input"}, {"message", "a group needs at least two photos"}}));
  EXPECT_EQ(app.command("create_group", {{"projectId", project}, {"photoIds", {others[0], 999999}}})["error"],
            (Json{{"code", "invalid_input"}, {"message", "photo 999999 is not in this project"}}));
  const std::int64_t pair =
      app.command("create_group", {{"projectId", project}, {"photoIds", {others[0], others[1]}}})["ok"];
  EXPECT_EQ(app.command("get_group", {{"groupId", pair}})["ok"]["origin"], "manual");
  const Json made = app.command("get_group", {{"groupId", pair}})["ok"];
  // Taking one photo from a pair leaves too few for a group, so the group itself goes. The
  // snapshot shows the state before the removal, with both members.
  const Json removed = app.command("remove_from_group", {{"groupId", pair}, {"photoId", others[0]}})["ok"];
  EXPECT_EQ(removed["members"].size(), 2u) << removed.dump();
  EXPECT_EQ(app.command("get_group", {{"groupId", pair}})["error"]["code"], "not_found");
  // The removal's undo: its snapshot, replacing the same group if it is still there.
  EXPECT_EQ(app.command("restore_group", {{"snapshot", removed}, {"replace", true}})["ok"], nullptr);
  EXPECT_EQ(app.command("get_group", {{"groupId", pair}})["ok"], made);
  // Needs the restore above: the pair exists again under its id, so the removal works a second
  // time and then fails once the group is gone.
  ASSERT_EQ(app.command("remove_from_group", {{"groupId", pair}, {"photoId", others[0]}})["ok"]["id"], pair);
  EXPECT_EQ(app.command("remove_from_group", {{"groupId", pair}, {"photoId", others[0]}})["error"]["message"],
            "not found: photo " + std::to_string(others[0]) + " in group " + std::to_string(pair));
}

TEST_F(GroupsCommandsTest, SettingsAndAFreshRegroup) {
  // Compared as text, which pins the field order and number format too, such as 2.0 rather than 2.
  EXPECT_EQ(
      app.command("get_grouping_settings", {{"projectId", project}})["ok"].dump(),
      R"({"burstGapSeconds":2.0,"timeWindowSeconds":120.0,"visualDuplicateDistance":6,"nearDuplicateSimilarity":0.9,"crossCamera":true})");
  // Values at the ends of the allowed ranges: 0.1 and 60 seconds, 0.5 and 0.999 similarity, and a
  // distance of 16. The whole number 60 is read back as 60.0.
  for (const Json& accepted :
       {Json{{"burstGapSeconds", 0.1}, {"nearDuplicateSimilarity", 0.5}},
        Json{{"burstGapSeconds", 60}, {"nearDuplicateSimilarity", 0.999}, {"visualDuplicateDistance", 16}}}) {
    EXPECT_EQ(app.command("set_grouping_settings", {{"projectId", project}, {"grouping", accepted}})["ok"], nullptr)
        << accepted.dump();
  }
  EXPECT_EQ(
      app.command("get_grouping_settings", {{"projectId", project}})["ok"].dump(),
      R"({"burstGapSeconds":60.0,"timeWindowSeconds":120.0,"visualDuplicateDistance":16,"nearDuplicateSimilarity":0.999,"crossCamera":true})");
  // One value just past a limit in each case, so a check that is off by one step shows up.
  for (const Json& refused :
       {Json{{"burstGapSeconds", 0.09}}, Json{{"burstGapSeconds", 60.5}}, Json{{"nearDuplicateSimilarity", 0.49}},
        Json{{"nearDuplicateSimilarity", 1.0}}, Json{{"visualDuplicateDistance", 17}}}) {
    EXPECT_EQ(app.command("set_grouping_settings", {{"projectId", project}, {"grouping", refused}})["error"],
              (Json{{"code", "invalid_input"}, {"message", "grouping settings out of range"}}))
        << refused.dump();
  }
  ASSERT_TRUE(
      app.command("set_grouping_settings", {{"projectId", project}, {"grouping", Json::object()}}).contains("ok"));
  // Wait for any work the settings started to end before reading the group id used below.
  wait_until_idle(app, project);

  // Copies taken out by hand stay out until a fresh regroup; manual groups stay as they are.
  const std::int64_t id = duplicates()[0]["id"];
  app.command("ungroup", {{"groupId", id}});
  const std::int64_t manual =
      app.command("create_group", {{"projectId", project}, {"photoIds", {others[0], others[1]}}})["ok"];
  const Json manual_before = app.command("get_group", {{"groupId", manual}})["ok"];
  // Taken before the command, so the event from this regroup is sure to be counted as new.
  const std::size_t seen = groups_changed(app);
  EXPECT_EQ(app.command("regroup_project", {{"projectId", project}})["ok"], nullptr);
  wait_groups_changed(app, project, seen + 1);
  wait_until_idle(app, project);
  // The fresh regroup clears the opt-outs left by ungroup, which is why the three copies come
  // together again.
  EXPECT_EQ(scalar("SELECT count(*) FROM photos WHERE group_opt_out = 1"), 0);
  const Json again = duplicates();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0]["size"], 3);
  EXPECT_EQ(app.command("get_group", {{"groupId", manual}})["ok"], manual_before);
}

TEST_F(GroupsCommandsTest, ScoringChangesReRankEveryGroup) {
  // Plants a marker in every stored reason; it can only vanish if the members are ranked and
  // written again.
  ASSERT_TRUE(
      db->write([&](bfx_core::db::Connection& c) { return c.execute("UPDATE group_members SET reason = 'stale'"); }));
  const std::size_t seen = groups_changed(app);
  ASSERT_TRUE(app.command("set_scoring", {{"projectId", project}, {"preset", "product"}, {"customWeights", nullptr}})
                  .contains("ok"));
  // Checked straight after the answer, with no wait: the new ranks are stored before set_scoring
  // returns. The event may follow later.
  EXPECT_EQ(scalar("SELECT count(*) FROM group_members WHERE reason = 'stale'"), 0);
  wait_groups_changed(app, project, seen + 1);
}

TEST_F(GroupsCommandsTest, DeletingAPhotoReRanksItsGroup) {
  const std::int64_t id = duplicates()[0]["id"];
  // Deletes the kept copy itself, so the group has to choose a new best from the two that remain.
  const Json deleted =
      app.command("delete_photos", {{"projectId", project}, {"photoIds", {copies[0]}}, {"toTrash", true}});
  ASSERT_TRUE(deleted.contains("ok")) << deleted.dump();
  wait_until_idle(app, project);
  const Json g = app.command("get_group", {{"groupId", id}})["ok"];
  EXPECT_EQ(g["size"], 2);
  EXPECT_EQ(g["recommendedPhotoId"], copies[1]);
  EXPECT_EQ(g["members"][0]["reason"], "Kept copy of identical files");
  // Ranks start at 0, so the second member has rank 1.
  EXPECT_EQ(g["members"][1]["rank"], 1);
}

// A bright square on a dark ground, moved along with each frame.
std::vector<std::uint8_t> moving_subject(int frame) {
  bfx_core::imaging::RgbPicture p{160, 120, std::vector<std::uint8_t>(160 * 120 * 3, 30)};
  // Frames 0 to 4 start at x = 10, 18, 26, 34 and 42. The 40-pixel square stays inside the
  // 160-pixel width up to frame 13, which ends at 154.
  const int left = 10 + frame * 8;
  for (int y = 30; y < 90; ++y) {
    for (int x = left; x < left + 40; ++x) {
      for (int c = 0; c < 3; ++c)
        p.pixels[(static_cast<std::size_t>(y) * 160 + static_cast<std::size_t>(x)) * 3 + static_cast<std::size_t>(c)] =
            static_cast<std::uint8_t>(200 + 10 * c);
    }
  }
  return *bfx_core::imaging::encode::encode_jpeg(p, 90);
}

TEST(GroupsBurstTest, FiveFramesOfOneBodyAreABurst) {
  Headless app;
  bfx_test::TempDir shoot;
  for (int i = 0; i < 5; ++i) {
    const fs::path file = shoot / "Burst" / ("F_" + std::to_string(i) + ".jpg");
    write(file, moving_subject(i));
    // Needs exiftool on the path. All frames share make, model and serial number and are one
    // second apart, from 07:08:00 to 07:08:04, within the default burst gap of 2 seconds. The time
    // has one digit for i, so this works for at most ten frames. -overwrite_original keeps backup
    // files out of the folder.
    ASSERT_EQ(std::system(("exiftool -q -overwrite_original -Make=Brimcott -Model='Field 7' -SerialNumber=42 "
                           "'-DateTimeOriginal=2024:05:06 07:08:0" +
                           std::to_string(i) + "' '" + file.string() + "'")
                              .c_str()),
              0);
  }
  Json made = app.command("create_project_from_folders", {{"paths", Json::array({(shoot / "Burst").string()})}})["ok"];
  const std::int64_t project = made["project"]["id"];
  wait_groups_changed(app, project, 1);
  wait_until_idle(app, project);
  // The subject moves: no two frames are visual duplicates.
  auto db = *bfx_core::db::Database::open(app.home() / kData / "catalog.db");
  const auto hashes = *db->read([&](bfx_core::db::Connection& c) {
    return c.query_all("SELECT phash FROM photos", [](const bfx_core::db::Statement& s) { return s.column_i64(0); });
  });
  ASSERT_EQ(hashes.size(), 5u);
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    for (std::size_t j = i + 1; j < hashes.size(); ++j) {
      // The popcount of the XOR is the number of differing hash bits. More than 6 puts each of the
      // ten pairs beyond the default visual duplicate distance, so the group below cannot rest on
      // matching hashes. The cast is needed because popcount takes unsigned types only.
      EXPECT_GT(std::popcount(static_cast<std::uint64_t>(hashes[i] ^ hashes[j])), 6);
    }
  }
  const Json listed = app.command("list_groups", {{"projectId", project}, {"filter", "all"}})["ok"];
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  const Json& g = listed[0];
  EXPECT_EQ(g["kind"], "burst");
  EXPECT_EQ(g["size"], 5);
  const std::string reason = g["members"][0]["reason"];
  // rfind with position 0 tests for a prefix, which leaves the score inside the brackets open.
  EXPECT_EQ(reason.rfind("Highest quality score in the group (", 0), 0u) << reason;
  // The best section holds just the burst's best frame, not all five.
  const Json best = app.command("query_photo_ids", {{"projectId", project}, {"query", {{"section", "best"}}}});
  EXPECT_EQ(best["ok"], Json::array({g["bestPhotoId"]})) << best.dump();
}

}  // namespace groups_commands_test
