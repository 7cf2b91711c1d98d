// Reading outside files without waiting or without end, and the temporaries
// writers place their files through.
#include "core/util/file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// A read at an offset tells a file's end (fewer bytes, no error) from a
// refused read (the error number), which callers that need every byte report
// as errors of different kinds.
TEST(ReadAt, TellsAFilesEndFromARefusedRead) {
  bfx_test::TempDir dir;
  write_text(dir.path() / "small", "0123456789");
  fs::create_directory(dir.path() / "folder");
  const util::UniqueFd file(::open((dir.path() / "small").c_str(), O_RDONLY | O_CLOEXEC));
  const util::UniqueFd folder(::open((dir.path() / "folder").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const util::UniqueFd written(::open((dir.path() / "small").c_str(), O_WRONLY | O_CLOEXEC));
  struct Case {
    int fd;
    std::uint64_t offset;
    std::size_t size;
    std::string bytes;
    int error;
  } cases[] = {
      {file.get(), 2, 4, "2345", 0},    {file.get(), 6, 8, "6789", 0}, {file.get(), 10, 3, "", 0},
      {file.get(), 99, 3, "", 0},       {file.get(), 0, 0, "", 0},     {folder.get(), 0, 4, "", EISDIR},
      {written.get(), 0, 4, "", EBADF}, {-1, 0, 4, "", EBADF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("fd " + std::to_string(c.fd) + " at " + std::to_string(c.offset));
    std::vector<std::uint8_t> buffer(c.size, '.');
    const auto read = util::read_all_at(c.fd, buffer, c.offset);
    EXPECT_EQ(read.error, c.error);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(read.got)), c.bytes);
    EXPECT_EQ(util::read_at(c.fd, buffer, c.offset), c.bytes.size());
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

namespace file_test {

std::string read_text(const fs::path& path) {
  auto text = util::read_regular(path);
  return text ? *text : std::string("<unreadable>");
}

// Every writer's temporary below a folder.
std::vector<std::string> leftovers(const fs::path& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (util::temporary_owner(it->path().filename().string())) found.push_back(it->path().string());
  }
  return found;
}

// Runs `body` in a child process with a mount namespace of its own, in which
// `folder` is a tmpfs of 64 KiB: a real full disk (and, remounted read-only,
// a folder nothing can be written in) without touching the machine's mounts.
// The body gives "" when all held, else what did not. None when this system
// gives the test no mount namespace.
std::optional<std::string> on_small_disk(const fs::path& folder,
                                         const std::function<std::string(const fs::path&)>& body) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child < 0) return "no fork";
  if (child == 0) {
    ::close(pipe_ends[0]);
    const auto tell = [&](const std::string& text, int code) {
      (void)!::write(pipe_ends[1], text.data(), text.size());
      ::_exit(code);
    };
    // Root gets a namespace directly; anyone else through a user namespace
    // in which they are root.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWNS) != 0) {
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) tell("", 77);
      std::ofstream("/proc/self/setgroups") << "deny";
      std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
      std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0) {
      tell("", 77);
    }
    const std::string failures = body(folder);
    tell(failures, failures.empty() ? 0 : 1);
  }
  ::close(pipe_ends[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    said.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_ends[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::string();
  return said.empty() ? std::string("the child ended without a word") : said;
}

}  // namespace file_test

TEST(WriteFile, PlacesWholeFilesOrNothingAndSaysWhy) {
  bfx_test::TempDir dir;
  write_text(dir.path() / "plain", "x");
  write_text(dir.path() / "old.json", "old");
  fs::create_directories(dir.path() / "full" / "inside");
  write_text(dir.path() / "other", "kept");
  fs::create_symlink(dir.path() / "other", dir.path() / "link");
  const std::string no_folder = "the file has no folder";
  const std::string big(300'000, 'b');
  struct Case {
    fs::path path;
    std::string bytes;
    util::Writing how;
    std::optional<error::ErrorKind> refused;  // none: written
    std::string names;                        // a refusal's user message, or the path its error names
  } cases[] = {
      {dir.path() / "a" / "b" / "deep.json", "deep", {}, std::nullopt, ""},
      {dir.path() / "old.json", big, {}, std::nullopt, ""},
      {dir.path() / "empty", "", {}, std::nullopt, ""},
      {dir.path() / "cache" / "1.jpg", "cached", {.durability = util::Durability::Cached}, std::nullopt, ""},
      // A link at the path is replaced, never written through.
      {dir.path() / "link", "new", {}, std::nullopt, ""},
      {"/", "x", {}, error::ErrorKind::InvalidInput, no_folder},
      {"", "x", {}, error::ErrorKind::InvalidInput, no_folder},
      {"bare.json", "x", {}, error::ErrorKind::InvalidInput, no_folder},
      {dir.path() / "a" / "..", "x", {}, error::ErrorKind::InvalidInput, no_folder},
      {dir.path() / "a" / ".", "x", {}, error::ErrorKind::InvalidInput, no_folder},
      // The folder cannot be made: a file is in its way.
      {dir.path() / "plain" / "x.json", "x", {}, error::ErrorKind::Io, (dir.path() / "plain").string()},
      // The rename cannot replace a folder with contents.
      {dir.path() / "full",
       "x",
       {.durability = util::Durability::Cached},
       error::ErrorKind::Io,
       (dir.path() / "full").string()},
      // A folder that is gone stays gone when its owner said so.
      {dir.path() / "gone" / "upload.json",
       "x",
       {.make_folders = false},
       error::ErrorKind::Io,
       (dir.path() / "gone" / "upload.json").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    const auto written = util::write_file(c.path, c.bytes, c.how);
    if (!c.refused) {
      ASSERT_TRUE(written) << written.error().to_string();
      EXPECT_FALSE(fs::is_symlink(c.path));
      EXPECT_EQ(file_test::read_text(c.path), c.bytes);
      continue;
    }
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), *c.refused);
    EXPECT_EQ(*c.refused == error::ErrorKind::Io ? written.error().path() : written.error().user_message(), c.names);
  }
  EXPECT_EQ(file_test::read_text(dir.path() / "other"), "kept");
  EXPECT_EQ(file_test::read_text(dir.path() / "plain"), "x");
  EXPECT_TRUE(fs::is_directory(dir.path() / "full" / "inside"));
  EXPECT_FALSE(fs::exists("bare.json"));
  EXPECT_FALSE(fs::exists(dir.path() / "gone"));
  EXPECT_EQ(file_test::leftovers(dir.path()), std::vector<std::string>{});
  // Bytes as well as text.
  const std::vector<std::uint8_t> bytes = {0, 1, 2, 255};
  ASSERT_TRUE(util::write_file(dir.path() / "bytes.bin", bytes));
  EXPECT_EQ(file_test::read_text(dir.path() / "bytes.bin"), std::string("\0\1\2\xff", 4));
}

// A full disk and a folder nothing can be written in: the old file stands,
// no temporary is left, and the error names the file asked for in the
// system's plain words.
TEST(WriteFile, AFullDiskOrAReadOnlyFolderKeepsTheOldFile) {
  bfx_test::TempDir dir;
  const auto ran = file_test::on_small_disk(dir.path(), [](const fs::path& disk) {
    std::string failures;
    const auto check = [&](bool held, const std::string& what) {
      if (!held) failures += what + "; ";
    };
    const fs::path target = disk / "settings.json";
    check(util::write_file(target, "old").has_value(), "the first write");
    const auto full = util::write_file(target, std::string(256 * 1024, 'f'));
    check(!full, "a write past the disk's size was refused");
    if (!full) {
      check(full.error().source().is_storage_full(), "the disk was said to be full: " + full.error().to_string());
      check(full.error().path() == target.string(), "the error names the target");
    }
    check(file_test::read_text(target) == "old", "the old file stands after the full disk");
    check(file_test::leftovers(disk).empty(), "no temporary after the full disk");
    if (::mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      return failures + "no read-only remount";
    }
    const auto read_only = util::write_file(target, "new");
    check(!read_only && read_only.error().source().os_code == EROFS, "a read-only folder was refused");
    check(!util::write_file(disk / "sub" / "new.json", "new"), "no folder made on a read-only disk");
    check(file_test::read_text(target) == "old", "the old file stands on a read-only disk");
    return failures;
  });
  if (!ran) GTEST_SKIP() << "no mount namespace for a small disk";
  EXPECT_EQ(*ran, "");
}

TEST(WriteFile, SweepsDeadWritersLeftoversAndWritersOfOnePathNeverMix) {
  bfx_test::TempDir dir;
  const int gone = bfx_test::ended_pid();
  const std::string dead_file = ".shared.jpg." + std::to_string(gone) + "-3.bfx-part";
  const std::string dead_folder = ".3f2a.json." + std::to_string(gone) + "-4.bfx-part";
  write_text(dir.path() / dead_file, "half");
  fs::create_directories(dir.path() / dead_folder / "inside");
  const fs::path target = dir.path() / "shared.jpg";
  std::vector<std::thread> writers;
  for (char w = 'a'; w < 'g'; ++w) {
    writers.emplace_back([&, w] {
      for (int round = 0; round < 5; ++round) EXPECT_TRUE(util::write_file(target, std::string(200'000, w)));
    });
  }
  for (auto& t : writers) t.join();
  const std::string got = file_test::read_text(target);
  ASSERT_EQ(got.size(), 200'000u);
  EXPECT_EQ(std::count(got.begin(), got.end(), got.front()), 200'000);
  EXPECT_EQ(file_test::leftovers(dir.path()), std::vector<std::string>{});
}

TEST(StageFolder, PlacesAWholeFolderOrLeavesNothing) {
  bfx_test::TempDir dir;
  const fs::path root = dir.path() / "designs";
  fs::create_directories(root / "taken" / "inside");
  const std::string no_layers = "the page has no layers";
  struct Case {
    std::string name;
    bool fill_fails;
    std::string refused;  // "": placed; else the refusal's user message, or the path its error names
  } cases[] = {
      {"made", false, ""},
      {"failed", true, no_layers},
      // A folder is never renamed over one with contents.
      {"taken", false, (root / "taken").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path seen;
    const auto staged = util::stage_folder(root / c.name, [&](const fs::path& work) -> Status {
      seen = work;
      EXPECT_EQ(work.parent_path(), root);
      EXPECT_TRUE(util::temporary_owner(work.filename().string()));
      if (auto written = util::write_file(work / "design.json", "{}"); !written) return written;
      if (c.fill_fails) return fail(CoreError::invalid_input(no_layers));
      return {};
    });
    EXPECT_FALSE(seen.empty());
    EXPECT_FALSE(fs::exists(seen));
    if (c.refused.empty()) {
      ASSERT_TRUE(staged) << staged.error().to_string();
      EXPECT_EQ(file_test::read_text(root / c.name / "design.json"), "{}");
      continue;
    }
    ASSERT_FALSE(staged);
    EXPECT_EQ(c.fill_fails ? staged.error().user_message() : staged.error().path(), c.refused);
  }
  EXPECT_FALSE(fs::exists(root / "failed"));
  EXPECT_TRUE(fs::is_directory(root / "taken" / "inside"));
  EXPECT_FALSE(fs::exists(root / "taken" / "design.json"));
  EXPECT_EQ(file_test::leftovers(dir.path()), std::vector<std::string>{});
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

// A folder held open stays the one its files come from: renamed away and a
// link put in its place, what is opened beneath it is still its own.
TEST(OpenBeneath, AFolderHeldOpenIsNotSwappedForALink) {
  bfx_test::TempDir dir;
  const fs::path root = dir.path() / "root";
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(root / "day1");
  fs::create_directories(outside / "day1");
  write_text(root / "day1" / "a.jpg", "mine");
  write_text(outside / "day1" / "a.jpg", "secret");
  fs::create_directory_symlink(outside, dir.path() / "link");
  auto refused = util::open_folder(dir.path() / "link");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().os_code, ELOOP);
  auto held = util::open_folder(root);
  ASSERT_TRUE(held.has_value()) << held.error().text();
  fs::rename(root, dir.path() / "moved");
  fs::create_directory_symlink(outside, root);
  auto mine = util::open_beneath(held->get(), "day1/a.jpg", O_RDONLY);
  ASSERT_TRUE(mine.has_value()) << mine.error().text();
  char bytes[8] = {};
  EXPECT_EQ(::read(mine->get(), bytes, sizeof bytes), 4);
  EXPECT_EQ(std::string(bytes, 4), "mine");
  EXPECT_EQ(util::open_beneath(held->get(), "../x", O_RDONLY).error().os_code, EINVAL);
}
