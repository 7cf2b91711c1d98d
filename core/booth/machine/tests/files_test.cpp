/*
 * Runs unique_path and copy_into against a real temporary folder and compares names, bytes, times
 * and errors with what is on disk. Each test builds its own Dir first, fills it through write, and
 * loses it again when the Dir goes out of scope. The path depends only on the process id, so two
 * Dirs alive at once in one process would wipe each other.
 */
#include "core/booth/machine/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace files_test {

using namespace bfx_core::booth::machine;
namespace fs = std::filesystem;

struct Dir {
  fs::path path = fs::temp_directory_path() / ("bfx-booth-files-" + std::to_string(::getpid()));
  // Clears what an earlier process with the same id may have left after a crash.
  Dir() {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Dir() { fs::remove_all(path); }
};

// The stream is a temporary, so the file is flushed and closed before write returns.
void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(UniquePath, SkipsEveryTakenEntry) {
  Dir d;
  write(d.path / "IMG.JPG", "a");
  write(d.path / "IMG (1).JPG", "b");
  write(d.path / ".profile", "c");
  // The link's target does not exist, so a check that follows links would call the name free.
  fs::create_symlink(d.path / "nowhere", d.path / "gone.jpg");
  const struct {
    const char* name;
    const char* expected;
  } cases[] = {
      {"IMG.JPG", "IMG (2).JPG"}, {".profile", ".profile (1)"}, {"gone.jpg", "gone (1).jpg"},
      {"new.jpg", "new.jpg"},     {"a.tar.gz", "a.tar.gz"},
  };
  for (const auto& c : cases) EXPECT_EQ(unique_path(d.path, c.name), d.path / c.expected) << c.name;
}

TEST(CopyInto, CopiesUnderAFreeNameWithItsTime) {
  Dir d;
  const fs::path source = d.path / "in" / "DSC1.JPG";
  fs::create_directories(source.parent_path());
  std::string bytes(300'000, '\0');
  // Cut to a byte, i * 7 runs through all 256 values, zeros and line ends included.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  write(source, bytes);
  // Access time first, then modification time; the 123 ms show that fractions of a second survive
  // the copy.
  const timespec times[2] = {{1'600'000'000, 0}, {1'600'000'000, 123'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);

  const fs::path folder = d.path / "event" / "originals";
  auto first = copy_into(source, folder, "0001-1_DSC1.JPG");
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(*first, folder / "0001-1_DSC1.JPG");
  EXPECT_EQ(read(*first), bytes);
  struct stat st {};
  ASSERT_EQ(::stat(first->c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'600'000'000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123'000'000);

  auto second = copy_into(source, folder, "0001-1_DSC1.JPG");
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(*second, folder / "0001-1_DSC1 (1).JPG");
  EXPECT_EQ(read(*first), bytes);  // the first copy is not replaced
  for (const auto& entry : fs::directory_iterator(folder)) {
    EXPECT_EQ(entry.path().string().find(".bfx-part"), std::string::npos) << entry.path();
  }
}

TEST(CopyInto, RefusesWhatIsNotARegularFile) {
  Dir d;
  write(d.path / "real.jpg", "x");
  fs::create_symlink(d.path / "real.jpg", d.path / "link.jpg");
  ASSERT_EQ(::mkfifo((d.path / "fifo.jpg").c_str(), 0600), 0);
  fs::create_directories(d.path / "dir.jpg");
  // Opening a FIFO for reading normally blocks until a writer comes, so a plain open would hang
  // here.
  for (const char* name : {"link.jpg", "fifo.jpg", "dir.jpg", "missing.jpg"}) {
    auto copied = copy_into(d.path / name, d.path / "out", name);
    ASSERT_FALSE(copied) << name;
    EXPECT_TRUE(copied.error().is(bfx_core::ErrorKind::Io)) << name;
    EXPECT_NE(copied.error().to_string().find(name), std::string::npos) << copied.error().to_string();
  }
  // is_empty throws on a missing path, so the folder must exist although every copy was refused.
  EXPECT_TRUE(fs::is_empty(d.path / "out"));
}

TEST(CopyInto, AFolderThatCannotBeMadeIsNamed) {
  Dir d;
  write(d.path / "file", "x");
  // The parent is a regular file, so creating the folder fails whatever the user's rights.
  auto copied = copy_into(d.path / "file", d.path / "file" / "sub", "a.jpg");
  ASSERT_FALSE(copied);
  EXPECT_TRUE(copied.error().is(bfx_core::ErrorKind::Io));
  EXPECT_NE(copied.error().to_string().find("sub"), std::string::npos) << copied.error().to_string();
}

}  // namespace files_test
