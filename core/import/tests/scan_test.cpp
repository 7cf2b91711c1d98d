/*
 * Runs scan_folder over temporary trees and compares the photo rows, folder status and counters it
 * leaves behind. A scan passes by ignored names and unknown extensions, commits new photos in
 * batches of 400 and reports progress through a callback. Rows whose file was not met become
 * missing, except below folders that could not be read. The folder's status ends as 'ok' or
 * 'missing', and stays 'scanning' when the scan fails or is cancelled. The ignore rules and the
 * extension lookup are also tested on their own.
 */
#include "core/import/scan.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/import/folders.hpp"
#include "core/import/tests/import_fixture.hpp"
#include "core/log.hpp"
#include "core/tests/file_access.hpp"

namespace {

using bfx_core::events::ScanProgress;
using bfx_core::import::EntryType;
using bfx_core::import::scan_folder;
namespace fs = std::filesystem;

class Scan : public ::testing::Test, public bfx_test::ProjectCatalog {
 protected:
  // Handed to scan_folder, which notices a change made while it runs; CancelKeepsWhatWasCommitted
  // sets it from the callback.
  std::atomic<bool> cancel{false};
  // One entry per progress callback of the latest scan(): a copy of the counters and the flag
  // telling whether rows were added.
  std::vector<std::pair<ScanProgress, bool>> calls;

  std::int64_t folder(const std::string& rel, bool recursive = true) {
    auto id = bfx_core::import::add_folder(*db, project_id, make_dir(rel), recursive);
    EXPECT_TRUE(id);
    return *id;
  }

  bfx_core::Result<ScanProgress> scan(std::int64_t folder_id) {
    calls.clear();
    return scan_folder(*db, project_id, folder_id, cancel,
                       [&](const ScanProgress& counts, bool added) { calls.emplace_back(counts, added); });
  }

  std::vector<std::string> rows() {
    auto names = db->read([&](bfx_core::db::Connection& c) {
      return c.query_all(
          "SELECT rel_path || '|' || extension || '|' || format || '|' || status FROM photos ORDER BY "
          "rel_path",
          [](const bfx_core::db::Statement& s) { return s.column_text(0); });
    });
    EXPECT_TRUE(names);
    return *names;
  }

  std::string folder_status(std::int64_t id) {
    // IFNULL is needed because || with a NULL operand gives NULL in SQLite. The last part is 1
    // once a scan time was stored, so a finished scan reads ok|-|1.
    return scalar<std::string>(
        "SELECT status || '|' || IFNULL(status_detail, '-') || '|' || "
        "(last_scan_at IS NOT NULL) FROM project_folders WHERE id = " +
        std::to_string(id));
  }
};

TEST_F(Scan, PassesByIgnoredAndForeignFiles) {
  const auto id = folder("Photos");
  make_file("Photos/.hidden.jpg");
  make_file("Photos/@eaDir/x.jpg");
  make_file("Photos/Catalog Previews.lrdata/y.jpg");
  make_file("Photos/node_modules/z.jpg");
  // The marker file hides the folder that holds it and what lies deeper, here Exported/deep/e.jpg.
  // The same marker in the scanned folder itself, added below, does not stop the scan.
  make_file("Photos/Exported/.brimcott-export");
  make_file("Photos/Exported/deep/e.jpg");
  make_file("Photos/.brimcott-export");
  make_file("Photos/a.JPG");
  make_file("Photos/README");
  make_file("Photos/notes.txt");
  make_file("Photos/clip.MOV");
  make_file("Photos/sub/b.nef");
  // The link is passed by, so a.JPG does not enter the catalog a second time as link.jpg.
  fs::create_symlink(files.path() / "Photos/a.JPG", files.path() / "Photos/link.jpg");
  auto counts = scan(id);
  ASSERT_TRUE(counts) << counts.error().to_string();
  // The extension is stored in lower case while rel_path keeps the name as it is on disk.
  EXPECT_EQ(rows(), (std::vector<std::string>{"a.JPG|jpg|jpeg|ok", "clip.MOV|mov|video|ok", "sub/b.nef|nef|raw|ok"}));
  EXPECT_EQ(counts->found, 3);
  EXPECT_EQ(counts->added, 3);
  EXPECT_EQ(counts->skipped, 0);
  EXPECT_EQ(counts->folder, (files.path() / "Photos").string());
  EXPECT_EQ(folder_status(id), "ok|-|1");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].second);
}

TEST_F(Scan, IgnoreRules) {
  struct Case {
    const char* path;
    // Levels below the scanned folder; 0 is that folder itself, which is not ignored even under a
    // dotted name.
    int depth;
    EntryType type;
    bool ignored;
  } cases[] = {
      {"/x/.git", 1, EntryType::Directory, true},
      {"/x/.a.jpg", 2, EntryType::File, true},
      {"/x/.top", 0, EntryType::Directory, false},
      {"/x/$RECYCLE.BIN", 1, EntryType::Directory, true},
      {"/x/#recycle", 1, EntryType::Directory, true},
      {"/x/@EaDir", 1, EntryType::Directory, true},
      {"/x/@eaDir", 1, EntryType::File, false},
      {"/x/CaptureOne", 1, EntryType::Directory, true},
      {"/x/a.LRDATA", 1, EntryType::Directory, false},
      {"/x/a.lrdata", 1, EntryType::Directory, true},
      {"/x/c.cocatalogdb", 1, EntryType::Directory, true},
      {"/x/__MACOSX", 1, EntryType::Directory, true},
      {"/x/System Volume Information", 1, EntryType::Directory, true},
      {"/x/system volume information", 1, EntryType::Directory, true},
      {"/x/Day 1", 1, EntryType::Directory, false},
  };
  // @EaDir and "system volume information" match despite their letter case, but a.LRDATA does not
  // match the .lrdata rule. A plain file named @eaDir is not ignored, while a dotted file is.
  for (const Case& c : cases) EXPECT_EQ(bfx_core::import::is_ignored(c.path, c.depth, c.type), c.ignored) << c.path;
}

TEST_F(Scan, FormatsByExtension) {
  using bfx_core::import::format_for_extension;
  EXPECT_EQ(format_for_extension("JPEG"), "jpeg");
  EXPECT_EQ(format_for_extension("jfif"), "jpeg");
  EXPECT_EQ(format_for_extension("Cr3"), "raw");
  EXPECT_EQ(format_for_extension("heic"), "heif");
  EXPECT_EQ(format_for_extension("m2ts"), "video");
  EXPECT_FALSE(format_for_extension("dcs"));
  // The whole extension has to match, not just its start.
  EXPECT_FALSE(format_for_extension("jpeg2"));
  EXPECT_FALSE(format_for_extension(""));
}

TEST_F(Scan, NonRecursiveFolderTakesOnlyItsOwnFiles) {
  const auto id = folder("Flat", false);
  make_file("Flat/a.jpg");
  make_file("Flat/sub/b.jpg");
  auto counts = scan(id);
  ASSERT_TRUE(counts);
  EXPECT_EQ(rows(), (std::vector<std::string>{"a.jpg|jpg|jpeg|ok"}));
  EXPECT_EQ(counts->found, 1);
}

TEST_F(Scan, CommitsInBatchesOf400) {
  const auto id = folder("Big");
  // One file more than a batch holds, so the second commit carries a single row. The counters are
  // running totals: 400, then 401.
  for (int i = 0; i < 401; ++i) make_file("Big/" + std::to_string(1000 + i) + ".jpg");
  auto counts = scan(id);
  ASSERT_TRUE(counts);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].second);
  EXPECT_EQ(calls[0].first.added, 400);
  EXPECT_TRUE(calls[1].second);
  EXPECT_EQ(calls[1].first.added, 401);

  // A rescan changes nothing.
  auto again = scan(id);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->unchanged, 401);
  EXPECT_EQ(again->added, 0);
  // The callback still runs, but with false since no row was added.
  EXPECT_FALSE(calls.back().second);
}

TEST_F(Scan, VanishedAndExcludedFilesBecomeMissing) {
  const auto id = folder("S");
  make_file("S/a.jpg");
  const auto gone = make_file("S/b.jpg");
  const auto excluded = make_file("S/c.jpg");
  ASSERT_TRUE(scan(id));
  fs::remove(gone);
  // The file stays on disk; the exclusion alone keeps it out of the found count, and its row is
  // marked missing like that of the deleted file.
  ASSERT_TRUE(db->write([&](bfx_core::db::Connection& tx) {
    return tx.execute("INSERT INTO excluded_files (project_id, path, excluded_at) VALUES (?1, ?2, 1)", project_id,
                      excluded.string());
  }));
  auto counts = scan(id);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->found, 1);
  EXPECT_EQ(counts->missing, 2);
  EXPECT_EQ(rows(),
            (std::vector<std::string>{"a.jpg|jpg|jpeg|ok", "b.jpg|jpg|jpeg|missing", "c.jpg|jpg|jpeg|missing"}));
}

TEST_F(Scan, UnreachableFolderMarksItsPhotosMissingOnce) {
  const auto id = folder("Drive");
  make_file("Drive/a.jpg");
  make_file("Drive/b.jpg");
  ASSERT_TRUE(scan(id));
  fs::remove_all(files.path() / "Drive");
  auto counts = scan(id);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->missing, 2);
  EXPECT_EQ(folder_status(id), "missing|Folder is not reachable (disconnected drive or moved?)|1");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].second);
  // Rows already marked missing are not counted a second time.
  auto again = scan(id);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->missing, 0);
}

TEST_F(Scan, FolderThatCannotBeListedFailsAndMarksNothing) {
  const auto id = folder("Locked");
  make_file("Locked/a.jpg");
  make_file("Locked/sub/b.jpg");
  ASSERT_TRUE(scan(id));
  ::chmod((files.path() / "Locked").c_str(), 0300);
  // Mode 0300 allows entering the folder but not listing it. The mode is put back right after the
  // scan, before an assertion can leave the test with a folder that is hard to clean up.
  bfx_test::HonourFilePermissions honour;
  auto counts = scan(id);
  ::chmod((files.path() / "Locked").c_str(), 0700);
  ASSERT_FALSE(counts);
  EXPECT_EQ(counts.error().kind(), bfx_core::ErrorKind::Io);
  // The trailing 1 is the scan time stored by the first, successful scan; the failed one stops at
  // 'scanning'.
  EXPECT_EQ(folder_status(id), "scanning|-|1");
  EXPECT_EQ(scalar<int>("SELECT count(*) FROM photos WHERE status = 'missing'"), 0);
}

TEST_F(Scan, UnreadableSubfolderIsSkipped) {
  const auto id = folder("Part");
  make_file("Part/a.jpg");
  make_file("Part/locked/b.jpg");
  ASSERT_TRUE(scan(id));
  ::chmod((files.path() / "Part/locked").c_str(), 0300);
  bfx_core::log::Capture log;
  bfx_test::HonourFilePermissions honour;
  std::vector<bfx_core::CoreError> unreadable;
  // Calls scan_folder directly to pass the optional list that receives the errors of unreadable
  // folders; such a folder does not fail the scan.
  auto counts = scan_folder(
      *db, project_id, id, cancel, [](const ScanProgress&, bool) {}, &unreadable);
  ::chmod((files.path() / "Part/locked").c_str(), 0700);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->skipped, 1);
  EXPECT_EQ(counts->unreadable_folders, 1);
  ASSERT_EQ(unreadable.size(), 1u);
  EXPECT_EQ(unreadable[0].to_string(), (files.path() / "Part/locked").string() + ": Permission denied (os error 13)");
  EXPECT_TRUE(log.contains("skipping unreadable entry"));
  // Nothing is known of the photos below it: none is marked missing.
  EXPECT_EQ(counts->missing, 0);
  EXPECT_EQ(scalar<int>("SELECT count(*) FROM photos WHERE status = 'missing'"), 0);
}

TEST_F(Scan, CancelKeepsWhatWasCommitted) {
  const auto id = folder("C");
  for (int i = 0; i < 450; ++i) make_file("C/" + std::to_string(1000 + i) + ".jpg");
  // The first callback comes once 400 rows are committed, so cancelling there keeps them and
  // leaves out the other 50.
  auto counts = scan_folder(*db, project_id, id, cancel, [&](const ScanProgress&, bool) { cancel = true; });
  ASSERT_FALSE(counts);
  EXPECT_EQ(counts.error().kind(), bfx_core::ErrorKind::Cancelled);
  EXPECT_EQ(scalar<int>("SELECT count(*) FROM photos"), 400);
  // No earlier scan finished, so there is no scan time.
  EXPECT_EQ(folder_status(id), "scanning|-|0");
}

TEST_F(Scan, FolderOfAnotherProjectIsNotFound) {
  auto counts = scan(12345);
  ASSERT_FALSE(counts);
  EXPECT_EQ(counts.error().kind(), bfx_core::ErrorKind::NotFound);
}

}  // namespace
