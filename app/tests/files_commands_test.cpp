// The photo file and storage commands through bfx-headless, on a temporary
// home whose own Trash takes the deleted files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/commands/file_manager.hpp"
#include "app/registry.hpp"
#include "app/tests/app_fixture.hpp"
#include "app/tests/headless_driver.hpp"
#include "core/cache/project_cache.hpp"
#include "core/catalog/projects.hpp"
#include "core/import/removal.hpp"

namespace files_commands_test {

using Json = bfx_core::json::Json;
using bfx_core::json::dump;
namespace fs = std::filesystem;

// Runs the commands that delete, rename, reveal, share and clean up photo files, and checks the
// reply, the disk and the catalog after each. The first fixture drives the headless shell and
// opens the same catalog through a handle of its own, so tests insert folders and photos by SQL
// instead of importing them and later read the result back the same way. A second fixture works in
// process over the fake engine, where the order of engine calls can be seen and a failure placed
// inside a deletion. The last test calls the file manager functions directly.
struct FilesCommandsTest : ::testing::Test {
  bfx_test::Headless app;
  std::int64_t project = 0;
  std::string uuid;
  std::shared_ptr<bfx_core::db::Database> db;
  fs::path shoot;
  fs::path cache_dir;

  void SetUp() override {
    auto made = app.command("create_project", {{"name", "Wedding"}})["ok"];
    project = made["id"];
    uuid = made["uuid"];
    // Searched by name after create_project, when the catalog exists. The assertion stops the
    // set-up before an empty path is opened.
    fs::path catalog;
    for (const auto& entry : fs::recursive_directory_iterator(app.home())) {
      if (entry.path().filename() == "catalog.db") catalog = entry.path();
    }
    ASSERT_FALSE(catalog.empty());
    db = *bfx_core::db::Database::open(catalog);
    shoot = app.home() / "shoot";
    cache_dir = app.home() / ".cache/app.brimcott.framesift";
  }

  std::int64_t insert(const std::string& sql, const Json& values) { return bfx_test::insert_row(*db, sql, values); }
  // Creates the directory as well as the row. A test that wants an unreachable folder removes the
  // directory again afterwards.
  std::int64_t folder(const fs::path& path, bool recursive = true) {
    fs::create_directories(path);
    return insert(
        "INSERT INTO project_folders (project_id, path, recursive, added_at, status) VALUES (?1, ?2, ?3, 1, 'ok')",
        Json::array({project, path.string(), recursive ? 1 : 0}));
  }
  // A photo whose processing is all done, so the engine leaves it alone.
  std::int64_t photo(std::int64_t folder_id, const fs::path& path, const std::string& rel, bool make = true) {
    // With `make` false the row exists without a file, which is how the tests get a missing photo.
    if (make) {
      fs::create_directories(path.parent_path());
      std::ofstream(path) << "x";
    }
    // The size of 1 matches the single byte written above.
    const auto id = insert(
        "INSERT INTO photos (project_id, folder_id, path, rel_path, file_name, extension, format, file_size, "
        "file_mtime, imported_at, meta_state, thumb_state, hash_state, analysis_state, ai_state, face_state) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 'jpg', 'jpeg', 1, 1, 1, 1, 1, 1, 1, 1, 1)",
        Json::array({project, folder_id, path.string(), rel, path.filename().string()}));
    insert("INSERT INTO selections (photo_id, updated_at) VALUES (?1, 1)", Json::array({id}));
    return id;
  }
  // Built from the same cache folder and project uuid as the app uses, so a picture written here
  // is one the app finds, counts and deletes.
  bfx_core::cache::ProjectCache cache() const { return bfx_core::cache::ProjectCache::for_project(cache_dir, uuid); }
  // Reads the first column of one row as an integer, so it also serves for single values such as
  // folder_id or thumb_state.
  std::int64_t count(const std::string& sql) {
    return *db->read([&](bfx_core::db::Connection& c) {
      return c.query_row(sql, [](const bfx_core::db::Statement& s) { return s.column_i64(0); });
    });
  }
};

TEST_F(FilesCommandsTest, DeletingToTheTrashReportsThePhotosThatStay) {
  const auto day = folder(shoot / "Day");
  const auto card = folder(shoot / "Card");
  const auto kept = photo(day, shoot / "Day/a.jpg", "a.jpg");
  std::ofstream(shoot / "Day/a.jpg.xmp") << "x";
  const auto away = photo(card, shoot / "Card/b.jpg", "b.jpg");
  // Removes the whole folder and not just b.jpg. That makes the folder unreachable, and a photo in
  // it must be reported and kept instead of dropped.
  fs::remove_all(shoot / "Card");
  for (auto id : {kept, away})
    ASSERT_TRUE(cache().write(bfx_core::cache::CacheKind::Thumb, id, std::vector<std::uint8_t>{1}));

  auto reply = app.command("delete_photos", {{"projectId", project}, {"photoIds", {kept, away}}, {"toTrash", true}});
  // Compared as text, so the order of the keys is checked too. The companion a.jpg.xmp moves along
  // but is not counted: trashed is 1.
  EXPECT_EQ(dump(reply["ok"]),
            R"({"removed":1,"trashed":1,"failed":[{"photoId":)" + std::to_string(away) +
                R"x(,"fileName":"b.jpg","message":"its folder cannot be reached (a disconnected drive?)"}]})x");
  const fs::path trash = app.home() / ".local/share/Trash/files";
  EXPECT_TRUE(fs::exists(trash / "a.jpg"));
  EXPECT_TRUE(fs::exists(trash / "a.jpg.xmp"));
  EXPECT_FALSE(fs::exists(cache().path(bfx_core::cache::CacheKind::Thumb, kept)));
  // The photo that stayed in the catalog keeps its cached thumbnail; the one for the deleted photo
  // is gone.
  EXPECT_TRUE(fs::exists(cache().path(bfx_core::cache::CacheKind::Thumb, away)));

  app.command("set_ui_language", {{"language", "id"}});
  reply = app.command("delete_photos", {{"projectId", project}, {"photoIds", {away}}, {"toTrash", true}});
  // The message follows the interface language, so the same failure now reads in Indonesian.
  EXPECT_EQ(reply["ok"]["failed"][0]["message"], "foldernya tidak dapat dijangkau (drive terputus?)");
  // An unknown project is an error even with no photos to delete. The code stays "not_found" while
  // the text is translated.
  reply = app.command("delete_photos", {{"projectId", 99}, {"photoIds", Json::array()}, {"toTrash", true}});
  EXPECT_EQ(dump(reply["error"]), R"({"code":"not_found","message":"tidak ditemukan: proyek 99"})");
}

TEST_F(FilesCommandsTest, KeptOnDiskIsExcludedAndMissingPhotosAreCountedAndRemoved) {
  const auto day = folder(shoot / "Day");
  const auto card = folder(shoot / "Card");
  const auto keep = photo(day, shoot / "Day/k.jpg", "k.jpg");
  photo(day, shoot / "Day/gone1.jpg", "gone1.jpg", false);
  photo(day, shoot / "Day/gone2.jpg", "gone2.jpg", false);
  photo(card, shoot / "Card/c.jpg", "c.jpg", false);
  // With its folder gone, c.jpg counts towards offlineFolders and not as a missing photo. The two
  // files absent from the reachable Day folder give photos 2.
  fs::remove_all(shoot / "Card");
  EXPECT_EQ(dump(app.command("missing_photos", {{"projectId", project}})["ok"]), R"({"photos":2,"offlineFolders":1})");
  EXPECT_EQ(app.command("remove_missing_photos", {{"projectId", project}})["ok"], 2);
  // The second call finds nothing more to remove, and the photo in the offline folder is still not
  // touched.
  EXPECT_EQ(app.command("remove_missing_photos", {{"projectId", project}})["ok"], 0);
  auto reply = app.command("delete_photos", {{"projectId", project}, {"photoIds", {keep}}, {"toTrash", false}});
  EXPECT_EQ(dump(reply["ok"]), R"({"removed":1,"trashed":0,"failed":[]})");
  EXPECT_TRUE(fs::exists(shoot / "Day/k.jpg"));
  // The photo left the project while its file stayed on disk, and one row here records the
  // exclusion.
  EXPECT_EQ(count("SELECT count(*) FROM excluded_files"), 1);
  // Of four rows, two went as missing and one by deletion. The one left is c.jpg in the offline
  // folder.
  EXPECT_EQ(count("SELECT count(*) FROM photos"), 1);
}

TEST_F(FilesCommandsTest, RenamingTakesTheCompanionsAlong) {
  const auto day = folder(shoot / "Day");
  const auto raw = photo(day, shoot / "Day/IMG_0042.CR2", "IMG_0042.CR2");
  const auto jpg = photo(day, shoot / "Day/IMG_0042.JPG", "IMG_0042.JPG");
  std::ofstream(shoot / "Day/IMG_0042.xmp") << "x";
  // Shares the stem of the photos, yet is expected to keep its name, unlike the .xmp file.
  std::ofstream(shoot / "Day/IMG_0042.mov") << "x";
  // The spaces around the name are trimmed, and the name comes without an extension because each
  // file keeps its own.
  auto reply = app.command("rename_photo", {{"projectId", project}, {"photoId", raw}, {"name", "  Wedding 01  "}});
  // One request renames three files, but photoIds lists two: the .xmp companion has no row in the
  // catalog.
  EXPECT_EQ(
      dump(reply["ok"]),
      R"({"fileName":"Wedding 01.CR2","renamed":[{"from":"IMG_0042.CR2","to":"Wedding 01.CR2"},)"
      R"({"from":"IMG_0042.JPG","to":"Wedding 01.JPG"},{"from":"IMG_0042.xmp","to":"Wedding 01.xmp"}],"photoIds":[)" +
          std::to_string(raw) + "," + std::to_string(jpg) + "]}");
  EXPECT_TRUE(fs::exists(shoot / "Day/IMG_0042.mov"));
  // Exists on disk alone, without a row in the catalog, so the refusal has to come from looking
  // into the folder.
  std::ofstream(shoot / "Day/Taken.CR2") << "x";
  reply = app.command("rename_photo", {{"projectId", project}, {"photoId", raw}, {"name", "Taken"}});
  EXPECT_EQ(
      dump(reply["error"]),
      R"({"code":"invalid_input","message":"A file named “Taken.CR2” is already in this folder. Choose another name."})");
  reply = app.command("rename_photo", {{"projectId", project}, {"photoId", raw}, {"name", "a/b"}});
  // A slash would make the name a path into another folder.
  EXPECT_EQ(reply["error"]["message"], "A file name cannot contain “/”.");
  // In another project the photo is not found, and nothing is renamed.
  const auto other = app.command("create_project", {{"name", "Other"}})["ok"]["id"];
  reply = app.command("rename_photo", {{"projectId", other}, {"photoId", raw}, {"name", "Elsewhere"}});
  EXPECT_EQ(reply["error"]["code"], "not_found");
  EXPECT_EQ(reply["error"]["message"], "not found: photo " + std::to_string(raw));
  // Still the name from the first rename, after three refused ones.
  EXPECT_TRUE(fs::exists(shoot / "Day/Wedding 01.CR2"));
}

TEST_F(FilesCommandsTest, RemovingACoveredFolderHandsItsPhotosOver) {
  // The outer folder is recursive and so covers shoot/B as well. Both are folders of the same
  // project, and the photo belongs to the inner one at first.
  const auto top = folder(shoot);
  const auto inner = folder(shoot / "B");
  const auto p = photo(inner, shoot / "B/x.jpg", "x.jpg");
  EXPECT_EQ(app.command("remove_folder", {{"projectId", project}, {"folderId", inner}})["ok"], nullptr);
  // The photo now belongs to the outer folder: removing the inner one changed its owner and did
  // not delete it.
  EXPECT_EQ(count("SELECT folder_id FROM photos WHERE id = " + std::to_string(p)), top);
  // A second removal finds no such folder, which shows that the row itself is gone.
  EXPECT_EQ(app.command("remove_folder", {{"projectId", project}, {"folderId", inner}})["error"]["message"],
            "not found: folder " + std::to_string(inner));
  ASSERT_TRUE(cache().write(bfx_core::cache::CacheKind::Preview, p, std::vector<std::uint8_t>{1}));
  // No other folder covers this one, so its photos leave the catalog and their cached pictures go
  // with them.
  EXPECT_EQ(app.command("remove_folder", {{"projectId", project}, {"folderId", top}})["ok"], nullptr);
  EXPECT_EQ(count("SELECT count(*) FROM photos"), 0);
  EXPECT_FALSE(fs::exists(cache().path(bfx_core::cache::CacheKind::Preview, p)));
  // Without folders the project has no drives to list.
  EXPECT_EQ(dump(app.command("project_drives", {{"projectId", project}})["ok"]), "[]");
}

TEST_F(FilesCommandsTest, RevealAndShareOnlyWhatIsOnDisk) {
  const auto day = folder(shoot / "Day");
  const auto a = photo(day, shoot / "Day/a.jpg", "a.jpg");
  const auto gone = photo(day, shoot / "Day/gone.jpg", "gone.jpg", false);
  // One file present and one missing still counts as success.
  EXPECT_EQ(app.command("reveal_photos", {{"photoIds", {a, gone}}})["ok"], nullptr);
  // The photo whose file is gone is passed over; the one on disk is shown.
  ASSERT_EQ(app.desktop().size(), 1u);
  // The expected path is canonical because the temporary home may be reached through a symbolic
  // link.
  EXPECT_EQ(dump(app.desktop()[0]),
            dump(Json{{"desktop", "reveal"}, {"paths", {fs::canonical(shoot / "Day/a.jpg").string()}}}));
  // With the single file missing there is nothing to show: the command fails, and the next check
  // sees that no further desktop request was made.
  EXPECT_EQ(app.command("reveal_photo", {{"photoId", gone}})["error"]["code"], "internal");
  EXPECT_EQ(app.desktop().size(), 1u);
  // An empty list gives the error for originals that are not on the disk, so nothing to share is
  // not a silent success.
  EXPECT_EQ(
      dump(app.command("share_photos", {{"photoIds", Json::array()}, {"x", 1.5}, {"y", 2}})["error"]),
      R"x({"code":"not_found","message":"not found: The original files are not on this disk (moved, or the drive is not connected)."})x");
  EXPECT_EQ(app.command("share_photos", {{"photoIds", {a}}, {"x", 1.5}, {"y", 2}})["ok"], nullptr);
}

TEST_F(FilesCommandsTest, StorageReportClearingAndOrphans) {
  const auto day = folder(shoot / "Day");
  const auto a = photo(day, shoot / "Day/a.jpg", "a.jpg");
  // The sizes 10, 20 and 5 differ, so each number in the replies below can be traced to one file.
  ASSERT_TRUE(cache().write(bfx_core::cache::CacheKind::Preview, a, std::vector<std::uint8_t>(10, 1)));
  ASSERT_TRUE(cache().write(bfx_core::cache::CacheKind::Full, a, std::vector<std::uint8_t>(20, 1)));
  // No project has the uuid "orphan", which makes this folder a leftover.
  fs::create_directories(cache_dir / "projects/orphan/full/00");
  std::ofstream(cache_dir / "projects/orphan/full/00/1.jpg") << std::string(5, 'x');
  auto report = app.command("storage_report")["ok"];
  ASSERT_EQ(report["projects"].size(), 2u);
  EXPECT_EQ(report["projects"][0]["uuid"], uuid);
  EXPECT_EQ(dump(report["projects"][0]["sizes"]),
            R"({"previews":10,"full":20,"edited":0,"masks":0,"booth":0,"web":0,"other":0})");
  // The leftover folder is listed as well, with null in place of a project id.
  EXPECT_EQ(report["projects"][1]["projectId"], nullptr);
  // At least 10 + 20 + 5 = 35 bytes; other files in the cache may add to it.
  EXPECT_GE(app.command("cache_size")["ok"].get<std::int64_t>(), 35);

  auto cleared = app.command("clear_cache", {{"request", {{"parts", {"previews"}}, {"includeUnreachable", false}}}});
  EXPECT_EQ(dump(cleared["ok"]), R"({"freed":10,"keptUnreachable":0,"keptInUse":0,"keptBoothEvent":false})");
  // Clearing the previews took the photo's state from 1 back to 0, so its pictures count as not
  // made. The full-size picture was not asked for and stays.
  EXPECT_EQ(count("SELECT thumb_state FROM photos"), 0);
  EXPECT_TRUE(fs::exists(cache().path(bfx_core::cache::CacheKind::Full, a)));
  // Refused by the argument reader with its plain text, not as an ErrorPayload.
  const auto refused =
      app.command("clear_cache", {{"request", {{"parts", {"thumbs"}}, {"includeUnreachable", false}}}});
  ASSERT_TRUE(refused["error"].is_string());
  EXPECT_NE(refused["error"].get<std::string>().find("unknown variant `thumbs`"), std::string::npos);
  // Without a display there is no web view whose cache could be cleared: the shell says so.
  EXPECT_EQ(
      dump(app.command("clear_cache", {{"request", {{"parts", {"web"}}, {"includeUnreachable", false}}}})["error"]),
      R"({"code":"internal","message":"window `main` has no web view in the headless shell"})");
  // The answer is the number of bytes freed, here the 5 of the leftover file.
  EXPECT_EQ(app.command("remove_orphan_caches")["ok"], 5);
  EXPECT_FALSE(fs::exists(cache_dir / "projects/orphan"));

  const fs::path data = app.home() / ".local/share/app.brimcott.framesift";
  std::ofstream(data / "catalog-backup-1.db") << std::string(7, 'x');
  // Answers with the size of the deleted backup, 7 bytes.
  EXPECT_EQ(app.command("delete_catalog_backup", {{"name", "catalog-backup-1.db"}})["ok"], 7);
  // The live catalog lies in the same folder, yet its name is not accepted as a backup; the next
  // check sees that it is still there.
  EXPECT_EQ(app.command("delete_catalog_backup", {{"name", "catalog.db"}})["error"]["code"], "not_found");
  EXPECT_TRUE(fs::exists(data / "catalog.db"));
  EXPECT_EQ(app.command("reveal_cache_folder")["ok"], nullptr);
}

TEST_F(FilesCommandsTest, FullSizePicturesThroughTheMediaScheme) {
  const auto day = folder(shoot / "Day");
  const auto a = photo(day, shoot / "Day/a.jpg", "a.jpg");
  // Has a row but no file, so a request for its original cannot be served.
  const auto gone = photo(day, shoot / "Day/gone.tif", "gone.tif", false);
  auto served = app.request({{"media", "bfx://localhost/full/" + std::to_string(a)}});
  EXPECT_EQ(served["status"], 200);
  EXPECT_EQ(served["headers"]["Content-Type"], "image/jpeg");
  EXPECT_EQ(served["bodyBase64"], "eA==");  // the original itself: "x"
  served = app.request({{"media", "bfx://localhost/full/" + std::to_string(gone)}});
  // Pins down that the request fails, not which status it gets.
  EXPECT_NE(served["status"], 200);
}

// In process over the fake engine: a group ranker stands in for whatever
// breaks the catalog between the deletion and the look-up of what is left.
struct DeleteWithFakeEngine : ::testing::Test {
  bfx_test::AppFixture f;
  std::int64_t project = 0;
  std::string uuid;
  std::vector<std::int64_t> ids;
  // The group ranking the registry's provider hands to the deletion.
  bfx_core::import::GroupRanker ranker;

  void SetUp() override {
    // A module providing the group ranking, as the similarity groups will.
    auto registry = std::make_shared<brimcott_framesift_lib::Registry>();
    // The provided function looks up the member at each call, so a test can swap `ranker` between
    // two deletions without touching the registry.
    ASSERT_TRUE(registry->provide(std::make_shared<bfx_core::import::GroupRanker>(
        [this](bfx_core::db::Connection& tx, std::int64_t group) { return ranker(tx, group); })));
    f.app.states().manage(registry);
    auto& db = *f.state->db;
    auto made = bfx_core::catalog::projects::create(db, "P", std::nullopt);
    ASSERT_TRUE(made);
    project = made->id;
    uuid = made->uuid;
    // The first insert that fails ends the write with its error, which the assertion after it
    // prints.
    auto done = db.write([&](bfx_core::db::Connection& tx) -> bfx_core::Status {
      // Neither this folder nor the photos exist on disk. The tests can do without them because
      // they delete with toTrash false.
      auto ok = tx.execute("INSERT INTO project_folders (project_id, path, added_at) VALUES (?1, ?2, 1)", project,
                           (f.home / "shoot").string());
      if (!ok) return bfx_core::fail(ok.error());
      const auto folder = tx.last_insert_rowid();
      ok = tx.execute("INSERT INTO similarity_groups (project_id, label, kind, created_at) VALUES (?1, 1, 'burst', 1)",
                      project);
      if (!ok) return bfx_core::fail(ok.error());
      const auto group = tx.last_insert_rowid();
      // Four photos, ranked 0 to 3, share one group. Deleting one changes the group, which is what
      // brings the ranker into the deletion.
      for (int i = 0; i < 4; ++i) {
        const std::string name = std::to_string(i) + ".jpg";
        ok = tx.execute(
            "INSERT INTO photos (project_id, folder_id, path, rel_path, file_name, extension, format, file_size, "
            "file_mtime, imported_at) VALUES (?1, ?2, ?3, ?4, ?4, 'jpg', 'jpeg', 1, 1, 1)",
            project, folder, (f.home / "shoot" / name).string(), name);
        if (!ok) return bfx_core::fail(ok.error());
        // The ids keep insertion order, so ids[0] is the photo with rank 0.
        ids.push_back(tx.last_insert_rowid());
        ok = tx.execute("INSERT INTO group_members (group_id, photo_id, rank, role) VALUES (?1, ?2, ?3, 'member')",
                        group, ids.back(), i);
        if (!ok) return bfx_core::fail(ok.error());
      }
      return {};
    });
    ASSERT_TRUE(done) << done.error().to_string();
    for (auto id : ids) ASSERT_TRUE(cache().write(bfx_core::cache::CacheKind::Thumb, id, std::vector<std::uint8_t>{1}));
  }

  bfx_core::cache::ProjectCache cache() const {
    return bfx_core::cache::ProjectCache::for_project(f.state->cache_dir, uuid);
  }
  // The thumbnail's presence shows whether a deletion got as far as cleaning the cache.
  bool cached(std::int64_t id) const { return fs::exists(cache().path(bfx_core::cache::CacheKind::Thumb, id)); }
  bfx_test::AppFixture::Answer remove(std::int64_t id) {
    return f.call("delete_photos", {{"projectId", project}, {"photoIds", {id}}, {"toTrash", false}});
  }
};

TEST_F(DeleteWithFakeEngine, AFailedLookUpOfThePhotosLeftKeepsCachesAndProcessingStopped) {
  const std::string p = std::to_string(project);
  // The first deletion uses a ranker that does nothing, to show the normal course: processing is
  // cancelled, awaited and started again, and the cached picture goes.
  ranker = [](bfx_core::db::Connection&, std::int64_t) -> bfx_core::Status { return {}; };
  auto answer = remove(ids[0]);
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(f.engine->recorded(), (std::vector<std::string>{"cancel " + p, "wait_idle", "start " + p}));
  EXPECT_FALSE(cached(ids[0]));

  // The deletion commits with the photos table gone from under its name.
  ranker = [](bfx_core::db::Connection& tx, std::int64_t) -> bfx_core::Status {
    // Runs inside the deletion's own transaction and reports success, so the deletion commits. The
    // look-up that follows then finds no table named photos.
    auto ok = tx.execute("ALTER TABLE photos RENAME TO photos_elsewhere");
    if (!ok) return bfx_core::fail(ok.error());
    return {};
  };
  answer = remove(ids[1]);
  ASSERT_FALSE(answer.ok);
  EXPECT_NE(dump(answer.value).find("no such table: photos"), std::string::npos) << answer.value;
  // The record runs on over both deletions: three calls from the first and two from the second,
  // which has no "start" after its failure.
  EXPECT_EQ(f.engine->recorded(),
            (std::vector<std::string>{"cancel " + p, "wait_idle", "start " + p, "cancel " + p, "wait_idle"}));
  // The cached picture stays when the look-up fails, although the photo's row has been deleted.
  EXPECT_TRUE(cached(ids[1]));
  const auto rows = f.state->db->read([](bfx_core::db::Connection& c) {
    return c.query_row("SELECT count(*) FROM photos_elsewhere",
                       [](const bfx_core::db::Statement& s) { return s.column_i64(0); });
  });
  ASSERT_TRUE(rows);
  // Four photos less the two deleted. The count uses the new table name, since the rename was
  // committed too.
  EXPECT_EQ(*rows, 2);  // the deletion itself was made
}

// Without a session bus the file manager cannot be asked: a clean failure.
TEST(FileManager, NoSessionBusFailsCleanly) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bfx-test-bus", 1);
  ::unsetenv("DISPLAY");
  bfx_test::TempDir dir;
  std::ofstream(dir / "a.jpg") << "x";
  // The file exists, so what fails here is reaching the session bus and not finding the path.
  auto shown = brimcott_framesift_lib::file_manager::show_items({dir / "a.jpg"});
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().kind(), bfx_core::ErrorKind::Other);
  EXPECT_TRUE(shown.error().text().starts_with("no session bus: ")) << shown.error().text();
  // One path that does not exist fails the whole call, and the error names it. reveal_photos in
  // the earlier test passes over such a file instead.
  auto canonical = brimcott_framesift_lib::file_manager::canonical_paths({dir / "a.jpg", dir / "gone.jpg"});
  ASSERT_FALSE(canonical);
  EXPECT_NE(canonical.error().text().find("gone.jpg"), std::string::npos);
}

}  // namespace files_commands_test
