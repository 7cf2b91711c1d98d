/*
 * Checks that find_missing_photos decides from the disk, and not from the catalog, which photos
 * are gone. The tests insert folder and photo rows, then create, link or delete the files behind
 * them. A folder that is no longer a directory counts once as offline and its photos stay out of
 * the id list, because their absence may only mean that the drive is unplugged.
 */
#include "core/import/missing.hpp"

#include <gtest/gtest.h>

#include "core/import/folders.hpp"
#include "core/import/tests/import_fixture.hpp"

namespace {

using bfx_core::import::find_missing_photos;
namespace fs = std::filesystem;

class Missing : public ::testing::Test, public bfx_test::ProjectCatalog {
 protected:
  // Non-recursive is enough here, as photo rows are inserted directly and no scan takes place.
  std::int64_t folder(const fs::path& dir) {
    auto id = bfx_core::import::add_folder(*db, project_id, dir, false);
    EXPECT_TRUE(id);
    return *id;
  }
  std::int64_t photo(std::int64_t folder_id, const fs::path& p) {
    return insert_photo(folder_id, p.string(), p.filename().string());
  }
};

TEST_F(Missing, GonePhotosAreListedAndOfflineFoldersCounted) {
  const auto here = folder(make_dir("Here"));
  const auto card = folder(make_dir("Card"));
  const auto kept = photo(here, make_file("Here/a.jpg"));
  const auto gone1 = photo(here, files.path() / "Here/b.jpg");
  const auto gone2 = photo(here, files.path() / "Here/c.jpg");
  photo(card, make_file("Card/d.jpg"));
  photo(card, files.path() / "Card/e.jpg");  // missing too, but on the unplugged card
  // Card now has two photo rows and no directory: neither of them is listed, and the folder adds
  // one to the offline count.
  fs::remove_all(files.path() / "Card");

  auto found = find_missing_photos(*db, project_id);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->ids, (std::vector<std::int64_t>{gone1, gone2}));
  EXPECT_EQ(found->offline_folders, 1u);
  EXPECT_EQ(bfx_core::json::dump(found->summary_json()), R"({"photos":2,"offlineFolders":1})");
  (void)kept;
}

TEST_F(Missing, StatusColumnIsNotConsulted) {
  const auto here = folder(make_dir("Here"));
  const auto back = photo(here, make_file("Here/back.jpg"));
  const auto gone = photo(here, files.path() / "Here/gone.jpg");
  // Sets both statuses to the opposite of what the disk holds, so an answer taken from the column
  // would return back instead of gone.
  ASSERT_TRUE(db->write([&](bfx_core::db::Connection& tx) {
    return tx.execute("UPDATE photos SET status = CASE id WHEN ?1 THEN 'missing' ELSE 'ok' END", back);
  }));
  auto found = find_missing_photos(*db, project_id);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->ids, std::vector<std::int64_t>{gone});
}

TEST_F(Missing, LinksAreFollowedAndAFileInPlaceOfTheFolderIsOffline) {
  const auto here = folder(make_dir("Here"));
  const auto target = make_file("elsewhere.jpg");
  fs::create_symlink(target, files.path() / "Here/good-link.jpg");
  fs::create_symlink(files.path() / "nothing.jpg", files.path() / "Here/dangling.jpg");
  photo(here, files.path() / "Here/good-link.jpg");
  // The link itself exists but its target does not, so the photo counts as missing.
  const auto dangling = photo(here, files.path() / "Here/dangling.jpg");
  const auto became_file = folder(make_dir("Becomes"));
  photo(became_file, files.path() / "Becomes/x.jpg");
  fs::remove_all(files.path() / "Becomes");
  // The path exists again, but as a regular file, so a bare existence test would take the folder
  // for online.
  make_file("Becomes");

  auto found = find_missing_photos(*db, project_id);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->ids, std::vector<std::int64_t>{dangling});
  EXPECT_EQ(found->offline_folders, 1u);
}

TEST_F(Missing, UnknownProjectHasNothing) {
  auto found = find_missing_photos(*db, 999);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->ids.empty());
  EXPECT_EQ(found->offline_folders, 0u);
}

}  // namespace
