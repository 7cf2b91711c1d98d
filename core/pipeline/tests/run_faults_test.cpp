// Runs that must end, and end telling the truth: folders queued while the
// thumbnail loop works, racing resumes and rescans, pictures missing from the
// cache, pictures that declare more memory than the machine has, a full disk,
// a subfolder that cannot be read, temporaries of crashed writes.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "core/cache/project_cache.hpp"
#include "core/catalog/projects.hpp"
#include "core/imaging/budget.hpp"
#include "core/imaging/decode.hpp"
#include "core/import/folders.hpp"
#include "core/log.hpp"
#include "core/pipeline/engine.hpp"
#include "core/pipeline/stages/failure.hpp"
#include "core/pipeline/standard.hpp"
#include "core/pipeline/tests/bombs.hpp"
#include "core/pipeline/tests/engine_fixture.hpp"
#include "core/pipeline/tests/stage_fixture.hpp"
#include "core/tests/file_access.hpp"
#include "core/tests/processes.hpp"

namespace run_faults_test {

using bfx_core::events::StageKind;
using bfx_core::pipeline::Engine;
using bfx_core::pipeline::EngineConfig;
using bfx_core::pipeline::LoopParams;
using bfx_core::pipeline::PassContext;
using bfx_core::pipeline::Services;
using bfx_test::column_services;
using bfx_test::ColumnStage;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A hang guard, not a timing check: a run that has not ended after this long
// never will, and is cancelled so that the test fails instead of hanging.
constexpr auto kHangLimit = 120s;

class RunFaults : public bfx_test::EngineFixture {
 protected:
  RunFaults() { services = column_services({}, 1ms); }  // thumbnails long enough to race with

  // Whether the run ended by itself; one that did not is cancelled.
  bool ended(std::chrono::seconds hang_limit = kHangLimit) {
    const auto limit = std::chrono::steady_clock::now() + hang_limit;
    while (engine->running_project()) {
      if (std::chrono::steady_clock::now() > limit) {
        engine->cancel(project_id);
        engine->wait_idle();
        return false;
      }
      std::this_thread::sleep_for(5ms);
    }
    engine->wait_idle();
    engine->flush_events();
    return true;
  }

  std::string uuid_of(std::int64_t project) {
    return scalar<std::string>("SELECT uuid FROM projects WHERE id = " + std::to_string(project));
  }
  int thumb_state(std::int64_t photo) {
    return scalar<int>("SELECT thumb_state FROM photos WHERE id = " + std::to_string(photo));
  }
};

// The scan has returned and the thumbnail loop is still at work when a folder
// is added: the run takes it and ends with its photos done.
TEST_F(RunFaults, FolderAddedDuringTheThumbnailPhaseIsProcessedInTheRun) {
  folder_with("One", 2);
  std::atomic<int> scans_returned{0};
  std::atomic<bool> thumbs_entered{false};
  std::atomic<bool> release{false};
  services = column_services(
      [&] {
        thumbs_entered = true;
        while (!release.load()) std::this_thread::sleep_for(1ms);
      },
      1ms);
  services.scan = [&](const Engine& e, bfx_core::pipeline::RunShared& run) {
    auto ok = bfx_core::pipeline::scan_queued(e, run);
    scans_returned++;
    return ok;
  };
  make();
  ASSERT_TRUE(engine->start(project_id, {}));
  while (!thumbs_entered.load() || scans_returned.load() == 0) std::this_thread::sleep_for(1ms);
  const auto two = folder_with("Two", 3);
  ASSERT_TRUE(engine->start(project_id, {two}));
  release = true;
  ASSERT_TRUE(ended()) << "the run never ended";
  EXPECT_EQ(job(), "completed|-");
  EXPECT_EQ(scalar<int>("SELECT count(*) FROM photos WHERE thumb_state = 1 AND hash_state = 1"), 5);
  EXPECT_EQ(scalar<int>("SELECT count(*) FROM project_folders WHERE status = 'ok'"), 2);
  EXPECT_EQ(scalar<int>("SELECT count(*) FROM processing_jobs"), 1);
}

// resume_processing followed at once by rescan_project, many times: every run
// ends by itself, with every photo done.
TEST_F(RunFaults, ResumeThenRescanAlwaysEnds) {
  std::vector<std::int64_t> folders{folder_with("One", 12), folder_with("Two", 12)};
  make();
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(db->write(
        [&](bfx_core::db::Connection& tx) { return tx.execute("UPDATE photos SET thumb_state = 0, hash_state = 0"); }));
    ASSERT_TRUE(engine->start(project_id, {}));
    if (round % 2) std::this_thread::sleep_for(std::chrono::milliseconds(round % 7));
    ASSERT_TRUE(engine->start(project_id, folders));
    ASSERT_TRUE(ended()) << "the run never ended";
    EXPECT_EQ(job(), "completed|-");
    EXPECT_EQ(scalar<int>("SELECT count(*) FROM photos WHERE thumb_state = 1 AND hash_state = 1"), 24);
  }
}

// A step that blocks until the run is cancelled or the test releases it.
struct Gate {
  std::atomic<int> entered{0};
  std::atomic<bool> open{false};
  bfx_core::Status pass(const PassContext& p) {
    entered++;
    while (!open.load() && !p.ctx.stop->load()) p.ctx.run->wait_for_wake(5ms);
    return {};
  }
  void wait_entered(int times) const {
    while (entered.load() < times) std::this_thread::sleep_for(1ms);
  }
};

// A picture missing from the cache of a project other than the running one
// is only marked: the running import goes on to its end.
TEST_F(RunFaults, ThumbnailMissInAnotherProjectLeavesTheRunningOneAlone) {
  folder_with("One", 4);
  Gate gate;
  services.analysis = [&](const PassContext& p) { return gate.pass(p); };
  make();
  auto other = bfx_core::catalog::projects::create(*db, "Other", std::nullopt);
  ASSERT_TRUE(other);
  const auto other_folder = [&] {
    auto id = db->write([&](bfx_core::db::Connection& tx) -> bfx_core::Result<std::int64_t> {
      auto ok = tx.execute(
          "INSERT INTO project_folders (project_id, path, added_at, status) VALUES (?1, '/o', 1, 'ok')", other->id);
      if (!ok) return bfx_core::fail(ok.error());
      return tx.last_insert_rowid();
    });
    return *id;
  }();
  const auto photo = insert_photo(other_folder, "/o/1.jpg", "1.jpg");
  ASSERT_TRUE(db->write([&](bfx_core::db::Connection& tx) {
    return tx.execute("UPDATE photos SET thumb_state = 1, project_id = ?2 WHERE id = ?1", photo, other->id);
  }));
  ASSERT_TRUE(engine->start(project_id, {}));
  gate.wait_entered(1);

  auto reset = bfx_core::pipeline::reset_missing_thumbnail(*db, other->uuid, photo);
  ASSERT_TRUE(reset);
  EXPECT_EQ(*reset, other->id);
  ASSERT_TRUE(engine->redo_thumbnails(other->id, {photo}));
  EXPECT_EQ(engine->running_project(), project_id);
  EXPECT_FALSE(engine->status(project_id).cancelled);
  gate.open = true;
  ASSERT_TRUE(ended());
  EXPECT_EQ(job(), "completed|-");
  EXPECT_EQ(scalar<int>("SELECT count(*) FROM processing_jobs"), 1);  // the other project was not started
  EXPECT_EQ(scalar<int>("SELECT count(*) FROM photos WHERE thumb_state = 1 AND hash_state = 1 AND project_id = " +
                        std::to_string(project_id)),
            4);
  EXPECT_EQ(thumb_state(photo), 0);  // marked, made when its project runs next
}

// A miss in the running project is made inside that run, ahead of the rest,
// never by restarting it.
TEST_F(RunFaults, ThumbnailMissInTheRunningProjectIsMadeInsideTheRun) {
  folder_with("One", 3);
  Gate gate;
  services.analysis = [&](const PassContext& p) { return gate.pass(p); };
  make();
  ASSERT_TRUE(engine->start(project_id, {}));
  gate.wait_entered(1);  // the thumbnail loop of the first pass is over
  const auto photo = scalar<std::int64_t>("SELECT min(id) FROM photos");
  ASSERT_EQ(thumb_state(photo), 1);
  auto reset = bfx_core::pipeline::reset_missing_thumbnail(*db, uuid_of(project_id), photo);
  ASSERT_TRUE(reset);
  ASSERT_EQ(*reset, project_id);
  ASSERT_TRUE(engine->redo_thumbnails(project_id, {photo}));
  EXPECT_FALSE(engine->status(project_id).cancelled);
  gate.open = true;
  ASSERT_TRUE(ended());
  EXPECT_EQ(job(), "completed|-");
  EXPECT_EQ(scalar<int>("SELECT count(*) FROM processing_jobs"), 1);
  EXPECT_EQ(gate.entered.load(), 2);  // one more pass, in the same run
  EXPECT_EQ(thumb_state(photo), 1);
}

// With no run going on, the miss starts its project's run.
TEST_F(RunFaults, ThumbnailMissWithNothingRunningStartsTheProject) {
  folder_with("One", 2);
  make();
  ASSERT_TRUE(engine->start(project_id, {}));
  ASSERT_TRUE(ended());
  const auto photo = scalar<std::int64_t>("SELECT max(id) FROM photos");
  ASSERT_TRUE(bfx_core::pipeline::reset_missing_thumbnail(*db, uuid_of(project_id), photo));
  EXPECT_EQ(thumb_state(photo), 0);
  ASSERT_TRUE(engine->redo_thumbnails(project_id, {photo}));
  ASSERT_TRUE(ended());
  EXPECT_EQ(scalar<int>("SELECT count(*) FROM processing_jobs WHERE status = 'completed'"), 2);
  EXPECT_EQ(thumb_state(photo), 1);
}

// An address whose project does not hold the photo changes nothing.
TEST_F(RunFaults, ThumbnailMissUnderAnotherProjectsAddressChangesNothing) {
  folder_with("One", 1);
  make();
  ASSERT_TRUE(engine->start(project_id, {}));
  ASSERT_TRUE(ended());
  auto other = bfx_core::catalog::projects::create(*db, "Other", std::nullopt);
  const auto photo = scalar<std::int64_t>("SELECT id FROM photos");
  for (const std::string& uuid : {other->uuid, std::string("ffffffff-ffff-ffff-ffff-ffffffffffff"), std::string()}) {
    auto reset = bfx_core::pipeline::reset_missing_thumbnail(*db, uuid, photo);
    ASSERT_TRUE(reset);
    EXPECT_FALSE(*reset) << uuid;
    EXPECT_EQ(thumb_state(photo), 1) << uuid;
  }
  auto none = bfx_core::pipeline::reset_missing_thumbnail(*db, uuid_of(project_id), photo + 100);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// The picture cache's disk is full: the run ends failed with the disk's
// error in lastError and in the last progress event, and the photos stay
// pending for a resume.
TEST_F(RunFaults, FullCacheDiskEndsTheRunFailedWithPhotosPending) {
  make_dir("Shoot");
  for (int i = 0; i < 12; ++i) {
    bfx_test::bombs::write_file(files.path() / "Shoot" / (std::to_string(i) + ".jpg"), bfx_test::jpeg_of(64, 48));
  }
  ASSERT_TRUE(bfx_core::import::add_folder(*db, project_id, files.path() / "Shoot", true));
  services = bfx_core::pipeline::standard_services();
  make();
  bfx_core::cache::testing::fail_writes(ENOSPC);
  ASSERT_TRUE(engine->start(project_id, {}));
  const bool stopped = ended();
  bfx_core::cache::testing::fail_writes(0);
  ASSERT_TRUE(stopped);
  const auto status = engine->status(project_id);
  ASSERT_TRUE(status.last_error);
  EXPECT_NE(status.last_error->find(": disk full"), std::string::npos) << *status.last_error;
  EXPECT_FALSE(status.cancelled);
  EXPECT_EQ(job().substr(0, 7), "failed|");
  EXPECT_NE(job().find("No space left on device"), std::string::npos) << job();
  const auto last = sink->of<bfx_core::events::Progress>().back().status;
  EXPECT_EQ(last.last_error, status.last_error);
  EXPECT_EQ(scalar<int>("SELECT count(*) FROM photos WHERE thumb_state = 0 AND status = 'ok'"), 12);

  ASSERT_TRUE(engine->start(project_id, {}));  // space again: a resume makes them all
  ASSERT_TRUE(ended());
  EXPECT_EQ(job(), "completed|-");
  EXPECT_EQ(scalar<int>("SELECT count(*) FROM photos WHERE thumb_state = 1"), 12);
}

// A subfolder that cannot be listed is counted and shown in the status; the
// photos under it are not marked missing.
TEST_F(RunFaults, UnlistableSubfolderIsCountedAndShown) {
  const auto part = folder_with("Part", 1);
  make_file("Part/locked/b.jpg");
  services.scan = [](const Engine& e, bfx_core::pipeline::RunShared& run) {
    bfx_test::HonourFilePermissions honour;  // the scan runs on the run thread
    return bfx_core::pipeline::scan_queued(e, run);
  };
  make();
  ASSERT_TRUE(engine->start(project_id, {}));
  ASSERT_TRUE(ended());
  ASSERT_EQ(scalar<int>("SELECT count(*) FROM photos WHERE status = 'ok'"), 2);
  EXPECT_FALSE(engine->status(project_id).last_error);

  ::chmod((files.path() / "Part/locked").c_str(), 0300);
  ASSERT_TRUE(engine->start(project_id, {part}));
  const bool stopped = ended();
  ::chmod((files.path() / "Part/locked").c_str(), 0700);
  ASSERT_TRUE(stopped);
  const auto status = engine->status(project_id);
  ASSERT_TRUE(status.scan);
  EXPECT_EQ(status.scan->unreadable_folders, 1);
  ASSERT_TRUE(status.last_error);
  EXPECT_NE(status.last_error->find("locked"), std::string::npos) << *status.last_error;
  EXPECT_EQ(status.to_json()["scan"]["unreadableFolders"], 1);
  EXPECT_EQ(sink->of<bfx_core::events::Progress>().back().status.last_error, status.last_error);
  EXPECT_EQ(scalar<int>("SELECT count(*) FROM photos WHERE status = 'missing'"), 0);
  EXPECT_EQ(job(), "completed|-");
}

// Temporaries that ended processes' crashed writes left in the project's
// cache are removed when the project's run starts; those of running
// processes (this one's) stay.
TEST_F(RunFaults, TemporariesOfEndedProcessesAreSweptAtTheRunsStart) {
  folder_with("One", 1);
  make();
  const fs::path cache = files.path() / "cache" / uuid_of(project_id);
  const std::string own = std::to_string(::getpid());
  const std::string other = std::to_string(bfx_test::ended_pid());
  struct Case {
    std::string rel;
    bool kept;
  } cases[] = {
      {"thumbs/01/.1.jpg.tmp" + other + ".0", false},
      {"previews/ff/.255.jpg.tmp" + other + ".17", false},
      {"full/02/.2.edited.jpg.tmp4294967296.3", false},
      {"thumbs/03/.3.jpg.tmp" + own + ".5", true},
      {"thumbs/04/4.jpg", true},
      {"thumbs/05/.5.jpg.tmpx.1", true},
      {"thumbs/06/.6.jpg.tmp12.", true},
      // Earlier versions named the temporaries of thumbnails, previews and
      // scrub strips without a leading dot.
      {"thumbs/07/7.jpg.tmp" + other + ".3", false},
      {"scrub/0c/12.jpg.tmp" + other + ".0", false},
      // The one naming scheme of every write now.
      {"thumbs/0a/.10.jpg." + other + "-0.bfx-part", false},
      {"masks/0b/.11.r1.a.png." + other + "-4.bfx-part", false},
      {"thumbs/0d/.13.jpg." + own + "-0.bfx-part", true},
  };
  for (const Case& c : cases) bfx_test::bombs::write_file(cache / c.rel, {1, 2, 3});
  // A folder named like a temporary is walked, not removed; links are neither
  // removed nor followed.
  const std::string dotted = "thumbs/08/.8.jpg.tmp" + other + ".1";
  const std::string inside = dotted + "/.9.jpg.tmp" + other + ".2";
  bfx_test::bombs::write_file(cache / inside, {1});
  const fs::path outside = files.path() / "outside";
  const std::string outside_file = ".10.jpg.tmp" + other + ".3";
  bfx_test::bombs::write_file(outside / outside_file, {1});
  fs::create_directories(cache / "thumbs/09");
  fs::create_symlink(outside, cache / "thumbs/09/linked");
  fs::create_symlink(outside / outside_file, cache / ("thumbs/09/.11.jpg.tmp" + other + ".4"));
  ASSERT_TRUE(engine->start(project_id, {}));
  ASSERT_TRUE(ended());
  for (const Case& c : cases) EXPECT_EQ(fs::exists(cache / c.rel), c.kept) << c.rel;
  EXPECT_TRUE(fs::is_directory(cache / dotted));
  EXPECT_FALSE(fs::exists(cache / inside));
  EXPECT_TRUE(fs::exists(outside / outside_file));
  EXPECT_TRUE(fs::is_symlink(cache / ("thumbs/09/.11.jpg.tmp" + other + ".4")));
}

// An allocation that fails while a sound picture is decoded leaves the photo
// pending; it is never recorded as corrupt. The decode runs in a child
// process whose address space is limited below what the picture needs.
TEST(DecodeMemory, FailedAllocationIsDeferredNotCorrupt) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit this test sets";
#endif
  bfx_test::TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bfx_formats::FileKind kind;
  } cases[] = {
      {"bomb.jpg", bfx_test::bombs::progressive_jpeg(bfx_test::bombs::kJpegEdge, bfx_test::bombs::kJpegEdge),
       bfx_formats::FileKind::jpeg()},
      {"bomb.png", bfx_test::bombs::huge_png(bfx_test::bombs::kPngEdge, bfx_test::bombs::kPngEdge),
       bfx_formats::FileKind::png()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir.path() / c.name;
    bfx_test::bombs::write_file(path, c.bytes);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      rlimit limit{};
      ::getrlimit(RLIMIT_AS, &limit);
      std::uint64_t size = 0;
      {
        std::ifstream in("/proc/self/statm");
        in >> size;
      }
      const rlim_t cap =
          static_cast<rlim_t>(size * static_cast<std::uint64_t>(::sysconf(_SC_PAGE_SIZE)) + (256u << 20));
      limit.rlim_cur = cap;
      ::setrlimit(RLIMIT_AS, &limit);
      auto decoded = bfx_core::imaging::decode::decode_for_display(path, c.kind, {}, 2048);
      if (decoded) ::_exit(3);
      const auto failure = bfx_core::pipeline::stages::Failure::from(decoded.error());
      ::_exit(failure.code == "deferred" ? 0 : failure.code == "corrupt" ? 1 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: corrupt, 2: another failure, 3: decoded";
  }
}

// A folder with a progressive JPEG bomb and one with a PNG bomb (each decode
// needs about 1 GB) with four workers: with a decode budget of 1 GiB the
// process never holds more than the budget plus 300 MB. One folder of each
// keeps the test short (the decodes take turns, each some seconds); the
// benchmark runs eight of each.
TEST_F(RunFaults, BombFoldersStayWithinTheDecodeBudget) {
  constexpr std::uint64_t kBudget = std::uint64_t{1} << 30;
  auto& budget = bfx_core::imaging::budget::shared();
  const std::uint64_t before = budget.limit();
  budget.set_limit(kBudget);
  for (const auto& folder : bfx_test::bombs::write_bomb_folders(files.path() / "bombs", 1)) {
    ASSERT_TRUE(bfx_core::import::add_folder(*db, project_id, folder, true));
  }
  services = bfx_core::pipeline::standard_services();
  config = EngineConfig{4, 2};
  make();
  budget.reset_peak();
  bfx_test::bombs::reset_peak_resident();
  const std::uint64_t start = bfx_test::bombs::peak_resident();
  ASSERT_TRUE(engine->start(project_id, {}));
  const bool stopped = ended(600s);
  const std::uint64_t peak = bfx_test::bombs::peak_resident();
  budget.set_limit(before);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(job(), "completed|-");
  EXPECT_EQ(scalar<int>("SELECT count(*) FROM photos WHERE thumb_state = 1"), 2);
  EXPECT_LT(peak, kBudget + (300u << 20)) << "peak " << (peak >> 20) << " MB, at start " << (start >> 20) << " MB";
  EXPECT_LE(budget.peak(), kBudget);  // every bomb fits alone: two never ran at once
}

}  // namespace run_faults_test
