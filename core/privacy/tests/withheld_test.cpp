/*
 * Runs the withheld-photo rules against a real temporary catalog filled through FaceRows. The
 * tests compare the set of withheld ids with the two counts, since both are built from the same
 * SQL conditions and must agree. Further tests cover large and repeated id lists, splicing the
 * condition into another query, the frozen rows and their release, and the JSON form of the
 * reasons.
 */
#include "core/privacy/withheld.hpp"

#include <gtest/gtest.h>

#include "core/privacy/tests/faces_fixture.hpp"
#include "core/tests/test_support.hpp"

using namespace bfx_core;
using privacy::HeldBack;
using privacy::WithheldCount;

namespace {

// `catalog` must be declared before `rows`: members are built in that order, and `rows` binds to
// the open database.
struct WithheldTest : ::testing::Test {
  bfx_test::TempCatalog catalog;
  bfx_test::FaceRows rows{*catalog.db};

  // A failed call is recorded by the EXPECT, so the empty set returned afterwards cannot let the
  // test pass.
  std::set<std::int64_t> ids(std::int64_t project, const std::vector<std::int64_t>& photos) {
    auto got = privacy::withheld_ids(*catalog.db, project, photos);
    EXPECT_TRUE(got) << got.error().to_string();
    return got ? *got : std::set<std::int64_t>{};
  }
  // The fallback of -1 and -1 cannot equal a real count, so a failed call also shows up in the
  // caller's comparison.
  WithheldCount count(std::int64_t project, const std::vector<std::int64_t>& photos) {
    auto got = privacy::withheld_count(*catalog.db, project, photos);
    EXPECT_TRUE(got) << got.error().to_string();
    return got ? *got : WithheldCount{-1, -1};
  }
};

// The project has a private person throughout, so the waiting rule is active for each case. Cases
// are checked one at a time and then together, which also tests the summing.
TEST_F(WithheldTest, TheRuleOverEveryKindOfPhoto) {
  const auto project = rows.project("Wedding");
  const auto secret = rows.person(project, "Ana", true);
  const auto other = rows.person(project, "Budi");
  // `marked` and `waiting` state the two conditions separately, and both may hold. The expected
  // count then puts the photo under marked alone.
  struct Case {
    const char* what;
    bfx_test::FacePhoto photo;
    std::optional<std::int64_t> face_of;  // a recognised face of this person
    // Empty writes no frozen row; false freezes the photo as marked, true as unrecognised.
    std::optional<bool> frozen_unrecognised;
    bool marked, waiting;
  };
  const std::vector<Case> cases = {
      {"shows the private person", {1, 1, true, "[]"}, secret, {}, true, false},
      {"shows them before recognition finished", {1, 0, true, "[{\"bbox\":[0,0,1,1]}]"}, secret, {}, true, true},
      {"analysis found no face", {1, 0, true, "[]"}, {}, {}, false, false},
      {"never analysed", {0, 0}, {}, {}, false, true},
      {"analysis done without a list", {1, 0, true, std::nullopt}, {}, {}, false, true},
      {"analysis found faces, not recognised", {1, 0, true, "[{\"bbox\":[0,0,1,1]}]"}, {}, {}, false, true},
      {"analysis failed", {2, 0, true, "[]"}, {}, {}, false, true},
      {"recognised, shows someone else", {1, 1, true, "[]"}, other, {}, false, false},
      {"frozen as marked", {1, 1}, {}, false, true, false},
      {"frozen as unrecognised", {1, 1}, {}, true, false, true},
  };
  std::vector<std::int64_t> all;
  WithheldCount expected;
  std::set<std::int64_t> expected_ids;
  for (const Case& c : cases) {
    const auto id = rows.photo(project, c.photo);
    if (c.face_of) rows.face(id, 0, *c.face_of);
    if (c.frozen_unrecognised) rows.frozen(id, 5, *c.frozen_unrecognised);
    all.push_back(id);
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ids(project, {id}), c.marked || c.waiting ? std::set{id} : std::set<std::int64_t>{});
    // A photo meeting both conditions, like the second case, must give {1, 0} and not {1, 1}.
    EXPECT_EQ(count(project, {id}), (WithheldCount{c.marked, !c.marked && c.waiting}));
    expected.left_out += c.marked;
    expected.waiting += !c.marked && c.waiting;
    if (c.marked || c.waiting) expected_ids.insert(id);
  }
  // Over the ten cases this comes to 3 left out and 5 waiting, hence 8 ids; the photo without a
  // face and the one showing someone else stay free.
  EXPECT_EQ(count(project, all), expected);
  EXPECT_EQ(ids(project, all), expected_ids);
  // Another project's id, an unknown project, no ids: nothing.
  EXPECT_EQ(count(project + 1, all), WithheldCount{});
  EXPECT_EQ(ids(project + 1, all), std::set<std::int64_t>{});
  EXPECT_EQ(count(project, {}), WithheldCount{});
  EXPECT_EQ(count(project, {987654}), WithheldCount{});
}

TEST_F(WithheldTest, NothingIsWithheldWithoutAPrivatePersonOrFrozenRow) {
  const auto project = rows.project("Plain");
  const auto someone = rows.person(project, "Citra");
  // Neither photo has finished recognition: the first was never analysed, the second has a face
  // found. Both would wait if the project had a private person.
  std::vector<std::int64_t> photos = {rows.photo(project), rows.photo(project, {1, 0, true, "[{\"bbox\":[0,0,1,1]}]"})};
  rows.face(photos[1], 0, someone);
  EXPECT_EQ(count(project, photos), WithheldCount{});
  EXPECT_TRUE(ids(project, photos).empty());
  // Marking someone private withholds at once every photo not recognised yet.
  rows.exec("UPDATE people SET private = 1 WHERE id = " + std::to_string(someone));
  // The second photo now shows a private person and counts as marked, although it also meets the
  // waiting condition. The first one waits.
  EXPECT_EQ(count(project, photos), (WithheldCount{1, 1}));
}

TEST_F(WithheldTest, ManyIdsGoInChunksAndDuplicatesCountOnce) {
  const auto project = rows.project("Big");
  // No photo shows this person; the row exists to make the unrecognised photos wait.
  rows.person(project, "Dewi", true);
  std::vector<std::int64_t> photos;
  for (int i = 0; i < 1200; ++i) photos.push_back(rows.photo(project));
  std::vector<std::int64_t> asked = photos;
  // The repeats come after all 1200 ids. Cut into chunks of 500 without removing duplicates, they
  // would land in the third chunk, away from their first occurrence, and the count would be 1500.
  asked.insert(asked.end(), photos.begin(), photos.begin() + 300);  // duplicates
  EXPECT_EQ(count(project, asked), (WithheldCount{0, 1200}));
  EXPECT_EQ(ids(project, asked).size(), 1200u);
}

TEST_F(WithheldTest, TheConditionSplicesIntoAnyQuery) {
  const auto project = rows.project("Gallery");
  rows.person(project, "Eka", true);
  const auto waiting = rows.photo(project);
  const auto clear = rows.photo(project, {1, 0, true, "[]"});
  auto listed = catalog.db->read([&](db::Connection& c) {
    // The outer alias x is none of those the condition uses itself. Selected as a column, the
    // condition yields 1 or 0.
    return c.query_all("SELECT x.id, " + privacy::withheld_sql("x.id") + " FROM photos x ORDER BY x.id",
                       [](const db::Statement& s) { return std::pair(s.column_i64(0), s.column_i64(1)); });
  });
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (std::vector<std::pair<std::int64_t, std::int64_t>>{{waiting, 1}, {clear, 0}}));
}

TEST_F(WithheldTest, HeldBackCountsOnlyTheProjectsRowsAndReleaseDeletesOneReason) {
  const auto project = rows.project("Mine");
  const auto elsewhere = rows.project("Theirs");
  const auto a = rows.photo(project), b = rows.photo(project), c = rows.photo(project);
  const auto d = rows.photo(elsewhere);
  rows.frozen(a, 1, false);
  rows.frozen(b, 1, true);
  rows.frozen(c, 1, true);
  rows.frozen(d, 1, false);
  // Dereferences the result unchecked, so it is meant for reads that are expected to succeed.
  auto held = [&](std::int64_t p) {
    return *catalog.db->read([&](db::Connection& conn) { return privacy::held_back_in(conn, p); });
  };
  // Photo a is the marked row, b and c are the unrecognised ones; d belongs to the other project
  // and must not appear.
  EXPECT_EQ(held(project), (std::pair<std::int64_t, std::int64_t>(1, 2)));
  // Deleting a photo takes its row along.
  rows.exec("DELETE FROM photos WHERE id = " + std::to_string(c));
  EXPECT_EQ(held(project), (std::pair<std::int64_t, std::int64_t>(1, 1)));

  EXPECT_EQ(privacy::release(*catalog.db, project, HeldBack::Marked), 1);
  // A second release finds nothing left and succeeds with 0, unlike the missing project below,
  // which is an error.
  EXPECT_EQ(privacy::release(*catalog.db, project, HeldBack::Marked), 0);
  EXPECT_EQ(privacy::release(*catalog.db, project, HeldBack::Unrecognised), 1);
  EXPECT_EQ(held(project), (std::pair<std::int64_t, std::int64_t>(0, 0)));
  // The other project has a marked row too, so this shows that the release stayed within its
  // project.
  EXPECT_EQ(held(elsewhere), (std::pair<std::int64_t, std::int64_t>(1, 0)));

  auto missing = privacy::release(*catalog.db, 99, HeldBack::Marked);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().user_message(), "not found: project 99");
}

TEST(NotFoundTest, NamesTheProjectInEitherLanguage) {
  EXPECT_EQ(privacy::not_found(99).user_message(), "not found: project 99");
  // The language holds until the end of the test, so the error is built again under it.
  bfx_test::LanguageScope indonesian(i18n::Lang::Indonesian);
  EXPECT_EQ(privacy::not_found(99).user_message(), "tidak ditemukan: proyek 99");
}

// Covers both accepted spellings and the near misses: an unknown name, a known name with a value
// that is not null, and a bare number.
TEST(HeldBackTest, ReadsTheTwoReasonsOnly) {
  struct Case {
    const char* text;
    std::optional<HeldBack> value;
  };
  for (const Case& c : {Case{R"("marked")", HeldBack::Marked}, Case{R"("unrecognised")", HeldBack::Unrecognised},
                        Case{R"({"unrecognised":null})", HeldBack::Unrecognised}, Case{R"("other")", std::nullopt},
                        Case{R"({"marked":1})", std::nullopt}, Case{R"(3)", std::nullopt}}) {
    auto read = privacy::held_back_from_json(*json::parse(c.text));
    // An ASSERT, because the lines below dereference the result when a value is expected.
    ASSERT_EQ(read.has_value(), c.value.has_value()) << c.text;
    if (c.value) {
      EXPECT_EQ(*read, *c.value) << c.text;
      // Writing gives the plain string form, so even a reason read from an object must survive the
      // round trip.
      EXPECT_EQ(privacy::held_back_from_json(privacy::to_json(*read)), *read);
    }
  }
  EXPECT_EQ(privacy::held_back_from_json(json::Json("other")).error(),
            "unknown variant `other`, expected one of `marked`, `unrecognised`");
}

}  // namespace
