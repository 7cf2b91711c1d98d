/*
 * Drives remove_folder and remove_photos on catalog rows whose paths need not exist on disk.
 * Removing a folder either passes its photos to the nearest recursive folder around it or, where
 * none covers it, deletes them with their selections and the folder's exclusions and returns their
 * ids. Removing photos also repairs the similarity groups they belonged to: a group left with two
 * members goes to the GroupRanker, one left with a single member is deleted. An error from the
 * ranking undoes the whole removal.
 */
#include "core/import/removal.hpp"

#include <gtest/gtest.h>

#include "core/import/tests/import_fixture.hpp"

namespace {

using bfx_core::ErrorKind;
using bfx_core::import::GroupRanker;
using bfx_core::import::remove_folder;
using bfx_core::import::remove_photos;

class Removal : public ::testing::Test, public bfx_test::ProjectCatalog {
 protected:
  // Writes the row directly, because add_folder needs an existing directory and would merge a
  // folder into the recursive one that covers it. These tests need nested rows and invented paths.
  std::int64_t folder(const std::string& path, bool recursive = true) {
    auto id = db->write([&](bfx_core::db::Connection& tx) -> bfx_core::Result<std::int64_t> {
      auto ok = tx.execute(
          "INSERT INTO project_folders (project_id, path, recursive, added_at, status) VALUES (?1, ?2, ?3, 1, 'ok')",
          project_id, path, recursive);
      if (!ok) return bfx_core::fail(ok.error());
      return tx.last_insert_rowid();
    });
    EXPECT_TRUE(id);
    return *id;
  }
  std::int64_t photo(std::int64_t folder_id, const std::string& path, const std::string& rel) {
    const auto id = insert_photo(folder_id, path, rel);
    // The selection row lets tests see whether the decision follows a photo or vanishes with it.
    exec("INSERT INTO selections (photo_id, decision, updated_at) VALUES (?1, 4, 1)", id);
    return id;
  }
  // The first member becomes the best photo and ranks count up from 0 in the given order, so
  // members must not be empty.
  std::int64_t group(const std::vector<std::int64_t>& members) {
    auto id = db->write([&](bfx_core::db::Connection& tx) -> bfx_core::Result<std::int64_t> {
      auto ok = tx.execute(
          "INSERT INTO similarity_groups (project_id, label, kind, best_photo_id, created_at) VALUES (?1, 1, 'near', "
          "?2, "
          "1)",
          project_id, members.front());
      if (!ok) return bfx_core::fail(ok.error());
      const auto g = tx.last_insert_rowid();
      int rank = 0;
      for (auto m : members) {
        auto in = tx.execute(
            "INSERT INTO group_members (group_id, photo_id, rank, role) VALUES (?1, ?2, ?3, 'similar')", g, m, rank++);
        if (!in) return bfx_core::fail(in.error());
      }
      return g;
    });
    EXPECT_TRUE(id);
    return *id;
  }
  template <class... Args>
  void exec(const std::string& sql, const Args&... args) {
    // ASSERT needs a void function, and a failure here leaves exec but not the calling test.
    ASSERT_TRUE(db->write([&](bfx_core::db::Connection& tx) { return tx.execute(sql, args...); }));
  }
  std::int64_t count(const std::string& sql) { return scalar<std::int64_t>(sql); }
};

TEST_F(Removal, CoveredFolderHandsItsPhotosToTheNearestRecursiveFolder) {
  const auto a = folder("/P/A");
  const auto abc = folder("/P/A/B/C");
  const auto abcd = folder("/P/A/B/C/D");
  const auto ab = folder("/P/A/B", false);  // not recursive: covers nothing
  const auto p = photo(abcd, "/P/A/B/C/D/e/x.jpg", "e/x.jpg");
  exec("INSERT INTO excluded_files (project_id, path, excluded_at) VALUES (?1, '/P/A/B/C/D/y.jpg', 1)", project_id);

  auto removed = remove_folder(*db, project_id, abcd);
  ASSERT_TRUE(removed) << removed.error().to_string();
  EXPECT_TRUE(removed->empty());
  // Both /P/A and /P/A/B/C are recursive and contain the folder; the deeper one wins, and rel_path
  // gains the part between them: D/ in front of e/x.jpg.
  EXPECT_EQ(count("SELECT folder_id FROM photos WHERE id = " + std::to_string(p)), abc);
  EXPECT_EQ(scalar<std::string>("SELECT rel_path FROM photos"), "D/e/x.jpg");
  EXPECT_EQ(count("SELECT decision FROM selections"), 4);
  // The path is still inside a recursive folder, so its exclusion is kept.
  EXPECT_EQ(count("SELECT count(*) FROM excluded_files"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM project_folders"), 3);

  // A/B is not recursive, so removing A/B/C hands its photos to A.
  ASSERT_TRUE(remove_folder(*db, project_id, abc));
  EXPECT_EQ(count("SELECT folder_id FROM photos"), a);
  EXPECT_EQ(scalar<std::string>("SELECT rel_path FROM photos"), "B/C/D/e/x.jpg");
  (void)ab;
}

TEST_F(Removal, FolderWithoutCoverTakesItsPhotosAndForgetsItsExclusions) {
  folder("/P/Day");
  const auto day2 = folder("/P/Day2");
  const auto p1 = photo(day2, "/P/Day2/1.jpg", "1.jpg");
  const auto p2 = photo(day2, "/P/Day2/sub/2.jpg", "sub/2.jpg");
  // One exclusion below the folder, one in the sibling whose name is a prefix of it, and one on
  // the folder's own path; the first and the last go.
  exec(
      "INSERT INTO excluded_files (project_id, path, excluded_at) VALUES (?1, '/P/Day2/sub/x.jpg', 1), "
      "(?1, '/P/Day/y.jpg', 1), (?1, '/P/Day2', 1)",
      project_id);

  auto removed = remove_folder(*db, project_id, day2);
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, (std::vector<std::int64_t>{p1, p2}));
  EXPECT_EQ(count("SELECT count(*) FROM photos"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM selections"), 0);
  EXPECT_EQ(scalar<std::string>("SELECT group_concat(path) FROM excluded_files"), "/P/Day/y.jpg");
}

TEST_F(Removal, UnknownFolderIsNotFound) {
  const auto f = folder("/P/A");
  // The folder id exists but belongs to another project, which is reported as not found and leaves
  // the row in place.
  auto removed = remove_folder(*db, project_id + 1, f);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind(), ErrorKind::NotFound);
  EXPECT_EQ(removed.error().text(), "folder " + std::to_string(f));
  EXPECT_EQ(count("SELECT count(*) FROM project_folders"), 1);
}

TEST_F(Removal, GroupsAreRankedAgainOrDeleted) {
  const auto f = folder("/P");
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 7; ++i) ids.push_back(photo(f, "/P/" + std::to_string(i) + ".jpg", std::to_string(i) + ".jpg"));
  // After the removal below, the first group keeps ids[1] and ids[2], the second only ids[5].
  // ids[6] is in no group.
  const auto three = group({ids[0], ids[1], ids[2]});
  const auto shrinking = group({ids[3], ids[4], ids[5]});
  std::vector<std::int64_t> ranked;
  // Records the groups it is asked about and makes the lowest remaining photo id the best, so the
  // checks can tell that it ran after the members were removed.
  const GroupRanker ranker = [&](bfx_core::db::Connection& tx, std::int64_t g) -> bfx_core::Status {
    ranked.push_back(g);
    auto ok = tx.execute(
        "UPDATE similarity_groups SET best_photo_id = (SELECT min(photo_id) FROM group_members WHERE "
        "group_id = ?1) WHERE id = ?1",
        g);
    if (!ok) return bfx_core::fail(ok.error());
    return {};
  };

  // Five ids, two of which are not photos of the project.
  auto removed = remove_photos(*db, project_id, {ids[0], 9999, ids[3], ids[4], -1}, ranker);
  ASSERT_TRUE(removed) << removed.error().to_string();
  EXPECT_EQ(*removed, 3u);
  EXPECT_EQ(ranked, std::vector<std::int64_t>{three});
  // ids[0] was the best photo and is gone; the lowest id left in the group is ids[1].
  EXPECT_EQ(count("SELECT best_photo_id FROM similarity_groups WHERE id = " + std::to_string(three)), ids[1]);
  EXPECT_EQ(count("SELECT count(*) FROM similarity_groups WHERE id = " + std::to_string(shrinking)), 0);
  EXPECT_EQ(count("SELECT count(*) FROM group_members WHERE photo_id = " + std::to_string(ids[5])), 0);
  // Seven photos less three; ids[5] lost its group, not its own row.
  EXPECT_EQ(count("SELECT count(*) FROM photos"), 4);
}

TEST_F(Removal, AFailingRankingUndoesTheWholeRemoval) {
  const auto f = folder("/P");
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(photo(f, "/P/" + std::to_string(i) + ".jpg", "x"));
  group(ids);
  // No ranking installed: the group of two could not be repaired.
  auto removed = remove_photos(*db, project_id, {ids[0]});
  ASSERT_FALSE(removed);
  // The photo is still there although the error arose from the group it belonged to.
  EXPECT_EQ(count("SELECT count(*) FROM photos"), 3);
  const GroupRanker failing = [](bfx_core::db::Connection&, std::int64_t) -> bfx_core::Status {
    return bfx_core::fail(bfx_core::CoreError::database("ranking failed"));
  };
  removed = remove_photos(*db, project_id, {ids[0]}, failing);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().text(), "ranking failed");
  EXPECT_EQ(count("SELECT count(*) FROM photos"), 3);
  EXPECT_EQ(count("SELECT count(*) FROM group_members"), 3);
}

TEST_F(Removal, EmptyListRemovesNothing) {
  auto removed = remove_photos(*db, project_id, {});
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, 0u);
}

}  // namespace
