// The project commands' own steps: stamps, the engine's part, deleting with its folders.
#include "core/catalog/projects.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/tests/app_fixture.hpp"
#include "core/catalog/preferences.hpp"
#include "core/import/folders.hpp"
#include "core/log.hpp"

namespace fs = std::filesystem;
using bfx_core::CoreError;
using bfx_core::json::Json;
namespace projects = bfx_core::catalog::projects;

namespace projects_test {

// Drives the open, delete and grid-place commands by name through an AppFixture and checks what
// they leave behind: the reply, the project rows, the folders on disk and the calls the fixture's
// engine recorded. Starting rows are written straight to the database, so a test decides the state
// a command meets. Stamps are first set to small numbers such as 5 and 6, which makes a later
// stamp taken by a command show up as a larger value. The engine's run, or an error for its start,
// has to be set before the command is called, because the command consults the engine while it
// runs.
std::int64_t stamp_of(bfx_core::db::Database& db, std::int64_t id) {
  return *db.read([&](bfx_core::db::Connection& c) {
    return c.query_row(
        "SELECT COALESCE(last_opened_at, 0) FROM projects WHERE id = ?1",
        [](const auto& row) { return row.column_i64(0); }, id);
  });
}

// The fatal assertion requires a void function, and when it fails it leaves only this helper; the
// calling test carries on.
void set_stamp(bfx_core::db::Database& db, std::int64_t id, std::int64_t value) {
  ASSERT_TRUE(db.write([&](bfx_core::db::Connection& c) {
    return c.execute("UPDATE projects SET last_opened_at = ?1 WHERE id = ?2", value, id);
  }));
}

// The parent folders come first because an output stream creates a file but not the directories
// above it. The stream is a temporary, so the file is closed before the function returns.
void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

TEST(OpenProjectTest, StampsAndStartsProcessingOverEveryFolderById) {
  bfx_test::AppFixture f;
  auto& db = *f.state->db;
  const auto a = projects::create(db, "A", std::nullopt)->id;
  const auto b = projects::create(db, "B", std::nullopt)->id;
  // Folders added out of path order: the engine gets them by id.
  const fs::path root = f.home / "photos";
  for (const char* name : {"z", "a", "m"}) fs::create_directories(root / name);
  // Holds the ids in the order z, a, m. A list sorted by path would be a, m, z, so the comparison
  // with the engine's list below also checks the order.
  std::vector<std::int64_t> ids;
  for (const char* name : {"z", "a", "m"}) {
    // The folder must exist by now, since fs::canonical fails on a path that is not there.
    ids.push_back(*bfx_core::import::add_folder(db, b, fs::canonical(root / name), true));
  }
  // The preferences are loaded whole and saved with one field changed, so the others keep their
  // values. Making A the last project is what lets opening B raise two stamps.
  auto prefs = *bfx_core::catalog::preferences::load(db);
  prefs.last_project_id = a;
  ASSERT_TRUE(bfx_core::catalog::preferences::save(db, prefs));
  set_stamp(db, a, 5);
  set_stamp(db, b, 6);

  auto opened = f.call("open_project", {{"projectId", b}});
  ASSERT_TRUE(opened.ok) << opened.value;
  EXPECT_EQ(opened.value["id"], b);
  EXPECT_EQ(opened.value["folders"].size(), 3u);
  EXPECT_GT(stamp_of(db, a), 5);  // the project open before is raised
  EXPECT_GT(stamp_of(db, b), 6);
  ASSERT_EQ(f.engine->starts.size(), 1u);
  EXPECT_EQ(f.engine->starts[0].first, b);
  EXPECT_EQ(f.engine->starts[0].second, ids);
  // open_project never writes lastProjectId.
  EXPECT_EQ(bfx_core::catalog::preferences::load(db)->last_project_id, a);

  // Opening the last project itself stamps only it.
  set_stamp(db, b, 6);
  // The last project is still A here, so the project opened and the one open before are the same.
  // B was put back to 6 to make a stray write to it visible.
  ASSERT_TRUE(f.call("open_project", {{"projectId", a}}).ok);
  EXPECT_EQ(stamp_of(db, b), 6);
}

// The grid's place: a photo of the project is kept and read back per
// project; another project's photo is refused, and a photo gone reads as none.
TEST(GridPlaceTest, KeepsThePhotoUnderFocusPerProject) {
  bfx_test::AppFixture f;
  auto& db = *f.state->db;
  const auto a = projects::create(db, "A", std::nullopt)->id;
  const auto b = projects::create(db, "B", std::nullopt)->id;
  ASSERT_TRUE(db.write([&](bfx_core::db::Connection& c) {
    // The ids are fixed by hand so that the checks can name them: photos 11 and 12 belong to A,
    // photo 21 to B. The project ids are spliced into the text because the batch takes no bound
    // values here.
    return c.execute_batch(
        "INSERT INTO project_folders (id, project_id, path, added_at) VALUES (1, " + std::to_string(a) +
        ", '/a', 0), (2, " + std::to_string(b) +
        ", '/b', 0);"
        "INSERT INTO photos (id, project_id, folder_id, path, rel_path, file_name, extension, format, file_size, "
        "file_mtime, imported_at) VALUES (11, " +
        std::to_string(a) + ", 1, '/a/x', 'x', 'x', 'jpg', 'jpeg', 1, 1, 1), (12, " + std::to_string(a) +
        ", 1, '/a/y', 'y', 'y', 'jpg', 'jpeg', 1, 1, 1), (21, " + std::to_string(b) +
        ", 2, '/b/z', 'z', 'z', 'jpg', 'jpeg', 1, 1, 1);");
  }));
  EXPECT_EQ(f.call("grid_place", {{"projectId", a}}).value, nullptr);
  ASSERT_TRUE(f.call("save_grid_place", {{"projectId", a}, {"photoId", 12}}).ok);
  ASSERT_TRUE(f.call("save_grid_place", {{"projectId", b}, {"photoId", 21}}).ok);
  EXPECT_EQ(f.call("grid_place", {{"projectId", a}}).value, 12);
  EXPECT_EQ(f.call("grid_place", {{"projectId", b}}).value, 21);
  auto foreign = f.call("save_grid_place", {{"projectId", a}, {"photoId", 21}});
  ASSERT_FALSE(foreign.ok);
  EXPECT_EQ(foreign.value["message"], "photo 21 is not in this project");
  // The refused save must leave the earlier place alone, so A still answers 12.
  EXPECT_EQ(f.call("grid_place", {{"projectId", a}}).value, 12);
  // The row is removed behind the commands' back. Photo 11 is still in A, so the null that follows
  // also shows that no other photo is put in its place.
  ASSERT_TRUE(
      db.write([](bfx_core::db::Connection& c) { return c.execute_batch("DELETE FROM photos WHERE id = 12"); }));
  EXPECT_EQ(f.call("grid_place", {{"projectId", a}}).value, nullptr);
}

TEST(OpenProjectTest, AFailedStartKeepsTheStamps) {
  bfx_test::AppFixture f;
  auto& db = *f.state->db;
  const auto a = projects::create(db, "A", std::nullopt)->id;
  set_stamp(db, a, 5);
  // Makes the engine's start fail with this error, whose text then has to reach the caller
  // unchanged.
  f.engine->start_error = CoreError::other("cannot start processing: no threads");
  bfx_core::log::Capture capture;
  auto opened = f.call("open_project", {{"projectId", a}});
  EXPECT_FALSE(opened.ok);
  EXPECT_EQ(bfx_core::json::dump(opened.value),
            R"({"code":"internal","message":"cannot start processing: no threads"})");
  // The stamp went up from 5 although the command failed: a failed start does not undo it.
  EXPECT_GT(stamp_of(db, a), 5);
  EXPECT_TRUE(capture.contains("command failed"));
  // A missing project: not found, nothing started, nothing logged.
  bfx_core::log::Capture quiet;
  auto missing = f.call("open_project", {{"projectId", 404}});
  EXPECT_EQ(missing.value["message"], "not found: project 404");
  EXPECT_FALSE(quiet.contains("command failed"));
  // The one recorded start is the failed attempt for A; the missing project added none.
  EXPECT_EQ(f.engine->starts.size(), 1u);
}

TEST(DeleteProjectTest, StopsItsRunAndRemovesItsFolders) {
  bfx_test::AppFixture f;
  auto& db = *f.state->db;
  const auto p = *projects::create(db, "A", std::nullopt);
  const std::string post_uuid = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
  // The post's row ties its uuid to the project. Its folder lies under the data folder and not in
  // the project's cache, so the delete has two separate places to clear.
  ASSERT_TRUE(db.write([&](bfx_core::db::Connection& c) {
    return c.execute(
        "INSERT INTO posts (uuid, project_id, name, format_json, kind_json, doc_json, created_at, "
        "updated_at) VALUES (?1, ?2, 'p', '{}', '{}', '{}', 1, 1)",
        post_uuid, p.id);
  }));
  touch(f.state->data_dir / "posts" / post_uuid / "a.png");
  touch(f.state->projects_dir() / p.uuid / "thumbs" / "01" / "1.jpg");
  f.engine->run = brimcott_framesift_lib::engine::ActiveRun{p.id, false};

  auto deleted = f.call("delete_project", {{"projectId", p.id}});
  ASSERT_TRUE(deleted.ok) << deleted.value;
  EXPECT_EQ(deleted.value, nullptr);
  // The whole list is compared: the cancel comes first, then the wait for the engine to be idle,
  // and nothing else is asked of it.
  EXPECT_EQ(f.engine->recorded(), (std::vector<std::string>{"cancel " + std::to_string(p.id), "wait_idle"}));
  EXPECT_FALSE(fs::exists(f.state->data_dir / "posts" / post_uuid));
  EXPECT_FALSE(fs::exists(f.state->projects_dir() / p.uuid));
  EXPECT_EQ(projects::get(db, p.id).error().kind(), bfx_core::ErrorKind::NotFound);
}

TEST(DeleteProjectTest, LeavesAnotherProjectsRunAndNeverFollowsABadUuid) {
  bfx_test::AppFixture f;
  auto& db = *f.state->db;
  const auto p = *projects::create(db, "A", std::nullopt);
  // A row whose uuid would name the cache folder's parent must not reach the disk.
  ASSERT_TRUE(db.write(
      [&](bfx_core::db::Connection& c) { return c.execute("UPDATE projects SET uuid = '..' WHERE id = ?1", p.id); }));
  // With the uuid '..' the joined path leads to the parent of the projects folder, so a recursive
  // delete there would take this file with it.
  touch(f.state->projects_dir() / "keep.txt");
  // The run belongs to another id than the project being deleted, so neither a cancel nor a wait
  // may be recorded.
  f.engine->run = brimcott_framesift_lib::engine::ActiveRun{p.id + 1, false};
  ASSERT_TRUE(f.call("delete_project", {{"projectId", p.id}}).ok);
  EXPECT_TRUE(f.engine->recorded().empty());
  EXPECT_TRUE(fs::exists(f.state->projects_dir() / "keep.txt"));
  // A project whose cache was never made deletes cleanly; a second delete is not found.
  const auto q = *projects::create(db, "B", std::nullopt);
  ASSERT_TRUE(f.call("delete_project", {{"projectId", q.id}}).ok);
  EXPECT_EQ(f.call("delete_project", {{"projectId", q.id}}).value["code"], "not_found");
}

}  // namespace projects_test
