// Names chosen free and files placed without ever replacing anything.
#include "core/export/place.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "core/export/tests/export_fixture.hpp"

namespace ex = bfx_core::exports;
using export_test::Bytes;
using export_test::TempDir;
namespace fs = std::filesystem;

namespace {

TEST(ExportPlace, UniquePathCountsEveryEntryAsTaken) {
  TempDir dir;
  export_test::write_text(dir.path / "a.jpg", "x");
  fs::create_directory(dir.path / "folder.jpg");
  fs::create_symlink(dir.path / "nowhere", dir.path / "dangling.jpg");  // a dangling link is taken too
  // Remembers the names already handed out. No file is created in the loop, yet the second "a.jpg"
  // gets (2) because (1) was given to the first.
  ex::Taken taken;
  // The cases share one Taken and build on each other, so their order matters. The number goes
  // before the last dot, giving "a.b (1).c" and "end (1).", but a leading dot starts no extension,
  // so ".hidden" becomes ".hidden (1)".
  struct Case {
    std::string name, want;
  } cases[] = {
      {"a.jpg", "a (1).jpg"},
      {"a.jpg", "a (2).jpg"},
      {"b.jpg", "b.jpg"},
      {"b.jpg", "b (1).jpg"},
      {"folder.jpg", "folder (1).jpg"},
      {"dangling.jpg", "dangling (1).jpg"},
      {"noext", "noext"},
      {"noext", "noext (1)"},
      {".hidden", ".hidden"},
      {".hidden", ".hidden (1)"},
      {"a.b.c", "a.b.c"},
      {"a.b.c", "a.b (1).c"},
      {"end.", "end."},
      {"end.", "end (1)."},
  };
  for (const Case& c : cases) EXPECT_EQ(ex::unique_path(dir.path, c.name, taken), dir.path / c.want) << c.name;
}

TEST(ExportPlace, PlaceNeverReplacesAFileThatAppeared) {
  TempDir dir;
  const fs::path target = dir.path / "x.jpg";
  const fs::path temp = ex::temp_path(target);
  // Two calls for the same target must differ, or two writers would share one temporary file.
  EXPECT_NE(temp, ex::temp_path(target));
  EXPECT_TRUE(temp.filename().string().starts_with(".x.jpg."));
  EXPECT_TRUE(temp.filename().string().ends_with(".bfx-part"));
  export_test::write_text(temp, "new");
  export_test::write_text(target, "old");
  auto placed = ex::place(temp, target);
  ASSERT_FALSE(placed.has_value());
  EXPECT_EQ(placed.error().user_message(), "x.jpg appeared in the destination during the export; not overwritten");
  EXPECT_EQ(export_test::read_text(target), "old");
  // A refused placement keeps the temporary with its contents. The rest of the test relies on
  // this, using the same file for the two later attempts.
  EXPECT_EQ(export_test::read_text(temp), "new");
  // A dangling link at the target is not written through either.
  const fs::path link = dir.path / "link.jpg";
  fs::create_symlink(dir.path / "elsewhere.jpg", link);
  EXPECT_FALSE(ex::place(temp, link).has_value());
  // Following the link would have created this file, so its absence shows that the link itself
  // counted as an occupied name.
  EXPECT_FALSE(fs::exists(dir.path / "elsewhere.jpg"));
  fs::remove(target);
  ASSERT_TRUE(ex::place(temp, target).has_value());
  EXPECT_EQ(export_test::read_text(target), "new");
  // Success leaves the content under the target name alone, with no second copy under the
  // temporary one.
  EXPECT_FALSE(fs::exists(temp));
}

TEST(ExportPlace, WriteNewFileLeavesNothingBehindOnFailure) {
  TempDir dir;
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  // The last argument is a modification time in milliseconds. It splits into 1'700'000'000 seconds
  // and 123 ms, which is 123'000'000 ns in the checks below.
  ASSERT_TRUE(ex::write_new_file(dir.path / "f.bin", bytes, 1'700'000'000'123).has_value());
  EXPECT_EQ(export_test::read_file(dir.path / "f.bin"), bytes);
  struct stat st {};
  ASSERT_EQ(::stat((dir.path / "f.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'700'000'000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123'000'000);
  // An existing name is kept as it is.
  EXPECT_FALSE(ex::write_new_file(dir.path / "f.bin", std::vector<std::uint8_t>{9}).has_value());
  EXPECT_EQ(export_test::read_file(dir.path / "f.bin"), bytes);
  // Root may write to a folder whatever its permission bits say, so the refusal can only be
  // provoked as another user.
  if (::geteuid() != 0) {
    fs::create_directory(dir.path / "ro");
    // Without the write bit no file can be created, while read and execute still let the test list
    // the folder and see that it is empty.
    fs::permissions(dir.path / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    auto refused = ex::write_new_file(dir.path / "ro" / "g.bin", bytes);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(fs::is_empty(dir.path / "ro"));
  }
  std::size_t entries = 0;
  // Adds 1 for each entry except the read-only folder, which exists only when the block above ran.
  // The one left must be f.bin, so neither the write nor the refusal left a temporary behind.
  for (const auto& e : fs::directory_iterator(dir.path)) entries += e.path().filename() != "ro";
  EXPECT_EQ(entries, 1u);
}

// Every entry of a folder that is a writer's temporary file.
std::vector<std::string> leftovers(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.path().filename().string().ends_with(".bfx-part")) found.push_back(e.path().string());
  }
  return found;
}

// A new file whose write stops part-way (the disk full) is not placed, leaves
// no temporary, and its error names the file asked for: the temporary is no
// name the photographer knows.
TEST(ExportPlace, ANewFileThatCannotFinishIsNotPlacedAndNamesItsTarget) {
  TempDir dir;
  const fs::path target = dir.path / "t.json";
  EXPECT_TRUE(export_test::holds_with_a_full_disk([&] {
    auto written = ex::write_new_file(target, Bytes(1000, 'n'));
    // True only when the write failed and its error carries the path asked for. A success, or an
    // error naming the temporary, fails the test.
    return !written && written.error().path() == target.string();
  }));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(leftovers(dir.path).empty());
}

// An empty result means the path has no usable last name. ".." counts as none, since joined to a
// folder it would lead to the parent instead of naming a file inside.
TEST(ExportPlace, FileNameOfTakesOnlyNames) {
  EXPECT_EQ(ex::file_name_of("/a/b.jpg"), "b.jpg");
  EXPECT_EQ(ex::file_name_of("/a/.."), "");
  EXPECT_EQ(ex::file_name_of("/"), "");
  EXPECT_EQ(ex::file_name_of(""), "");
}

}  // namespace
