// Deleting photos to the Trash, on a temporary tree whose own HOME and
// XDG_DATA_HOME hold the Trash, so nothing reaches the real one.
#include "core/import/trash.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "core/import/folders.hpp"
#include "core/import/tests/import_fixture.hpp"
#include "core/log.hpp"
#include "core/tests/file_access.hpp"

namespace {

namespace fs = std::filesystem;
using bfx_core::import::delete_photos;
using bfx_core::import::move_to_trash;

// Set by TrashHome before the first test; the home directory, the Trash and the photos under test
// lie below it.
fs::path trash_home;

// Runs before any test touches GLib, which reads both variables once.
class TrashHome : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = std::make_unique<bfx_test::TempDir>();
    trash_home = home_->path();
    ::setenv("HOME", trash_home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (trash_home / "data").c_str(), 1);
  }
  // Drops the directory with whatever the tests have trashed. Nothing empties the Trash between
  // tests, so names looked up in it should differ from test to test.
  void TearDown() override { home_.reset(); }

 private:
  std::unique_ptr<bfx_test::TempDir> home_;
};
// Registered during static initialisation, hence ahead of RUN_ALL_TESTS. googletest owns the
// object and deletes it, so it must not be freed here.
[[maybe_unused]] auto* const trash_environment = ::testing::AddGlobalTestEnvironment(new TrashHome);

// Where a trashed file lands if no file of that name is there yet; its .trashinfo record lies in
// the info folder next to files.
fs::path trashed(const std::string& name) { return trash_home / "data/Trash/files" / name; }

// Works on its own tree below trash_home instead of the fixture's files, so that photos and Trash
// share one filesystem and GLib uses the home Trash.
class Trash : public ::testing::Test, public bfx_test::ProjectCatalog {
 protected:
  fs::path root() const { return trash_home / "shoot"; }
  fs::path put(const std::string& rel) {
    auto p = root() / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << rel;
    return p;
  }
  std::int64_t folder(const fs::path& dir) {
    fs::create_directories(dir);
    auto id = bfx_core::import::add_folder(*db, project_id, dir, true);
    EXPECT_TRUE(id);
    return *id;
  }
  // Unlike insert_photo, this stores the real file name, which the failure entries report back.
  std::int64_t photo(std::int64_t folder_id, const fs::path& p) {
    auto id = db->write([&](bfx_core::db::Connection& tx) -> bfx_core::Result<std::int64_t> {
      auto ok = tx.execute(
          "INSERT INTO photos (project_id, folder_id, path, rel_path, file_name, extension, format, file_size, "
          "file_mtime, imported_at) VALUES (?1, ?2, ?3, ?4, ?4, 'jpg', 'jpeg', 1, 1, 1)",
          project_id, folder_id, p.string(), p.filename().string());
      if (!ok) return bfx_core::fail(ok.error());
      return tx.last_insert_rowid();
    });
    EXPECT_TRUE(id);
    return *id;
  }
  std::int64_t rows() { return scalar<std::int64_t>("SELECT count(*) FROM photos"); }
  // Clears the tree, since the tests reuse folder names such as Day.
  void TearDown() override { fs::remove_all(root()); }
};

TEST_F(Trash, RawGoesWithItsOwnSidecarWhileTheSharedOneStaysWithTheTwin) {
  const auto f = folder(root() / "Day");
  const auto raw = photo(f, put("Day/A.CR2"));
  const auto jpg = photo(f, put("Day/a.jpg"));  // the twin, in other letter case
  // A.CR2.xmp carries the full name of the raw file and belongs to it alone. A.xmp fits both A.CR2
  // and a.jpg, letter case aside, and stays while the other photo remains.
  put("Day/A.CR2.xmp");
  put("Day/A.xmp");

  auto outcome = delete_photos(*db, project_id, {raw}, true);
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  // trashed counts photos; the sidecar that moved along is not added.
  EXPECT_EQ(bfx_core::json::dump(outcome->to_json()), R"({"removed":1,"trashed":1,"failed":[]})");
  EXPECT_FALSE(fs::exists(root() / "Day/A.CR2"));
  EXPECT_FALSE(fs::exists(root() / "Day/A.CR2.xmp"));
  EXPECT_TRUE(fs::exists(root() / "Day/A.xmp"));
  EXPECT_TRUE(fs::exists(trashed("A.CR2")));
  EXPECT_TRUE(fs::exists(trash_home / "data/Trash/info/A.CR2.trashinfo"));

  EXPECT_EQ(scalar<std::int64_t>("SELECT id FROM photos"), jpg);
}

TEST_F(Trash, BothTwinsInOneCallTakeTheSharedSidecar) {
  const auto f = folder(root() / "Day");
  const auto raw = photo(f, put("Day/B.NEF"));
  const auto jpg = photo(f, put("Day/B.JPG"));
  put("Day/B.XMP");
  // jpg is listed twice but counts once. With both users of B.XMP leaving in the same call, none
  // is left to keep it.
  auto outcome = delete_photos(*db, project_id, {jpg, raw, jpg}, true);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->removed, 2u);
  EXPECT_EQ(outcome->trashed, 2u);
  EXPECT_FALSE(fs::exists(root() / "Day/B.XMP"));
  EXPECT_TRUE(fs::exists(trashed("B.XMP")));
}

TEST_F(Trash, FileAlreadyGoneFromAConnectedFolderCountsAsTrashed) {
  const auto f = folder(root() / "Day");
  // The folder exists but the file was never made, so there is nothing to move and the row can go.
  const auto p = photo(f, root() / "Day/gone.jpg");
  auto outcome = delete_photos(*db, project_id, {p}, true);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(bfx_core::json::dump(outcome->to_json()), R"({"removed":1,"trashed":1,"failed":[]})");
}

TEST_F(Trash, UnpluggedDriveFailsInTheCurrentLanguageAndStays) {
  const auto f = folder(root() / "Card");
  const auto p = photo(f, put("Card/c.jpg"));
  const auto here = folder(root() / "Here");
  const auto q = photo(here, put("Here/q.jpg"));
  fs::remove_all(root() / "Card");
  for (auto [lang, text] :
       {std::pair{bfx_core::i18n::Lang::English, "its folder cannot be reached (a disconnected drive?)"},
        std::pair{bfx_core::i18n::Lang::Indonesian, "foldernya tidak dapat dijangkau (drive terputus?)"}}) {
    // The message is made during the call, so the language has to be set around it. The photo's
    // row survives the failure, which lets the second round use it again.
    bfx_test::LanguageScope scope(lang);
    auto outcome = delete_photos(*db, project_id, {p}, true);
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->failed.size(), 1u);
    EXPECT_EQ(outcome->failed[0].photo_id, p);
    EXPECT_EQ(outcome->failed[0].file_name, "c.jpg");
    EXPECT_EQ(outcome->failed[0].message, text);
    EXPECT_EQ(outcome->removed, 0u);
  }
  // With another photo that can go: one removed, one failure.
  auto outcome = delete_photos(*db, project_id, {q, p}, true);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->removed, 1u);
  EXPECT_EQ(outcome->failed.size(), 1u);
  // Only p is left: a failure keeps its own row without holding back q.
  EXPECT_EQ(rows(), 1);
}

TEST_F(Trash, RefusedMovesStayAndAreListedInIdOrder) {
  const auto f = folder(root() / "Locked");
  const auto a = photo(f, put("Locked/a.jpg"));
  const auto b = photo(f, put("Locked/b.jpg"));
  ::chmod((root() / "Locked").c_str(), 0555);
  {
    // Mode 0555 takes write permission from the folder, and moving a file out of a folder needs
    // it, so both moves are refused.
    bfx_test::HonourFilePermissions drop;
    // Passed in reverse, so the checks below show that failures are sorted by id.
    auto outcome = delete_photos(*db, project_id, {b, a}, true);
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->failed.size(), 2u);
    EXPECT_EQ(outcome->failed[0].photo_id, a);
    EXPECT_EQ(outcome->failed[1].photo_id, b);
    EXPECT_TRUE(outcome->failed[0].message.starts_with("Error during a `trash` operation: "))
        << outcome->failed[0].message;
    EXPECT_EQ(outcome->removed, 0u);
    EXPECT_EQ(outcome->trashed, 0u);
  }
  ::chmod((root() / "Locked").c_str(), 0755);
  EXPECT_TRUE(fs::exists(root() / "Locked/a.jpg"));
  EXPECT_TRUE(fs::exists(root() / "Locked/b.jpg"));
  EXPECT_EQ(rows(), 2);
}

// A file that cannot be asked about (here: its sub-folder cannot be searched)
// is not gone: it must neither be counted as trashed nor lose its row.
TEST_F(Trash, AFileThatCannotBeAskedAboutIsNotTakenForGone) {
  const auto f = folder(root() / "Day");
  const auto p = photo(f, put("Day/sub/x.jpg"));
  ::chmod((root() / "Day/sub").c_str(), 0);
  // Filled inside the block below and checked after it, once the mode is restored; the optional
  // allows declaring it before there is a result.
  std::optional<bfx_core::Result<bfx_core::import::DeleteOutcome>> outcome;
  {
    // Without search permission on sub, asking whether x.jpg exists ends in an error rather than a
    // no, and the two must be kept apart.
    bfx_test::HonourFilePermissions drop;
    outcome = delete_photos(*db, project_id, {p}, true);
  }
  ::chmod((root() / "Day/sub").c_str(), 0755);
  ASSERT_TRUE(*outcome);
  EXPECT_EQ((*outcome)->trashed, 0u);
  EXPECT_EQ((*outcome)->removed, 0u);
  ASSERT_EQ((*outcome)->failed.size(), 1u);
  EXPECT_NE((*outcome)->failed[0].message.find("access denied"), std::string::npos);
  EXPECT_TRUE(fs::exists(root() / "Day/sub/x.jpg"));
  EXPECT_EQ(rows(), 1);
}

// Where the Trash cannot take the file, the file stays: nothing falls back to deleting.
TEST_F(Trash, NoUsableTrashLeavesTheFile) {
  const auto f = folder(root() / "Day");
  const auto p = photo(f, put("Day/keep.jpg"));
  // Made beforehand so that its mode can be changed; without write permission there, the Trash
  // cannot take the file.
  fs::create_directories(trash_home / "data/Trash/files");
  ::chmod((trash_home / "data/Trash/files").c_str(), 0555);
  std::optional<bfx_core::Result<bfx_core::import::DeleteOutcome>> outcome;
  {
    bfx_test::HonourFilePermissions drop;
    outcome = delete_photos(*db, project_id, {p}, true);
  }
  ::chmod((trash_home / "data/Trash/files").c_str(), 0755);
  ASSERT_TRUE(*outcome);
  ASSERT_EQ((*outcome)->failed.size(), 1u);
  EXPECT_TRUE(fs::exists(root() / "Day/keep.jpg"));
  EXPECT_EQ(rows(), 1);
}

TEST_F(Trash, SidecarThatCannotMoveIsOnlyAWarning) {
  const auto f = folder(root() / "Day");
  const auto p = photo(f, put("Day/s.jpg"));
  // The sidecar resolves into a folder the Trash cannot take files from.
  const auto held = put("Locked/held.xmp");
  fs::create_symlink(held, root() / "Day/s.jpg.xmp");
  fs::create_symlink(root() / "nowhere", root() / "Day/s.XMP");  // dangling: not a regular file, left alone
  ::chmod((root() / "Locked").c_str(), 0555);
  bfx_core::log::Capture capture;
  std::optional<bfx_core::Result<bfx_core::import::DeleteOutcome>> outcome;
  {
    bfx_test::HonourFilePermissions drop;
    outcome = delete_photos(*db, project_id, {p}, true);
  }
  ::chmod((root() / "Locked").c_str(), 0755);
  ASSERT_TRUE(*outcome);
  // The photo itself left Day, which stays writable, so it counts as trashed even though its
  // sidecar did not move.
  EXPECT_EQ((*outcome)->trashed, 1u);
  EXPECT_TRUE((*outcome)->failed.empty());
  EXPECT_TRUE(fs::exists(held));
  EXPECT_TRUE(fs::is_symlink(root() / "Day/s.XMP"));
  const auto warnings = capture.find("could not move a sidecar to the Trash");
  // One warning, for the link to held.xmp; the dangling s.XMP causes none. The path field names
  // the link, not the file it leads to.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(*warnings[0].field("path"), (root() / "Day/s.jpg.xmp").string());
}

TEST_F(Trash, KeptOnDiskIsExcludedAndTheExclusionRefreshed) {
  const auto f = folder(root() / "Day");
  const auto path = put("Day/k.jpg");
  const auto p = photo(f, path);
  // With false the file stays on disk, and its path goes to excluded_files, which scans leave out.
  // The unknown id 12345 is passed over without a failure entry.
  auto outcome = delete_photos(*db, project_id, {p, 12345}, false);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(bfx_core::json::dump(outcome->to_json()), R"({"removed":1,"trashed":0,"failed":[]})");
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(scalar<std::string>("SELECT path FROM excluded_files"), path.string());
  // Sets the time far into the past, so the checks below can see that the second delete renewed
  // the row instead of adding another or leaving it alone.
  ASSERT_TRUE(
      db->write([&](bfx_core::db::Connection& tx) { return tx.execute("UPDATE excluded_files SET excluded_at = 5"); }));
  const auto again = photo(f, path);
  ASSERT_TRUE(delete_photos(*db, project_id, {again}, false));
  EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM excluded_files"), 1);
  EXPECT_GT(scalar<std::int64_t>("SELECT excluded_at FROM excluded_files"), 5);
}

TEST_F(Trash, ForeignOrEmptyListsTouchNothing) {
  const auto f = folder(root() / "Day");
  photo(f, put("Day/k.jpg"));
  for (bool to_trash : {true, false}) {
    auto outcome = delete_photos(*db, project_id, {}, to_trash);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(bfx_core::json::dump(outcome->to_json()), R"({"removed":0,"trashed":0,"failed":[]})");
    // The project does not match, so nothing is removed, and the call still succeeds.
    outcome = delete_photos(*db, project_id + 7, {1}, to_trash);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->removed, 0u);
  }
  EXPECT_EQ(rows(), 1);
  EXPECT_TRUE(fs::exists(root() / "Day/k.jpg"));
}

TEST_F(Trash, PathThatDoesNotResolveFailsWithTheTrashText) {
  // The parent folders do not exist either, so the path cannot be resolved. The error is plain
  // text here, not a CoreError.
  auto moved = move_to_trash(root() / "no/such/file.jpg");
  ASSERT_FALSE(moved);
  EXPECT_TRUE(moved.error().starts_with("Error during a `trash` operation: NotFound: ")) << moved.error();
}

TEST(TrashOutcome, FailuresAreWrittenInIdOrderWithTheirNamesAndMessages) {
  // The values fill removed, trashed and failed in that order, and in a failure the photo id, file
  // name and message. The second entry covers quotes, which JSON must escape, and an empty
  // message, which is still written.
  bfx_core::import::DeleteOutcome outcome{3, 2, {{4, "a.jpg", "gone"}, {9, "b \"x\".cr2", ""}}};
  EXPECT_EQ(bfx_core::json::dump(outcome.to_json()),
            R"({"removed":3,"trashed":2,"failed":[{"photoId":4,"fileName":"a.jpg","message":"gone"},)"
            R"({"photoId":9,"fileName":"b \"x\".cr2","message":""}]})");
}

}  // namespace
