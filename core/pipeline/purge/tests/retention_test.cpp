/*
 * Checks which projects lose their face data at a given time and period, and what is recorded
 * about the run. Each test builds projects with chosen creation and opening times, runs the expiry
 * directly or through the start-up entry, then reads the removal mark and the stored record. Time
 * is passed in as a constant, so the limits can be tested to the millisecond without a clock.
 */
#include "core/pipeline/purge/retention.hpp"

#include <gtest/gtest.h>

#include "core/catalog/settings.hpp"
#include "core/log.hpp"
#include "core/privacy/tests/faces_fixture.hpp"
#include "core/tests/test_support.hpp"

using namespace bfx_core;
using bfx_core::pipeline::purge::RetentionRun;

namespace {

constexpr std::int64_t kDay = 86'400'000;
// Later than the longest period of 180 days, so a project opened at time 0 is past each valid
// limit.
constexpr std::int64_t kNow = 400 * kDay;

struct RetentionTest : ::testing::Test {
  bfx_test::TempCatalog catalog;
  bfx_test::FaceRows rows{*catalog.db};

  // A project with one photo, one face and one person.
  std::int64_t with_faces(const std::string& name, std::int64_t created, std::optional<std::int64_t> opened) {
    const auto id = rows.project(name, created, opened);
    const auto photo = rows.photo(id, {1, 1});
    rows.face(photo, 0, rows.person(id, name));
    // A second face that belongs to no person keeps the two totals apart: each such project adds 2
    // faces but 1 person.
    rows.face(photo, 1, std::nullopt);
    return id;
  }
  bool removed(std::int64_t project) {
    return rows.scalar("SELECT faces_removed_at IS NOT NULL FROM projects WHERE id = " + std::to_string(project)) != 0;
  }
};

TEST_F(RetentionTest, ExpiresProjectsNotOpenedWithinThePeriod) {
  struct Case {
    const char* name;
    std::int64_t created;
    std::optional<std::int64_t> opened;
    bool faces;
    bool expires;
  };
  // With 30 days the limit is day 370, or 31,968,000,000 ms. Opening exactly then still counts as
  // within the period; one millisecond earlier does not. Projects never opened are judged by their
  // creation time, and the last case is old enough but has nothing to remove.
  const std::vector<Case> cases = {
      {"opened 30 days and 1 hour ago", 0, kNow - 30 * kDay - 3'600'000, true, true},
      {"opened 29 days and 23 hours ago", 0, kNow - 30 * kDay + 3'600'000, true, false},
      {"opened exactly 30 days ago", 0, kNow - 30 * kDay, true, false},
      {"opened 30 days and 1 ms ago", 0, kNow - 30 * kDay - 1, true, true},
      {"never opened, created long ago", kNow - 100 * kDay, std::nullopt, true, true},
      {"never opened, created lately", kNow - 2 * kDay, std::nullopt, true, false},
      {"photos but no faces", 0, 0, false, false},
  };
  std::vector<std::int64_t> ids;
  std::vector<std::string> expired;
  for (const Case& c : cases) {
    // Projects are created in table order, so the expected names come out in ascending project id,
    // the order the record uses.
    ids.push_back(c.faces ? with_faces(c.name, c.created, c.opened) : rows.project(c.name, c.created, c.opened));
    if (!c.faces) rows.photo(ids.back());
    if (c.expires) expired.push_back(c.name);
  }
  auto run = bfx_core::pipeline::purge::purge_expired(*catalog.db, 30, kNow);
  ASSERT_TRUE(run) << run.error().to_string();
  ASSERT_TRUE(*run);
  // Three cases expire, which makes 2 × 3 = 6 faces and 3 people.
  EXPECT_EQ(**run, (RetentionRun{kNow, 30, expired, 2 * static_cast<std::int64_t>(expired.size()),
                                 static_cast<std::int64_t>(expired.size())}));
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(removed(ids[i]), cases[i].expires) << cases[i].name;
  auto stored = bfx_core::pipeline::purge::last_run(*catalog.db);
  // The outer value tells whether the read worked, the inner one whether a record exists.
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(**stored, **run);
  // Compares the stored text itself, which pins the key names and their order; 400 days of
  // 86,400,000 ms give the 34560000000.
  EXPECT_EQ(*catalog::settings::get_text(*catalog.db, "face_retention_last"),
            R"({"at":34560000000,"days":30,"projects":["opened 30 days and 1 hour ago","opened 30 days and 1 ms ago",)"
            R"("never opened, created long ago"],"faces":6,"people":3})");

  // A later start finds nothing new: no record replaces the stored one, and
  // removed projects are not listed again.
  auto later = bfx_core::pipeline::purge::purge_expired(*catalog.db, 30, kNow);
  ASSERT_TRUE(later);
  EXPECT_FALSE(*later);
  EXPECT_EQ(**bfx_core::pipeline::purge::last_run(*catalog.db), **run);
}

TEST_F(RetentionTest, OtherPeriodsExpireNothing) {
  const auto old = with_faces("Old", 0, 0);
  // No period, zero and an unlisted 60 must each do nothing and still succeed, although the
  // project was last opened 400 days ago.
  for (std::optional<std::uint32_t> days :
       {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{0}, std::optional<std::uint32_t>{60}}) {
    auto run = bfx_core::pipeline::purge::purge_expired(*catalog.db, days, kNow);
    ASSERT_TRUE(run);
    EXPECT_FALSE(*run);
  }
  EXPECT_FALSE(removed(old));
  EXPECT_FALSE(*bfx_core::pipeline::purge::last_run(*catalog.db));
  // 180 days do reach it.
  EXPECT_TRUE(*bfx_core::pipeline::purge::purge_expired(*catalog.db, 180, kNow));
  EXPECT_TRUE(removed(old));
}

TEST_F(RetentionTest, TheLastOpenProjectNeverExpiresAtStart) {
  const auto last = with_faces("Last", 0, 0);
  const auto other = with_faces("Other", 0, 0);
  // Both projects are equally old, so only marking the last one as opened before the expiry looks
  // at the times can spare it. In the reverse order it would be removed as well.
  auto run = bfx_core::pipeline::purge::at_start(*catalog.db, last, 90, kNow);
  ASSERT_TRUE(run && *run);
  EXPECT_EQ((*run)->projects, std::vector<std::string>{"Other"});
  EXPECT_FALSE(removed(last));
  EXPECT_TRUE(removed(other));
  EXPECT_EQ(rows.scalar("SELECT last_opened_at FROM projects WHERE id = " + std::to_string(last)), kNow);
  // A missing last project is no error.
  EXPECT_TRUE(bfx_core::pipeline::purge::at_start(*catalog.db, 999, 90, kNow));
}

TEST_F(RetentionTest, AnUnreadableRecordIsNone) {
  ASSERT_TRUE(catalog::settings::set_text(*catalog.db, "face_retention_last", "{not json"));
  // Must exist before the read, so that the warning logged there is captured.
  log::Capture capture;
  auto run = bfx_core::pipeline::purge::last_run(*catalog.db);
  ASSERT_TRUE(run);
  EXPECT_FALSE(*run);
  EXPECT_TRUE(capture.contains("ignoring unreadable setting"));
}

}  // namespace
