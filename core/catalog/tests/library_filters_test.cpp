// The photo query over the filters modules register: a module's section, key
// and sort are applied with their joins and bound values; what no registered
// filter answers is refused with the query's own texts; a filter that clashes
// with an earlier one is left out.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "core/catalog/query.hpp"
#include "core/catalog/tests/library_test.hpp"
#include "core/catalog/tests/program_library.hpp"

using namespace bfx_core;
using namespace bfx_core::catalog::photos;
using bfx_core::i18n::Lang;
using Kind = LibraryFilter::Kind;

namespace {

// A module of the test's own keeps stars in a table of its own; its "starred"
// section lists photos with at least the stars asked in "minRating"'s place,
// most stars first, and its sort stands in for the taste one.
std::vector<LibraryFilter> stars_module() {
  const std::vector<LibraryJoin> joins = {
      {"sb", "LEFT JOIN star_books sb ON sb.photo_id = p.id", {}},
      {"st", "LEFT JOIN star_counts st ON st.book_id = sb.id", "sb"},
  };
  return {
      {Kind::Section, "starred", joins,
       [](const FilterInput& in) -> Result<FilterCondition> {
         if (in.word != "starred") return fail(CoreError::other("asked for another word"));
         return FilterCondition{"st.stars >= ?", {std::int64_t{2}}};
       },
       "st.stars DESC"},
      {Kind::Key,
       "personId",
       joins,
       [](const FilterInput& in) -> Result<FilterCondition> {
         return FilterCondition{"st.stars = ?", {*in.query.filter.person_id}};
       },
       {}},
      {Kind::Sort, "taste", joins, {}, "st.stars {dir}"},
  };
}

struct LibraryFiltersTest : bfx_test::LibraryTest {
  std::map<std::int64_t, std::string> name;

  void SetUp() override {
    lib.exec(
        "CREATE TABLE star_books (id INTEGER PRIMARY KEY, photo_id INTEGER NOT NULL UNIQUE);"
        "CREATE TABLE star_counts (book_id INTEGER PRIMARY KEY, stars INTEGER NOT NULL)");
    std::vector<bfx_test::PhotoSpec> specs;
    for (const char* file : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) specs.push_back(photo_spec(file));
    for (std::size_t i = 0; i < specs.size(); ++i) specs[i].capture_time = 1000 * static_cast<std::int64_t>(i);
    const auto ids = lib.photos(specs);
    for (std::size_t i = 0; i < ids.size(); ++i) name[ids[i]] = specs[i].file_name;
    // a: 1 star, b: 3, c: none, d: 2
    const std::pair<std::size_t, int> stars[] = {{0, 1}, {1, 3}, {3, 2}};
    for (const auto& [index, count] : stars) {
      lib.exec(fmt::format("INSERT INTO star_books (id, photo_id) VALUES ({}, {})", index + 10, ids[index]));
      lib.exec(fmt::format("INSERT INTO star_counts (book_id, stars) VALUES ({}, {})", index + 10, count));
    }
  }

  std::vector<std::string> run(const Library& library, const std::string& query_json) {
    auto query = PhotoQuery::from_json(*json::parse(query_json));
    EXPECT_TRUE(query) << query_json;
    auto ids = library.ids(*cat.db, project, *query);
    EXPECT_TRUE(ids) << query_json << ": " << (ids ? "" : ids.error().to_string());
    std::vector<std::string> out;
    for (const auto id : ids ? *ids : std::vector<std::int64_t>{}) out.push_back(name[id]);
    return out;
  }
};

Library with_stars() {
  auto filters = catalog_filters();
  for (auto& f : stars_module()) filters.push_back(std::move(f));
  return Library(std::move(filters));
}

TEST_F(LibraryFiltersTest, AModulesFiltersAreApplied) {
  const Library library = with_stars();
  struct Case {
    const char* query;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {R"({})", {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}},
      // The section's own order comes before the sort.
      {R"({"section":"starred"})", {"b.jpg", "d.jpg"}},
      {R"({"section":"starred","sort":"fileName","descending":true})", {"b.jpg", "d.jpg"}},
      {R"({"filter":{"personId":1}})", {"a.jpg"}},
      {R"({"section":"picks","filter":{"personId":1}})", {}},
      {R"({"sort":"taste","descending":true})", {"b.jpg", "d.jpg", "a.jpg", "c.jpg"}},
      {R"({"sort":"taste"})", {"c.jpg", "a.jpg", "d.jpg", "b.jpg"}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(library, c.query), c.names) << c.query;

  // The joins the statement reads, the one they need first, the values bound.
  PhotoQuery starred;
  starred.section = "starred";
  starred.filter.min_rating = 0;
  auto built = library.build(project, starred);
  ASSERT_TRUE(built);
  EXPECT_EQ(built->sql,
            "SELECT p.id FROM photos p\nJOIN selections s ON s.photo_id = p.id\n"
            "LEFT JOIN star_books sb ON sb.photo_id = p.id\nLEFT JOIN star_counts st ON st.book_id = sb.id"
            " WHERE p.project_id = ? AND st.stars >= ? AND s.rating >= ?"
            " ORDER BY st.stars DESC, COALESCE(p.capture_time, p.file_mtime) ASC, p.file_name COLLATE NOCASE ASC, "
            "p.id");
  EXPECT_EQ(built->params, (std::vector<QueryStatement::Param>{project, std::int64_t{2}, std::int64_t{0}}));
  // A statement that reads none of the module's columns joins none of its tables.
  auto plain = library.build(project, PhotoQuery{});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->sql.find("star_"), std::string::npos) << plain->sql;
}

// What no registered filter answers is refused as an unknown section is
// today, in both languages; the catalog's own sections stay.
TEST_F(LibraryFiltersTest, WhatNoFilterAnswersIsRefused) {
  const Library catalog_only(catalog_filters());
  struct Case {
    const char* query;
    const char* english;
    const char* indonesian;
  };
  const Case cases[] = {
      {R"({"section":"groups"})", "unknown section 'groups'", "bagian 'groups' tidak dikenal"},
      {R"({"section":"gallery","galleryId":1})", "unknown section 'gallery'", "bagian 'gallery' tidak dikenal"},
      {R"({"section":"Picks"})", "unknown section 'Picks'", "bagian 'Picks' tidak dikenal"},
      {R"({"filter":{"personId":3}})", "unknown filter 'personId'", "filter 'personId' tidak dikenal"},
      {R"({"filter":{"minRating":1,"minScore":50}})", "unknown filter 'minScore'", "filter 'minScore' tidak dikenal"},
      {R"({"sort":"taste"})", "unknown sort 'taste'", "urutan 'taste' tidak dikenal"},
  };
  for (const auto& c : cases) {
    auto query = PhotoQuery::from_json(*json::parse(c.query));
    ASSERT_TRUE(query) << c.query;
    auto r = catalog_only.ids(*cat.db, project, *query);
    ASSERT_FALSE(r) << c.query;
    EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput) << c.query;
    EXPECT_EQ(r.error().user_message(), c.english);
    bfx_test::LanguageScope id(Lang::Indonesian);
    EXPECT_EQ(catalog_only.ids(*cat.db, project, *query).error().user_message(), c.indonesian);
  }
  // The same words with the program's filters are answered.
  for (const char* text : {R"({"section":"groups"})", R"({"filter":{"personId":3}})", R"({"sort":"taste"})"}) {
    auto query = PhotoQuery::from_json(*json::parse(text));
    EXPECT_TRUE(bfx_test::program_library().ids(*cat.db, project, *query)) << text;
  }
  // Without any filter not even the default sort is known.
  auto none = Library({}).ids(*cat.db, project, PhotoQuery{});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().user_message(), "unknown sort 'captureTime'");
  // Keys that filter nothing need no filter: empty lists and texts, problems included.
  EXPECT_EQ(run(catalog_only, R"({"filter":{"includeProblems":true,"camera":"","decisions":[]}})").size(), 4u);
}

TEST(LibraryFilterProblems, ClashesAreNamed) {
  const auto fixed = [](Kind kind, std::string word, std::vector<LibraryJoin> joins = {}) {
    LibraryFilter f{kind, std::move(word), std::move(joins), {}, {}};
    if (kind == Kind::Sort) {
      f.order = "p.id {dir}";
    } else {
      f.condition = [](const FilterInput&) -> Result<FilterCondition> { return FilterCondition{"1", {}}; };
    }
    return f;
  };
  const std::vector<LibraryFilter> earlier = {
      fixed(Kind::Section, "starred", {{"sb", "LEFT JOIN star_books sb ON sb.photo_id = p.id", {}}}),
      fixed(Kind::Key, "personId"),
      fixed(Kind::Sort, "taste"),
  };
  struct Case {
    LibraryFilter next;
    const char* problem;  // empty: accepted
  };
  LibraryFilter no_condition{Kind::Key, "momentId", {}, {}, {}};
  LibraryFilter no_expression{Kind::Sort, "duration", {}, {}, {}};
  const Case cases[] = {
      {fixed(Kind::Section, "starred"), "library section 'starred' is answered twice"},
      {fixed(Kind::Key, "personId"), "library filter key 'personId' is answered twice"},
      {fixed(Kind::Sort, "taste"), "library sort 'taste' is answered twice"},
      {fixed(Kind::Key, "colour"), "'colour' is not a key of the photo query"},
      {fixed(Kind::Sort, "Score"), "'Score' is not a sort of the photo query"},
      {fixed(Kind::Section, "all"), "library section 'all' lists every photo and takes no filter"},
      {fixed(Kind::Section, ""), "a library section without a word"},
      {no_condition, "library filter key 'momentId' without a condition"},
      {no_expression, "library sort 'duration' without an expression"},
      {fixed(Kind::Key, "groupId", {{"sb", "LEFT JOIN star_books sb ON sb.book = p.id", {}}}),
       "join alias 'sb' of library filter key 'groupId' is joined as \"LEFT JOIN star_books sb ON sb.photo_id = "
       "p.id\" already"},
      {fixed(Kind::Key, "groupId", {{"g", "LEFT JOIN groups g ON g.id = gm.group_id", "gm"}}),
       "join alias 'g' of library filter key 'groupId' needs 'gm', not joined before it"},
      {fixed(Kind::Key, "groupId", {{"", "LEFT JOIN x", {}}}), "library filter key 'groupId' has an empty join"},
      // The same join again, and a word of another kind, are fine.
      {fixed(Kind::Key, "groupId", {{"sb", "LEFT JOIN star_books sb ON sb.photo_id = p.id", {}}}), ""},
      {fixed(Kind::Section, "taste"), ""},
  };
  for (const auto& c : cases) {
    const auto problem = filter_problem(earlier, c.next);
    EXPECT_EQ(problem.value_or(""), c.problem) << c.next.word;
  }
  // A library keeps the first of two clashing filters.
  std::vector<LibraryFilter> twice = catalog_filters();
  twice.push_back(fixed_section("picks", "s.decision = 1"));
  const Library library(std::move(twice));
  PhotoQuery picks;
  picks.section = "picks";
  auto built = library.build(1, picks);
  ASSERT_TRUE(built);
  EXPECT_NE(built->sql.find("AND s.decision = 4 ORDER BY"), std::string::npos) << built->sql;
}

// The program's filters answer every section, key and sort the query knows.
TEST(LibraryFilterProblems, TheProgramAnswersEveryWord) {
  std::vector<std::string> sections, keys, sorts;
  for (const auto& f : bfx_test::program_filters()) {
    (f.kind == Kind::Section ? sections : f.kind == Kind::Key ? keys : sorts).push_back(f.word);
  }
  EXPECT_EQ(sections, (std::vector<std::string>{"gallery", "picks", "rejected", "unrated", "favorites", "problems",
                                                "collection", "groups", "duplicates", "best"}));
  std::sort(keys.begin(), keys.end());
  std::vector<std::string> all_keys(query_keys().begin(), query_keys().end());
  std::sort(all_keys.begin(), all_keys.end());
  EXPECT_EQ(keys, all_keys);
  std::sort(sorts.begin(), sorts.end());
  std::vector<std::string> all_sorts(kSortWords.begin(), kSortWords.end());
  std::sort(all_sorts.begin(), all_sorts.end());
  EXPECT_EQ(sorts, all_sorts);
  EXPECT_EQ(bfx_test::program_library().filters().size(), bfx_test::program_filters().size());
}

}  // namespace
