/*
 * Runs the cache against real files in temporary folders and checks names, replacement, listing,
 * deletion and what is left after a write is cut short. Small helpers plant files with chosen
 * contents and times, and the tests then compare folder contents with what should remain. Failures
 * come from the system itself: a folder in the target's place, a file size limit, or a child
 * process killed by a signal. Several tests pair two ids with the same low byte to show that work
 * on one photo spares its neighbour in the shard.
 */
#include "core/cache/project_cache.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/tests/test_support.hpp"
#include "core/util/file.hpp"

namespace {

using bfx_core::cache::CacheKind;
using bfx_core::cache::ProjectCache;
namespace fs = std::filesystem;

// The returned vector lives until the end of the full expression, long enough for a call that
// takes it as a span.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// A file that cannot be opened reads as empty, so a missing file shows up as a failed comparison
// and not as an exception.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An mtime of 0 keeps the current time. The stream is a temporary that closes at its semicolon,
// before utime runs; a later flush would overwrite the time just set.
void touch(const fs::path& p, std::string_view content = "x", std::time_t mtime = 0) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  if (mtime != 0) {
    struct utimbuf times {
      mtime, mtime
    };
    ::utime(p.c_str(), &times);
  }
}

// Touches no disk. The ids show the low byte at work: 0 and 256 share shard 00, 255 gives ff, and
// 300 is 256 + 44, hence 2c.
TEST(ProjectCache, LayoutOfKindsAndShards) {
  const ProjectCache cache("/c/projects/u");
  struct Case {
    CacheKind kind;
    std::int64_t id;
    const char* relative;
  } cases[] = {
      {CacheKind::Thumb, 42, "thumbs/2a/42.jpg"},
      {CacheKind::Thumb, 256, "thumbs/00/256.jpg"},
      {CacheKind::Thumb, 0, "thumbs/00/0.jpg"},
      {CacheKind::Preview, 255, "previews/ff/255.jpg"},
      {CacheKind::Scrub, 7, "scrub/07/7.jpg"},
      {CacheKind::FullEdited, 300, "full/2c/300.edited.jpg"},
      {CacheKind::Full, 1, "full/01/1.jpg"},
      {CacheKind::ThumbEdited, 16, "thumbs/10/16.edited.jpg"},
      {CacheKind::PreviewEdited, 17, "previews/11/17.edited.jpg"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cache.relative(c.kind, c.id), c.relative);
    EXPECT_EQ(cache.path(c.kind, c.id), fs::path("/c/projects/u") / c.relative);
  }
  EXPECT_EQ(cache.waveform_path(300), fs::path("/c/projects/u/waveforms/2c/300.bin"));
  EXPECT_EQ(cache.mask_path(5, "r1.a"), fs::path("/c/projects/u/masks/05/5.r1.a.png"));
  EXPECT_EQ(cache.edge_path(5, "r1.a"), fs::path("/c/projects/u/masks/05/5.r1.a.edge.png"));
  EXPECT_EQ(ProjectCache::for_project("/c", "u").root(), fs::path("/c/projects/u"));
}

// The first stamp is the longest allowed, with 19 digits and 24 tail characters; the next two
// exceed one limit each by a single character. The others break one part of the form at a time,
// apart from the valid "r1.a_9".
TEST(ProjectCache, MaskStampRule) {
  const std::string nineteen(19, '9');
  const std::string tail24(24, 'a');
  struct Case {
    std::string stamp;
    bool valid;
  } cases[] = {
      {"r" + nineteen + "." + tail24, true},
      {"r" + nineteen + "9." + tail24, false},
      {"r1." + tail24 + "a", false},
      {"r1.A", false},
      {"r.a", false},
      {"r1.", false},
      {"r1.a.b", false},
      {"x1.a", false},
      {"r1.a_9", true},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(bfx_core::cache::is_mask_stamp(c.stamp), c.valid) << c.stamp;
}

TEST(ProjectCache, WriteIsAtomicAndLeavesNoTemporaries) {
  bfx_test::TempDir dir;
  const ProjectCache cache(dir.path() / "p");
  auto written = cache.write(CacheKind::Thumb, 42, bytes_of("first"));
  ASSERT_TRUE(written) << written.error().to_string();
  EXPECT_EQ(*written, cache.path(CacheKind::Thumb, 42));
  EXPECT_EQ(read_text(*written), "first");

  // Many writers of the same file at once: each write has its own temporary,
  // so the final file is always one whole version.
  std::vector<std::string> versions;
  // Each version is 200000 copies of its own letter, so a file mixed from two writers or cut short
  // would equal none of them.
  for (int i = 0; i < 8; ++i) versions.emplace_back(200000, static_cast<char>('a' + i));
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i) {
    writers.emplace_back([&, i] {
      for (int round = 0; round < 10; ++round) {
        // A failed ASSERT leaves only this lambda; the other threads carry on and are still
        // joined.
        ASSERT_TRUE(cache.write(CacheKind::Thumb, 42, bytes_of(versions[i])));
      }
    });
  }
  for (auto& t : writers) t.join();
  const std::string final_text = read_text(*written);
  EXPECT_NE(std::find(versions.begin(), versions.end(), final_text), versions.end());
  std::size_t files = 0;
  // The loop names any leftover temporary, since every entry has to be 42.jpg.
  for (const auto& e : fs::directory_iterator(written->parent_path())) {
    ++files;
    EXPECT_EQ(e.path().filename(), "42.jpg");
  }
  EXPECT_EQ(files, 1u);
}

// The temporary can be written here, but a file cannot be renamed over a folder, so this reaches
// the clean-up after a failed rename.
TEST(ProjectCache, FailedRenameRemovesTheTemporary) {
  bfx_test::TempDir dir;
  const ProjectCache cache(dir.path() / "p");
  const fs::path target = cache.path(CacheKind::Preview, 3);
  fs::create_directories(target / "inside");  // a folder where the file should go
  auto written = cache.write(CacheKind::Preview, 3, bytes_of("x"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), bfx_core::ErrorKind::Io);
  // The error names the file the caller asked for, not the temporary.
  EXPECT_EQ(written.error().path(), target.string());
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(target.parent_path())) ++entries;
  // The one entry is the blocking folder itself.
  EXPECT_EQ(entries, 1u);
}

// Files may grow to `bytes` at most while it lives, as on a full disk: a write
// past the limit fails with EFBIG (the signal is ignored).
class FileSizeLimit {
 public:
  // Only the soft limit is lowered, because a process without privileges could not raise a lowered
  // hard limit again. The signal is ignored before the limit is set, so no write in between can
  // end the test run.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = old_;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  // Undone in reverse: the limit is lifted first, then the old signal handling returns.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_signal_);
  }

 private:
  struct rlimit old_ {};
  void (*old_signal_)(int) = nullptr;
};

TEST(ProjectCache, FailedWriteRemovesTheTemporary) {
  bfx_test::TempDir dir;
  const ProjectCache cache(dir.path() / "p");
  const fs::path mask = dir.path() / "masks" / "9.mask";
  // 65536 bytes, well past the 4096 allowed below, so each write breaks off partway.
  const std::string big(64 * 1024, 'x');
  ASSERT_TRUE(cache.write(CacheKind::Thumb, 7, bytes_of("old")));
  ASSERT_TRUE(bfx_core::cache::write_atomic(mask, bytes_of("old")));
  {
    // The limit holds for the whole process, so the block ends before the results are checked.
    FileSizeLimit limit(4096);
    // With repeated attempts, leftover temporaries would pile up and show in the listing.
    for (int attempt = 0; attempt < 3; ++attempt) {
      auto written = cache.write(CacheKind::Thumb, 7, bytes_of(big));
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().kind(), bfx_core::ErrorKind::Io);
      auto atomic = bfx_core::cache::write_atomic(mask, bytes_of(big));
      ASSERT_FALSE(atomic);
      EXPECT_EQ(atomic.error().kind(), bfx_core::ErrorKind::Io);
    }
  }
  // Only the earlier files are left, unchanged.
  for (const fs::path& file : {cache.path(CacheKind::Thumb, 7), mask}) {
    // Comparing the whole list of names catches both a stray temporary and a missing target.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(file.parent_path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{file.filename().string()});
    EXPECT_EQ(read_text(file), "old");
  }
}

// A write killed half-way (here by the file size limit's signal, as a
// kill -9 would) leaves its temporary under the one naming scheme, which the
// sweep of a later run recognises and removes once its writer has ended.
TEST(ProjectCache, AKilledWritesTemporaryIsSweptOnceItsWriterEnded) {
  bfx_test::TempDir dir;
  const ProjectCache cache(dir.path() / "p");
  const std::string big(64 * 1024, 'x');
  struct Case {
    const char* writer;
    fs::path target;
    std::function<void()> write;
  } cases[] = {
      {"thumbnail", cache.path(CacheKind::Thumb, 3), [&] { (void)cache.write(CacheKind::Thumb, 3, bytes_of(big)); }},
      {"scrub strip", cache.path(CacheKind::Scrub, 3), [&] { (void)cache.write(CacheKind::Scrub, 3, bytes_of(big)); }},
      {"mask", cache.mask_path(3, "r1.a"),
       [&] { (void)bfx_core::cache::write_atomic(cache.mask_path(3, "r1.a"), bytes_of(big)); }},
  };
  for (const Case& c : cases) {
    // The write runs in a child because it has to die in the middle, and because the child's
    // process id should then appear in the temporary's name.
    const pid_t child = ::fork();
    if (child == 0) {
      // Being killed by this signal would normally write a core file; a limit of 0 prevents that.
      struct rlimit no_core {};
      ::setrlimit(RLIMIT_CORE, &no_core);
      struct rlimit limited {
        4096, 4096
      };
      ::setrlimit(RLIMIT_FSIZE, &limited);
      // Signal handling is inherited through fork. If the signal were still ignored, the write
      // would fail normally and tidy up after itself, leaving nothing to sweep.
      std::signal(SIGXFSZ, SIG_DFL);
      c.write();
      ::_exit(0);
    }
    int status = 0;
    // Waiting also reaps the child. Until then its process id would still exist, and the sweep has
    // to find the writer ended.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A write that returned would reach _exit and end the child without a signal, which fails
    // here.
    ASSERT_TRUE(WIFSIGNALED(status)) << c.writer;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(c.target.parent_path())) left.push_back(e.path().filename().string());
    ASSERT_EQ(left.size(), 1u) << c.writer;
    EXPECT_EQ(bfx_core::util::temporary_owner(left[0]), child) << c.writer << ": " << left[0];
    // One each time, because every round sweeps its own leftover before the next begins.
    EXPECT_EQ(bfx_core::cache::sweep_temporaries(cache.root()), 1u) << c.writer;
    EXPECT_TRUE(fs::is_empty(c.target.parent_path())) << c.writer;
  }
}

TEST(ProjectCache, UnwritableFolderIsAnIoError) {
  bfx_test::TempDir dir;
  // Folders cannot be made beneath a regular file whatever the permissions, so the test also holds
  // when run as root.
  touch(dir.path() / "p", "a file where the cache folder should be");
  const ProjectCache cache(dir.path() / "p");
  auto written = cache.write(CacheKind::Thumb, 1, bytes_of("x"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), bfx_core::ErrorKind::Io);
}

TEST(ProjectCache, MasksListedNewestFirstAndReplaced) {
  bfx_test::TempDir dir;
  const ProjectCache cache(dir.path() / "p");
  const auto masks = cache.masks_dir(9);
  // The times work against the revisions: r10.z is the oldest file yet has to be listed first,
  // while r2.y precedes r2.x only because its file is newer.
  touch(masks / "9.r2.x.png", "x", 1000);
  touch(masks / "9.r2.y.png", "y", 2000);
  touch(masks / "9.r10.z.png", "z", 500);
  touch(masks / "9.r10.z.edge.png");
  touch(masks / ("9.r" + std::string(19, '9') + ".big.png"));  // does not fit in 64 bits
  // The capital R breaks the stamp rule, so this file is not listed.
  touch(masks / "9.R3.a.png");
  touch(masks / "265.r99.a.png");  // another photo in the same shard
  auto listed = cache.masks_of(9);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].first, "r10.z");
  EXPECT_EQ(listed[1].first, "r2.y");
  EXPECT_EQ(listed[2].first, "r2.x");
  ASSERT_EQ(cache.edges_of(9).size(), 1u);

  // r5.a replaces every other stamp of the photo, keeps its own edge and other photos' files.
  touch(masks / "9.r5.a.edge.png");
  // Revision 5 is lower than the 10 already there, and r10.z still goes: write_mask compares
  // stamps for equality, not for age.
  auto written = cache.write_mask(9, "r5.a", bytes_of("png"));
  ASSERT_TRUE(written);
  auto after = cache.masks_of(9);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].first, "r5.a");
  auto edges = cache.edges_of(9);
  ASSERT_EQ(edges.size(), 1u);
  EXPECT_EQ(edges[0].first, "r5.a");
  EXPECT_TRUE(fs::exists(masks / "265.r99.a.png"));

  auto refused = cache.write_mask(9, "R5.a", bytes_of("png"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "invalid input: not a mask stamp: R5.a");
  // "r5" has no dot and no tail, so the edge writer refuses it by the same rule.
  EXPECT_FALSE(cache.write_edge(9, "r5", bytes_of("png")));
}

// 260 is 256 + 4, so both photos live in shard 04 and only the name tells their files apart.
TEST(ProjectCache, RemoveDeletesEverythingOfThePhotoOnly) {
  bfx_test::TempDir dir;
  const ProjectCache cache(dir.path() / "p");
  cache.remove(4);  // nothing cached: nothing happens
  for (CacheKind k : {CacheKind::Thumb, CacheKind::Preview, CacheKind::Full, CacheKind::ThumbEdited,
                      CacheKind::PreviewEdited, CacheKind::FullEdited, CacheKind::Scrub}) {
    ASSERT_TRUE(cache.write(k, 4, bytes_of("x")));
    ASSERT_TRUE(cache.write(k, 260, bytes_of("x")));
  }
  touch(cache.waveform_path(4));
  ASSERT_TRUE(cache.write_mask(4, "r1.a", bytes_of("m")));
  ASSERT_TRUE(cache.write_edge(4, "r1.a", bytes_of("e")));
  // Run on the neighbour first, to show that the edited pictures can go while the plain ones stay.
  cache.remove_edited(260);
  EXPECT_FALSE(fs::exists(cache.path(CacheKind::ThumbEdited, 260)));
  EXPECT_TRUE(fs::exists(cache.path(CacheKind::Thumb, 260)));
  cache.remove(4);
  for (CacheKind k : {CacheKind::Thumb, CacheKind::Preview, CacheKind::Full, CacheKind::ThumbEdited,
                      CacheKind::PreviewEdited, CacheKind::FullEdited, CacheKind::Scrub}) {
    EXPECT_FALSE(fs::exists(cache.path(k, 4)));
  }
  EXPECT_FALSE(fs::exists(cache.waveform_path(4)));
  EXPECT_TRUE(cache.masks_of(4).empty());
  EXPECT_TRUE(cache.edges_of(4).empty());
  EXPECT_TRUE(fs::exists(cache.path(CacheKind::Full, 260)));
  EXPECT_TRUE(fs::is_directory(cache.path(CacheKind::Thumb, 4).parent_path()));  // shards stay
}

TEST(ProjectCache, FullCacheEntriesAreTwoLevelsDown) {
  bfx_test::TempDir dir;
  const ProjectCache cache(dir.path() / "p");
  // The full folder does not exist yet, which gives an empty list and not an error.
  EXPECT_TRUE(cache.full_cache_entries().empty());
  touch(cache.root() / "full" / "ab" / "171.jpg", "12345");
  // Listed as well, since any regular file at this depth counts whatever its name. The loose file
  // one level up and the folder "deeper" do not.
  touch(cache.root() / "full" / "ab" / "171.jpg.tmp77");
  touch(cache.root() / "full" / "loose.jpg");
  fs::create_directories(cache.root() / "full" / "ab" / "deeper");
  auto entries = cache.full_cache_entries();
  ASSERT_EQ(entries.size(), 2u);
  // Folder order is not fixed, so the entries are sorted; "171.jpg" is a prefix of the other name
  // and comes first.
  std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.path < b.path; });
  EXPECT_EQ(entries[0].path.filename(), "171.jpg");
  EXPECT_EQ(entries[0].size, 5u);
  EXPECT_GT(entries[0].last_used_ms, 0);
  EXPECT_EQ(entries[1].path.filename(), "171.jpg.tmp77");
}

}  // namespace
