/*
 * Drives renames and their recovery on files in a real folder and on rows of a catalog, then
 * compares names, file contents, rows and journal tables with what is expected. Two hooks bring
 * about the hard moments: the replacement for renameat2 lets a test plant files just before a
 * chosen move, and the after_move callback throws to stop a rename part-way. The fixture makes
 * files and rows by separate calls, so a test can also describe a row whose file is missing. Error
 * texts are checked in English and, where a case gives one, in Indonesian.
 */
#include "core/rename/rename.hpp"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>

#include "core/catalog/projects.hpp"
#include "core/import/tests/import_fixture.hpp"
#include "core/log.hpp"

// The system's rename, seen by the tests first: while `before_rename` is set,
// each call runs it with the call's number and paths, then renames for real.
// This is how a test makes files appear between the checks and the renames.
namespace rename_test {
// Shared by the whole process: a test that sets it has to clear it again, because the lambda holds
// references to that test's local variables.
std::function<void(int, const char*, const char*)> before_rename;
// Goes up while the hook is set and is not reset by itself; a test sets it to 0 before a run so
// that the numbers start at 1.
int rename_calls = 0;

// C linkage gives this function the library's own symbol name in spite of the namespace, so calls
// in the test program resolve here. It goes through the raw system call, as calling renameat2
// would come back to itself.
extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) noexcept {
  if (before_rename) before_rename(++rename_calls, from, to);
  // Flags pass unchanged, so a refusal to replace a file is the kernel's. syscall returns -1 and
  // sets errno just as the library function does.
  return static_cast<int>(::syscall(SYS_renameat2, from_dir, from, to_dir, to, flags));
}

namespace fs = std::filesystem;
using bfx_core::ErrorKind;
using bfx_core::rename::companions;
using bfx_core::rename::name_problem;
using bfx_core::rename::rename_photo;

TEST(NameProblem, RulesInOrderWithEscapedCharacters) {
  // Exactly the limit, so it passes; with one more letter it is 201 and refused.
  const std::string two_hundred(200, 'a');
  // No english text means that the name is accepted; no indonesian text means that the second
  // language is not tried for this case.
  struct Case {
    std::string name;
    std::optional<std::string> english;
    std::optional<std::string> indonesian;
  };
  // The literal with the escape character is split in two because a hex escape swallows the hex
  // digits after it, and b is one. The name with a zero byte is given its length, 3, or it would
  // end after the a.
  const Case cases[] = {
      {"Wedding 01", std::nullopt, std::nullopt},
      {two_hundred, std::nullopt, std::nullopt},
      {"   ", "Enter a name.", "Masukkan nama."},
      {two_hundred + "a", "Use at most 200 characters.", "Gunakan paling banyak 200 karakter."},
      {".hidden", "A file name cannot start with a dot.", "Nama file tidak boleh diawali dengan titik."},
      {"a/b", "A file name cannot contain \u201c/\u201d.", "Nama file tidak boleh berisi \u201c/\u201d."},
      {"a\tb", "A file name cannot contain \u201c\\t\u201d.", std::nullopt},
      {"a\u0085b", "A file name cannot contain \u201c\\u{85}\u201d.", std::nullopt},
      {"a\x1b"
       "b",
       "A file name cannot contain \u201c\\u{1b}\u201d.", std::nullopt},
      {std::string("a\0b", 3), "A file name cannot contain \u201c\\u{0}\u201d.", std::nullopt},
      {"say \"hi\"", "A file name cannot contain \u201c\\\"\u201d.", std::nullopt},
      {"a\\b", "A file name cannot contain \u201c\\\\\u201d.", std::nullopt},
      {"ok?|", "A file name cannot contain \u201c?\u201d.", std::nullopt},
      {"caf\u00e9 \u65e5\u672c", std::nullopt, std::nullopt},
      // Direction marks that would show "photo\u202Egpj.exe" as "photoexe.jpg".
      {"photo\u202Egpj", "A file name cannot contain \u201c\\u{202e}\u201d.",
       "Nama file tidak boleh berisi \u201c\\u{202e}\u201d."},
      {"a\u202Ab", "A file name cannot contain \u201c\\u{202a}\u201d.", std::nullopt},
      {"a\u202Db", "A file name cannot contain \u201c\\u{202d}\u201d.", std::nullopt},
      {"a\u2066b", "A file name cannot contain \u201c\\u{2066}\u201d.", std::nullopt},
      {"a\u2069b", "A file name cannot contain \u201c\\u{2069}\u201d.", std::nullopt},
      {"a\u2029b\u2065\u206A\u200E", std::nullopt, std::nullopt},  // neighbours of the refused ranges pass
  };
  for (const Case& c : cases) {
    EXPECT_EQ(name_problem(c.name), c.english) << c.name;
    if (c.indonesian) {
      bfx_test::LanguageScope scope(bfx_core::i18n::Lang::Indonesian);
      EXPECT_EQ(name_problem(c.name), c.indonesian) << c.name;
    }
  }
}

// A test starts with the folder Day on disk and its row in the catalog. Files and photo rows are
// made separately, so the two can be set at odds on purpose.
class Rename : public ::testing::Test, public bfx_test::ProjectCatalog {
 protected:
  fs::path dir() const { return files.path() / "Day"; }
  std::int64_t folder_id = 0;
  void SetUp() override {
    fs::create_directories(dir());
    folder_id = insert_folder(dir());
  }
  std::int64_t insert_folder(const fs::path& p) {
    auto id = db->write([&](bfx_core::db::Connection& tx) -> bfx_core::Result<std::int64_t> {
      auto ok = tx.execute("INSERT INTO project_folders (project_id, path, added_at) VALUES (?1, ?2, 1)", project_id,
                           p.string());
      if (!ok) return bfx_core::fail(ok.error());
      return tx.last_insert_rowid();
    });
    return *id;
  }
  // The name doubles as the content, which lets a test tell later which file ended up under which
  // name.
  fs::path file(const std::string& name) { return make_file("Day/" + name, name); }
  // Adds a row and no file. rel need not match the path on disk, and the columns with fixed values
  // play no part in these tests.
  std::int64_t photo(const fs::path& p, const std::string& rel) {
    auto id = db->write([&](bfx_core::db::Connection& tx) -> bfx_core::Result<std::int64_t> {
      auto ok = tx.execute(
          "INSERT INTO photos (project_id, folder_id, path, rel_path, file_name, extension, format, file_size, "
          "file_mtime, imported_at) VALUES (?1, ?2, ?3, ?4, ?5, 'x', 'raw', 1, 1, 1)",
          project_id, folder_id, p.string(), rel, p.filename().string());
      if (!ok) return bfx_core::fail(ok.error());
      return tx.last_insert_rowid();
    });
    return *id;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir())) out.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order. The expected lists are in byte order, capitals
    // before small letters.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(Rename, CompanionsFollowTheirRules) {
  const auto photo = file("IMG_0042.CR2");
  // Some names must fail: IMG_0042.cr2 is the photo's own name in lower case, IMG_00421.jpg and
  // IMG_0042-edit.jpg lack the dot after the stem, IMG_0042.edit.jpg and IMG_0042.CR2.bak have two
  // parts without a final .xmp, tar in IMG_0042.tar.xmp is no known kind, and .IMG_0042.xmp is
  // hidden.
  for (const char* name :
       {"IMG_0042.JPG", "img_0042.heic", "IMG_0042.xmp", "IMG_0042.XMP", "IMG_0042.CR2.xmp", "IMG_0042.jpg.XMP",
        "IMG_0042.cr2", "IMG_0042.mov", "IMG_0042.txt", "IMG_0042.", "IMG_0042.CR2.bak", "IMG_0042.tar.xmp",
        "IMG_0042.edit.jpg", "IMG_00421.jpg", "IMG_0042-edit.jpg", ".IMG_0042.xmp"}) {
    file(name);
  }
  // A folder and a symbolic link, even one to an accepted picture, are not regular files to lstat
  // and are passed over before their names are judged.
  fs::create_directories(dir() / "IMG_0042.jpg.dir");
  fs::create_symlink(dir() / "IMG_0042.JPG", dir() / "IMG_0042.png");
  std::vector<std::string> found;
  for (const auto& p : companions(photo, "IMG_0042")) found.push_back(p.filename().string());
  EXPECT_EQ(found, (std::vector<std::string>{"IMG_0042.CR2.xmp", "IMG_0042.JPG", "IMG_0042.XMP", "IMG_0042.jpg.XMP",
                                             "IMG_0042.xmp", "img_0042.heic"}));
  EXPECT_TRUE(companions(files.path() / "nowhere/x.jpg", "x").empty());
}

TEST_F(Rename, PhotoAndCompanionsGetTheNewNameInTheCatalogToo) {
  const auto raw = photo(file("IMG_0042.CR2"), "IMG_0042.CR2");
  // The rel_path has a sub/ that the real path lacks, which shows that the part up to the last
  // slash is carried over and not rebuilt from the file's place.
  const auto jpg = photo(file("IMG_0042.JPG"), "sub/IMG_0042.JPG");
  file("IMG_0042.xmp");
  file("IMG_0042.mov");
  ASSERT_TRUE(db->write([&](bfx_core::db::Connection& tx) {
    return tx.execute("INSERT INTO excluded_files (project_id, path, excluded_at) VALUES (?1, ?2, 1)", project_id,
                      (dir() / "IMG_0042.xmp").string());
  }));
  bfx_core::log::Capture capture;
  auto outcome = rename_photo(*db, project_id, raw, "  Wedding 01  ");
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  // The photo leads, then the companions in sorted order. photoIds has two entries for three files
  // because the sidecar has no row.
  EXPECT_EQ(bfx_core::json::dump(outcome->to_json()),
            R"({"fileName":"Wedding 01.CR2","renamed":[{"from":"IMG_0042.CR2","to":"Wedding 01.CR2"},)"
            R"({"from":"IMG_0042.JPG","to":"Wedding 01.JPG"},{"from":"IMG_0042.xmp","to":"Wedding 01.xmp"}],)"
            R"("photoIds":[)" +
                std::to_string(raw) + "," + std::to_string(jpg) + "]}");
  EXPECT_EQ(names(), (std::vector<std::string>{"IMG_0042.mov", "Wedding 01.CR2", "Wedding 01.JPG", "Wedding 01.xmp"}));
  EXPECT_EQ(scalar<std::string>("SELECT path || '|' || rel_path || '|' || file_name FROM photos WHERE id = " +
                                std::to_string(jpg)),
            (dir() / "Wedding 01.JPG").string() + "|sub/Wedding 01.JPG|Wedding 01.JPG");
  EXPECT_EQ(scalar<std::string>("SELECT path FROM excluded_files"), (dir() / "Wedding 01.xmp").string());
  const auto logged = capture.find("photo renamed");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(*logged[0].field("files"), "3");
}

TEST_F(Rename, SameNameChangesNothingAndDoesNotLookAtTheFolder) {
  // This folder does not exist. A rename that got past the comparison of names would be refused as
  // unreachable, so success shows that it returned early.
  const auto id = photo(files.path() / "Unplugged/IMG_1.CR2", "IMG_1.CR2");
  auto outcome = rename_photo(*db, project_id, id, " IMG_1 ");
  ASSERT_TRUE(outcome);
  EXPECT_EQ(bfx_core::json::dump(outcome->to_json()), R"({"fileName":"IMG_1.CR2","renamed":[],"photoIds":[]})");
}

TEST_F(Rename, LetterCaseOnlyIsAChange) {
  const auto id = photo(file("IMG_1.jpg"), "IMG_1.jpg");
  // IMG_1 and img_1 differ in bytes, so the rename is carried out. The file must not be taken for
  // a companion of itself or for a clash with its own target.
  auto outcome = rename_photo(*db, project_id, id, "img_1");
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->file_name, "img_1.jpg");
  EXPECT_EQ(names(), std::vector<std::string>{"img_1.jpg"});
  EXPECT_EQ(scalar<std::string>("SELECT file_name FROM photos"), "img_1.jpg");
}

TEST_F(Rename, RefusalsTouchNothing) {
  const auto gone = photo(dir() / "gone.jpg", "gone.jpg");
  const auto away = photo(files.path() / "Unplugged/a.jpg", "a.jpg");
  const auto a = photo(file("A.CR2"), "A.CR2");
  file("A.xmp");
  file("a.xmp");  // both sidecars would become Wedding.xmp
  file("Taken.CR2");
  photo(dir() / "Held.CR2", "Held.CR2");  // missing, but still in the catalog
  // K has no sidecars. A would not do for the Held case: its two sidecars would clash as Held.xmp
  // before the catalog is asked.
  const auto k = photo(file("K.CR2"), "K.CR2");
  struct Case {
    std::int64_t id;
    std::string name;
    ErrorKind kind;
    std::string english;
    std::string indonesian;
  };
  // No Wedding.xmp is on disk: that refusal comes from two planned moves with one target, while
  // Taken.CR2 is refused for a file that exists.
  const Case cases[] = {
      {9999, "X", ErrorKind::NotFound, "photo 9999", "photo 9999"},
      {a, "", ErrorKind::InvalidInput, "Enter a name.", "Masukkan nama."},
      {gone, "new", ErrorKind::InvalidInput, "gone.jpg is not in its folder any more.",
       "gone.jpg sudah tidak ada di foldernya."},
      {away, "new", ErrorKind::InvalidInput, "The photo's folder cannot be reached: plug in its drive, then rename it.",
       "Folder foto tidak dapat dijangkau: colokkan drive-nya, lalu ganti namanya."},
      {a, "Taken", ErrorKind::InvalidInput,
       "A file named \u201cTaken.CR2\u201d is already in this folder. Choose another name.",
       "File bernama \u201cTaken.CR2\u201d sudah ada di folder ini. Pilih nama lain."},
      {a, "Wedding", ErrorKind::InvalidInput,
       "A file named \u201cWedding.xmp\u201d is already in this folder. Choose another name.",
       "File bernama \u201cWedding.xmp\u201d sudah ada di folder ini. Pilih nama lain."},
      {k, "Held", ErrorKind::InvalidInput,
       "\u201cHeld.CR2\u201d is still in a project, though its file is missing. Remove missing photos first, or choose "
       "another name.",
       "\u201cHeld.CR2\u201d masih ada di proyek, walau file-nya hilang. Hapus foto yang hilang dulu, atau pilih nama "
       "lain."},
  };
  const auto before = names();
  for (const Case& c : cases) {
    auto outcome = rename_photo(*db, project_id, c.id, c.name);
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_EQ(outcome.error().kind(), c.kind) << c.name;
    EXPECT_EQ(outcome.error().text(), c.english);
    // Inside the loop body, so English is back for the next case. The second try also shows that
    // the first refusal did not change the answer.
    bfx_test::LanguageScope scope(bfx_core::i18n::Lang::Indonesian);
    outcome = rename_photo(*db, project_id, c.id, c.name);
    ASSERT_FALSE(outcome) << c.name;
    EXPECT_EQ(outcome.error().text(), c.indonesian);
  }
  EXPECT_EQ(names(), before);
  EXPECT_EQ(scalar<std::string>("SELECT path FROM photos WHERE id = " + std::to_string(a)), (dir() / "A.CR2").string());
}

TEST_F(Rename, AFailedRenamePutsTheEarlierFilesBack) {
  const auto id = photo(file("A.jpg"), "A.jpg");
  file("A.jpg.xmp");
  file("A.xmp");
  // 248 bytes: "<stem>.jpg" fits a file name, "<stem>.jpg.xmp" does not.
  std::string stem;
  // The letter takes two bytes: 124 of them make 248. With .jpg that is 252, within the usual 255
  // bytes for a name; with .jpg.xmp it is 256. As 124 characters the stem passes the limit of 200
  // in name_problem, so the failure comes from the move.
  for (int i = 0; i < 124; ++i) stem += "\u00e9";
  const std::string path = (dir() / "A.jpg.xmp").string();
  struct Case {
    bfx_core::i18n::Lang lang;
    std::string text;
  };
  const Case cases[] = {
      {bfx_core::i18n::Lang::English, "The file could not be renamed: " + path + ": the name is too long"},
      {bfx_core::i18n::Lang::Indonesian, "File tidak dapat diganti namanya: " + path + ": nama terlalu panjang"},
  };
  for (const Case& c : cases) {
    bfx_test::LanguageScope scope(c.lang);
    bfx_core::log::Capture capture;
    auto outcome = rename_photo(*db, project_id, id, stem);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind(), ErrorKind::Other);
    EXPECT_EQ(outcome.error().text(), c.text);
    // A.jpg had moved and was brought back; A.jpg.xmp failed, and A.xmp, planned after it, was not
    // tried.
    EXPECT_EQ(names(), (std::vector<std::string>{"A.jpg", "A.jpg.xmp", "A.xmp"}));
    EXPECT_FALSE(capture.contains("could not give a file its name back"));
    EXPECT_EQ(scalar<std::string>("SELECT file_name FROM photos"), "A.jpg");
  }
}

TEST_F(Rename, AFailedCatalogUpdatePutsEveryFileBack) {
  const auto id = photo(file("B.jpg"), "B.jpg");
  file("B.xmp");
  // The trigger aborts the UPDATE of photos in the transaction that records the plan. The files
  // stay where they are because the moves start after that transaction has succeeded.
  ASSERT_TRUE(db->write([](bfx_core::db::Connection& tx) {
    return tx.execute_batch("CREATE TRIGGER block BEFORE UPDATE ON photos BEGIN SELECT RAISE(ABORT, 'blocked'); END;");
  }));
  auto outcome = rename_photo(*db, project_id, id, "C");
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind(), ErrorKind::Database);
  EXPECT_EQ(names(), (std::vector<std::string>{"B.jpg", "B.xmp"}));
  EXPECT_EQ(scalar<std::string>("SELECT file_name FROM photos"), "B.jpg");
}

// A sidecar that turns up at the last target makes that rename fail, and a
// file that turns up at an old name makes that file's undo fail: the failure
// is logged, the undo goes on, and no file is replaced or lost.
TEST_F(Rename, AnUndoThatFailsIsLoggedAndNothingIsLost) {
  const auto raw = photo(file("A.CR2"), "A.CR2");
  photo(file("A.JPG"), "sub/A.JPG");
  ASSERT_TRUE(db->write([&](bfx_core::db::Connection& tx) {
    return tx.execute("INSERT INTO excluded_files (project_id, path, excluded_at) VALUES (?1, ?2, 1)", project_id,
                      (dir() / "A.xmp").string());
  }));
  const auto rows = [&] {
    return scalar<std::string>("SELECT group_concat(path || '|' || rel_path || '|' || file_name, ';') FROM photos") +
           ";" + scalar<std::string>("SELECT group_concat(path) FROM excluded_files");
  };
  const std::string rows_before = rows();
  const auto content = [&](const std::string& name) {
    std::ifstream in(dir() / name);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  struct Case {
    std::string intruder;  // turns up at this old name
    std::string kept;      // the file left with its new name
    std::vector<std::string> calls;
  };
  // Moves go forward, A.CR2, A.JPG, A.xmp, and the third fails; undo then takes the first two back
  // in reverse. In the second case the undo of B.JPG fails first, and the call for B.CR2 after it
  // shows that the loop goes on.
  const Case cases[] = {
      {"A.CR2", "B.CR2", {"A.CR2>B.CR2", "A.JPG>B.JPG", "A.xmp>B.xmp", "B.JPG>A.JPG", "B.CR2>A.CR2"}},
      {"A.JPG", "B.JPG", {"A.CR2>B.CR2", "A.JPG>B.JPG", "A.xmp>B.xmp", "B.JPG>A.JPG", "B.CR2>A.CR2"}},
  };
  for (const Case& c : cases) {
    // The files are set up afresh, but the rows need no reset since the case before has put them
    // back.
    for (const auto& e : fs::directory_iterator(dir())) fs::remove(e.path());
    for (const char* name : {"A.CR2", "A.JPG", "A.xmp"}) file(name);
    std::vector<std::string> calls;
    rename_calls = 0;
    before_rename = [&](int n, const char* from, const char* to) {
      calls.push_back(fs::path(from).filename().string() + ">" + fs::path(to).filename().string());
      // Runs just before the third move. B.xmp blocks that move, and the intruder takes an old
      // name that the first two moves have freed, so its undo meets a file it may not replace.
      if (n == 3) {
        make_file("Day/B.xmp", "late sidecar");
        make_file("Day/" + c.intruder, "intruder");
      }
    };
    bfx_core::log::Capture capture;
    auto outcome = rename_photo(*db, project_id, raw, "B");
    // Cleared before the assertions, since a failed ASSERT leaves the test at once and calls would
    // be gone when the hook next ran.
    before_rename = nullptr;

    ASSERT_FALSE(outcome) << c.intruder;
    EXPECT_EQ(outcome.error().kind(), ErrorKind::Other);
    EXPECT_EQ(outcome.error().text(), "The file could not be renamed: " + (dir() / "A.xmp").string() +
                                          ": a file or folder with this name already exists");
    EXPECT_EQ(calls, c.calls) << c.intruder;
    const auto warned = capture.find("could not give a file its name back");
    ASSERT_EQ(warned.size(), 1u) << c.intruder;
    EXPECT_EQ(warned[0].level, bfx_core::log::Level::Warn);
    ASSERT_TRUE(warned[0].field("from") && warned[0].field("to") && warned[0].field("error"));
    EXPECT_EQ(*warned[0].field("from"), (dir() / c.kept).string());
    EXPECT_EQ(*warned[0].field("to"), (dir() / c.intruder).string());
    EXPECT_EQ(*warned[0].field("error"), "File exists (os error 17)");
    EXPECT_FALSE(capture.contains("photo renamed"));

    // Only the file whose undo failed keeps its new name; every file holds
    // what it held, the newcomers included.
    EXPECT_EQ(names(), (std::vector<std::string>{"A.CR2", "A.JPG", "A.xmp", c.kept, "B.xmp"}));
    for (const char* name : {"A.CR2", "A.JPG", "A.xmp"}) {
      // The contents are the names given at creation: the file whose old name was taken is looked
      // for under its new one, the others under their old ones.
      EXPECT_EQ(content(name == c.intruder ? c.kept : name), name) << c.intruder;
    }
    EXPECT_EQ(content(c.intruder), "intruder");
    EXPECT_EQ(content("B.xmp"), "late sidecar");
    EXPECT_EQ(rows(), rows_before);
  }
}

// Thrown from the hook after a move: the rename stops where it stands, as if
// the process had been killed there.
struct Crash {};

using bfx_core::rename::recover_renames;

TEST_F(Rename, APhotoOfAnotherProjectIsNotFoundAndNothingChanges) {
  auto other = bfx_core::catalog::projects::create(*db, "Other", std::nullopt);
  ASSERT_TRUE(other);
  const auto id = photo(file("IMG_7.jpg"), "IMG_7.jpg");
  ASSERT_TRUE(db->write([&](bfx_core::db::Connection& tx) {
    return tx.execute("UPDATE photos SET project_id = ?1 WHERE id = ?2", other->id, id);
  }));
  // A photo of another project and an id that does not exist must look the same to the caller.
  // Both calls run before the loop body, as the list is built first.
  for (const auto& refused :
       {rename_photo(*db, project_id, id, "Wedding"), rename_photo(*db, project_id, id + 1000, "Wedding")}) {
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::NotFound);
  }
  EXPECT_EQ(rename_photo(*db, project_id, id, "Wedding").error().text(), "photo " + std::to_string(id));
  EXPECT_EQ(bfx_core::rename::photo_in_project(*db, project_id, id).error().text(), "photo " + std::to_string(id));
  EXPECT_TRUE(bfx_core::rename::photo_in_project(*db, other->id, id));
  EXPECT_EQ(names(), std::vector<std::string>{"IMG_7.jpg"});
  EXPECT_EQ(scalar<std::string>("SELECT file_name FROM photos"), "IMG_7.jpg");
  // In its own project it is renamed.
  EXPECT_TRUE(rename_photo(*db, other->id, id, "Wedding"));
}

// The process dies after the first, second or third file moved: at the next
// start the rename is finished, and every photo keeps its row (and so its
// marks) under the name its file now has.
TEST_F(Rename, ARenameCutShortByACrashIsFinishedAtStart) {
  // The plan has three files. After 1 or 2 moves recovery has files left to move; after 3 it has
  // just the record to drop.
  for (std::size_t crash_after = 1; crash_after <= 3; ++crash_after) {
    for (const auto& e : fs::directory_iterator(dir())) fs::remove(e.path());
    ASSERT_TRUE(db->write([](bfx_core::db::Connection& tx) { return tx.execute_batch("DELETE FROM photos;"); }));
    const auto raw = photo(file("IMG_0042.CR2"), "IMG_0042.CR2");
    const auto jpg = photo(file("IMG_0042.JPG"), "sub/IMG_0042.JPG");
    file("IMG_0042.xmp");
    ASSERT_TRUE(db->write([&](bfx_core::db::Connection& tx) {
      // The rating hangs on the photo's id, so finding it by a join later shows that the row was
      // updated in place and not replaced.
      return tx.execute("INSERT INTO selections (photo_id, rating, updated_at) VALUES (?1, 4, 1)", raw);
    }));

    // The plan and the rows' new names are committed by the time the hook runs. The exception
    // passes straight out of rename_photo, past its undo, so files not yet moved still have their
    // old names.
    EXPECT_THROW((void)bfx_core::rename::detail::rename_photo(*db, project_id, raw, "Wedding",
                                                              [&](std::size_t moved) {
                                                                if (moved == crash_after) throw Crash{};
                                                              }),
                 Crash);
    bfx_core::log::Capture capture;
    auto recovered = recover_renames(*db);
    ASSERT_TRUE(recovered) << recovered.error().to_string();
    EXPECT_EQ(recovered->finished, 1u) << crash_after;
    EXPECT_EQ(recovered->undone + recovered->kept, 0u);
    EXPECT_TRUE(capture.contains("interrupted rename finished"));

    EXPECT_EQ(names(), (std::vector<std::string>{"Wedding.CR2", "Wedding.JPG", "Wedding.xmp"})) << crash_after;
    EXPECT_EQ(scalar<std::string>("SELECT path || '|' || rel_path || '|' || file_name || '|' || rating FROM photos "
                                  "JOIN selections ON photo_id = id WHERE id = " +
                                  std::to_string(raw)),
              (dir() / "Wedding.CR2").string() + "|Wedding.CR2|Wedding.CR2|4");
    EXPECT_EQ(scalar<std::string>("SELECT rel_path FROM photos WHERE id = " + std::to_string(jpg)), "sub/Wedding.JPG");
    EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM photos"), 2);
    EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM rename_journal_files"), 0);
    EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM rename_journal_rows"), 0);
    // A second start finds nothing left to do.
    auto again = recover_renames(*db);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->finished + again->undone + again->kept, 0u);
  }
}

// A rename that can no longer be finished (a file took a target name while
// the program was down) is undone: files and rows as before the rename.
TEST_F(Rename, ARenameThatCannotBeFinishedIsUndoneAtStart) {
  const auto raw = photo(file("A.CR2"), "A.CR2");
  photo(file("A.JPG"), "sub/A.JPG");
  file("A.xmp");
  ASSERT_TRUE(db->write([&](bfx_core::db::Connection& tx) {
    return tx.execute("INSERT INTO excluded_files (project_id, path, excluded_at) VALUES (?1, ?2, 1)", project_id,
                      (dir() / "A.xmp").string());
  }));
  const auto rows = [&] {
    return scalar<std::string>("SELECT group_concat(path || '|' || rel_path || '|' || file_name, ';') FROM photos") +
           ";" + scalar<std::string>("SELECT group_concat(path) FROM excluded_files");
  };
  const std::string rows_before = rows();
  EXPECT_THROW((void)bfx_core::rename::detail::rename_photo(*db, project_id, raw, "B",
                                                            [](std::size_t moved) {
                                                              // One move done: A.CR2 is B.CR2 now, A.JPG and A.xmp
                                                              // still have their old names.
                                                              if (moved == 1) throw Crash{};
                                                            }),
               Crash);
  // Recovery skips the moved A.CR2, moves A.JPG, then cannot move A.xmp onto this file. The undo
  // leaves B.xmp alone since A.xmp still exists, and brings back B.JPG, which recovery itself had
  // moved, and B.CR2.
  make_file("Day/B.xmp", "someone else's");
  bfx_core::log::Capture capture;
  auto recovered = recover_renames(*db);
  ASSERT_TRUE(recovered) << recovered.error().to_string();
  EXPECT_EQ(recovered->undone, 1u);
  EXPECT_EQ(recovered->finished + recovered->kept, 0u);
  EXPECT_TRUE(capture.contains("interrupted rename undone"));
  EXPECT_EQ(names(), (std::vector<std::string>{"A.CR2", "A.JPG", "A.xmp", "B.xmp"}));
  EXPECT_EQ(rows(), rows_before);
  EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM rename_journal_files"), 0);
  EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM rename_journal_rows"), 0);
}

TEST_F(Rename, ARenameWhoseFolderIsUnpluggedWaitsForALaterStart) {
  const auto id = photo(file("A.jpg"), "A.jpg");
  EXPECT_THROW(
      (void)bfx_core::rename::detail::rename_photo(*db, project_id, id, "B", [](std::size_t) { throw Crash{}; }),
      Crash);
  // The folder in the recorded paths no longer exists under its name, so the plan is kept and its
  // record stays, one row for the one file.
  fs::rename(dir(), files.path() / "Elsewhere");  // the drive is gone
  auto recovered = recover_renames(*db);
  ASSERT_TRUE(recovered);
  EXPECT_EQ(recovered->kept, 1u);
  EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM rename_journal_files"), 1);
  fs::rename(files.path() / "Elsewhere", dir());  // plugged in again
  // A.jpg had become B.jpg before the crash, so finishing moves nothing and just drops the record.
  recovered = recover_renames(*db);
  ASSERT_TRUE(recovered);
  EXPECT_EQ(recovered->finished, 1u);
  EXPECT_EQ(names(), std::vector<std::string>{"B.jpg"});
}

TEST_F(Rename, ACatalogThatNeverRenamedIsLeftAsItIs) {
  auto recovered = recover_renames(*db);
  ASSERT_TRUE(recovered);
  EXPECT_EQ(recovered->finished + recovered->undone + recovered->kept, 0u);
  // Recovery looks for the table and does not create it.
  EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM sqlite_master WHERE name LIKE 'rename_journal%'"), 0);
  // A finished rename leaves an empty record behind, and the catalog's version unchanged.
  const auto version = scalar<std::int64_t>("PRAGMA user_version");
  const auto id = photo(file("A.jpg"), "A.jpg");
  ASSERT_TRUE(rename_photo(*db, project_id, id, "B"));
  // A query on a missing table is an error, so 0 means that the table is there and empty.
  EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM rename_journal_files"), 0);
  EXPECT_EQ(scalar<std::int64_t>("PRAGMA user_version"), version);
}

}  // namespace rename_test
