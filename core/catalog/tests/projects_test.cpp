/*
 * Covers the life of a project in the catalog: checking its name, creating, listing, renaming,
 * opening and removing it. The name tests call the validator directly, and a further test confirms
 * that create and rename apply it before anything is stored. The ordering and folder tests write
 * rows by SQL, because they need exact stamps and states that the ordinary calls do not give.
 * Messages are checked in English and Indonesian.
 */
#include "core/catalog/projects.hpp"

#include <gtest/gtest.h>

#include "core/tests/test_support.hpp"

using namespace bfx_core;
namespace projects = bfx_core::catalog::projects;
using bfx_core::i18n::Lang;

TEST(ProjectsTest, NameRule) {
  struct Case {
    std::string name;
    std::optional<std::string> trimmed;  // none: refused
  };
  const std::string e_acute = "\u00e9";
  std::string multibyte120;
  // Each of these characters takes three bytes in UTF-8, so the name has 360 bytes and still fits:
  // the limit does not count bytes.
  for (int i = 0; i < 120; ++i) multibyte120 += "\u4e16";
  std::string combining120;
  // Each pair is a letter plus a combining accent, seen as one character but counted as two. 60
  // pairs therefore fill the limit of 120.
  for (int i = 0; i < 60; ++i) combining120 += "e\u0301";
  // Trimming covers Unicode white space such as U+3000, so a name made of nothing else is refused
  // as empty. Spaces inside a name are kept as they are.
  const Case cases[] = {
      {std::string(120, 'a'), std::string(120, 'a')},
      {std::string(121, 'a'), std::nullopt},
      {multibyte120, multibyte120},
      {combining120, combining120},        // 120 scalars
      {combining120 + "x", std::nullopt},  // 121 scalars
      {std::string(119, 'a') + e_acute, std::string(119, 'a') + e_acute},
      {"  Wedding \t", "Wedding"},
      {"\u3000 \t", std::nullopt},
      {"", std::nullopt},
      {"a  b", "a  b"},
  };
  for (const auto& c : cases) {
    auto r = projects::validate_name(c.name);
    EXPECT_EQ(r.has_value(), c.trimmed.has_value()) << c.name;
    if (r && c.trimmed) {
      EXPECT_EQ(*r, *c.trimmed);
    }
    if (!r) {
      EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput);
    }
  }
  EXPECT_EQ(projects::validate_name(" ").error().user_message(), "project name cannot be empty");
  EXPECT_EQ(projects::validate_name(std::string(121, 'a')).error().user_message(),
            "project name is longer than 120 characters");
  // Messages from here to the end of the test are expected in Indonesian.
  bfx_test::LanguageScope id(Lang::Indonesian);
  EXPECT_EQ(projects::validate_name(" ").error().user_message(), "nama proyek tidak boleh kosong");
  EXPECT_EQ(projects::validate_name(std::string(121, 'a')).error().user_message(),
            "nama proyek lebih dari 120 karakter");
}

TEST(ProjectsTest, NamesRefuseControlCharacters) {
  struct Case {
    std::string name;
    const char* shown;  // the character as the refusal shows it, none when the name passes
  };
  // The name holding a zero byte needs its length, 3 + 1 + 4 = 8, or the string would end at that
  // byte. Some literals are split because a hex escape takes in all the hex digits after it, and
  // the "d" of "ding" is one.
  const Case cases[] = {
      {std::string("Wed\0ding", 8), "\\u{0}"},
      {"Wed\nding", "\\n"},
      {"Wed\tding", "\\t"},
      {"Wed\rding", "\\r"},
      {"Wed\x1b[31mding", "\\u{1b}"},
      {"Wed\x1f"
       "ding",
       "\\u{1f}"},
      {"\nWedding\t", nullptr},  // trimmed away: line breaks and tabs are white space
      {"Wed\x7f"
       "ding",
       nullptr},                   // DEL is no C0 control
      {"Wed\u202Eding", nullptr},  // direction marks are refused in file names only
      {"Wedding \u00e9\u3000x", nullptr},
  };
  for (const auto& c : cases) {
    auto r = projects::validate_name(c.name);
    // Asserts instead of expecting, because the lines below read the error of a refused name.
    ASSERT_EQ(r.has_value(), c.shown == nullptr) << c.name;
    if (r) continue;
    EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput);
    EXPECT_EQ(r.error().user_message(), std::string("project name cannot contain \u201c") + c.shown + "\u201d");
  }
  bfx_test::LanguageScope id(Lang::Indonesian);
  EXPECT_EQ(projects::validate_name(std::string("a\0b", 3)).error().user_message(),
            "nama proyek tidak boleh berisi \u201c\\u{0}\u201d");
}

TEST(ProjectsTest, CreateAndRenameRefuseAControlCharacterAndStoreNothing) {
  bfx_test::TempCatalog catalog;
  auto& db = *catalog.db;
  EXPECT_FALSE(projects::create(db, std::string("A\0B", 3), std::nullopt));
  auto made = projects::create(db, "A", std::nullopt);
  ASSERT_TRUE(made);
  auto renamed = projects::rename(db, made->id, "B\nC");
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().user_message(), "project name cannot contain \u201c\\n\u201d");
  // Listed after both refusals: one project still called "A" shows that the failed create left no
  // row and the failed rename left the old name.
  auto all = projects::list(db);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ(all->front().name, "A");
}

TEST(ProjectsTest, CreateGivesAFreshProject) {
  bfx_test::TempCatalog cat;
  auto p = projects::create(*cat.db, "  Shoot ", std::string_view(" \t "));
  ASSERT_TRUE(p) << p.error().to_string();
  EXPECT_EQ(p->name, "Shoot");
  // A description of white space alone is stored as none, not as an empty text.
  EXPECT_FALSE(p->description);
  // A new project counts as opened at its creation, so it takes its place in the list without a
  // separate call.
  EXPECT_EQ(p->last_opened_at, p->created_at);
  EXPECT_EQ(p->updated_at, p->created_at);
  EXPECT_EQ(p->scoring_preset, "general");
  EXPECT_EQ(p->photo_count, 0);
  EXPECT_TRUE(p->folders.empty());
  EXPECT_EQ(p->uuid.size(), 36u);
  const auto text = json::dump(p->to_json());
  // Just the two ends are compared, since the uuid and the stamps between them differ from run to
  // run. The id is 1 because the catalog is new.
  EXPECT_TRUE(text.starts_with(R"({"id":1,"uuid":")")) << text;
  EXPECT_TRUE(text.ends_with(R"(,"scoringPreset":"general","photoCount":0,"folders":[]})")) << text;
  auto twin = projects::create(*cat.db, "Shoot", std::string_view("desc"));
  ASSERT_TRUE(twin);  // names need not be unique
  EXPECT_EQ(twin->description, "desc");
}

TEST(ProjectsTest, ListOrderAndStamps) {
  bfx_test::TempCatalog cat;
  auto a = *projects::create(*cat.db, "A", std::nullopt);
  auto b = *projects::create(*cat.db, "B", std::nullopt);
  auto c = *projects::create(*cat.db, "C", std::nullopt);
  // Equal stamps fall back to id, highest first.
  ASSERT_TRUE(cat.db->write([](db::Connection& conn) {
    // Replaces the clock's stamps, which may differ between the three creations, so that the order
    // depends on the ids alone.
    return conn.execute("UPDATE projects SET last_opened_at = 1000, updated_at = 1000");
  }));
  auto ids = [&] {
    std::vector<std::int64_t> out;
    // The result is held in a variable because looping directly over the dereferenced temporary
    // could leave the loop reading a destroyed list.
    const auto listed = projects::list(*cat.db);
    for (const auto& p : *listed) out.push_back(p.id);
    return out;
  };
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{c.id, b.id, a.id}));
  ASSERT_TRUE(projects::raise_last_opened(*cat.db, a.id, 5000));
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{a.id, c.id, b.id}));
  // The stamp becomes the larger of the old and the given value: 5000 replaced 1000, but 10 does
  // not replace 5000.
  ASSERT_TRUE(projects::raise_last_opened(*cat.db, a.id, 10));  // never lowers
  EXPECT_EQ(projects::get(*cat.db, a.id)->last_opened_at, 5000);
  // Renaming does not move a project that has a last-opened stamp.
  ASSERT_TRUE(projects::rename(*cat.db, b.id, "B2"));
  EXPECT_EQ(ids(), (std::vector<std::int64_t>{a.id, c.id, b.id}));
  // It does when the stamp is null.
  ASSERT_TRUE(cat.db->write([&](db::Connection& conn) {
    return conn.execute("UPDATE projects SET last_opened_at = NULL WHERE id = ?1", b.id);
  }));
  // With no last-opened stamp the list sorts by the update stamp, which the rename sets to the
  // present, well above the 5000 of the first project.
  ASSERT_TRUE(projects::rename(*cat.db, b.id, "B3"));
  EXPECT_EQ(ids().front(), b.id);
  auto opened = projects::mark_opened(*cat.db, c.id);
  ASSERT_TRUE(opened);
  // Should the clock not have moved since the rename, the two stamps tie and the higher id still
  // puts this project first.
  EXPECT_EQ(ids().front(), c.id);
}

TEST(ProjectsTest, MissingProjectErrors) {
  bfx_test::TempCatalog cat;
  auto expect_missing = [](const CoreError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::NotFound);
    EXPECT_EQ(e.user_message(), "not found: project 42");
  };
  expect_missing(projects::get(*cat.db, 42).error());
  expect_missing(projects::rename(*cat.db, 42, "x").error());
  expect_missing(projects::mark_opened(*cat.db, 42).error());
  expect_missing(projects::remove(*cat.db, 42).error());
  // Unlike the calls above, raising the stamp of an absent project succeeds and changes nothing.
  EXPECT_TRUE(projects::raise_last_opened(*cat.db, 42, 1));
  EXPECT_TRUE(projects::list(*cat.db)->empty());
  bfx_test::LanguageScope id(Lang::Indonesian);
  EXPECT_EQ(projects::get(*cat.db, 42).error().user_message(), "tidak ditemukan: proyek 42");
}

TEST(ProjectsTest, FoldersWithCountsAndDetail) {
  bfx_test::TempCatalog cat;
  auto p = *projects::create(*cat.db, "P", std::nullopt);
  ASSERT_TRUE(cat.db->write([&](db::Connection& c) -> Status {
    // The folder ids are fixed so that the photo row can refer to folder 2.
    return c.execute_batch(
        "INSERT INTO project_folders (id, project_id, path, added_at, status, status_detail) VALUES "
        "(1, " +
        std::to_string(p.id) +
        ", '/z', 1, 'missing', 'stored detail'), "
        "(2, " +
        std::to_string(p.id) +
        ", '/a', 2, 'ok', NULL);"
        "INSERT INTO photos (project_id, folder_id, path, rel_path, file_name, extension, format, file_size, "
        "file_mtime, imported_at) VALUES (" +
        std::to_string(p.id) + ", 2, '/a/1', '1', '1', 'jpg', 'jpeg', 1, 1, 1);");
  }));
  auto got = *projects::get(*cat.db, p.id);
  EXPECT_EQ(got.photo_count, 1);
  ASSERT_EQ(got.folders.size(), 2u);
  // Folders come sorted by path: "/a" is first although "/z" has the lower id and the earlier
  // stamp.
  EXPECT_EQ(got.folders[0].path, "/a");
  EXPECT_EQ(got.folders[0].photo_count, 1);
  EXPECT_FALSE(got.folders[0].status_detail);
  // The detail shown is made from the status "missing", and the stored text is not used.
  EXPECT_EQ(got.folders[1].status_detail, "Folder is not reachable (disconnected drive or moved?)");
  EXPECT_EQ(json::dump(got.folders[0].to_json()),
            R"({"id":2,"path":"/a","recursive":true,"addedAt":2,"lastScanAt":null,"status":"ok",)"
            R"("statusDetail":null,"photoCount":1})");
  // Removal works although folders and a photo still belong to the project. It returns the uuid,
  // which can no longer be looked up once the row is gone.
  auto uuid = projects::remove(*cat.db, p.id);
  ASSERT_TRUE(uuid);
  EXPECT_EQ(*uuid, p.uuid);
  EXPECT_EQ(projects::get(*cat.db, p.id).error().kind(), ErrorKind::NotFound);
}
