/*
 * Tests delete_session against a real temporary catalog and real files. Rig sets up a project, its
 * folder and an event, and session7 builds a finished session whose rows, files and library
 * entries agree. The tests then compare three things after a deletion: files on disk, paths stored
 * in the session row, and the project's library.
 */
#include "core/booth/store/deletion.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/booth/store/events.hpp"
#include "core/booth/store/sessions.hpp"
#include "core/db/row.hpp"
#include "core/i18n.hpp"
#include "core/tests/temp_dir.hpp"

namespace bfx_core::booth::store {
namespace deletion_test {

namespace fs = std::filesystem;

// The member order matters: folder is initialised from cat.dir, so cat has to be declared before
// it.
struct Rig {
  bfx_test::TempCatalog cat{"bfx-booth-deletion"};
  fs::path folder = cat.dir / "2025-03-05 Party";
  std::int64_t project = 0;
  BoothEvent event;

  // The steps build on each other: the folder row needs the project id, and the event needs the
  // project and the folder path.
  Rig() {
    EXPECT_TRUE(bfx_core::booth::prepare_folder(folder));
    project = sql("INSERT INTO projects (uuid, name, created_at, updated_at) VALUES ('p', 'Party', 1, 1)");
    sql(fmt::format("INSERT INTO project_folders (project_id, path, added_at) VALUES ({}, '{}', 1)", project,
                    folder.string()));
    event = *create_event(*cat.db, "Party", "2025-03-05", folder.string(), project, BoothSettings{});
  }
  // The row id is taken on the same connection as the insert. A failed statement throws, so a
  // broken setup ends the test instead of leading to confusing results later.
  std::int64_t sql(const std::string& text) {
    auto done = cat.db->write([&](db::Connection& c) -> Result<std::int64_t> {
      if (auto ok = c.execute_batch(text); !ok) return fail(ok.error());
      return c.last_insert_rowid();
    });
    if (!done) throw std::runtime_error(done.error().to_string());
    return *done;
  }
  // Creates missing parent folders, so a relative path such as "prints/a.jpg" works at once.
  // Binary mode keeps the bytes equal to what slurp reads back.
  fs::path file(const std::string& rel, std::string_view content = "x") {
    const fs::path p = folder / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  // A library entry of the project for a file.
  void photo_row(const std::string& path) {
    // The subselect picks the project's folder without an id because the constructor inserts a
    // single project_folders row. Apart from project, folder and path the values are fillers.
    sql(
        fmt::format("INSERT INTO photos (project_id, folder_id, path, rel_path, file_name, extension, format, "
                    "file_size, file_mtime, imported_at) VALUES ({}, (SELECT id FROM project_folders), '{}', 'r', "
                    "'f', 'jpg', 'jpeg', 1, 1, 1)",
                    project, path));
  }
  // Sorted by path, so a test can compare the result with a fixed list.
  std::vector<std::string> library() {
    return *cat.db->read(
        [&](db::Connection& c) { return db::read_values<std::string>(c, "SELECT path FROM photos ORDER BY path"); });
  }
  // A finished session numbered 7 (six cancelled before it) with two photos, a RAW, composite and print.
  BoothSession session7() {
    // These six are created and left as 'capturing'. They raise the highest number to 6, so the
    // next session gets 7 and its folder is named "0007".
    for (int i = 0; i < 6; ++i) (void)*create_session(*cat.db, event.id);
    auto s = *create_session(*cat.db, event.id);
    const auto p1 = file("originals/IMG_0001.jpg", "p1");
    const auto p2 = file("originals/IMG_0002.jpg", "p2");
    const auto raw = file("originals/IMG_0002.CR3", "raw");
    const auto c = file("composites/Party 0007.jpg", "comp");
    const auto pr = file("prints/Party 0007.jpg", "print");
    EXPECT_TRUE(
        set_photos(*cat.db, s.id, {{1, p1.string(), std::nullopt, 1, {}}, {2, p2.string(), raw.string(), 2, {}}}));
    // The order decides the status: set_composite puts the session in 'review', and add_prints
    // then turns review into 'printed', a finished status that delete_session accepts.
    EXPECT_TRUE(set_composite(*cat.db, s.id, c.string(), pr.string()));
    EXPECT_TRUE(add_prints(*cat.db, s.id, 2));
    // The RAW and the print get no library entry, so the library starts with three rows for this
    // session.
    for (const auto& p : {p1, p2, c}) photo_row(p.string());
    return *get_session(*cat.db, s.id);
  }
};

// A missing file reads as an empty string, so comparing with non-empty content also proves that
// the file exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(BoothSessionDeletion, FilesMoveBelowDeletedAndThePhotosLeaveTheProject) {
  Rig rig;
  // An entry that belongs to no session; it must be the one left in the library after the
  // deletion.
  rig.photo_row((rig.folder / "originals" / "other.jpg").string());
  const auto s = rig.session7();
  auto done = delete_session(*rig.cat.db, s.id);
  ASSERT_TRUE(done) << done.error().to_string();
  const fs::path session = rig.folder / "deleted" / "0007";
  EXPECT_EQ(done->folder, session);
  EXPECT_EQ(done->number, 7);
  EXPECT_EQ(slurp(session / "originals" / "IMG_0001.jpg"), "p1");
  EXPECT_EQ(slurp(session / "originals" / "IMG_0002.CR3"), "raw");
  EXPECT_EQ(slurp(session / "composites" / "Party 0007.jpg"), "comp");
  EXPECT_EQ(slurp(session / "prints" / "Party 0007.jpg"), "print");
  // Shows that the file was moved and not copied.
  EXPECT_FALSE(fs::exists(rig.folder / "originals" / "IMG_0001.jpg"));
  EXPECT_EQ(slurp(rig.folder / "deleted" / ".brimcott-export"), "Movra photobooth: deleted sessions\n");
  EXPECT_EQ(rig.library(), std::vector<std::string>{(rig.folder / "originals" / "other.jpg").string()});
  // Loaded again from the database, so these checks cover the stored paths, which must point to
  // the new places.
  const auto after = *get_session(*rig.cat.db, s.id);
  EXPECT_EQ(after.status, SessionStatus::Deleted);
  EXPECT_EQ(after.photos[0].path, (session / "originals" / "IMG_0001.jpg").string());
  EXPECT_EQ(after.photos[1].raw_path, (session / "originals" / "IMG_0002.CR3").string());
  EXPECT_EQ(after.composite_path, (session / "composites" / "Party 0007.jpg").string());
  EXPECT_EQ(after.print_path, (session / "prints" / "Party 0007.jpg").string());
  const auto counted = get_event(*rig.cat.db, rig.event.id)->counters;
  // The paper has been used, so the 2 prints stay counted, while the deleted session and its
  // photos drop out. The six other sessions are unfinished and have no photos, so both remaining
  // counts are 0.
  EXPECT_EQ(counted.prints, 2);
  EXPECT_EQ(counted.sessions, 0);
  EXPECT_EQ(counted.photos, 0);
  // Deleted once only.
  EXPECT_FALSE(delete_session(*rig.cat.db, s.id));
}

TEST(BoothSessionDeletion, TakenFoldersAndNamesMoveOnAndNothingIsReplaced) {
  Rig rig;
  const auto s = rig.session7();
  // An existing folder, even an empty one, counts as taken, which moves this session to "0007
  // (2)".
  fs::create_directories(rig.folder / "deleted" / "0007");
  // The photo's file is gone: its path stays and no library entry leaves.
  fs::remove(rig.folder / "originals" / "IMG_0001.jpg");
  auto done = delete_session(*rig.cat.db, s.id);
  ASSERT_TRUE(done) << done.error().to_string();
  EXPECT_EQ(done->folder, rig.folder / "deleted" / "0007 (2)");
  const auto after = *get_session(*rig.cat.db, s.id);
  // A file that could not be moved keeps its old path in the row and its library entry; the second
  // photo and the composite were moved, and their entries are gone.
  EXPECT_EQ(after.photos[0].path, (rig.folder / "originals" / "IMG_0001.jpg").string());
  EXPECT_EQ(rig.library(), std::vector<std::string>{(rig.folder / "originals" / "IMG_0001.jpg").string()});
}

TEST(BoothSessionDeletion, UnfinishedSessionsAreRefusedAndTouchNothing) {
  Rig rig;
  auto s = *create_session(*rig.cat.db, rig.event.id);
  const auto c = rig.file("composites/c.jpg");
  // Leaves the session in 'review', with a composite on disk but not finished.
  ASSERT_TRUE(set_composite(*rig.cat.db, s.id, c.string(), ""));
  i18n::set_thread_override(i18n::Lang::English);
  auto r = delete_session(*rig.cat.db, s.id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput);
  EXPECT_EQ(r.error().text(), "Only a finished session can be deleted.");
  i18n::set_thread_override(i18n::Lang::Indonesian);
  EXPECT_EQ(delete_session(*rig.cat.db, s.id).error().text(), "Hanya sesi yang sudah selesai yang dapat dihapus.");
  // The override belongs to the thread, so it is cleared for tests that run after this one.
  i18n::set_thread_override(std::nullopt);
  // The refusal comes before any work on files: not even the "deleted" folder is created.
  EXPECT_FALSE(fs::exists(rig.folder / "deleted"));
  EXPECT_TRUE(fs::exists(c));
  EXPECT_EQ(delete_session(*rig.cat.db, 999).error().kind(), ErrorKind::NotFound);
}

}  // namespace deletion_test
}  // namespace bfx_core::booth::store
