// Names chosen free and files placed without ever replacing anything.
#include "core/util/place.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/tests/processes.hpp"
#include "core/tests/temp_dir.hpp"

namespace place_test {

namespace fs = std::filesystem;
namespace util = bfx_core::util;
using Bytes = std::vector<std::uint8_t>;

// The stream is a temporary, so it is flushed and closed before the function returns and a
// following read sees the whole text. An existing file is truncated.
void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
// A file that cannot be opened yields an empty vector rather than an error, so a missing file and
// an empty one look the same here. The tests therefore ask fs::exists when absence matters.
Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), {});
}
std::string read_text(const fs::path& path) {
  const Bytes bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

TEST(Place, UniquePathCountsEveryEntryAsTaken) {
  bfx_test::TempDir dir;
  write_text(dir.path() / "a.jpg", "x");
  fs::create_directory(dir.path() / "folder.jpg");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling.jpg");  // a dangling link is taken too
  // One Taken serves all the rows, so their order matters. The first "a.jpg" gets (1) because the
  // file is on disk; the second gets (2) because the first answer was remembered, though nothing
  // was created under it. "b.jpg" is free on disk and is numbered only the second time.
  util::Taken taken;
  // The number goes before the last extension: "a.b.c" becomes "a.b (1).c". The leading dot of
  // ".hidden" starts no extension, so the number goes at the end, while the lone final dot of
  // "end." counts as one and stays last.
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
  for (const Case& c : cases) EXPECT_EQ(util::unique_path(dir.path(), c.name, taken), dir.path() / c.want) << c.name;
}

TEST(Place, PlaceNeverReplacesAFileThatAppeared) {
  bfx_test::TempDir dir;
  const fs::path target = dir.path() / "x.jpg";
  const fs::path temp = util::temp_path(target);
  // Two calls for one target give different names, so two writers of the same file do not share a
  // temporary.
  EXPECT_NE(temp, util::temp_path(target));
  EXPECT_TRUE(temp.filename().string().starts_with(".x.jpg."));
  EXPECT_TRUE(temp.filename().string().ends_with(".bfx-part"));
  write_text(temp, "new");
  write_text(target, "old");
  auto placed = util::place(temp, target);
  ASSERT_FALSE(placed.has_value());
  EXPECT_EQ(placed.error().user_message(), "x.jpg appeared in the destination during the export; not overwritten");
  EXPECT_EQ(read_text(target), "old");
  // A refused placement leaves the temporary intact; the two later attempts in this test reuse it.
  EXPECT_EQ(read_text(temp), "new");
  // A dangling link at the target is not written through either.
  const fs::path link = dir.path() / "link.jpg";
  fs::create_symlink(dir.path() / "elsewhere.jpg", link);
  EXPECT_FALSE(util::place(temp, link).has_value());
  // exists() follows links, so this would turn true if the content had been written through the
  // link to its missing target.
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere.jpg"));
  fs::remove(target);
  // With the name free, the same temporary goes through, and placing it is a move: the temporary's
  // own name is gone afterwards.
  ASSERT_TRUE(util::place(temp, target).has_value());
  EXPECT_EQ(read_text(target), "new");
  EXPECT_FALSE(fs::exists(temp));
}

TEST(Place, WriteNewFileLeavesNothingBehindOnFailure) {
  bfx_test::TempDir dir;
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  // The last argument is a modification time in milliseconds: 1'700'000'000'123 splits into
  // 1'700'000'000 seconds and 123 ms, which stat reports as 123'000'000 ns.
  ASSERT_TRUE(util::write_new_file(dir.path() / "f.bin", bytes, 1'700'000'000'123).has_value());
  EXPECT_EQ(read_file(dir.path() / "f.bin"), bytes);
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "f.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'700'000'000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123'000'000);
  // An existing name is kept as it is.
  EXPECT_FALSE(util::write_new_file(dir.path() / "f.bin", std::vector<std::uint8_t>{9}).has_value());
  EXPECT_EQ(read_file(dir.path() / "f.bin"), bytes);
  // Root is not bound by permission bits and could create the file anyway, so the refusal is
  // tested only for other users.
  if (::geteuid() != 0) {
    fs::create_directory(dir.path() / "ro");
    // Read and execute without write: creating an entry fails, yet is_empty below can still list
    // the folder.
    fs::permissions(dir.path() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    auto refused = util::write_new_file(dir.path() / "ro" / "g.bin", bytes);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(fs::is_empty(dir.path() / "ro"));
  }
  std::size_t entries = 0;
  // Each comparison adds 0 or 1. "ro" is left out because it exists only when the test is not run
  // as root; a temporary left beside f.bin would make the count 2.
  for (const auto& e : fs::directory_iterator(dir.path())) entries += e.path().filename() != "ro";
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
TEST(Place, ANewFileThatCannotFinishIsNotPlacedAndNamesItsTarget) {
  bfx_test::TempDir dir;
  const fs::path target = dir.path() / "t.json";
  // The lambda runs in a forked child, where a failed EXPECT would not reach this process, so it
  // returns its verdict as a bool. The files it touches are on the shared disk and are checked
  // from the parent afterwards.
  EXPECT_TRUE(bfx_test::holds_with_a_full_disk([&] {
    // 1000 bytes against the child's limit of 16 means the write begins and then fails, rather
    // than being refused at the start.
    auto written = util::write_new_file(target, Bytes(1000, 'n'));
    return !written && written.error().path() == target.string();
  }));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(Place, FileNameOfTakesOnlyNames) {
  EXPECT_EQ(util::file_name_of("/a/b.jpg"), "b.jpg");
  // ".." is the last component of this path but names no file of its own, so it gives an empty
  // result just as "/" does.
  EXPECT_EQ(util::file_name_of("/a/.."), "");
  EXPECT_EQ(util::file_name_of("/"), "");
  EXPECT_EQ(util::file_name_of(""), "");
}

// Something that appears at a target between the checks and the move is
// never replaced, by the no-replace rename or by the link and unlink.
TEST(Place, MovingNeverReplacesAFile) {
  bfx_test::TempDir dir;
  using Move = int (*)(const fs::path&, const fs::path&);
  // Both ways of moving go through the same steps and must answer alike: 0 on success, otherwise
  // the errno value as the return value.
  for (Move move : {Move{util::move_without_replacing}, Move{util::detail::move_by_link}}) {
    const fs::path from = dir.path() / "from.jpg", to = dir.path() / "to.jpg";
    write_text(from, "from.jpg");
    write_text(to, "to.jpg");
    EXPECT_EQ(move(from, to), EEXIST);
    EXPECT_EQ(read_text(from), "from.jpg");
    EXPECT_EQ(read_text(to), "to.jpg");
    EXPECT_EQ(move(from, dir.path() / "free.jpg"), 0);
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(read_text(dir.path() / "free.jpg"), "from.jpg");
    // The next round needs this name free again, or its successful move would answer EEXIST.
    // "from.jpg" has been moved away and is written anew at the top of the loop.
    fs::remove(dir.path() / "free.jpg");
    fs::remove(to);
  }
}

}  // namespace place_test
