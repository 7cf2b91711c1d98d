/*
 * Checks how a project's photos are cut into moments, first on plain arrays and then on a real
 * catalog. The array tests give capture times, and in some cases vectors, to propose and compare
 * the indices at which moments start. The catalog tests store photos, run detection, and follow
 * splits, merges and renames through later detections. Stored rows include hidden boundaries,
 * while list_of gives the visible view, so both are read where the difference matters. The last
 * test makes a write fail and expects rows and fingerprint to stay as they were.
 */
#include "core/catalog/moments.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/catalog/query.hpp"
#include "core/catalog/settings.hpp"
#include "core/catalog/tests/library_fixture.hpp"
#include "core/tests/test_support.hpp"

// A namespace of its own: the unity batch holds other test files.
namespace moments_test {

using namespace bfx_core;
namespace moments = bfx_core::catalog::moments;
using bfx_core::i18n::Lang;

namespace {

// One minute in milliseconds, the unit of the capture times and gaps here.
constexpr std::int64_t kMin = 60000;

// Photos one minute apart in groups, the groups separated by the gaps given.
std::vector<std::int64_t> shoot(const std::vector<std::size_t>& groups, const std::vector<std::int64_t>& gaps) {
  // Needs one gap fewer than there are groups. Each gap runs from the last photo of a group to the
  // first photo of the next.
  std::vector<std::int64_t> t;
  // A fixed start makes separate calls line up, so a time from one call can be placed relative to
  // the photos of another.
  std::int64_t now = 1'700'000'000'000;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    // After a group the clock already stands one minute past its last photo, so that minute is
    // taken off. A gap of 30 minutes adds 29 here and comes out as exactly 30 between the two
    // photos.
    if (g > 0) now += gaps[g - 1] - kMin;
    for (std::size_t k = 0; k < groups[g]; ++k) {
      t.push_back(now);
      now += kMin;
    }
  }
  return t;
}

// Turns start indices into photo counts, which are easier to compare: {0, 17, 27, 35} with 45
// photos gives {17, 10, 8, 10}.
std::vector<std::size_t> sizes(const std::vector<std::size_t>& boundaries, std::size_t n) {
  std::vector<std::size_t> out;
  for (std::size_t k = 0; k < boundaries.size(); ++k) {
    // The last moment has no following boundary and runs to the end of the photos.
    out.push_back((k + 1 < boundaries.size() ? boundaries[k + 1] : n) - boundaries[k]);
  }
  return out;
}

TEST(MomentProposal, GapsAndMerging) {
  struct Case {
    const char* what;
    std::vector<std::size_t> groups;
    std::vector<std::int64_t> gaps;
    std::vector<std::size_t> moments;
  };
  // Fewer than eight photos make a small moment, which joins the neighbour across the smaller gap.
  // In the five-group case the 7 photos have 25 minutes before and 30 after, so they join the
  // first 10 and make 17, while the 8 stay alone. A tie goes to the moment before, and a small
  // first moment can only go forward.
  const Case cases[] = {
      {"no photos", {}, {}, {}},
      {"one photo", {1}, {}, {1}},
      {"close photos", {20}, {}, {20}},
      {"20 minutes exactly cuts", {10, 10}, {1200000}, {10, 10}},
      {"just under 20 minutes without vectors", {10, 10}, {1199999}, {20}},
      {"a small run joins across the smaller gap",
       {10, 7, 10, 8, 10},
       {25 * kMin, 30 * kMin, 40 * kMin, 45 * kMin},
       {17, 10, 8, 10}},
      {"equal gaps join the moment before", {10, 7, 10}, {30 * kMin, 30 * kMin}, {17, 10}},
      {"eight photos stay", {10, 8, 10}, {30 * kMin, 25 * kMin}, {10, 8, 10}},
      {"a small first moment joins the next", {3, 10}, {30 * kMin}, {13}},
  };
  for (const Case& c : cases) {
    moments::DetectionInput in;
    // No vectors are given, so time alone decides and a gap one millisecond short of 20 minutes
    // does not cut.
    in.times = shoot(c.groups, c.gaps);
    EXPECT_EQ(sizes(moments::propose(in), in.times.size()), c.moments) << c.what;
  }
}

TEST(MomentProposal, UserAndHiddenStarts) {
  // Without user starts the three photos in the middle would be merged away as too small.
  const auto t = shoot({10, 3, 10}, {30 * kMin, 30 * kMin});
  moments::DetectionInput in;
  in.times = t;
  // Two user boundaries fence a 3-photo moment: it stays small.
  in.user_starts = {t[10], t[13]};
  EXPECT_EQ(moments::propose(in), (std::vector<std::size_t>{0, 10, 13}));
  // A hidden start inside a gap keeps it closed; at the gap's end too.
  moments::DetectionInput hidden;
  hidden.times = shoot({10, 10}, {30 * kMin});
  // Five minutes before the second group lies inside the 30-minute gap, which would otherwise cut.
  hidden.hidden_starts = {hidden.times[10] - 5 * kMin};
  EXPECT_EQ(moments::propose(hidden), (std::vector<std::size_t>{0}));
  hidden.hidden_starts = {hidden.times[10]};
  EXPECT_EQ(moments::propose(hidden), (std::vector<std::size_t>{0}));
  // A hidden start at the earlier photo's time is outside the gap.
  hidden.hidden_starts = {hidden.times[9]};
  EXPECT_EQ(moments::propose(hidden), (std::vector<std::size_t>{0, 10}));
  // A user start before every photo, or after all, adds nothing.
  moments::DetectionInput outside;
  outside.times = shoot({10}, {});
  // One start lies before the first photo and one a millisecond after the last. Neither may
  // produce a duplicate of boundary 0 or an empty moment at the end.
  outside.user_starts = {0, outside.times.back() + 1};
  EXPECT_EQ(moments::propose(outside), (std::vector<std::size_t>{0}));
}

TEST(MomentProposal, GapThresholds) {
  // 360,000 ms is six minutes. Below it a gap is not considered even between different scenes;
  // from there up to 20 minutes the vectors decide, and from 20 minutes on the gap cuts by itself.
  const std::pair<std::int64_t, std::size_t> cases[] = {{359999, 1}, {360000, 2}, {1199999, 2}, {1200000, 2}};
  for (const auto& [gap, count] : cases) {
    moments::DetectionInput in;
    in.times = shoot({10, 10}, {gap});
    // Two scenes, orthogonal: the scene test cuts any candidate gap.
    for (std::size_t i = 0; i < 20; ++i)
      in.vectors.push_back(i < 10 ? std::vector<float>{1, 0} : std::vector<float>{0, 1});
    EXPECT_EQ(moments::propose(in).size(), count) << gap;
  }
}

TEST(MomentProposal, SceneTest) {
  struct Case {
    const char* what;
    std::vector<float> before, after;
    // How many of the ten photos after the gap have a vector; the rest get an empty one.
    std::size_t vectors_after;
    bool cut;
  };
  // A side needs at least three vectors before the scenes are compared, and a dot product under
  // 0.9 cuts. In the 0.89 case the second component brings the vector to length one, so the
  // product with {1, 0} is exactly the first component.
  const Case cases[] = {
      {"same scene", {1, 0}, {1, 0}, 10, false},
      {"different scene", {1, 0}, {0, 1}, 10, true},
      {"two vectors on one side", {1, 0}, {0, 1}, 2, false},
      {"three vectors are enough", {1, 0}, {0, 1}, 3, true},
      {"dot just under 0.9", {1, 0}, {0.89f, std::sqrt(1.0f - 0.89f * 0.89f)}, 10, true},
      {"common components only", {1, 0}, {1, 0, 0}, 10, false},
      {"the first vector sets the length", {1, 0, 5}, {1, 0}, 10, true},
  };
  for (const Case& k : cases) {
    moments::DetectionInput in;
    // Ten minutes lies between the two thresholds, so the outcome depends on the vectors alone.
    in.times = shoot({10, 10}, {10 * kMin});
    for (std::size_t i = 0; i < 20; ++i) {
      if (i < 10) {
        in.vectors.push_back(k.before);
      } else {
        // An empty vector stands for a photo without one, which keeps the vectors in step with the
        // times by index.
        in.vectors.push_back(i - 10 < k.vectors_after ? k.after : std::vector<float>{});
      }
    }
    // In the last case the centre of {1, 0, 5} is scaled over three components, leaving about
    // 0.196 in the first. The product over the two shared components is then far below 0.9 and
    // cuts; dropping the 5 before scaling would give 1 and no cut.
    EXPECT_EQ(moments::propose(in).size(), k.cut ? 2u : 1u) << k.what;
  }
}

TEST(MomentProposal, WindowCentre) {
  const std::vector<float> a{3, 4}, b{3, 4}, z{0, 0}, longer{3, 4, 100};
  // Two vectors are too few to give a centre.
  EXPECT_FALSE(moments::window_centre({&a, &b}));
  // Three zero vectors are enough in number but have no direction to scale to length one, so there
  // is no centre either.
  EXPECT_FALSE(moments::window_centre({&z, &z, &z}));
  auto centre = moments::window_centre({&a, &b, &longer});
  ASSERT_TRUE(centre);
  // The first vector fixes the length at two, so the 100 in the longer one is ignored. What
  // remains points along {3, 4}, whose length is 5, giving 0.6 and 0.8.
  ASSERT_EQ(centre->size(), 2u);
  EXPECT_FLOAT_EQ((*centre)[0], 0.6f);
  EXPECT_FLOAT_EQ((*centre)[1], 0.8f);
}

TEST(MomentProposal, VectorBlobsAndSums) {
  std::vector<std::uint8_t> blob{0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0x40, 0xaa};
  // Nine bytes hold two four-byte floats; the leftover byte is dropped and is not an error.
  EXPECT_EQ(moments::read_vector(blob), (std::vector<float>{1.0f, 2.0f}));
  // Whole sums are written without a decimal point or exponent, even at 1e20, and fractions keep
  // their digits. The text becomes part of the stored fingerprint, so a different spelling of the
  // same sum would look like changed photos.
  const std::pair<double, const char*> sums[] = {
      {0.0, "0"}, {3000.0, "3000"}, {1e20, "100000000000000000000"}, {0.5, "0.5"}, {-1500.25, "-1500.25"}};
  for (const auto& [value, text] : sums) EXPECT_EQ(moments::format_sum(value), text);
}

TEST(MomentViews, IndexAndDisplayName) {
  EXPECT_FALSE(moments::index_of({}, 5));
  const std::vector<std::int64_t> starts{10, 20, 30};
  // The answer is the last start that is not after the time, so 19 belongs to the first moment and
  // 20 to the second. A time before the first start, such as 5, still counts as the first moment.
  const std::pair<std::int64_t, std::size_t> cases[] = {{5, 0}, {10, 0}, {19, 0}, {20, 1}, {29, 1}, {30, 2}, {99, 2}};
  for (const auto& [time, index] : cases) EXPECT_EQ(moments::index_of(starts, time), index) << time;
  EXPECT_EQ(moments::display_name(0, std::nullopt), "Moment 1");
  // Only a missing name gets the numbered default, counted from one; a stored empty name is
  // returned as it is.
  EXPECT_EQ(moments::display_name(2, std::string("")), "");
  bfx_test::LanguageScope id(Lang::Indonesian);
  EXPECT_EQ(moments::display_name(1, std::nullopt), "Momen 2");
}

TEST(MomentNames, Rule) {
  std::string eighty;
  // This letter takes two bytes in UTF-8, so the name has 80 characters but 160 bytes and shows
  // that the limit counts characters.
  for (int i = 0; i < 80; ++i) eighty += "\u00e9";
  // Trimming also covers the wide space U+3000. A name with nothing left is accepted and means no
  // name.
  const std::pair<std::string, std::optional<std::string>> ok[] = {
      {"  Ceremony ", "Ceremony"}, {eighty, eighty}, {" \u3000 ", std::nullopt}, {"", std::nullopt}};
  for (const auto& [name, want] : ok) {
    auto r = moments::validate_name(name);
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(*r, want);
  }
  auto longer = moments::validate_name(eighty + "\u00e9");
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error().user_message(), "moment names must be at most 80 characters");
  // The newline sits between letters, where trimming would not remove it, so the refusal comes
  // from the control character rule.
  auto control = moments::validate_name("a\nb");
  ASSERT_FALSE(control);
  EXPECT_EQ(control.error().kind(), ErrorKind::InvalidInput);
  bfx_test::LanguageScope id(Lang::Indonesian);
  EXPECT_EQ(moments::validate_name(eighty + "x").error().user_message(), "nama momen maksimal 80 karakter");
}

struct MomentsTest : ::testing::Test {
  bfx_test::TempCatalog cat;
  bfx_test::LibraryBuilder lib{*cat.db};
  std::int64_t project = lib.project("P");
  std::int64_t folder = lib.folder(project, "/shoot");
  int n = 0;

  // Inserts one photo per time and returns the ids in the order of the times, so the same index
  // can be used for both lists.
  std::vector<std::int64_t> photos(const std::vector<std::int64_t>& times, std::int64_t decision = 0,
                                   const std::string& format = "jpeg") {
    std::vector<std::int64_t> ids;
    for (std::int64_t t : times) {
      auto photo_row = bfx_test::photo_in(project, folder, "p" + std::to_string(++n) + ".jpg");
      photo_row.capture_time = t;
      photo_row.decision = decision;
      photo_row.format = format;
      ids.push_back(lib.photo(photo_row));
    }
    return ids;
  }
  // Reads the rows as stored, including hidden boundaries that list_of leaves out.
  std::vector<moments::Row> stored() {
    return *cat.db->read([&](db::Connection& c) { return moments::rows(c, project); });
  }
  void embed(std::int64_t photo, const std::string& model, std::vector<float> v) {
    std::vector<std::uint8_t> blob(v.size() * 4);
    std::memcpy(blob.data(), v.data(), blob.size());
    ASSERT_TRUE(cat.db->write([&](db::Connection& c) -> Status {
      auto stmt = c.prepare("INSERT INTO photo_embeddings (photo_id, model, dim, vector) VALUES (?1, ?2, ?3, ?4)");
      if (!stmt) return fail(stmt.error());
      stmt->bind_all(photo, model, static_cast<std::int64_t>(v.size()));
      stmt->bind_blob(4, blob);
      return stmt->run();
    }));
  }
};

TEST_F(MomentsTest, EnsureDetectedOnceAndKeepsIds) {
  const auto t = shoot({10, 7, 10, 8, 10}, {25 * kMin, 30 * kMin, 40 * kMin, 45 * kMin});
  auto ids = photos(t);
  auto changed = moments::ensure_detected(*cat.db, project);
  ASSERT_TRUE(changed);
  EXPECT_TRUE(*changed);
  auto list = moments::list_of(*cat.db, project, std::nullopt);
  ASSERT_TRUE(list);
  std::vector<std::uint64_t> counts;
  for (const auto& m : *list) counts.push_back(m.count);
  EXPECT_EQ(counts, (std::vector<std::uint64_t>{17, 10, 8, 10}));
  double sum = 0;
  // The sum of 45 times is about 7.7e13, well within the range where a double holds whole numbers
  // exactly, so the order of adding cannot change the text.
  for (auto x : t) sum += static_cast<double>(x);
  auto print = catalog::settings::get<std::string>(*cat.db, "moments_fingerprint:" + std::to_string(project));
  ASSERT_TRUE(print && *print);
  // The key ends in the project id, and the value contains the photo count, here 10 + 7 + 10 + 8 +
  // 10 = 45, the last photo's id and the sum of the capture times.
  EXPECT_EQ(**print, "1:45:" + std::to_string(ids.back()) + ":" + moments::format_sum(sum) + ":0");
  const auto before = stored();
  EXPECT_FALSE(*moments::ensure_detected(*cat.db, project));
  // Unlike ensure_detected, this call is meant to detect again, yet it must report no change when
  // the result equals what is stored.
  EXPECT_FALSE(*moments::detect(*cat.db, project));
  // The comparison includes the ids, so deleting the rows and inserting equal ones would fail.
  EXPECT_EQ(stored(), before);
}

TEST_F(MomentsTest, ShiftedBoundaryKeepsItsId) {
  auto ids = photos(shoot({10, 10}, {30 * kMin}));
  ASSERT_TRUE(moments::detect(*cat.db, project));
  const auto before = stored();
  ASSERT_EQ(before.size(), 2u);
  // The first photo of the second moment moves a few seconds later.
  ASSERT_TRUE(cat.db->write([&](db::Connection& c) {
    // Five seconds keeps the photo ahead of the next one, a minute later, so the order of the
    // photos does not change and only the boundary's time moves.
    return c.execute("UPDATE photos SET capture_time = capture_time + 5000 WHERE id = ?1", ids[10]);
  }));
  auto changed = moments::detect(*cat.db, project);
  ASSERT_TRUE(changed);
  EXPECT_TRUE(*changed);
  const auto after = stored();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1].id, before[1].id);
  // The row follows its first photo to the new time and keeps its id, so references to the moment
  // stay valid.
  EXPECT_EQ(after[1].starts_at, before[1].starts_at + 5000);
}

TEST_F(MomentsTest, ClipShareChoosesTheEmbedding) {
  // Two scenes by one model, one scene by the other: the chosen one decides the cut.
  const std::pair<std::size_t, std::size_t> cases[] = {{19, 2}, {18, 1}};  // of 20: 19 >= 0.95 * 20
  for (const auto& [clip_count, moments_expected] : cases) {
    // A new catalog per case, because vectors left from the 19-photo case would raise the share in
    // the 18-photo case.
    bfx_test::TempCatalog fresh;
    bfx_test::LibraryBuilder b{*fresh.db};
    const auto p = b.project("Q");
    const auto f = b.folder(p, "/q");
    // A ten-minute gap cuts only if the vectors differ, so the number of moments reveals which
    // model was read.
    const auto t = shoot({10, 10}, {10 * kMin});
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < t.size(); ++i) {
      auto photo_row = bfx_test::photo_in(p, f, "q" + std::to_string(i) + ".jpg");
      photo_row.capture_time = t[i];
      ids.push_back(b.photo(photo_row));
    }
    // The statement stores the dimension as a fixed 2, so pass vectors of two floats.
    auto put = [&](std::int64_t photo, const char* model, std::vector<float> v) {
      std::vector<std::uint8_t> blob(v.size() * 4);
      std::memcpy(blob.data(), v.data(), blob.size());
      ASSERT_TRUE(fresh.db->write([&](db::Connection& c) -> Status {
        auto stmt = c.prepare("INSERT INTO photo_embeddings (photo_id, model, dim, vector) VALUES (?1, ?2, 2, ?3)");
        if (!stmt) return fail(stmt.error());
        stmt->bind_all(photo, model);
        stmt->bind_blob(3, blob);
        return stmt->run();
      }));
    };
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (i < clip_count) put(ids[i], "clip-vit-b32", i < 10 ? std::vector<float>{1, 0} : std::vector<float>{0, 1});
      put(ids[i], "classic-v1", {1, 0});
    }
    ASSERT_TRUE(moments::detect(*fresh.db, p));
    auto list = moments::list_of(*fresh.db, p, std::nullopt);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), moments_expected) << clip_count;
  }
}

TEST_F(MomentsTest, EditsAndViews) {
  const auto t = shoot({20, 10}, {30 * kMin});
  auto ids = photos(t);
  // Without moments: splitting at a later photo also opens the first one.
  auto none = moments::of_photo(*cat.db, ids[0]);
  ASSERT_TRUE(none) << none.error().to_string();
  // A project without moments is a success with no value, not a NotFound error.
  EXPECT_EQ(*none, std::nullopt);
  auto split = moments::split_at(*cat.db, ids[8]);
  ASSERT_TRUE(split);
  // Splitting again at the same photo returns the existing moment's id and does not add a second
  // boundary.
  EXPECT_EQ(*moments::split_at(*cat.db, ids[8]), *split);
  auto rows = stored();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].origin, "auto");
  // The first eight photos would belong to no moment after a split at the ninth, so an automatic
  // boundary is added at the first photo.
  EXPECT_EQ(rows[0].starts_at, t[0]);
  EXPECT_EQ(rows[1].origin, "user");
  ASSERT_TRUE(moments::detect(*cat.db, project));
  auto list = *moments::list_of(*cat.db, project, std::nullopt);
  ASSERT_EQ(list.size(), 3u);
  // Detection adds the boundary at the 30-minute gap and keeps the user's, so the 20 photos stay
  // split as 8 and 12, followed by 10.
  EXPECT_EQ(list[0].count, 8u);
  EXPECT_EQ(list[1].count, 12u);
  EXPECT_TRUE(list[1].pinned);
  EXPECT_FALSE(list[2].pinned);
  EXPECT_EQ(list[2].count, 10u);
  EXPECT_EQ(*moments::of_photo(*cat.db, ids[8]), list[1].id);
  EXPECT_EQ(*moments::of_photo(*cat.db, ids[7]), list[0].id);

  auto first = moments::merge_into_previous(*cat.db, list[0].id);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().user_message(), "the first moment has none before it to merge into");
  ASSERT_TRUE(moments::rename(*cat.db, list[2].id, "  Party  "));
  auto merged = moments::merge_into_previous(*cat.db, list[2].id);
  ASSERT_TRUE(merged);
  EXPECT_EQ(*merged, list[1].id);
  list = *moments::list_of(*cat.db, project, std::nullopt);
  ASSERT_EQ(list.size(), 2u);
  // The earlier moment had no name and takes over that of the moment merged into it; the spaces
  // around it were trimmed by rename.
  EXPECT_EQ(list[1].name, "Party");
  EXPECT_EQ(list[1].count, 22u);
  // The hidden boundary keeps detection out of its gap.
  EXPECT_FALSE(*moments::detect(*cat.db, project));
  const auto hidden_id = stored()[2].id;
  // Merging keeps the boundary as a hidden row. Without it the next detection would cut the same
  // 30-minute gap again and undo the merge.
  EXPECT_EQ(stored()[2].origin, "hidden");
  auto gone = moments::rename(*cat.db, hidden_id, "x");
  ASSERT_FALSE(gone);
  // A hidden row still has an id, but edits treat it as absent, so a stale id from before the
  // merge gives NotFound.
  EXPECT_EQ(gone.error().kind(), ErrorKind::NotFound);
  EXPECT_EQ(moments::merge_into_previous(*cat.db, hidden_id).error().kind(), ErrorKind::NotFound);
  // Redetection drops the hidden row and brings the gap's boundary back; user rows stay.
  ASSERT_TRUE(moments::redetect(*cat.db, project));
  list = *moments::list_of(*cat.db, project, std::nullopt);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].id, *split);
  EXPECT_EQ(list[1].name, "Party");
  // Redetection has also stored the current fingerprint, so there is nothing left to detect.
  EXPECT_FALSE(*moments::ensure_detected(*cat.db, project));
  auto missing = moments::split_at(*cat.db, 999999);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
  EXPECT_EQ(missing.error().user_message().find("photo 999999") != std::string::npos, true);
}

TEST_F(MomentsTest, CountsCoversAndFilters) {
  const auto t = shoot({3}, {});
  std::vector<std::int64_t> ids;
  {
    // Decision code and score of the three photos: undecided with 0.9, picked without a score, and
    // rejected with the highest score, 2.0.
    const std::tuple<std::int64_t, std::optional<double>> photos_made[] = {{0, 0.9}, {4, std::nullopt}, {1, 2.0}};
    for (std::size_t i = 0; i < 3; ++i) {
      auto photo_row = bfx_test::photo_in(project, folder, "c" + std::to_string(i) + ".jpg");
      photo_row.capture_time = t[i];
      photo_row.decision = std::get<0>(photos_made[i]);
      if (std::get<1>(photos_made[i])) {
        photo_row.analysed = true;
        photo_row.score = std::get<1>(photos_made[i]);
      }
      ids.push_back(lib.photo(photo_row));
    }
  }
  // The boundary is inserted directly, so this test depends on listing alone and not on detection.
  lib.moment(project, t[0]);
  auto list = *moments::list_of(*cat.db, project, std::nullopt);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].count, 3u);
  EXPECT_EQ(list[0].picks, 1u);
  EXPECT_EQ(list[0].rejected, 1u);
  // The rejected photo does not become the cover either, although its score is the highest.
  EXPECT_EQ(list[0].cover_id, ids[1]);  // the unscored pick beats the scored photo
  EXPECT_EQ(list[0].first_at, t[0]);
  EXPECT_EQ(list[0].last_at, t[2]);
  auto videos = *moments::list_of(*cat.db, project, std::string("video"));
  // A filter that matches no photo still lists the moment, with count zero and neither cover nor
  // times, so callers must expect those to be absent.
  ASSERT_EQ(videos.size(), 1u);
  EXPECT_EQ(videos[0].count, 0u);
  EXPECT_EQ(videos[0].cover_id, std::nullopt);
  EXPECT_EQ(videos[0].first_at, std::nullopt);
  const json::Json j = list[0].to_json();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // Fixes the number of keys, so one added to or dropped from the JSON form shows up here.
  EXPECT_EQ(keys.size(), 10u);
}

}  // namespace

namespace {

// A redetection whose write fails keeps the automatic and merged-away
// boundaries and stores no fingerprint, so the next run detects again.
TEST_F(MomentsTest, FailedRedetectLeavesTheBoundaries) {
  auto ids = photos(shoot({10, 10, 10}, {30 * kMin, 30 * kMin}));
  ASSERT_TRUE(moments::ensure_detected(*cat.db, project));
  auto list = *moments::list_of(*cat.db, project, std::nullopt);
  ASSERT_EQ(list.size(), 3u);
  // Leaves a hidden boundary beside the automatic ones, so the failed run has both kinds to lose.
  ASSERT_TRUE(moments::merge_into_previous(*cat.db, list[2].id));
  // New photos change the fingerprint; the stored one is the old.
  photos({shoot({1}, {}).front() + 1000 * kMin});
  const auto key = "moments_fingerprint:" + std::to_string(project);
  const auto print_before = *catalog::settings::get<std::string>(*cat.db, key);
  const auto before = stored();
  ASSERT_TRUE(cat.db->write([&](db::Connection& c) {
    // Refusing inserts but not deletes means that rows removed before the failing insert must come
    // back through the rollback.
    return c.execute_batch(
        "CREATE TRIGGER refuse_moments BEFORE INSERT ON moments BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }));
  auto failed = moments::redetect(*cat.db, project);
  ASSERT_FALSE(failed);
  EXPECT_EQ(stored(), before);
  // If the new fingerprint were stored in spite of the failure, a later ensure_detected would take
  // the old boundaries as up to date.
  EXPECT_EQ(*catalog::settings::get<std::string>(*cat.db, key), print_before);
  ASSERT_TRUE(cat.db->write([&](db::Connection& c) { return c.execute_batch("DROP TRIGGER refuse_moments"); }));
  ASSERT_TRUE(moments::redetect(*cat.db, project));
  // The merged gap is cut again, and the single late photo is too few for a moment of its own and
  // joins the one before, giving 10, 10 and 11.
  EXPECT_EQ(moments::list_of(*cat.db, project, std::nullopt)->size(), 3u);
  (void)ids;
}

}  // namespace

}  // namespace moments_test
