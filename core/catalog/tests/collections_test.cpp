/*
 * Runs the collection functions against a temporary catalog: the rule for names, then create,
 * rename and delete, then membership and listing. The fixture gives each test two projects, so the
 * cases can show where a rule stops at a project's edge. Errors are checked by kind or by their
 * text in English and Indonesian.
 */
#include "core/catalog/collections.hpp"

#include <gtest/gtest.h>

#include "core/catalog/tests/library_fixture.hpp"
#include "core/tests/test_support.hpp"

using namespace bfx_core;
namespace collections = bfx_core::catalog::collections;
using bfx_core::i18n::Lang;

namespace {

// Members are built in the order declared: lib needs cat's open database, and both projects need
// lib.
struct CollectionsTest : ::testing::Test {
  bfx_test::TempCatalog cat;
  bfx_test::LibraryBuilder lib{*cat.db};
  std::int64_t project = lib.project("P");
  std::int64_t other = lib.project("Q");

  std::int64_t photo(std::int64_t project_id) {
    bfx_test::PhotoSpec s;
    s.project_id = project_id;
    // The counter gives each photo a folder path of its own, /f1, /f2 and so on, so no two calls
    // insert the same one.
    s.folder_id = lib.folder(project_id, "/f" + std::to_string(++n));
    return lib.photo(s);
  }
  int n = 0;
};

TEST(CollectionNames, Rule) {
  std::string eighty;
  // Each é takes two bytes in UTF-8, so this name is 160 bytes long and passes only if the limit
  // counts characters.
  for (int i = 0; i < 80; ++i) eighty += "\u00e9";
  const std::pair<std::string, std::optional<std::string>> cases[] = {{"  Best  ", "Best"},
                                                                      {eighty, eighty},
                                                                      {eighty + "x", std::nullopt},
                                                                      {" \t\u3000", std::nullopt},
                                                                      {"", std::nullopt}};
  for (const auto& [name, trimmed] : cases) {
    auto r = collections::validate(name);
    EXPECT_EQ(r.has_value(), trimmed.has_value()) << name;
    if (r) {
      EXPECT_EQ(*r, *trimmed);
    } else {
      EXPECT_EQ(r.error().user_message(), "collection names must be 1\u201380 characters");
      // The language must go back when the block ends, because the next bad name in the loop is
      // expected in English again.
      bfx_test::LanguageScope id(Lang::Indonesian);
      EXPECT_EQ(collections::validate(name).error().user_message(), "nama koleksi harus 1\u201380 karakter");
    }
  }
}

TEST_F(CollectionsTest, CreateRenameDelete) {
  auto best = collections::create(*cat.db, project, "  Best  ");
  ASSERT_TRUE(best);
  EXPECT_EQ(best->name, "Best");
  EXPECT_EQ(best->count, 0);
  // Create compares names without regard to case, and the message quotes the name asked for, not
  // the stored "Best".
  auto dup = collections::create(*cat.db, project, "best");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().user_message(), "a collection named \u201cbest\u201d already exists");
  {
    bfx_test::LanguageScope id(Lang::Indonesian);
    EXPECT_EQ(collections::create(*cat.db, project, "best").error().user_message(),
              "koleksi bernama \u201cbest\u201d sudah ada");
  }
  EXPECT_TRUE(collections::create(*cat.db, other, "best"));
  // An unknown project surfaces as a database error, not as NotFound.
  EXPECT_EQ(collections::create(*cat.db, 9999, "x").error().kind(), ErrorKind::Database);

  auto a = collections::create(*cat.db, project, "A");
  ASSERT_TRUE(a);
  EXPECT_TRUE(collections::rename(*cat.db, a->id, "best"));  // case differs: allowed
  EXPECT_EQ(collections::rename(*cat.db, a->id, "Best").error().kind(), ErrorKind::Database);
  EXPECT_TRUE(collections::rename(*cat.db, a->id, "best"));  // its own name
  auto missing = collections::rename(*cat.db, 777, "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().user_message(), "not found: collection 777");
  // Deleting is idempotent: an id that does not exist still succeeds.
  EXPECT_TRUE(collections::delete_collection(*cat.db, 777));
  EXPECT_TRUE(collections::delete_collection(*cat.db, a->id));
  EXPECT_EQ(collections::list(*cat.db, project)->size(), 1u);
}

TEST_F(CollectionsTest, MembersAndList) {
  auto c = collections::create(*cat.db, project, "Banana");
  EXPECT_TRUE(collections::create(*cat.db, project, "apple"));
  EXPECT_TRUE(collections::create(*cat.db, project, "cherry"));
  const auto p5 = photo(project), p6 = photo(project), foreign = photo(other);
  // One good id given twice, one from the other project and one unknown: add skips what does not
  // fit instead of failing, and reports only p5, once.
  const std::vector<std::int64_t> ask = {p5, p5, foreign, 123456};
  EXPECT_EQ(*collections::add(*cat.db, c->id, ask), (std::vector<std::int64_t>{p5}));
  // The answer lists newly added photos only, so a repeat gives an empty list.
  EXPECT_TRUE(collections::add(*cat.db, c->id, ask)->empty());
  EXPECT_EQ(collections::add(*cat.db, 4242, ask).error().kind(), ErrorKind::NotFound);
  const std::vector<std::int64_t> both = {p6};
  EXPECT_TRUE(collections::add(*cat.db, c->id, both));

  auto listed = collections::list(*cat.db, project);
  ASSERT_TRUE(listed);
  std::vector<std::string> names;
  for (const auto& x : *listed) names.push_back(x.name);
  // Byte order would put "Banana" first; the list ignores case.
  EXPECT_EQ(names, (std::vector<std::string>{"apple", "Banana", "cherry"}));
  EXPECT_EQ((*listed)[1].count, 2);
  EXPECT_EQ(json::dump((*listed)[1].to_json()).substr(0, 6), R"({"id":)");

  lib.exec("DELETE FROM photos WHERE id = " + std::to_string(p6));
  EXPECT_EQ((*collections::list(*cat.db, project))[1].count, 1);

  const std::vector<std::int64_t> remove = {foreign, p5, p5};
  EXPECT_EQ(*collections::remove(*cat.db, c->id, remove), (std::vector<std::int64_t>{p5}));
  // Unlike add, remove answers an unknown collection with an empty list.
  EXPECT_TRUE(collections::remove(*cat.db, 4242, remove)->empty());
  EXPECT_TRUE(collections::list(*cat.db, 4242)->empty());
}

}  // namespace
