/*
 * Exercises removing a project's face data, resuming recognition afterwards and summarising what
 * is held, each against a temporary catalog. The fixture fills two projects before each test, so a
 * removal in the first can also be checked for leaving the second alone. Beyond the returned
 * reports, the checks read the tables with plain SQL and, in one test, the raw bytes of the
 * database files. The expected counts follow from the rows added in SetUp, so a photo, face or
 * person added there shifts numbers in several tests.
 */
#include "core/pipeline/purge/purge.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/pipeline/fingerprint.hpp"
#include "core/privacy/paused.hpp"
#include "core/privacy/tests/faces_fixture.hpp"
#include "core/privacy/withheld.hpp"
#include "core/tests/test_support.hpp"

using namespace bfx_core;
using bfx_core::pipeline::purge::PurgeReport;

namespace {

// Searches the raw bytes of the whole file. A file that cannot be opened reads as empty and gives
// false, so a negative answer only means something once the same needle has been found before.
bool file_holds(const std::filesystem::path& path, const std::string& needle) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  return bytes.find(needle) != std::string::npos;
}

struct PurgeTest : ::testing::Test {
  bfx_test::TempCatalog catalog;
  // Takes the open database, so it must stay declared after the catalog: members are initialised
  // in declaration order.
  bfx_test::FaceRows rows{*catalog.db};
  std::int64_t project = 0, other_project = 0;
  std::int64_t shows_private = 0, cleared = 0, unanalysed = 0, others_only = 0, was_waiting = 0, foreign = 0;

  void SetUp() override {
    project = rows.project("Wedding");
    other_project = rows.project("Other");
    const auto secret = rows.person(project, "Ana", true);
    const auto named = rows.person(project, "Budi");
    const auto unnamed = rows.person(project);
    // Both people belong to the project that gets purged, so the pair has to go with them.
    rows.exec("INSERT INTO people_apart (a, b) VALUES (" + std::to_string(named) + ", " + std::to_string(unnamed) +
              ")");
    shows_private = rows.photo(project, {1, 1, true, "[]"});
    rows.face(shows_private, 0, secret, {0.1, 0.1, 0.2, 0.2}, 0xA1);
    // Shares the photo with the private person; one private face is enough to hold the whole photo
    // back.
    rows.face(shows_private, 1, named, {0.5, 0.1, 0.2, 0.2}, 0xA1);
    // Analysed with an empty face list and without face rows, so it must stay out of the frozen
    // photos even though the project has a private person.
    cleared = rows.photo(project, {1, 0, true, "[]"});
    // Has no stored face list, so nothing can show that the private person is absent; a purge
    // freezes it as unrecognised.
    unanalysed = rows.photo(project, {0, 0});
    others_only = rows.photo(project, {1, 1, true, R"([{"bbox":[0.2,0.2,0.1,0.1]}])"});
    rows.face(others_only, 0, unnamed, {0.2, 0.2, 0.1, 0.1}, 0xA1);
    // Frozen as unrecognised by an earlier removal, now showing the private person.
    was_waiting = rows.photo(project, {1, 1, true, "[]"});
    rows.face(was_waiting, 0, secret, {0.3, 0.3, 0.1, 0.1}, 0xA1);
    // The time 11 differs from the purge times used below, which shows whether an existing row
    // keeps its own time.
    rows.frozen(was_waiting, 11, true);
    foreign = rows.photo(other_project, {1, 1});
    // Private as well, so a purge that ignored project borders would freeze this photo too.
    const auto stranger = rows.person(other_project, "Citra", true);
    rows.face(foreign, 0, stranger);
    rows.exec(
        "INSERT INTO app_settings (key, value, updated_at) VALUES ('people_fingerprint:" + std::to_string(project) +
        "', '\"x\"', 0), ('people_fingerprint:" + std::to_string(other_project) + "', '\"y\"', 0)");
  }

  std::int64_t scalar(const std::string& sql) { return rows.scalar(sql); }
  std::string p(std::int64_t id) { return std::to_string(id); }
};

TEST_F(PurgeTest, RemovesFacesAndPeopleAndFreezesWhatMustStayOut) {
  auto report = bfx_core::pipeline::purge::purge(*catalog.db, project, 1000);
  ASSERT_TRUE(report) << report.error().to_string();
  // Faces, people, held back, held back unrecognised. The 4 faces are two on shows_private and one
  // each on others_only and was_waiting; the 2 held back are shows_private and was_waiting, and
  // the 1 unrecognised is unanalysed.
  EXPECT_EQ(*report, (PurgeReport{4, 3, 2, 1}));
  EXPECT_EQ(report->to_json().dump(), R"({"faces":4,"people":3,"heldBack":2,"heldBackUnrecognised":1})");

  // Frozen: both photos that showed the private person as marked (the older
  // row keeps its time), the unanalysed one as unrecognised.
  auto frozen = *catalog.db->read([](db::Connection& c) {
    return c.query_all(
        "SELECT photo_id, since, unrecognised FROM withheld_photos ORDER BY photo_id",
        [](const db::Statement& s) { return std::tuple(s.column_i64(0), s.column_i64(1), s.column_i64(2)); });
  });
  EXPECT_EQ(frozen, (std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>>{
                        {shows_private, 1000, 0}, {unanalysed, 1000, 1}, {was_waiting, 11, 0}}));
  EXPECT_EQ(scalar("SELECT count(*) FROM photo_faces f JOIN photos p ON p.id = f.photo_id WHERE p.project_id = " +
                   p(project)),
            0);
  EXPECT_EQ(scalar("SELECT count(*) FROM people WHERE project_id = " + p(project)), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM people_apart"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM photos WHERE face_state != 0 AND project_id = " + p(project)), 0);
  EXPECT_EQ(scalar("SELECT faces_removed_at FROM projects WHERE id = " + p(project)), 1000);
  // SetUp stored one fingerprint for each of the two projects; a purge drops one of them.
  EXPECT_EQ(scalar("SELECT count(*) FROM app_settings WHERE key LIKE 'people_fingerprint:%'"), 1);
  // The analysis stays, so frozen photos can still be blurred; the other project is untouched.
  EXPECT_EQ(scalar("SELECT count(*) FROM photo_analysis WHERE faces_json IS NOT NULL"), 4);
  EXPECT_EQ(scalar("SELECT count(*) FROM photo_faces"), 1);
  EXPECT_EQ(scalar("SELECT face_state FROM photos WHERE id = " + p(foreign)), 1);
  EXPECT_TRUE(*catalog.db->read([&](db::Connection& c) { return privacy::paused_in(c, project); }));
  EXPECT_FALSE(*catalog.db->read([&](db::Connection& c) { return privacy::paused_in(c, other_project); }));

  // Again: nothing left to delete, the same frozen rows, a new mark.
  auto again = bfx_core::pipeline::purge::purge(*catalog.db, project, 2000);
  ASSERT_TRUE(again);
  // The last two numbers count the frozen rows as they stand, not those added by this call: they
  // stay 2 and 1 although no private person is left to find.
  EXPECT_EQ(*again, (PurgeReport{0, 0, 2, 1}));
  EXPECT_EQ(scalar("SELECT faces_removed_at FROM projects WHERE id = " + p(project)), 2000);
}

TEST_F(PurgeTest, AMissingProjectChangesNothing) {
  const auto faces = scalar("SELECT count(*) FROM photo_faces");
  auto missing = bfx_core::pipeline::purge::purge(*catalog.db, 99, 1000);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().user_message(), "not found: project 99");
  EXPECT_EQ(scalar("SELECT count(*) FROM photo_faces"), faces);
  // The single row is the one SetUp froze by hand.
  EXPECT_EQ(scalar("SELECT count(*) FROM withheld_photos"), 1);
}

TEST_F(PurgeTest, NoPrivatePersonFreezesNothing) {
  // With nobody private, the unanalysed photo has nothing to hide and is no longer frozen, while
  // the row from SetUp remains and stays unrecognised.
  rows.exec("UPDATE people SET private = 0");
  auto report = bfx_core::pipeline::purge::purge(*catalog.db, project, 1000);
  ASSERT_TRUE(report);
  EXPECT_EQ(*report, (PurgeReport{4, 3, 0, 1}));  // the older row only
}

// A purge must neither trigger a regroup where the grouping was current nor hide one that was
// still due; each project covers one direction.
TEST_F(PurgeTest, KeepsTheGroupingAsFreshOrAsStaleAsItWas) {
  ASSERT_TRUE(pipeline::record_grouping(*catalog.db, project));
  ASSERT_TRUE(bfx_core::pipeline::purge::purge(*catalog.db, project, 1000));
  EXPECT_FALSE(*pipeline::grouping_needed(*catalog.db, project));

  ASSERT_TRUE(pipeline::invalidate_grouping(*catalog.db, other_project));
  ASSERT_TRUE(bfx_core::pipeline::purge::purge(*catalog.db, other_project, 1000));
  EXPECT_TRUE(*pipeline::grouping_needed(*catalog.db, other_project));
}

TEST_F(PurgeTest, DeletedFeaturesLeaveNoTraceInTheFileOrItsLog) {
  // The same byte value SetUp gives to each face of the purged project. The other project's face
  // is added without it, since that row survives and would otherwise still match.
  const std::string feature(512, static_cast<char>(0xA1));
  const auto db_path = catalog.db->path();
  std::filesystem::path wal = db_path;
  wal += "-wal";
  // Proves the needle can be found at all before its absence is tested. Either file will do, as
  // fresh writes may still sit in the write-ahead log.
  ASSERT_TRUE(file_holds(db_path, feature) || file_holds(wal, feature));
  ASSERT_TRUE(bfx_core::pipeline::purge::purge(*catalog.db, project, 1000));
  EXPECT_FALSE(file_holds(db_path, feature));
  EXPECT_FALSE(file_holds(wal, feature));
  // This overload of file_size throws when the file is missing, so the log has to exist and be
  // empty.
  EXPECT_EQ(std::filesystem::file_size(wal), 0u);
}

TEST_F(PurgeTest, ResumeClearsTheMarkAndKeepsFrozenPhotos) {
  ASSERT_TRUE(bfx_core::pipeline::purge::purge(*catalog.db, project, 1000));
  // Puts back a face state and a fingerprint after the purge, so that the zero counts below are
  // the work of resuming and not left over from the purge.
  rows.exec("UPDATE photos SET face_state = 2 WHERE id = " + p(cleared) +
            "; INSERT INTO app_settings (key, value, updated_at) VALUES ('people_fingerprint:" + p(project) +
            "', '\"z\"', 0)");
  ASSERT_TRUE(bfx_core::pipeline::purge::resume_recognition(*catalog.db, project));
  EXPECT_FALSE(*catalog.db->read([&](db::Connection& c) { return privacy::paused_in(c, project); }));
  EXPECT_EQ(scalar("SELECT count(*) FROM photos WHERE face_state != 0 AND project_id = " + p(project)), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM app_settings WHERE key = 'people_fingerprint:" + p(project) + "'"), 0);
  // Two photos held back as marked and one as unrecognised: resuming recognition releases none of
  // them.
  EXPECT_EQ(scalar("SELECT count(*) FROM withheld_photos"), 3);
  auto missing = bfx_core::pipeline::purge::resume_recognition(*catalog.db, 99);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().user_message(), "not found: project 99");
}

TEST_F(PurgeTest, SummaryBeforeAndAfter) {
  auto before = bfx_core::pipeline::purge::face_data_summary(*catalog.db, project);
  ASSERT_TRUE(before);
  // Ana and Budi are the two named people; the unnamed one counts only under people. Four faces
  // lie on three photos because shows_private carries two.
  EXPECT_EQ(before->to_json().dump(),
            R"({"people":3,"named":2,"privatePeople":1,"faces":4,"photosWithFaces":3,"removedAt":null,)"
            R"("heldBack":0,"heldBackUnrecognised":1})");
  ASSERT_TRUE(bfx_core::pipeline::purge::purge(*catalog.db, project, 1000));
  EXPECT_EQ(bfx_core::pipeline::purge::face_data_summary(*catalog.db, project)->to_json().dump(),
            R"({"people":0,"named":0,"privatePeople":0,"faces":0,"photosWithFaces":0,"removedAt":1000,)"
            R"("heldBack":2,"heldBackUnrecognised":1})");
  EXPECT_EQ(bfx_core::pipeline::purge::face_data_summary(*catalog.db, 99).error().user_message(),
            "not found: project 99");
}

}  // namespace
