/*
 * Registers real folders of a temporary tree through add_folder and reads the result back, either
 * with folders() or by direct SQL on project_folders. The rule behind most cases is that a
 * recursive folder stands for its whole inside: adding something below it returns the existing id,
 * and adding it above existing folders absorbs them and rewrites their photos' relative paths.
 * Refused paths, link resolution, damaged columns and the path helper strip_root are checked as
 * well.
 */
#include "core/import/folders.hpp"

#include <gtest/gtest.h>

#include "core/import/tests/import_fixture.hpp"

namespace {

using bfx_core::ErrorKind;
using bfx_core::import::add_folder;
using bfx_core::import::folders;
namespace fs = std::filesystem;

class Folders : public ::testing::Test, public bfx_test::ProjectCatalog {
 protected:
  // A failure is reported without stopping the test, and -1 stands in for the id so that no error
  // result is dereferenced.
  std::int64_t add(const fs::path& p, bool recursive = true) {
    auto id = add_folder(*db, project_id, p, recursive);
    EXPECT_TRUE(id) << (id ? "" : id.error().to_string());
    return id ? *id : -1;
  }
  std::size_t count() { return scalar<std::size_t>("SELECT count(*) FROM project_folders"); }
};

TEST_F(Folders, SameFolderTwiceIsOneRow) {
  const auto dir = make_dir("Photos/2024");
  const auto a = add(dir);
  EXPECT_EQ(add(dir), a);
  EXPECT_EQ(count(), 1u);
  auto rows = folders(*db, project_id);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  // Stored paths have their links resolved, so this comparison needs files.path() to be free of
  // links itself.
  EXPECT_EQ((*rows)[0].path, dir.string());
  EXPECT_TRUE((*rows)[0].recursive);
  EXPECT_EQ((*rows)[0].status, "pending");
}

TEST_F(Folders, RecursiveFolderCoversItsInsideOnly) {
  const auto photos = add(make_dir("Photos"));
  EXPECT_EQ(add(make_dir("Photos/2024/Day1")), photos);
  EXPECT_EQ(count(), 1u);
  EXPECT_NE(add(make_dir("Photos2")), photos);  // a sibling sharing the prefix
  EXPECT_EQ(count(), 2u);
}

TEST_F(Folders, NonRecursiveFolderIsUpgraded) {
  const auto dir = make_dir("Photos/2024");
  const auto id = add(dir, false);
  // Moves the status away from 'pending', so that the checks below can tell a row left alone from
  // one that was reset.
  ASSERT_TRUE(db->write([&](bfx_core::db::Connection& tx) {
    return tx.execute("UPDATE project_folders SET status = 'ok' WHERE id = ?1", id);
  }));
  EXPECT_EQ(add(dir, false), id);
  EXPECT_EQ(scalar<std::string>("SELECT status FROM project_folders"), "ok");
  // Widening to recursive keeps the id but puts the status back to 'pending', whereas repeating
  // the non-recursive add above left 'ok' in place.
  EXPECT_EQ(add(dir, true), id);
  EXPECT_EQ(scalar<int>("SELECT recursive FROM project_folders"), 1);
  EXPECT_EQ(scalar<std::string>("SELECT status FROM project_folders"), "pending");
}

TEST_F(Folders, RecursiveFolderAdoptsFoldersInside) {
  const auto a = add(make_dir("Photos/A"));
  const auto c = add(make_dir("Photos/B/C"));
  const auto x = insert_photo(a, (files.path() / "Photos/A/x.jpg").string(), "x.jpg");
  const auto y = insert_photo(c, (files.path() / "Photos/B/C/d/y.jpg").string(), "d/y.jpg");
  make_dir("Other");
  add(make_dir("Other"));

  add(make_dir("Photos"), false);  // non-recursive: adopts nothing
  // Photos/A, Photos/B/C, Other and the new Photos.
  EXPECT_EQ(count(), 4u);

  const auto photos = add(make_dir("Photos"), true);
  // Photos takes over A and B/C, leaving itself and Other. The photo rows keep their ids while
  // rel_path is rebuilt from the new root: x.jpg becomes A/x.jpg and d/y.jpg becomes B/C/d/y.jpg.
  EXPECT_EQ(count(), 2u);
  EXPECT_EQ(scalar<std::string>("SELECT rel_path FROM photos WHERE id = " + std::to_string(x)), "A/x.jpg");
  EXPECT_EQ(scalar<std::string>("SELECT rel_path FROM photos WHERE id = " + std::to_string(y)), "B/C/d/y.jpg");
  EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM photos WHERE folder_id = " + std::to_string(photos)), 2);
}

TEST_F(Folders, RefusedPaths) {
  const auto file = make_file("not-a-folder.jpg");
  struct Case {
    fs::path path;
    ErrorKind kind;
    // An empty message means that only the kind is compared, as for the absent folder.
    std::string message;
  } cases[] = {
      {"relative/dir", ErrorKind::InvalidInput, "'relative/dir' is not an absolute path"},
      {"", ErrorKind::InvalidInput, "'' is not an absolute path"},
      {file, ErrorKind::InvalidInput, "'" + file.string() + "' is not a folder"},
      {files.path() / "absent", ErrorKind::Io, ""},
  };
  for (const Case& c : cases) {
    auto id = add_folder(*db, project_id, c.path, true);
    ASSERT_FALSE(id) << c.path;
    EXPECT_EQ(id.error().kind(), c.kind) << c.path;
    if (!c.message.empty()) {
      EXPECT_EQ(id.error().user_message(), c.message);
    }
  }
  {
    bfx_test::LanguageScope indonesian(bfx_core::i18n::Lang::Indonesian);
    EXPECT_EQ(add_folder(*db, project_id, "rel", true).error().user_message(), "'rel' bukan jalur absolut");
    EXPECT_EQ(add_folder(*db, project_id, file, true).error().user_message(), "'" + file.string() + "' bukan folder");
  }
  EXPECT_EQ(count(), 0u);
}

TEST_F(Folders, LinkIsStoredAsItsTarget) {
  const auto target = make_dir("Real");
  fs::create_directory_symlink(target, files.path() / "Link");
  add(files.path() / "Link" / ".");
  EXPECT_EQ(scalar<std::string>("SELECT path FROM project_folders"), target.string());
}

TEST_F(Folders, ListIsOrderedById) {
  auto empty = folders(*db, project_id);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // b goes in first, so id order and name order disagree and a list sorted by path would fail.
  const auto b = add(make_dir("b"), false);
  const auto a = add(make_dir("a"), true);
  auto rows = folders(*db, project_id);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].id, b);
  EXPECT_FALSE((*rows)[0].recursive);
  EXPECT_EQ((*rows)[1].id, a);
}

// A row whose column holds another kind of value is a damaged catalog: the
// list fails instead of reading a text flag as "not recursive" or bytes as
// a status word.
TEST_F(Folders, AColumnOfTheWrongKindFailsTheList) {
  add(make_dir("a"));
  struct Case {
    const char* damage;
  };
  for (const Case& c : {Case{"UPDATE project_folders SET recursive = 'yes'"},
                        Case{"UPDATE project_folders SET status = x'70656e64696e67'"}}) {
    ASSERT_TRUE(db->write([&](bfx_core::db::Connection& tx) { return tx.execute_batch(c.damage); })) << c.damage;
    auto rows = folders(*db, project_id);
    ASSERT_FALSE(rows) << c.damage;
    EXPECT_TRUE(rows.error().is(ErrorKind::Database)) << c.damage;
    // Sound values come back before the next case, and the list working again shows that the
    // damage alone made it fail.
    ASSERT_TRUE(db->write([&](bfx_core::db::Connection& tx) {
      return tx.execute_batch("UPDATE project_folders SET recursive = 1, status = 'pending'");
    }));
    EXPECT_TRUE(folders(*db, project_id)) << c.damage;
  }
}

TEST(StripRoot, WholeComponentsOnly) {
  using bfx_core::import::strip_root;
  EXPECT_EQ(strip_root("/a/b/c", "/a/b"), fs::path("c"));
  // The root itself yields an empty path, which is still a value; a path outside the root yields
  // none. /a/bc shares the letters of /a/b but not its last component.
  EXPECT_EQ(strip_root("/a/b", "/a/b"), fs::path());
  EXPECT_FALSE(strip_root("/a/bc", "/a/b"));
  EXPECT_FALSE(strip_root("/a", "/a/b"));
  EXPECT_EQ(strip_root("/a/b/c/d", "/a/b/"), fs::path("c/d"));
}

}  // namespace
