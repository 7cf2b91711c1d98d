/*
 * Checks the section counts and the camera and lens facets of a project. The main test builds 24
 * photos whose marks follow from their index, then compares each count with two other answers: the
 * length of the list the photo query gives for the same section, and a plain SQL sum over the
 * library join. A change to a section's rule must therefore reach the counts and the query
 * together.
 */
#include "core/catalog/counts.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/catalog/query.hpp"
#include "core/catalog/tests/library_test.hpp"
#include "core/catalog/tests/program_library.hpp"

// A namespace of its own: the unity batch holds other test files.
namespace counts_test {

using namespace bfx_core;
using namespace bfx_core::catalog::photos;

namespace {

// The query as the program runs it, with every module's filters.
Result<std::vector<std::int64_t>> query_ids(db::Database& db, std::int64_t project_id, const PhotoQuery& query) {
  return bfx_test::program_library().ids(db, project_id, query);
}

using CountsTest = bfx_test::LibraryTest;

TEST_F(CountsTest, EmptyProjectCountsZero) {
  auto counts = section_counts_of(*cat.db, project, std::nullopt);
  ASSERT_TRUE(counts);
  EXPECT_EQ(
      json::dump(counts->to_json()),
      R"({"all":0,"best":0,"picks":0,"rejected":0,"groups":0,"duplicates":0,"unrated":0,"favorites":0,"problems":0})");
  // A project that does not exist has empty facets rather than an error.
  auto facets = facet_values(*cat.db, 4242);
  ASSERT_TRUE(facets);
  EXPECT_TRUE(facets->cameras.empty() && facets->lenses.empty());
}

TEST_F(CountsTest, CountsEqualTheListsOfTheSameSections) {
  std::vector<bfx_test::PhotoSpec> specs;
  for (int i = 0; i < 24; ++i) {
    auto s = photo_spec("p" + std::to_string(i) + ".jpg");
    // The remainders by 3 give eight photos each of decision 4 (picks), 1 (rejected) and 0. Rating
    // is 0 when the index divides by 4 or by 6, so only photos 8 and 20 have neither decision nor
    // rating and count as unrated.
    s.decision = (i % 3 == 0) ? 4 : (i % 3 == 1) ? 1 : 0;
    s.rating = i % 4 == 0 ? 0 : i % 6;
    s.favorite = i % 5 == 0;
    s.status = i % 7 == 0 ? "error" : "ok";
    s.format = i % 4 == 3 ? "video" : "jpeg";
    s.analysed = i % 2 == 0;
    if (s.analysed) {
      s.score = 50 + i * 2;
      s.flags = i % 8 == 0 ? 0x1 : 0;
    }
    // A file cut short: pictures made ("ok"), but a problem.
    if (i % 9 == 5) {
      // This hits photos 5, 14 and 23. Photo 14 already has the error status from its index
      // dividing by 7, so the problems are 0, 7, 14, 21, 5 and 23: six, with 14 counted once.
      s.error_code = std::string(kDamagedCode);
      s.flags |= s.analysed ? 0x400 : 0;
    }
    specs.push_back(s);
  }
  auto hidden = photo_spec("hidden.jpg");
  hidden.selection = false;
  specs.push_back(hidden);
  // The ids come back in the order of the specs, so ids[i] is the photo made from index i; the
  // groups below and the checks at the end rely on it.
  const auto ids = lib.photos(specs);
  // The near and burst groups hold 2 + 3 photos and the exact and visual ones 2 + 2. No photo is
  // in two groups, which is why the two counts add up to 9 further down.
  lib.group(project, 1, "near", {{ids[0], "best"}, {ids[1], "similar"}}, ids[0]);
  lib.group(project, 2, "burst", {{ids[2], "best"}, {ids[3], "similar"}, {ids[4], "alternative"}}, ids[2], ids[4]);
  lib.group(project, 3, "exact", {{ids[8], "best"}, {ids[9], "similar"}}, ids[8]);
  lib.group(project, 4, "visual", {{ids[10], "alternative"}, {ids[11], "best"}}, ids[11]);

  // Must stay in the same order as the values array below, as both are read with one index. The
  // empty word stands for the whole library.
  const char* sections[] = {"",           "best",    "picks",     "rejected", "groups",
                            "duplicates", "unrated", "favorites", "problems"};
  // The capitalised "Video" is there so that counts and lists have to agree on an unfamiliar word
  // too.
  for (const std::optional<std::string>& media :
       {std::optional<std::string>(), std::optional<std::string>("photo"), std::optional<std::string>("video"),
        std::optional<std::string>("Video")}) {
    auto counts = section_counts_of(*cat.db, project, media);
    ASSERT_TRUE(counts) << counts.error().to_string();
    const std::int64_t values[] = {counts->all,      counts->best,      counts->picks,
                                   counts->rejected, counts->groups,    counts->duplicates,
                                   counts->unrated,  counts->favorites, counts->problems};
    for (std::size_t i = 0; i < std::size(sections); ++i) {
      PhotoQuery q;
      q.section = sections[i];
      q.filter.media = media;
      auto listed = query_ids(*cat.db, project, q);
      ASSERT_TRUE(listed);
      EXPECT_EQ(values[i], static_cast<std::int64_t>(listed->size())) << sections[i] << " " << media.value_or("-");
    }
    // The plain statement, a sum over the library's whole join, gives the
    // same nine numbers.
    const std::string plain =
        "SELECT count(*), COALESCE(sum(" + best_shot_rule() +
        "), 0), COALESCE(sum(s.decision = 4), 0), COALESCE(sum(s.decision = 1), 0), "
        "COALESCE(sum(g.kind IN ('near', 'burst')), 0), COALESCE(sum(g.kind IN ('exact', 'visual')), 0), "
        "COALESCE(sum(s.decision = 0 AND s.rating = 0), 0), COALESCE(sum(s.favorite = 1), 0), "
        "COALESCE(sum(" +
        problem_rule() + "), 0) " + std::string(kLibraryJoin) + " WHERE p.project_id = ?1" +
        std::string(media ? media_condition(*media) : std::string_view());
    // A sum over no rows is NULL in SQL, so each one is wrapped in COALESCE to give 0. Photos in
    // no group have a NULL kind, which the sums skip.
    auto expected = cat.db->read([&](db::Connection& c) {
      return c.query_row(
          plain,
          [](const db::Statement& st) {
            std::vector<std::int64_t> out;
            // The nine columns are read in the same order as the values array.
            for (int k = 0; k < 9; ++k) out.push_back(st.column_i64(k));
            return out;
          },
          project);
    });
    ASSERT_TRUE(expected) << expected.error().to_string();
    EXPECT_EQ(std::vector<std::int64_t>(std::begin(values), std::end(values)), *expected) << media.value_or("-");
  }
  auto all = section_counts_of(*cat.db, project, std::nullopt);
  EXPECT_EQ(all->all, 24);      // the photo without marks is not counted
  EXPECT_EQ(all->problems, 6);  // four failed, two more damaged
  // Scored 78 and in no group, the damaged photo is not a best shot; a whole one scored 86 is.
  PhotoQuery best;
  best.section = "best";
  auto listed = query_ids(*cat.db, project, best);
  ASSERT_TRUE(listed);
  // Photo 14 scores 50 + 14 * 2 = 78 and photo 18 scores 86; neither belongs to a group.
  EXPECT_EQ(std::count(listed->begin(), listed->end(), ids[14]), 0);
  EXPECT_EQ(std::count(listed->begin(), listed->end(), ids[18]), 1);
  EXPECT_EQ(all->groups + all->duplicates, 9);
}

TEST_F(CountsTest, FacetsAreDistinctByteOrderedAndIgnoreMarks) {
  auto a = photo_spec("a.jpg");
  // An empty lens is a value and is listed as "", while an unset camera or lens adds nothing.
  a.camera = "nikon Z9", a.lens = "";
  auto b = photo_spec("b.jpg");
  // Differs from the first camera only in case: both are kept, and the capital sorts first by its
  // byte. The third photo repeats this spelling, which must still appear once.
  b.camera = "Nikon Z9", b.lens = "50mm";
  auto c = photo_spec("c.jpg");
  c.camera = "Nikon Z9";
  c.selection = false;
  auto d = photo_spec("d.jpg");
  d.lens = "24-70";
  lib.photos({a, b, c, d, photo_spec("e.jpg")});
  auto facets = facet_values(*cat.db, project);
  ASSERT_TRUE(facets);
  EXPECT_EQ(facets->cameras, (std::vector<std::string>{"Nikon Z9", "nikon Z9"}));
  EXPECT_EQ(facets->lenses, (std::vector<std::string>{"", "24-70", "50mm"}));
}

}  // namespace

}  // namespace counts_test
