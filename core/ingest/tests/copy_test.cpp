#include "core/ingest/copy.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <numeric>
#include <set>

#include "core/ingest/tests/fixture.hpp"
#include "core/tests/test_support.hpp"
#include "core/util/file.hpp"

using namespace bfx_core;
using namespace bfx_core::ingest;
using namespace ingest_test;

namespace {

// Pages of the open file held in memory.
std::size_t resident_pages(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size == 0) return 0;
  const auto size = static_cast<std::size_t>(st.st_size);
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return SIZE_MAX;
  const long page = ::sysconf(_SC_PAGESIZE);
  std::vector<unsigned char> in_core((size + static_cast<std::size_t>(page) - 1) / static_cast<std::size_t>(page));
  std::size_t count = SIZE_MAX;
  if (::mincore(map, size, in_core.data()) == 0) {
    count = 0;
    for (unsigned char c : in_core) count += c & 1;
  }
  ::munmap(map, size);
  return count;
}

std::string fd_path(int fd) {
  char buffer[PATH_MAX] = {};
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

struct Files {
  bfx_test::TempDir dir;
  fs::path source() const { return dir / "card/IMG_0001.JPG"; }
  fs::path dest() const { return dir / "dest/IMG_0001.JPG"; }
  fs::path back() const { return dir / "back/IMG_0001.JPG"; }
  Files(std::size_t size) {
    write_bytes(source(), pattern(size, 1));
    fs::create_directories(dir / "dest");
    fs::create_directories(dir / "back");
  }
};

// The names of the temporaries in a folder, of either naming.
std::vector<std::string> temporaries_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.ends_with(".bfx-part")) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// While a copy is written, its temporary carries this process's id, so that
// two processes copying to one name never write one file, and a sweep can
// tell a dead copy's temporary from a running one's.
TEST(IngestCopyTest, TheTemporaryIsThisProcesssOwnAndLeavesOthersAlone) {
  Files s(5000);
  // A copy to the same name by a running process (process 1 always runs).
  const fs::path theirs = s.dir / "dest/.IMG_0001.JPG.1-0.bfx-part";
  write_text(theirs, "theirs");
  std::vector<std::string> seen;
  CopyHooks hooks;
  hooks.read_back = [&](int fd, void* buffer, std::size_t size) -> long {
    if (seen.empty()) seen = temporaries_in(s.dir / "dest");
    return ::read(fd, buffer, size);
  };
  Cancel cancel{false};
  auto r = copy_verified(s.source(), std::nullopt, {s.dest()}, cancel, nullptr, hooks);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->outcomes[0].ok);
  ASSERT_EQ(seen.size(), 2u);
  const std::string& ours = seen[0] == theirs.filename().string() ? seen[1] : seen[0];
  EXPECT_EQ(bfx_core::util::temporary_owner(ours), ::getpid()) << ours;
  EXPECT_EQ(read_bytes(theirs).size(), 6u);
  EXPECT_EQ(temporaries_in(s.dir / "dest"), std::vector<std::string>{theirs.filename().string()});
}

TEST(IngestCopyTest, CopiesEveryTargetInOnePassWithTheSourceTimeAndBlockCallbacks) {
  Files s(1048577);
  set_mtime(s.source(), 1715940672, 123456789);
  struct stat st {};
  ::stat(s.source().c_str(), &st);
  // A temporary an earlier version left is removed.
  write_text(legacy_temp_path(s.dest()), std::string(3000000, 'z'));
  std::vector<std::uint64_t> blocks;
  Cancel cancel{false};
  auto r = copy_verified(s.source(), st.st_mtim, {s.dest(), s.back()}, cancel,
                         [&](std::uint64_t n) { blocks.push_back(n); });
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(blocks, (std::vector<std::uint64_t>{1048576, 1}));
  ASSERT_EQ(r->outcomes.size(), 2u);
  for (const auto& target : {s.dest(), s.back()}) {
    EXPECT_EQ(read_bytes(target), read_bytes(s.source()));
    struct stat ct {};
    ::stat(target.c_str(), &ct);
    EXPECT_EQ(ct.st_mtim.tv_sec, 1715940672);
    EXPECT_EQ(ct.st_mtim.tv_nsec, 123456789);
    EXPECT_EQ(temporaries_in(target.parent_path()), std::vector<std::string>{});
  }
  EXPECT_TRUE(r->outcomes[0].ok);
  EXPECT_EQ(r->outcomes[1].bytes, 1048577u);
  EXPECT_EQ(legacy_temp_path(s.dest()), s.dir / "dest/.IMG_0001.JPG.bfx-part");
}

TEST(IngestCopyTest, EmptySourceHasTheEmptyDigestAndNoCallback) {
  Files s(0);
  Cancel cancel{false};
  int calls = 0;
  auto r = copy_verified(s.source(), std::nullopt, {s.dest()}, cancel, [&](std::uint64_t) { ++calls; });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->digest, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(fs::file_size(s.dest()), 0u);
}

// A drive whose reads differ from its writes: the destination's read-back
// returns one flipped byte. (No FUSE file system is available to CI without
// root-only setup, so the reader is injected at the hashing seam.)
TEST(IngestCopyTest, ACopyThatReadsBackDifferentlyIsRemovedAndTheOtherTargetStands) {
  Files s(300000);
  CopyHooks hooks;
  const std::string dest_folder = (s.dir / "dest").string();
  hooks.read_back = [&](int fd, void* buffer, std::size_t size) -> long {
    const ssize_t n = ::read(fd, buffer, size);
    if (n > 0 && fd_path(fd).starts_with(dest_folder)) static_cast<std::uint8_t*>(buffer)[0] ^= 1;
    return n;
  };
  Cancel cancel{false};
  auto r = copy_verified(s.source(), std::nullopt, {s.dest(), s.back()}, cancel, nullptr, hooks);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->outcomes[0].ok);
  EXPECT_EQ(r->outcomes[0].message, "The copy did not match the original and was removed. The original is unchanged.");
  EXPECT_FALSE(fs::exists(s.dest()));
  EXPECT_EQ(temporaries_in(s.dir / "dest"), std::vector<std::string>{});
  EXPECT_TRUE(r->outcomes[1].ok);
  EXPECT_EQ(read_bytes(s.back()), read_bytes(s.source()));
}

TEST(IngestCopyTest, TheReadBackComesFromTheDriveNotTheCache) {
  Files s(2500000);
  struct statfs fsinfo {};
  ASSERT_EQ(::statfs(s.dir.path().c_str(), &fsinfo), 0);
  if (fsinfo.f_type == TMPFS_MAGIC) GTEST_SKIP() << "a RAM file system keeps its pages: nothing to drop";
  // When the verification starts reading, none of the copy's pages is in
  // memory any more; every byte is then read once, and the pages are
  // dropped again afterwards.
  std::uint64_t seen = 0;
  std::optional<std::size_t> resident_at_start;
  CopyHooks hooks;
  hooks.read_back = [&](int fd, void* buffer, std::size_t size) -> long {
    if (!resident_at_start) resident_at_start = resident_pages(fd);
    const ssize_t n = ::read(fd, buffer, size);
    if (n > 0) seen += static_cast<std::uint64_t>(n);
    return n;
  };
  Cancel cancel{false};
  ASSERT_TRUE(copy_verified(s.source(), std::nullopt, {s.dest()}, cancel, nullptr, hooks));
  EXPECT_EQ(resident_at_start, 0u);
  EXPECT_EQ(seen, 2500000u);
  const int fd = ::open(s.dest().c_str(), O_RDONLY);
  EXPECT_EQ(resident_pages(fd), 0u);
  ::close(fd);
}

TEST(IngestCopyTest, NothingIsReplacedAndTargetFailuresStayWithTheirTarget) {
  Files s(1000);
  write_text(s.dest(), "someone else's");
  ASSERT_EQ(::symlink("/nowhere", s.back().c_str()), 0);
  Cancel cancel{false};
  auto r = copy_verified(s.source(), std::nullopt, {s.dest(), s.back()}, cancel, nullptr);
  ASSERT_TRUE(r);
  for (const auto& o : r->outcomes) {
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.message, "A file with this name appeared during the ingest; nothing was overwritten.");
  }
  EXPECT_EQ(read_bytes(s.dest()).size(), 14u);
  EXPECT_EQ(temporaries_in(s.dir / "dest"), std::vector<std::string>{});

  auto missing_folder =
      copy_verified(s.source(), std::nullopt, {s.dir / "gone/x.JPG", s.dir / "back/y.JPG"}, cancel, nullptr);
  ASSERT_TRUE(missing_folder);
  EXPECT_FALSE(missing_folder->outcomes[0].ok);
  EXPECT_TRUE(missing_folder->outcomes[0].message.starts_with("The copy could not be written: " +
                                                              (s.dir / "gone/x.JPG").string()));
  EXPECT_TRUE(missing_folder->outcomes[1].ok);
}

TEST(IngestCopyTest, SourceFailuresAndCancellationLeaveNothing) {
  Files s(3000000);
  Cancel cancel{false};
  auto unreadable = copy_verified(s.dir / "card/none.JPG", std::nullopt, {s.dest()}, cancel, nullptr);
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().is(ErrorKind::Io));
  EXPECT_EQ(temporaries_in(s.dir / "dest"), std::vector<std::string>{});

  auto cancelled =
      copy_verified(s.source(), std::nullopt, {s.dest(), s.back()}, cancel, [&](std::uint64_t) { cancel = true; });
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is(ErrorKind::Cancelled));
  EXPECT_TRUE(fs::is_empty(s.dir / "dest"));
  EXPECT_TRUE(fs::is_empty(s.dir / "back"));

  // The source grows while it is read.
  Cancel go{false};
  bool grown = false;
  auto changed = copy_verified(s.source(), std::nullopt, {s.dest()}, go, [&](std::uint64_t) {
    if (!std::exchange(grown, true)) std::ofstream(s.source(), std::ios::app) << "more";
  });
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().text(), "The original changed while it was being copied; the copies were removed.");
  EXPECT_TRUE(fs::is_empty(s.dir / "dest"));
}

namespace copy_test {

// The inodes of every file in the folders, temporaries too.
std::set<ino_t> inodes_in(const std::vector<fs::path>& folders) {
  std::set<ino_t> out;
  for (const fs::path& folder : folders)
    for (const auto& e : fs::directory_iterator(folder)) {
      struct stat st {};
      if (::lstat(e.path().c_str(), &st) == 0) out.insert(st.st_ino);
    }
  return out;
}

// A group of copies reaches the drive before any of it is read back: every
// file read back was flushed, by a flush of its file system or its own.
// Where the file system cannot be flushed as a whole, each file is flushed
// alone, and a file whose flush fails is not named while the others are.
TEST(IngestCopyTest, EveryCopyOfAGroupIsFlushedBeforeItIsReadBack) {
  struct Case {
    const char* name;
    std::size_t files;
    bool whole_fails;       // the flush of the whole file system fails
    std::size_t own_fails;  // the copy whose own flush fails (files: none)
  };
  const Case cases[] = {
      {"one alone", 1, false, 1},
      {"a group", 7, false, 7},
      {"a group whose file system cannot be flushed", 5, true, 5},
      {"a group with a file that cannot be flushed", 5, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bfx_test::TempDir dir;
    const fs::path dest = dir / "dest", back = dir / "back";
    fs::create_directories(dest);
    fs::create_directories(back);
    std::mutex mutex;
    std::set<ino_t> flushed;
    ino_t failing = 0;
    std::set<ino_t> read_back;
    std::size_t unflushed = 0;
    CopyHooks hooks;
    hooks.sync = [&](int fd, bool whole) -> int {
      const std::lock_guard lock(mutex);
      if (whole) {
        if (c.whole_fails) return EIO;
        if (::syncfs(fd) != 0) return errno;
        // Everything written to the file system so far is on the drive.
        for (ino_t i : inodes_in({dest, back})) flushed.insert(i);
        return 0;
      }
      struct stat st {};
      ::fstat(fd, &st);
      if (st.st_ino == failing) return EIO;
      if (::fsync(fd) != 0) return errno;
      flushed.insert(st.st_ino);
      return 0;
    };
    hooks.read_back = [&](int fd, void* buffer, std::size_t size) -> long {
      struct stat st {};
      ::fstat(fd, &st);
      {
        const std::lock_guard lock(mutex);
        read_back.insert(st.st_ino);
        if (!flushed.contains(st.st_ino)) ++unflushed;
      }
      return ::read(fd, buffer, size);
    };
    CopyGroup group(hooks);
    Cancel cancel{false};
    std::vector<fs::path> sources;
    for (std::size_t i = 0; i < c.files; ++i) {
      const std::string name = "IMG_" + std::to_string(i) + ".JPG";
      sources.push_back(dir / "card" / name);
      write_bytes(sources.back(), pattern(3000 + 977 * i, static_cast<std::uint8_t>(i + 1)));
      ASSERT_TRUE(group.add(sources.back(), std::nullopt, {dest / name, back / name}, cancel, nullptr));
      if (i == c.own_fails) {
        // The destination copy of this file: the temporary just made there.
        for (const auto& e : fs::directory_iterator(dest)) {
          struct stat st {};
          if (e.path().filename().string().find(name) != std::string::npos && ::stat(e.path().c_str(), &st) == 0)
            failing = st.st_ino;
        }
      }
    }
    std::vector<std::size_t> order;
    ASSERT_TRUE(group.finish(cancel, [&](std::size_t k, CopyResult r) {
      order.push_back(k);
      const fs::path name = sources[k].filename();
      const bool fails = k == c.own_fails;
      EXPECT_EQ(r.outcomes[0].ok, !fails) << name;
      if (fails) {
        EXPECT_TRUE(r.outcomes[0].message.starts_with("The copy could not be written: ")) << name;
      } else {
        EXPECT_EQ(read_bytes(dest / name), read_bytes(sources[k])) << name;
      }
      EXPECT_EQ(fs::exists(dest / name), !fails) << name;
      EXPECT_TRUE(r.outcomes[1].ok) << name;
      EXPECT_EQ(read_bytes(back / name), read_bytes(sources[k])) << name;
    }));
    std::vector<std::size_t> all(c.files);
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(order, all);
    EXPECT_EQ(group.size(), 0u);
    EXPECT_EQ(unflushed, 0u);
    EXPECT_EQ(read_back.size(), 2 * c.files - (c.own_fails < c.files ? 1 : 0));
    EXPECT_EQ(temporaries_in(dest), std::vector<std::string>{});
    EXPECT_EQ(temporaries_in(back), std::vector<std::string>{});
  }
}

// A cancel while a group is named keeps the copies named so far and leaves
// no temporary of the others; a group dropped unfinished leaves none either.
TEST(IngestCopyTest, ACancelledOrDroppedGroupLeavesNoTemporary) {
  bfx_test::TempDir dir;
  const fs::path dest = dir / "dest";
  fs::create_directories(dest);
  std::vector<fs::path> sources;
  for (int i = 0; i < 4; ++i) {
    sources.push_back(dir / "card" / ("IMG_" + std::to_string(i) + ".JPG"));
    write_bytes(sources.back(), pattern(5000, static_cast<std::uint8_t>(i + 1)));
  }
  Cancel cancel{false};
  {
    CopyGroup group;
    for (const auto& s : sources) ASSERT_TRUE(group.add(s, std::nullopt, {dest / s.filename()}, cancel, nullptr));
    const Status r = group.finish(cancel, [&](std::size_t k, CopyResult) {
      if (k == 1) cancel = true;
    });
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(ErrorKind::Cancelled));
  }
  EXPECT_TRUE(fs::exists(dest / "IMG_0.JPG"));
  EXPECT_TRUE(fs::exists(dest / "IMG_1.JPG"));
  EXPECT_FALSE(fs::exists(dest / "IMG_2.JPG"));
  EXPECT_FALSE(fs::exists(dest / "IMG_3.JPG"));
  EXPECT_EQ(temporaries_in(dest), std::vector<std::string>{});
  cancel = false;
  {
    CopyGroup group;
    for (const auto& s : sources) ASSERT_TRUE(group.add(s, std::nullopt, {dir / "dropped"}, cancel, nullptr));
    EXPECT_EQ(temporaries_in(dir.path()).size(), 4u);
  }
  EXPECT_EQ(temporaries_in(dir.path()), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(dir / "dropped"));
}

}  // namespace copy_test
