/*
 * Checks how photo ids turn into paths on disk and how a photo's thumbnail state is reset, using a
 * temporary catalog and a temporary directory. The fixture stores one project and one folder
 * before each test, and the tests add photo rows beneath them. Rows and disk are set up
 * separately, so a row can point at a file, a directory, a link or nothing.
 */
#include "core/catalog/photo_files.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/catalog/projects.hpp"
#include "core/tests/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using bfx_core::catalog::photos::files_on_disk;
using bfx_core::catalog::photos::reset_thumbnail;

struct PhotoFiles : ::testing::Test, bfx_test::TempCatalog {
  bfx_test::TempDir disk;
  std::int64_t project_id = 0;
  std::int64_t folder_id = 0;
  void SetUp() override {
    project_id = bfx_core::catalog::projects::create(*db, "P", std::nullopt)->id;
    folder_id = *db->write([&](bfx_core::db::Connection& tx) -> bfx_core::Result<std::int64_t> {
      auto ok = tx.execute("INSERT INTO project_folders (project_id, path, added_at) VALUES (?1, '/', 1)", project_id);
      if (!ok) return bfx_core::fail(ok.error());
      return tx.last_insert_rowid();
    });
  }
  // Stores a row without making a file. The filler columns are the same for each photo, so the
  // path and the state are what tell rows apart.
  std::int64_t photo(const fs::path& p, int thumb_state = 1) {
    return *db->write([&](bfx_core::db::Connection& tx) -> bfx_core::Result<std::int64_t> {
      auto ok = tx.execute(
          "INSERT INTO photos (project_id, folder_id, path, rel_path, file_name, extension, format, file_size, "
          "file_mtime, imported_at, thumb_state) VALUES (?1, ?2, ?3, 'x', 'x', 'jpg', 'jpeg', 1, 1, 1, ?4)",
          project_id, folder_id, p.string(), thumb_state);
      if (!ok) return bfx_core::fail(ok.error());
      return tx.last_insert_rowid();
    });
  }
  int thumb_state(std::int64_t id) {
    return static_cast<int>(*db->read([&](bfx_core::db::Connection& c) {
      return c.query_row(
          "SELECT thumb_state FROM photos WHERE id = ?1",
          [](const bfx_core::db::Statement& s) { return s.column_i64(0); }, id);
    }));
  }
};

TEST_F(PhotoFiles, OnlyExistingRegularFilesInTheOrderGiven) {
  std::ofstream(disk / "a.jpg") << "a";
  std::ofstream(disk / "b.jpg") << "b";
  fs::create_directories(disk / "dir.jpg");
  fs::create_symlink(disk / "a.jpg", disk / "link.jpg");
  const auto a = photo(disk / "a.jpg");
  const auto b = photo(disk / "b.jpg");
  const auto dir = photo(disk / "dir.jpg");
  const auto gone = photo(disk / "gone.jpg");
  const auto link = photo(disk / "link.jpg");
  // Seven ids give four paths. The repeated b stays repeated, while the directory, the absent file
  // and the unknown id 999 drop out without an error. The link counts because it leads to a
  // regular file, and it comes back under its own path, not its target's.
  auto files = files_on_disk(*db, {b, a, b, dir, gone, 999, link});
  ASSERT_TRUE(files);
  EXPECT_EQ(*files, (std::vector<fs::path>{disk / "b.jpg", disk / "a.jpg", disk / "b.jpg", disk / "link.jpg"}));
  files = files_on_disk(*db, {});
  ASSERT_TRUE(files);
  EXPECT_TRUE(files->empty());
}

TEST_F(PhotoFiles, ResetThumbnailOnlyMovesDoneToPending) {
  const auto done = photo(disk / "a.jpg", 1);
  const auto failed = photo(disk / "b.jpg", 2);
  auto project = reset_thumbnail(*db, done);
  ASSERT_TRUE(project);
  EXPECT_EQ(*project, project_id);
  EXPECT_EQ(thumb_state(done), 0);
  project = reset_thumbnail(*db, failed);
  ASSERT_TRUE(project);
  // State 2 stays as it was although the call succeeded, so success does not mean that the row
  // changed.
  EXPECT_EQ(thumb_state(failed), 2);
  project = reset_thumbnail(*db, 4242);
  ASSERT_FALSE(project);
  EXPECT_EQ(project.error().kind(), bfx_core::ErrorKind::NotFound);
  EXPECT_EQ(project.error().text(), "record");
}

}  // namespace
