/*
 * Checks how commit_batch turns file entries into photo rows: new files, unchanged ones, touched
 * ones, photos that return after being missing, and a batch that fails. The tests commit entries
 * through the fixture, alter rows with SQL where a later state is needed, and compare the stored
 * result, often as the one-line text that row() builds.
 */
#include "core/import/commit.hpp"

#include <gtest/gtest.h>

#include "core/import/folders.hpp"
#include "core/import/tests/import_fixture.hpp"

namespace {

using bfx_core::import::commit_batch;
using bfx_core::import::FileEntry;

class Commit : public ::testing::Test, public bfx_test::ProjectCatalog {
 protected:
  std::int64_t folder = 0;
  // Both carry over between commits of one test, as they do within a scan, so totals add up unless
  // a test clears them.
  std::unordered_set<std::int64_t> seen;
  bfx_core::events::ScanProgress counts;

  void SetUp() override {
    auto id = bfx_core::import::add_folder(*db, project_id, make_dir("f"), true);
    ASSERT_TRUE(id);
    folder = *id;
  }

  // Size and mtime have fixed defaults, so a second entry of the same name counts as unchanged
  // until a test passes another value. The extension stays jpg even for clips, which only their
  // format sets apart.
  static FileEntry entry(const std::string& name, std::string format = "jpeg", std::uint64_t size = 10,
                         std::int64_t mtime = 1000) {
    return FileEntry{"/shoot/" + name, name, name, "jpg", std::move(format), size, mtime};
  }

  bool commit(std::vector<FileEntry> batch) {
    auto added = commit_batch(*db, project_id, folder, batch, seen, counts);
    EXPECT_TRUE(added) << (added ? "" : added.error().to_string());
    // The batch must come back empty, as the scan goes on filling the same one.
    EXPECT_TRUE(batch.empty());
    return added && *added;
  }

  // Joins a row into status|error code|states|thumb_rev|hash, with a dash for NULL. The six state
  // digits are meta, thumb, hash, analysis, ai and face in this order, so 010000 means that only
  // thumb_state is 1.
  std::string row(const std::string& name) {
    return scalar<std::string>(
        "SELECT status || '|' || IFNULL(error_code, '-') || '|' || meta_state || thumb_state || hash_state || "
        "analysis_state || ai_state || face_state || '|' || thumb_rev || '|' || IFNULL(content_hash, '-') FROM "
        "photos WHERE file_name = '" +
        name + "'");
  }

  void set(const std::string& name, const std::string& assignments) {
    ASSERT_TRUE(db->write([&](bfx_core::db::Connection& tx) {
      return tx.execute("UPDATE photos SET " + assignments + " WHERE file_name = ?1", name);
    }));
  }
};

TEST_F(Commit, NewPhotosAndClips) {
  EXPECT_TRUE(commit({entry("a.jpg"), entry("b.mov", "video")}));
  EXPECT_EQ(row("a.jpg"), "ok|-|000000|0|-");
  // A clip starts with its last four states at 3 instead of 0.
  EXPECT_EQ(row("b.mov"), "ok|-|003333|0|-");
  EXPECT_EQ(counts.added, 2);
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(scalar<int>("SELECT count(*) FROM selections s JOIN photos p ON p.id = s.photo_id "
                        "WHERE s.decision = 0 AND s.rating = 0 AND s.updated_at > 0"),
            2);
  EXPECT_GT(scalar<std::int64_t>("SELECT min(imported_at) FROM photos"), 0);
}

TEST_F(Commit, RescanOfUnchangedFilesWritesNothing) {
  commit({entry("a.jpg"), entry("b.jpg")});
  // SQLite's total_changes() counts the rows a connection has changed, so an equal value later
  // shows that not even an identical update was written.
  const auto changes = scalar<std::int64_t>("SELECT total_changes()");
  seen.clear();
  EXPECT_FALSE(commit({entry("a.jpg"), entry("b.jpg")}));
  EXPECT_EQ(counts.unchanged, 2);
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(scalar<std::int64_t>("SELECT total_changes()"), changes);
  std::vector<FileEntry> empty;
  auto added = commit_batch(*db, project_id, folder, empty, seen, counts);
  ASSERT_TRUE(added);
  EXPECT_FALSE(*added);
}

TEST_F(Commit, TouchedFileIsResetButKeepsItsMarks) {
  commit({entry("a.jpg"), entry("c.mov", "video")});
  set("a.jpg",
      "meta_state = 1, thumb_state = 1, hash_state = 1, analysis_state = 1, ai_state = 1, face_state = 1, "
      "content_hash = 'h', phash = 1, dhash = 2, thumb_rev = 4");
  ASSERT_TRUE(db->write([&](bfx_core::db::Connection& tx) -> bfx_core::Status {
    const auto id = tx.query_row("SELECT id FROM photos WHERE file_name = 'a.jpg'",
                                 [](const bfx_core::db::Statement& s) { return s.column_i64(0); });
    if (!id) return bfx_core::fail(id.error());
    for (const char* sql : {"INSERT INTO photo_analysis (photo_id, engine_version, measurements_json, analyzed_at) "
                            "VALUES (?1, 1, '{}', 1)",
                            "INSERT INTO photo_embeddings (photo_id, model, dim, vector) VALUES (?1, 'm', 1, x'00')",
                            "UPDATE selections SET decision = 4 WHERE photo_id = ?1"}) {
      if (auto ok = tx.execute(sql, *id); !ok) return bfx_core::fail(ok.error());
    }
    return {};
  }));
  set("c.mov", "thumb_state = 1, meta_state = 1");
  // One entry differs in mtime (1000 to 2000), the other in size (10 to 11); either is enough to
  // count as changed.
  EXPECT_FALSE(commit({entry("a.jpg", "jpeg", 10, 2000), entry("c.mov", "video", 11)}));
  EXPECT_EQ(counts.changed, 2);
  // thumb_rev goes from 4 to 5 while the thumb state and the hash are cleared.
  EXPECT_EQ(row("a.jpg"), "ok|-|000001|5|-");  // face_state is left alone
  EXPECT_EQ(row("c.mov"), "ok|-|003333|1|-");
  EXPECT_EQ(scalar<int>("SELECT count(*) FROM photo_analysis"), 0);
  EXPECT_EQ(scalar<int>("SELECT count(*) FROM photo_embeddings"), 0);
  EXPECT_EQ(scalar<int>("SELECT decision FROM selections s JOIN photos p ON p.id = s.photo_id "
                        "WHERE p.file_name = 'a.jpg'"),
            4);
  EXPECT_EQ(scalar<int>("SELECT count(*) FROM photos WHERE phash IS NULL AND dhash IS NULL"), 2);
}

TEST_F(Commit, MissingAndFailedPhotosComeBack) {
  commit({entry("back.jpg"), entry("corrupt.jpg"), entry("io.jpg"), entry("damaged.jpg")});
  set("back.jpg", "status = 'missing', thumb_state = 1, content_hash = 'h'");
  // Cut short, yet with its pictures made.
  set("damaged.jpg", "status = 'missing', error_code = 'damaged', thumb_state = 1");
  set("corrupt.jpg", "status = 'missing', error_code = 'corrupt', error_message = 'bad', thumb_state = 2");
  set("io.jpg",
      "status = 'missing', error_code = 'io', error_message = 'eio', thumb_state = 2, hash_state = 2, "
      "analysis_state = 0");
  EXPECT_FALSE(commit({entry("back.jpg"), entry("corrupt.jpg"), entry("io.jpg"), entry("damaged.jpg")}));
  EXPECT_EQ(row("back.jpg"), "ok|-|010000|0|h");
  // The stored error code decides: corrupt stays an error and keeps its thumb state, io loses its
  // code and has its states of 2 put back to 0, and damaged keeps its code but is ok again.
  EXPECT_EQ(row("corrupt.jpg"), "error|corrupt|020000|0|-");
  EXPECT_EQ(row("io.jpg"), "ok|-|000000|0|-");
  EXPECT_EQ(row("damaged.jpg"), "ok|damaged|010000|0|-");
  // Coming back is not a change, as size and mtime still match the stored row.
  EXPECT_EQ(counts.unchanged, 4);
}

TEST_F(Commit, FailedBatchWritesNothing) {
  // A folder id that does not exist breaks the foreign key on insert.
  std::vector<FileEntry> batch{entry("a.jpg"), entry("b.jpg")};
  auto added = commit_batch(*db, project_id, folder + 100, batch, seen, counts);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().kind(), bfx_core::ErrorKind::Database);
  // Emptied on failure too, so the entries are not carried into a later commit.
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(scalar<int>("SELECT count(*) FROM photos"), 0);
}

}  // namespace
