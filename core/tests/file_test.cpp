// Reading outside files without waiting or without end, and the temporaries
// writers place their files through.
#include "core/util/file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include "core/tests/fifo.hpp"
#include "core/tests/processes.hpp"
#include "core/tests/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace bfx_core;

namespace {

void write_text(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace

TEST(ReadRegular, ReadsWithinTheCapAndRefusesTheRest) {
  bfx_test::TempDir dir;
  write_text(dir.path() / "small", "0123456789");
  fs::create_directory(dir.path() / "folder");
  bfx_test::make_fifo(dir.path() / "fifo");
  struct Case {
    fs::path path;
    std::size_t cap;
    bool ok;
  } cases[] = {
      {dir.path() / "small", 10, true},
      {dir.path() / "small", 9, false},
      {dir.path() / "folder", util::kReadCap, false},
      {dir.path() / "missing", util::kReadCap, false},
      {"/dev/zero", util::kReadCap, false},
      {dir.path() / "fifo", util::kReadCap, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto read = bfx_test::without_waiting(dir.path() / "fifo", [&] { return util::read_regular(c.path, c.cap); });
    ASSERT_TRUE(read.has_value()) << "the read waited";
    EXPECT_EQ(read->has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(**read, "0123456789");
    }
  }
}

// A reader of the program's own cache never follows a link put in a file's
// place, to a file or anywhere else; a link in a folder above is the
// caller's to trust, as before.
TEST(ReadRegular, RefusingLinksFailsOnALinkInTheFilesPlace) {
  bfx_test::TempDir dir;
  write_text(dir.path() / "secret", "private");
  fs::create_directory(dir.path() / "cache");
  write_text(dir.path() / "cache" / "copy", "cached");
  fs::create_symlink(dir.path() / "secret", dir.path() / "cache" / "planted");
  fs::create_symlink("/dev/zero", dir.path() / "cache" / "device");
  fs::create_symlink(dir.path() / "cache", dir.path() / "linked-cache");
  struct Case {
    fs::path path;
    util::Links links;
    std::optional<std::string> text;
    int os_code;
  } cases[] = {
      {dir.path() / "cache" / "copy", util::Links::Refuse, "cached", 0},
      {dir.path() / "cache" / "planted", util::Links::Refuse, std::nullopt, ELOOP},
      {dir.path() / "cache" / "device", util::Links::Refuse, std::nullopt, ELOOP},
      {dir.path() / "linked-cache" / "copy", util::Links::Refuse, "cached", 0},
      {dir.path() / "cache" / "planted", util::Links::Follow, "private", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto read = util::read_regular(c.path, util::kReadCap, c.links);
    ASSERT_EQ(read.has_value(), c.text.has_value());
    if (c.text) {
      EXPECT_EQ(*read, *c.text);
    } else {
      EXPECT_EQ(read.error().os_code, c.os_code);
    }
  }
}

TEST(ReadWhole, ReadsToTheEndWithinTheCapAndSaysWhyNot) {
  using Kind = util::WholeReadError::Kind;
  bfx_test::TempDir dir;
  write_text(dir.path() / "small", "0123456789");
  write_text(dir.path() / "empty", "");
  fs::create_directory(dir.path() / "folder");
  bfx_test::make_fifo(dir.path() / "fifo");
  // A file of the process table says its size is 0 and holds more: it is
  // read to its end, past the size it had when opened, and up to the cap.
  const fs::path table = "/proc/self/status";
  struct Case {
    fs::path path;
    std::size_t cap;
    std::optional<Kind> failure;
    std::uint64_t size;  // with TooLarge: the size reported
  } cases[] = {
      {dir.path() / "small", 10, std::nullopt, 0},
      {dir.path() / "empty", 10, std::nullopt, 0},
      {dir.path() / "small", 9, Kind::TooLarge, 10},
      {table, util::kReadCap, std::nullopt, 0},
      {table, 8, Kind::TooLarge, 9},
      {dir.path() / "folder", util::kReadCap, Kind::System, 0},
      {dir.path() / "missing", util::kReadCap, Kind::System, 0},
      {"/dev/zero", util::kReadCap, Kind::System, 0},
      {dir.path() / "fifo", util::kReadCap, Kind::System, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string() + " cap " + std::to_string(c.cap));
    auto read = bfx_test::without_waiting(dir.path() / "fifo", [&] { return util::read_whole_bytes(c.path, c.cap); });
    ASSERT_TRUE(read.has_value()) << "the read waited";
    ASSERT_EQ(read->has_value(), !c.failure);
    if (c.failure) {
      EXPECT_EQ(read->error().kind, *c.failure);
      if (c.failure == Kind::TooLarge) {
        EXPECT_EQ(read->error().size, c.size);
      }
      if (c.failure == Kind::System) {
        EXPECT_FALSE(read->error().system.text().empty());
      }
    } else if (c.path == table) {
      const std::string text((*read)->begin(), (*read)->end());
      EXPECT_TRUE(text.starts_with("Name:")) << text;
      EXPECT_TRUE(text.ends_with("\n"));
    } else {
      EXPECT_EQ(std::string((*read)->begin(), (*read)->end()), c.path.filename() == "small" ? "0123456789" : "");
    }
  }
}

TEST(ReadWhole, MemoryTheCallerCannotGiveFailsTheRead) {
  bfx_test::TempDir dir;
  write_text(dir.path() / "small", "0123456789");
  std::size_t asked = 0;
  auto read = util::read_whole(dir.path() / "small", 100, [&](std::size_t size) -> std::uint8_t* {
    asked = size;
    return nullptr;
  });
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, util::WholeReadError::Kind::NoMemory);
  EXPECT_EQ(asked, 11u);  // the size and one byte to find the end
}

TEST(Temporaries, NamesAreUniqueAndTellTheirWriter) {
  const fs::path a = util::temporary_beside("/x/photo.jpg");
  const fs::path b = util::temporary_beside("/x/photo.jpg");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.parent_path(), "/x");
  EXPECT_EQ(util::temporary_owner(a.filename().string()), ::getpid());
  struct Case {
    std::string_view name;
    std::optional<int> owner;
  } cases[] = {
      {".a.b.c.jpg.123-4.bfx-part", 123},
      {".5-6.jpg.77-0.bfx-part", 77},
      {"photo.jpg", std::nullopt},
      {".photo.jpg.bfx-part", std::nullopt},
      {".photo.jpg.12x-4.bfx-part", std::nullopt},
      {".photo.jpg.0-4.bfx-part", std::nullopt},
      {".photo.jpg.12-.bfx-part", std::nullopt},
      {"photo.jpg.12-3.bfx-part", std::nullopt},
      {"..12-3.bfx-part", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(util::temporary_owner(c.name), c.owner) << c.name;
}

TEST(Temporaries, OnlyThoseOfEndedWritersAreRemoved) {
  bfx_test::TempDir dir;
  const int gone = bfx_test::ended_pid();
  const auto named = [](std::string_view stem, int pid, int n) {
    return "." + std::string(stem) + "." + std::to_string(pid) + "-" + std::to_string(n) + ".bfx-part";
  };
  const std::string dead = named("a.jpg", gone, 0);
  const std::string live = named("a.jpg", ::getpid(), 0);
  // A template or a version being put together is a folder; a link being
  // renamed over another is a link.
  const std::string dead_folder = named("b", gone, 1);
  const std::string live_folder = named("b", ::getpid(), 1);
  const std::string dead_link = named("current", gone, 2);
  write_text(dir.path() / dead, "x");
  write_text(dir.path() / live, "x");
  write_text(dir.path() / "a.jpg", "x");
  fs::create_directories(dir.path() / dead_folder / "inner");
  write_text(dir.path() / dead_folder / "inner" / "big.bin", "x");
  fs::create_directories(dir.path() / live_folder);
  // The link's target is outside and stays.
  fs::create_directories(dir.path() / "kept");
  write_text(dir.path() / "kept" / "file", "x");
  fs::create_directory_symlink(dir.path() / "kept", dir.path() / dead_link);
  EXPECT_EQ(util::remove_dead_temporaries(dir.path()), 3u);
  EXPECT_FALSE(fs::exists(dir.path() / dead));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / dead_folder)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / dead_link)));
  EXPECT_TRUE(fs::exists(dir.path() / "kept" / "file"));
  EXPECT_TRUE(fs::exists(dir.path() / live));
  EXPECT_TRUE(fs::is_directory(dir.path() / live_folder));
  EXPECT_TRUE(fs::exists(dir.path() / "a.jpg"));
  EXPECT_EQ(util::remove_dead_temporaries(dir.path() / "missing"), 0u);
}

TEST(Temporaries, TheFirstTemporaryInAFolderSweepsItOnce) {
  bfx_test::TempDir dir;
  const int gone = bfx_test::ended_pid();
  const std::string dead = ".font.ttf." + std::to_string(gone) + "-0.bfx-part";
  write_text(dir.path() / dead, "x");
  const fs::path made = util::temporary_beside(dir.path() / "font.ttf");
  EXPECT_FALSE(fs::exists(dir.path() / dead));
  EXPECT_EQ(made.parent_path(), dir.path());
  // Once per folder: a later leftover waits for the next run (or the
  // folder's owner's sweep), and the writers do not list the folder each time.
  write_text(dir.path() / dead, "x");
  (void)util::temporary_beside(dir.path() / "font.ttf");
  EXPECT_TRUE(fs::exists(dir.path() / dead));
  EXPECT_EQ(util::remove_dead_temporaries(dir.path()), 1u);
}

TEST(WriteReplacing, PlacesTheWholeFileAndLeavesNoTemporary) {
  bfx_test::TempDir dir;
  const fs::path target = dir.path() / "settings.json";
  write_text(target, "old");
  ASSERT_TRUE(util::write_replacing(target, "new contents", true));
  EXPECT_EQ(*util::read_regular(target), "new contents");
  // A target that cannot be replaced: a folder in its place.
  fs::create_directory(dir.path() / "taken");
  fs::create_directory(dir.path() / "taken" / "inside");
  EXPECT_FALSE(util::write_replacing(dir.path() / "taken", "x"));
  EXPECT_FALSE(util::write_replacing(dir.path() / "missing" / "f", "x"));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u);  // settings.json and the folder, no temporary
}

// What is opened below a folder lies inside it: a link at any component,
// to a file or a folder, inside or outside, is refused.
TEST(OpenBeneath, FollowsNoLinkOnTheWay) {
  bfx_test::TempDir dir;
  const fs::path root = dir.path() / "root";
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(root / "export" / "day1");
  fs::create_directories(outside / "day1");
  write_text(root / "export" / "day1" / "a.jpg", "mine");
  write_text(outside / "day1" / "a.jpg", "secret");
  fs::create_directory_symlink(outside, root / "linked");
  fs::create_directory_symlink(outside / "day1", root / "export" / "day2");
  fs::create_directory_symlink(root / "export" / "day1", root / "export" / "day3");  // inside, still a link
  fs::create_symlink(outside / "day1" / "a.jpg", root / "export" / "b.jpg");
  struct Case {
    fs::path relative;
    int flags;
    int error;  // 0: opens
  };
  const Case cases[] = {
      {"export/day1/a.jpg", O_RDONLY, 0},
      {"export/./day1//a.jpg", O_RDONLY, 0},
      {"export/day1", O_RDONLY | O_DIRECTORY, 0},
      {"linked/day1/a.jpg", O_RDONLY, ELOOP},
      {"linked", O_RDONLY | O_DIRECTORY, ELOOP},
      {"export/day2/a.jpg", O_RDONLY, ELOOP},
      {"export/day3/a.jpg", O_RDONLY, ELOOP},
      {"export/day2", O_RDONLY | O_DIRECTORY, ELOOP},
      {"export/b.jpg", O_RDONLY, ELOOP},
      {"export/missing.jpg", O_RDONLY, ENOENT},
      {"export/day1/a.jpg/x", O_RDONLY, ENOTDIR},
      {"export/../export/day1/a.jpg", O_RDONLY, EINVAL},
      {root / "export" / "day1" / "a.jpg", O_RDONLY, EINVAL},
      {"", O_RDONLY, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative.string());
    auto opened = util::open_beneath(root, c.relative, c.flags);
    if (c.error == 0) {
      ASSERT_TRUE(opened.has_value()) << opened.error().text();
      EXPECT_GE(opened->get(), 0);
    } else {
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(opened.error().os_code, c.error) << opened.error().text();
    }
  }
  auto mine = util::open_beneath(root, "export/day1/a.jpg", O_RDONLY);
  ASSERT_TRUE(mine.has_value());
  char bytes[8] = {};
  EXPECT_EQ(::read(mine->get(), bytes, sizeof bytes), 4);
  EXPECT_EQ(std::string(bytes, 4), "mine");
}
