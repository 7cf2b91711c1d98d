#include "core/ingest/plan.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <set>

#include "core/ingest/tests/fixture.hpp"
#include "core/json.hpp"
#include "core/tests/processes.hpp"
#include "core/tests/test_support.hpp"

using namespace bfx_core;
using namespace bfx_core::ingest;
using namespace ingest_test;

namespace {

struct Card {
  bfx_test::TempDir dir;
  fs::path dcim() const { return dir / "DCIM"; }
  void photo(const std::string& rel, const std::string& date, std::size_t padding = 100) {
    write_bytes(dcim() / rel, exif_jpeg({date, "Canon", "Canon EOS R5", {}}, padding));
  }
};

Result<IngestSummary> run(const Card& card, const fs::path& dest, IngestOptions options,
                          std::optional<fs::path> backup = {}, const RunContext& context = {},
                          std::vector<IngestProgress>* reports = nullptr) {
  auto plan = prepare(card.dcim(), false, dest, backup, options);
  if (!plan) return fail(plan.error());
  Cancel cancel{false};
  return plan->run_with(
      cancel,
      [&](const IngestProgress& p) {
        if (reports) reports->push_back(p);
      },
      context);
}

std::vector<std::string> files_below(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out.push_back(e.path().lexically_relative(root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(IngestPlanTest, CopiesInCaptureOrderIntoDayFoldersAndASecondRunSkipsEverything) {
  Card card;
  card.photo("100CANON/IMG_0002.JPG", "2024:05:17 11:00:00");
  card.photo("100CANON/IMG_0001.JPG", "2024:05:17 10:00:00");
  write_text(card.dcim() / "100CANON/IMG_0001.RAF", "raw bytes");
  write_text(card.dcim() / "100CANON/IMG_0001.xmp", "<x/>");
  card.photo("100CANON/IMG_0003.JPG", "2024:05:18 09:00:00");
  bfx_test::TempDir dest, backup;
  IngestOptions o;
  o.job_name = "Wedding";
  o.job_folder = true;
  o.rename = true;
  std::vector<IngestProgress> reports;
  auto first = run(card, dest.path(), o, backup.path(), {}, &reports);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->copied, 5);
  EXPECT_EQ(first->backed_up, 5);
  EXPECT_EQ(first->photos, 4);
  EXPECT_TRUE(first->issues.empty());
  EXPECT_EQ(
      files_below(dest / "Wedding"),
      (std::vector<std::string>{"2024-05-17/2024-05-17_Wedding_0001.JPG", "2024-05-17/2024-05-17_Wedding_0001.RAF",
                                "2024-05-17/2024-05-17_Wedding_0001.xmp", "2024-05-17/2024-05-17_Wedding_0002.JPG",
                                "2024-05-18/2024-05-18_Wedding_0003.JPG"}));
  EXPECT_EQ(read_bytes(dest / "Wedding/2024-05-17/2024-05-17_Wedding_0001.RAF"),
            read_bytes(card.dcim() / "100CANON/IMG_0001.RAF"));
  ASSERT_EQ(first->folders.size(), 1u);
  EXPECT_EQ(first->folders[0].path, (dest / "Wedding").string());
  EXPECT_TRUE(first->folders[0].recursive);
  EXPECT_EQ(first->destination, (dest / "Wedding").string());
  EXPECT_TRUE(fs::exists(dest / std::string(kLogName)));
  EXPECT_TRUE(fs::exists(backup / std::string(kLogName)));
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().phase, "copying");
  EXPECT_EQ(reports.back().done, 5);
  // A file's own bar ends full: every byte of the last file was counted.
  EXPECT_EQ(reports.back().current, "IMG_0003.JPG");
  EXPECT_EQ(reports.back().current_size,
            static_cast<std::int64_t>(fs::file_size(card.dcim() / "100CANON/IMG_0003.JPG")));
  EXPECT_EQ(reports.back().current_bytes, reports.back().current_size);

  auto second = run(card, dest.path(), o, backup.path());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->copied, 0);
  EXPECT_EQ(second->skipped, 5);
  EXPECT_EQ(second->folders, first->folders);
  EXPECT_EQ(files_below(dest / "Wedding").size(), 5u);

  // A file missing from the backup is copied there only.
  fs::remove(backup / "Wedding/2024-05-18/2024-05-18_Wedding_0003.JPG");
  auto third = run(card, dest.path(), o, backup.path());
  ASSERT_TRUE(third);
  EXPECT_EQ(third->copied, 0);
  EXPECT_EQ(third->backed_up, 1);
  EXPECT_EQ(third->skipped, 4);
}

// A run keeps the captures it read: the next plan over the card knows every
// photo's time without opening it, and its run is a listing of what is there.
TEST(IngestPlanTest, ARunKeepsTheCapturesItReadForTheNextPlan) {
  Card card;
  card.photo("100CANON/IMG_0001.JPG", "2024:05:17 10:00:00");
  card.photo("100CANON/IMG_0002.JPG", "2024:05:18 11:00:00");
  write_text(card.dcim() / "100CANON/IMG_0002.xmp", "<x/>");
  bfx_test::TempDir dest;
  IngestOptions o;
  CaptureCache captures;
  RunContext context;
  context.captures = &captures;
  auto first = run(card, dest.path(), o, {}, context);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->copied, 3);
  ASSERT_EQ(captures.entries.size(), 2u);
  for (const char* name : {"IMG_0001.JPG", "IMG_0002.JPG"}) {
    const fs::path photo = card.dcim() / "100CANON" / name;
    const auto& [capture, size, modified] = captures.entries.at(photo);
    EXPECT_TRUE(capture.taken) << name;
    EXPECT_EQ(capture, read_capture(photo)) << name;
    EXPECT_EQ(size, fs::file_size(photo)) << name;
    EXPECT_GT(modified, 0) << name;
  }

  auto plan = prepare(card.dcim(), false, dest.path(), std::nullopt, o);
  ASSERT_TRUE(plan);
  const IngestPlan known = std::move(*plan).with_known_captures(captures);
  EXPECT_EQ(known.known_captures.size(), 2u);
  Cancel cancel{false};
  auto second = known.run_with(cancel, nullptr, context);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->copied, 0);
  EXPECT_EQ(second->skipped, 3);
}

TEST(IngestPlanTest, LeftOutDaysKeepTheNumberingAndAllLeftOutIsRefused) {
  Card card;
  card.photo("IMG_0001.JPG", "2024:05:17 10:00:00");
  card.photo("IMG_0002.JPG", "2024:05:17 11:00:00");
  card.photo("IMG_0003.JPG", "2024:05:18 09:00:00");
  bfx_test::TempDir dest;
  IngestOptions o;
  o.rename = true;
  o.skip_days = {"2024-05-17"};
  auto r = run(card, dest.path(), o);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->left_out, 2);
  EXPECT_EQ(r->photos, 1);
  EXPECT_EQ(files_below(dest.path()),
            (std::vector<std::string>{".brimcott-ingest.jsonl", "2024-05-18/2024-05-18_0003.JPG"}));
  o.skip_days = {"2024-05-17", "2024-05-18"};
  auto none = run(card, dest.path(), o);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "None of the chosen days has photos or videos to copy.");
}

TEST(IngestPlanTest, NothingIsReplacedAndTakenNamesGetANumber) {
  Card card;
  card.photo("IMG_0001.JPG", "2024:05:17 10:00:00");
  card.photo("IMG_0002.JPG", "2024:05:17 10:00:01");
  bfx_test::TempDir dest;
  write_text(dest / "2024-05-17/IMG_0001.JPG", "mine");
  fs::create_directories(dest / "2024-05-17");
  ASSERT_EQ(::symlink("/nowhere", (dest / "2024-05-17/IMG_0002.JPG").c_str()), 0);
  write_text(dest / "2024-05-17/.IMG_0003.JPG.bfx-part", std::string(100000, 's'));
  card.photo("IMG_0003.JPG", "2024:05:17 10:00:02");
  auto r = run(card, dest.path(), {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->copied, 3);
  EXPECT_EQ(read_bytes(dest / "2024-05-17/IMG_0001.JPG").size(), 4u);
  EXPECT_TRUE(fs::is_symlink(dest / "2024-05-17/IMG_0002.JPG"));
  EXPECT_EQ(read_bytes(dest / "2024-05-17/IMG_0001 (1).JPG"), read_bytes(card.dcim() / "IMG_0001.JPG"));
  EXPECT_EQ(read_bytes(dest / "2024-05-17/IMG_0003.JPG"), read_bytes(card.dcim() / "IMG_0003.JPG"));
  EXPECT_FALSE(fs::exists(dest / "2024-05-17/.IMG_0003.JPG.bfx-part"));
}

TEST(IngestPlanTest, TwoIngestsIntoOneFolderNeverShareATemporaryFile) {
  Card card;
  card.photo("IMG_0001.JPG", "2024:05:17 10:00:00");
  bfx_test::TempDir dest;
  ClaimedPaths claims;
  // Another ingest of this process is copying to the same final name now.
  std::set<std::string> theirs;
  std::vector<std::string> claimed;
  ASSERT_EQ(allocate_stem("IMG_0001", {{dest / "2024-05-17", ".JPG"}}, theirs, &claims, &claimed), "IMG_0001");
  RunContext context;
  context.claims = &claims;
  auto r = run(card, dest.path(), {}, {}, context);
  ASSERT_TRUE(r);
  EXPECT_EQ(files_below(dest.path()),
            (std::vector<std::string>{".brimcott-ingest.jsonl", "2024-05-17/IMG_0001 (1).JPG"}));
  // The run gave its own claim back.
  EXPECT_FALSE(claims.claimed(unicode_lower((dest / "2024-05-17/IMG_0001 (1).JPG").string())));
  EXPECT_TRUE(claims.claimed(claimed.front()));
}

// A copy that a kill cut short left its temporary in the folder; the next
// ingest into that folder removes it, and leaves those of running copies.
TEST(IngestPlanTest, TemporariesOfEndedIngestsAreRemovedFromTheFoldersCopiedInto) {
  Card card;
  card.photo("IMG_0001.JPG", "2024:05:17 10:00:00");
  bfx_test::TempDir dest;
  const std::string dead = ".IMG_0009.JPG." + std::to_string(bfx_test::ended_pid()) + "-3.bfx-part";
  const std::string running = ".IMG_0008.JPG.1-0.bfx-part";
  write_text(dest / "2024-05-17" / dead, "cut short");
  write_text(dest / "2024-05-17" / running, "being written");
  ASSERT_TRUE(run(card, dest.path(), {}));
  EXPECT_EQ(files_below(dest.path()),
            (std::vector<std::string>{".brimcott-ingest.jsonl", "2024-05-17/" + running, "2024-05-17/IMG_0001.JPG"}));
}

TEST(IngestPlanTest, UnreadableSourcesAndFailedTargetsAreIssuesOfTheirFile) {
  Card card;
  card.photo("IMG_0001.JPG", "2024:05:17 10:00:00");
  card.photo("IMG_0002.JPG", "2024:05:17 10:00:01");
  bfx_test::TempDir dest, backup;
  auto plan = prepare(card.dcim(), false, dest.path(), backup.path(), {});
  ASSERT_TRUE(plan);
  fs::remove(card.dcim() / "IMG_0001.JPG");  // the card lost the file after planning
  RunContext context;
  const std::string dest_text = dest.path().string();
  context.hooks.read_back = [&](int fd, void* buffer, std::size_t size) -> long {
    const ssize_t n = ::read(fd, buffer, size);
    char link[4096] = {};
    const ssize_t l = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
    if (n > 0 && l > 0 && std::string(link, static_cast<std::size_t>(l)).starts_with(dest_text)) {
      static_cast<char*>(buffer)[0] ^= 1;
    }
    return n;
  };
  Cancel cancel{false};
  auto r = plan->run_with(cancel, nullptr, context);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->issues.size(), 2u);
  // The lost file has no capture time left, so its file time puts it last.
  EXPECT_EQ(r->issues[0].target, IngestTarget::Destination);
  EXPECT_EQ(r->issues[0].message, "The copy did not match the original and was removed. The original is unchanged.");
  EXPECT_EQ(r->issues[1].target, IngestTarget::Source);
  EXPECT_TRUE(r->issues[1].message.starts_with("The original could not be read: ")) << r->issues[1].message;
  EXPECT_EQ(r->copied, 0);
  EXPECT_EQ(r->backed_up, 1);
  EXPECT_TRUE(r->folders.empty());
  EXPECT_FALSE(fs::exists(dest / "2024-05-17/IMG_0002.JPG"));
  EXPECT_TRUE(fs::exists(backup / "2024-05-17/IMG_0002.JPG"));
}

TEST(IngestPlanTest, PrepareRefusals) {
  Card card;
  write_text(card.dcim() / "IMG_0001.xmp", "<x/>");
  bfx_test::TempDir dest;
  IngestOptions photos_only;
  photos_only.videos = false;
  auto r = prepare(card.dcim(), false, dest.path(), std::nullopt, photos_only);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "There are no photos in " + fs::canonical(card.dcim()).string() + ".");
  auto both = prepare(card.dcim(), false, dest.path(), std::nullopt, {});
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().text(), "There are no photos or videos in " + fs::canonical(card.dcim()).string() + ".");
}

TEST(IngestPlanTest, CancelledBeforeCopyingCopiesNothing) {
  Card card;
  card.photo("IMG_0001.JPG", "2024:05:17 10:00:00");
  bfx_test::TempDir dest;
  auto plan = prepare(card.dcim(), false, dest.path(), std::nullopt, {});
  ASSERT_TRUE(plan);
  Cancel cancel{true};
  auto r = plan->run_with(cancel, nullptr);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->cancelled);
  EXPECT_EQ(r->copied, 0);
  EXPECT_TRUE(r->folders.empty());
  EXPECT_TRUE(fs::is_empty(dest.path()));
}

TEST(IngestPlanTest, EveryFolderThatTookACopyAndEveryLogReachTheDriveBeforeTheEnd) {
  Card card;
  card.photo("IMG_0001.JPG", "2024:05:17 10:00:00");
  card.photo("IMG_0002.JPG", "2024:05:18 10:00:00");
  bfx_test::TempDir dest, backup;
  IngestOptions o;
  o.job_name = "Job";
  o.job_folder = true;
  std::set<fs::path> flushed;
  RunContext context;
  context.flushed = [&](const fs::path& p) { flushed.insert(p); };
  auto r = run(card, dest.path(), o, backup.path(), context);
  ASSERT_TRUE(r);
  for (const fs::path& root : {dest.path(), backup.path()}) {
    for (const char* folder : {"Job/2024-05-17", "Job/2024-05-18", "Job"})
      EXPECT_TRUE(flushed.count(root / folder)) << root / folder;
    EXPECT_TRUE(flushed.count(root)) << root;
    EXPECT_TRUE(flushed.count(root / std::string(kLogName))) << root;
  }

  // A cancelled run flushes what it did copy too.
  flushed.clear();
  bfx_test::TempDir other;
  auto plan = prepare(card.dcim(), false, other.path(), std::nullopt, o);
  ASSERT_TRUE(plan);
  Cancel cancel{false};
  auto cancelled = plan->run_with(
      cancel,
      [&](const IngestProgress& p) {
        if (p.phase == "copying" && p.done == 1) cancel = true;
      },
      context);
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->cancelled);
  EXPECT_EQ(cancelled->copied, 1);
  EXPECT_TRUE(flushed.count(other / "Job/2024-05-17"));
  EXPECT_TRUE(flushed.count(other / std::string(kLogName)));
}

namespace plan_test {

// The bytes of every file of the card whose capture carries this serial
// are read back differently from how they were written: a drive that lies.
constexpr std::string_view kLyingSerial = "READS-BACK-WRONG";

// A kill -9 at any moment of an ingest of many small files never leaves a
// final name on a copy that was not verified, nor a log line for a copy
// that is not there. The run kills itself at set points (the n-th read-back,
// the n-th copy named, inside and across groups) and is killed from outside
// after growing delays; after each kill every named file is a good
// original's bytes and every logged path exists.
TEST(IngestPlanTest, AKillAtAnyMomentNamesNoUnverifiedCopy) {
  Card card;
  std::set<std::vector<std::uint8_t>> good, lying;
  for (int i = 0; i < 300; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.JPG", i);
    const bool lies = i % 7 == 3;
    char date[32];
    std::snprintf(date, sizeof date, "2024:05:17 10:%02d:%02d", i / 60, i % 60);
    const auto bytes = exif_jpeg({date, "Canon", "Canon EOS R5", lies ? std::string(kLyingSerial) : "12345"},
                                 2000 + static_cast<std::size_t>(i) * 37);
    write_bytes(card.dcim() / name, bytes);
    (lies ? lying : good).insert(bytes);
  }
  // The run in a child process, with the lying drive; it kills itself at
  // its `at_read`-th read-back call or when `at_done` files are done (0: never).
  auto ingest_in_child = [&](const fs::path& dest, int at_read, std::int64_t at_done) -> pid_t {
    const pid_t child = ::fork();
    if (child != 0) return child;
    static std::atomic<int> reads{0};
    static int kill_at_read = 0;
    kill_at_read = at_read;
    RunContext context;
    context.hooks.read_back = [](int fd, void* buffer, std::size_t size) -> long {
      if (reads.fetch_add(1) + 1 == kill_at_read) ::raise(SIGKILL);
      const ssize_t n = ::read(fd, buffer, size);
      const std::string_view got(static_cast<const char*>(buffer), n > 0 ? static_cast<std::size_t>(n) : 0);
      if (got.find(kLyingSerial) != std::string_view::npos) static_cast<char*>(buffer)[0] ^= 1;
      return n;
    };
    IngestOptions o;
    o.date_folders = false;
    auto plan = prepare(card.dcim(), false, dest, std::nullopt, o);
    Cancel cancel{false};
    const bool ok = plan && plan->run_with(
                                cancel,
                                [&](const IngestProgress& p) {
                                  if (at_done > 0 && p.phase == "copying" && p.done == at_done) ::raise(SIGKILL);
                                },
                                context);
    ::_exit(ok ? 0 : 1);
  };
  // What a killed run left: the named copies and the logged paths.
  auto check = [&](const fs::path& dest, const std::string& when) -> std::size_t {
    std::size_t named = 0;
    for (const auto& e : fs::recursive_directory_iterator(dest)) {
      const std::string name = e.path().filename().string();
      if (!e.is_regular_file() || name.starts_with(".")) continue;
      const auto bytes = read_bytes(e.path());
      EXPECT_TRUE(good.contains(bytes)) << when << ": " << name << (lying.contains(bytes) ? " was never verified" : "");
      ++named;
    }
    std::ifstream log(dest / std::string(kLogName));
    for (std::string line; std::getline(log, line);) {
      if (line.empty()) continue;
      const auto parsed = json::parse(line);
      const bool readable = parsed && parsed->is_object() && parsed->contains("path");
      EXPECT_TRUE(readable) << when << ": " << line;
      if (readable) {
        EXPECT_TRUE(fs::exists(dest / (*parsed)["path"].get<std::string>())) << when << ": " << line;
      }
    }
    return named;
  };
  bfx_test::TempDir dests;
  int round = 0;
  // What a kill at a set point leaves named: nothing (inside the first
  // group's read-back), some copies but not all, or either (a timed kill).
  enum class Left { Nothing, Some, Either };
  auto killed_run = [&](int at_read, std::int64_t at_done, int delay_ms, const std::string& when, Left left) {
    const fs::path dest = dests / std::to_string(++round);
    fs::create_directories(dest);
    const pid_t child = ingest_in_child(dest, at_read, at_done);
    ASSERT_GT(child, 0);
    if (delay_ms >= 0) {
      ::usleep(static_cast<useconds_t>(delay_ms) * 1000);
      ::kill(child, SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A timed kill may come after the run ended.
    if (left != Left::Either) {
      EXPECT_TRUE(WIFSIGNALED(status)) << when;
    }
    const std::size_t named = check(dest, when);
    if (left == Left::Nothing) {
      EXPECT_EQ(named, 0u) << when;
    } else if (left == Left::Some) {
      EXPECT_TRUE(named > 0 && named < good.size()) << when << ": " << named << " named";
    }
  };
  // A file's read-back takes two reads (its bytes, then the end): the first
  // group's 128 files take 256, so the first two kills come before any name.
  for (int at_read : {5, 130}) killed_run(at_read, 0, -1, "at read " + std::to_string(at_read), Left::Nothing);
  killed_run(300, 0, -1, "at read 300", Left::Some);
  for (std::int64_t at_done : {1, 100, 129, 250})
    killed_run(0, at_done, -1, "at file " + std::to_string(at_done), Left::Some);
  for (int delay_ms : {0, 5, 20, 50, 100, 200})
    killed_run(0, 0, delay_ms, "after " + std::to_string(delay_ms) + " ms", Left::Either);
  // A run left to finish names every good copy and none of the others.
  const fs::path dest = dests / "whole";
  fs::create_directories(dest);
  int status = 0;
  ::waitpid(ingest_in_child(dest, 0, 0), &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(check(dest, "whole run"), good.size());
}

}  // namespace plan_test
