/*
 * Runs the storage report against a real catalog and a cache folder filled with files of known
 * size. Rows and files are set up separately through the fixture, so a project may lack a cache
 * folder, a cache folder may lack a project, and photo rows may point at originals that do not
 * exist. The tests then compare sizes by part, totals, ordering, backups and the error path.
 */
#include "core/storage/report.hpp"

#include <gtest/gtest.h>

#include "core/storage/tests/storage_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using bfx_core::storage::report;

class Report : public ::testing::Test, public bfx_test::StorageCatalog {};

TEST_F(Report, SizesByProjectAndPartWithOrphansAndTopLevelEntries) {
  auto [pid, uuid] = project("Wedding");
  // This project has a catalog row but no folder under projects, and it must not appear: the two
  // entries expected below are Wedding and the orphan.
  project("No cache yet");
  const auto card = folder(pid, originals.path() / "Card");
  photo(pid, card, originals.path() / "Card/1.jpg");
  photo(pid, card, originals.path() / "Card/2.jpg");
  const std::string p = "projects/" + uuid + "/";
  // The sizes are chosen so that a sum shows which files went into it: previews 10 + 20, edited 40
  // + 160, other 1 + 2 + 4, and 637 for the whole project.
  put(p + "thumbs/01/1.jpg", 10);
  put(p + "previews/01/1.jpg", 20);
  put(p + "previews/01/1.edited.jpg", 40);
  put(p + "full/01/1.jpg", 80);
  put(p + "full/01/1.edited.jpg", 160);
  put(p + "masks/01/1.r1.a.png", 320);
  put(p + "scrub/01/1.jpg", 1);
  put(p + "waveforms/01/1.bin", 2);
  put(p + "loose.txt", 4);
  // The link dangles until booth is filled below. Following it would add those 100 bytes to full.
  fs::create_symlink(cache.path() / "booth", cache.path() / (p + "full/01/link"));
  put("projects/0rphan/full/00/0.jpg", 5);
  put("projects/stray.bin", 7);
  put("booth/event/a.jpg", 100);
  put("WebKit/cache/blob", 200);
  put("other-top.txt", 3);

  auto r = report(*db, cache.path(), cache.path() / "data");
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(r->projects.size(), 2u);
  const auto& w = r->projects[0];
  EXPECT_EQ(w.uuid, uuid);
  EXPECT_EQ(w.project_id, pid);
  EXPECT_EQ(w.name, "Wedding");
  EXPECT_EQ(w.photos, 2u);
  // Card was never created on disk, so the folder counts as offline and both of its photos as
  // unreachable.
  EXPECT_EQ(w.unreachable_photos, 2u);
  EXPECT_EQ(w.offline_folders, 1u);
  EXPECT_EQ(bfx_core::json::dump(w.sizes.to_json()),
            R"({"previews":30,"full":80,"edited":200,"masks":320,"booth":0,"web":0,"other":7})");
  EXPECT_EQ(w.total, 637u);
  const auto& orphan = r->projects[1];
  EXPECT_EQ(bfx_core::json::dump(orphan.to_json()),
            R"({"uuid":"0rphan","projectId":null,"name":null,"photos":0,"sizes":{"previews":0,"full":5,"edited":0,)"
            R"("masks":0,"booth":0,"web":0,"other":0},"total":5,"unreachablePhotos":0,"offlineFolders":0})");
  // The overall other is the project's 7 bytes plus 7 for projects/stray.bin and 3 for
  // other-top.txt, and full gains the orphan's 5.
  EXPECT_EQ(bfx_core::json::dump(r->sizes.to_json()),
            R"({"previews":30,"full":85,"edited":200,"masks":320,"booth":100,"web":200,"other":17})");
  EXPECT_EQ(r->total, 952u);
  EXPECT_EQ(r->cache_dir, cache.path().string());
  EXPECT_TRUE(r->backups.empty());
}

// All three folders total 10 bytes, so only the name can order them. Beta is created first to show
// that creation order plays no part.
TEST_F(Report, EqualTotalsGoByNameWithOrphansFirst) {
  auto [b_id, b] = project("Beta");
  auto [a_id, a] = project("Alpha");
  put("projects/" + b + "/full/00/0.jpg", 10);
  put("projects/" + a + "/full/00/0.jpg", 10);
  put("projects/zz-orphan/full/00/0.jpg", 10);
  put("projects/" + a + "/thumbs/00/1.jpg", 0);
  put("data/catalog-backup-1.db", 9);
  auto r = report(*db, cache.path(), cache.path() / "data");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->projects.size(), 3u);
  EXPECT_FALSE(r->projects[0].name);
  EXPECT_EQ(r->projects[1].name, "Alpha");
  EXPECT_EQ(r->projects[2].name, "Beta");
  ASSERT_EQ(r->backups.size(), 1u);
  EXPECT_EQ(r->backups[0].bytes, 9u);
  (void)a_id;
  (void)b_id;
}

TEST_F(Report, MissingCacheFolderGivesZerosAndAnUnreadableCatalogFails) {
  auto r = report(*db, cache.path() / "none", cache.path());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->projects.empty());
  EXPECT_EQ(r->total, 0u);
  ASSERT_TRUE(db->write([](bfx_core::db::Connection& tx) { return tx.execute("DROP TABLE photo_taste"); }));
  ASSERT_TRUE(
      db->write([](bfx_core::db::Connection& tx) { return tx.execute("ALTER TABLE projects RENAME TO gone"); }));
  // With the projects table renamed away, the call must return a Database error and not a report
  // that shows every folder as an orphan.
  r = report(*db, cache.path(), cache.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), bfx_core::ErrorKind::Database);
}

}  // namespace
