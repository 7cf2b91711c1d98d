#include "core/pipeline/engine.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "core/import/folders.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/pipeline/tests/engine_fixture.hpp"
#include "core/util/thread.hpp"

namespace {

using bfx_core::ErrorKind;
using bfx_core::events::StageKind;
using bfx_core::pipeline::Engine;
using bfx_core::pipeline::EngineConfig;
using bfx_core::pipeline::LoopParams;
using bfx_core::pipeline::PassContext;
using bfx_core::pipeline::Services;
using bfx_test::column_services;
using bfx_test::ColumnStage;
using namespace std::chrono_literals;

// Waits (without a time limit that a slow machine could break) for `ready`.
void wait_until(const std::function<bool()>& ready) {
  while (!ready()) std::this_thread::sleep_for(2ms);
}

// A step that blocks until the run is cancelled or the test releases it.
struct Gate {
  std::atomic<int> entered{0};
  std::atomic<int> left{0};
  std::atomic<bool> open{false};
  bfx_core::Status pass(const PassContext& p) {
    entered++;
    while (!open.load() && !p.ctx.stop->load()) p.ctx.run->wait_for_wake(5ms);
    left++;
    return {};
  }
};

class EngineRun : public bfx_test::EngineFixture {
 protected:
  void TearDown() override {
    EngineFixture::TearDown();
    bfx_core::pipeline::testing::fail_thread_starts("");
  }

  void finish() {
    engine->wait_idle();
    engine->flush_events();
  }
};

TEST(EngineConfigTest, PoolSizesFromProcessors) {
  struct Case {
    long online;
    std::size_t cpu;
  } cases[] = {{1, 2}, {2, 2}, {3, 2}, {8, 7}, {16, 15}, {0, 3}, {-1, 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(EngineConfig::for_processors(c.online).cpu, c.cpu) << c.online;
    EXPECT_EQ(EngineConfig::for_processors(c.online).io, 2u);
  }
}

TEST_F(EngineRun, CreateMarksLeftoverJobsInterrupted) {
  ASSERT_TRUE(db->write([&](bfx_core::db::Connection& tx) {
    return tx.execute(
        "INSERT INTO processing_jobs (project_id, kind, status, created_at) VALUES "
        "(?1, 'process', 'running', 1), (?1, 'process', 'completed', 1)",
        project_id);
  }));
  make();
  EXPECT_EQ(scalar<int>("SELECT count(*) FROM processing_jobs WHERE status = 'interrupted' AND finished_at > 0"), 1);
  EXPECT_EQ(scalar<int>("SELECT count(*) FROM processing_jobs WHERE status = 'completed'"), 1);
}

TEST_F(EngineRun, RunScansAndDrivesTheStages) {
  const auto folder = folder_with("Shoot", 5);
  make();
  ASSERT_TRUE(engine->start(project_id, {}));  // the pending folder is queued by itself
  finish();
  EXPECT_EQ(scalar<int>("SELECT count(*) FROM photos WHERE thumb_state = 1 AND hash_state = 1"), 5);
  EXPECT_EQ(scalar<std::string>("SELECT status FROM project_folders WHERE id = " + std::to_string(folder)), "ok");
  EXPECT_EQ(job(), "completed|-");
  const auto types = sink->types();
  ASSERT_FALSE(types.empty());
  EXPECT_EQ(types.back(), "progress");
  auto added = sink->of<bfx_core::events::PhotosAdded>();
  ASSERT_FALSE(added.empty());
  EXPECT_EQ(added.back().count, 5);
  EXPECT_EQ(sink->of<bfx_core::events::FoldersChanged>().size(), 1u);
  std::set<std::int64_t> updated;
  for (auto& e : sink->of<bfx_core::events::PhotosUpdated>()) updated.insert(e.ids.begin(), e.ids.end());
  EXPECT_EQ(updated.size(), 5u);  // thumbnails announce, hashes do not
  const auto last = sink->of<bfx_core::events::Progress>().back().status;
  EXPECT_FALSE(last.running);
  EXPECT_FALSE(last.active_stage);
  ASSERT_EQ(last.stages.size(), 4u);
  EXPECT_EQ(last.stages[0].done, 5);
  ASSERT_TRUE(last.scan);
  EXPECT_EQ(last.scan->added, 5);
  const auto status = engine->status(project_id);
  EXPECT_FALSE(status.running);
  EXPECT_EQ(engine->status(project_id + 1).project_id, project_id + 1);
  EXPECT_TRUE(engine->status(project_id + 1).stages.empty());
}

// Key names of a JSON object, in their order.
std::vector<std::string> keys_of(const bfx_core::json::Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

bool thread_running(std::string_view prefix) {
  for (const auto& name : bfx_test::thread_names()) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

// A slow step beside which the monitor keeps counting: the progress events
// come at the monitor's pace, not one per finished photo, carry the whole
// status with every stage's counts, and stop when the run has ended.
TEST_F(EngineRun, ProgressMonitorReportsAtItsPaceUntilTheRunEnds) {
  constexpr int kPhotos = 40;
  folder_with("Shoot", kPhotos);
  services.analysis = [&](const PassContext& p) -> bfx_core::Status {
    auto ids = p.ctx.db->read([&](bfx_core::db::Connection& c) {
      return c.query_all(
          "SELECT id FROM photos WHERE project_id = ?1 ORDER BY id",
          [](const bfx_core::db::Statement& s) { return s.column_i64(0); }, p.ctx.run->project_id);
    });
    if (!ids) return bfx_core::fail(ids.error());
    for (std::int64_t id : *ids) {  // about two seconds in all
      if (p.ctx.stop->load()) break;
      std::this_thread::sleep_for(50ms);
      auto ok = p.ctx.db->write([&](bfx_core::db::Connection& tx) {
        return tx.execute("UPDATE photos SET analysis_state = 1 WHERE id = ?1", id);
      });
      if (!ok) return bfx_core::fail(ok.error());
    }
    return {};
  };
  make();
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(engine->start(project_id, {}));
  finish();
  const auto elapsed = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(job(), "completed|-");

  // The run thread joined its monitor before it ended; the system lets the
  // thread go a moment after the join.
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (thread_running("bfx-progress") && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
  EXPECT_FALSE(thread_running("bfx-progress"));

  const auto progress = sink->of<bfx_core::events::Progress>();
  engine->flush_events();
  EXPECT_EQ(sink->of<bfx_core::events::Progress>().size(), progress.size());  // nothing came after the end

  const std::vector<std::string> event_keys{"type", "projectId", "running",   "activeStage",
                                            "scan", "stages",    "cancelled", "lastError"};
  const std::vector<std::string> stage_keys{"stage", "done", "failed", "total", "rate", "etaSeconds"};
  const std::vector<std::string> scan_keys{"folder",    "found",   "added",   "changed",
                                           "unchanged", "missing", "skipped", "unreadableFolders"};
  const std::vector<std::string> stage_order{"thumbnails", "analysis", "ai", "hashing"};  // no AI runtime: no faces

  int during_analysis = 0;
  int part_analysed = 0;
  std::int64_t analysed_before = 0;
  std::vector<bfx_core::json::Json> events;
  for (const auto& e : progress) events.push_back(bfx_core::events::to_json(bfx_core::events::EngineEvent{e}));
  for (std::size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "event " << i << ": " << bfx_core::json::dump(events[i]));
    const auto& j = events[i];
    ASSERT_EQ(keys_of(j), event_keys);
    EXPECT_EQ(j["type"], "progress");
    EXPECT_EQ(j["projectId"], project_id);
    EXPECT_TRUE(j["running"].is_boolean());
    EXPECT_TRUE(j["activeStage"].is_null() || j["activeStage"].is_string());
    EXPECT_EQ(j["cancelled"], false);
    EXPECT_TRUE(j["lastError"].is_null());
    if (!j["scan"].is_null()) {
      EXPECT_EQ(keys_of(j["scan"]), scan_keys);
    }
    // The monitor counts before its first event, so every event has the stages.
    ASSERT_TRUE(j["stages"].is_array());
    ASSERT_EQ(j["stages"].size(), stage_order.size());
    for (std::size_t k = 0; k < stage_order.size(); ++k) {
      const auto& entry = j["stages"][k];
      ASSERT_EQ(keys_of(entry), stage_keys);
      EXPECT_EQ(entry["stage"], stage_order[k]);
      for (const char* count : {"done", "failed", "total"}) EXPECT_TRUE(entry[count].is_number_integer()) << count;
      EXPECT_TRUE(entry["rate"].is_null() || entry["rate"].get<double>() > 0);
      if (entry["rate"].is_null()) {
        EXPECT_TRUE(entry["etaSeconds"].is_null());
      }
      EXPECT_EQ(entry["failed"], 0);
    }
    const std::int64_t total = j["stages"][0]["total"].get<std::int64_t>();
    EXPECT_TRUE(total == 0 || total == kPhotos);  // before or after the scan's one batch
    const std::int64_t analysed = j["stages"][1]["done"].get<std::int64_t>();
    EXPECT_GE(analysed, analysed_before);  // the counts only grow during this run
    analysed_before = analysed;
    if (j["running"] == true && j["activeStage"] == "analysis") during_analysis++;
    if (analysed > 0 && analysed < kPhotos) part_analysed++;
  }

  // Two seconds of the slow step give about five turns; a turn every 400 ms
  // at most, with one more for the end and the run's own closing event.
  EXPECT_GE(during_analysis, 3);
  EXPECT_GE(part_analysed, 1);
  const auto turns = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 400;
  EXPECT_LE(static_cast<long>(events.size()), turns + 3) << "a run of " << elapsed / 1ms << " ms";

  // The monitor's last turn and the run's closing event both show the end.
  ASSERT_GE(events.size(), 2u);
  for (std::size_t i = events.size() - 2; i < events.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& j = events[i];
    EXPECT_EQ(j["running"], false);
    EXPECT_TRUE(j["activeStage"].is_null());
    const std::int64_t want[][3] = {
        {kPhotos, 0, kPhotos}, {kPhotos, 0, kPhotos}, {0, 0, kPhotos}, {kPhotos, 0, kPhotos}};
    for (std::size_t k = 0; k < 4; ++k) {
      EXPECT_EQ(j["stages"][k]["done"], want[k][0]) << stage_order[k];
      EXPECT_EQ(j["stages"][k]["failed"], want[k][1]) << stage_order[k];
      EXPECT_EQ(j["stages"][k]["total"], want[k][2]) << stage_order[k];
    }
    ASSERT_TRUE(j["scan"].is_object());
    EXPECT_EQ(j["scan"]["added"], kPhotos);
  }
}

TEST_F(EngineRun, UnknownProjectIsNotFound) {
  make();
  auto started = engine->start(project_id + 99, {});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind(), ErrorKind::NotFound);
  EXPECT_FALSE(engine->running_project());
}

TEST_F(EngineRun, CancelEndsTheRunAsCancelled) {
  folder_with("Shoot", 3);
  Gate gate;
  services.analysis = [&](const PassContext& p) { return gate.pass(p); };
  make();
  ASSERT_TRUE(engine->start(project_id, {}));
  wait_until([&] { return gate.entered.load() == 1; });
  engine->cancel(project_id + 1);  // another project: nothing happens
  EXPECT_EQ(engine->running_project(), project_id);
  engine->cancel(project_id);
  finish();
  EXPECT_EQ(job(), "cancelled|-");
  const auto status = engine->status(project_id);
  EXPECT_TRUE(status.cancelled);
  EXPECT_FALSE(status.last_error);
  EXPECT_FALSE(status.running);
}

TEST_F(EngineRun, FailingLaterStepStopsAndJoinsTheHashLoop) {
  folder_with("Shoot", 2);
  std::atomic<bool> hash_started{false};
  std::atomic<bool> hash_ended{false};
  services.hashing = [&](const PassContext& p) {
    hash_started = true;
    while (!p.ctx.stop->load()) std::this_thread::sleep_for(1ms);
    hash_ended = true;
    return bfx_core::Status{};
  };
  services.analysis = [&](const PassContext&) {
    wait_until([&] { return hash_started.load(); });
    return bfx_core::Status(bfx_core::fail(bfx_core::CoreError::other("analysis broke")));
  };
  make();
  ASSERT_TRUE(engine->start(project_id, {}));
  finish();
  EXPECT_TRUE(hash_ended.load());  // wait_idle returned only after the hash loop had ended
  EXPECT_EQ(job(), "failed|analysis broke");
  EXPECT_EQ(engine->status(project_id).last_error, "analysis broke");
  EXPECT_FALSE(engine->status(project_id).cancelled);  // stopping the hash loop is not a cancel
}

// A later step that fails at once ends the pass while the hash loop may still
// be starting; the loop reads its context until it has been stopped and joined.
TEST_F(EngineRun, LaterStepFailingAtOnceLeavesTheHashLoopItsContext) {
  folder_with("Shoot", 2);
  struct Case {
    const char* failing;
    const char* message;
  } cases[] = {{"analysis", "analysis broke"}, {"ai", "ai broke"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    std::atomic<std::int64_t> seen_project{0};
    std::atomic<bool> hash_ended{false};
    std::atomic<long> flag_holders{0};
    services = column_services();
    services.hashing = [&](const PassContext& p) {
      while (!p.ctx.stop->load()) std::this_thread::yield();
      std::this_thread::sleep_for(20ms);  // the pass is well into its way out by now
      seen_project = p.ctx.run->project_id;
      // The context still holds its flag beside the loop's own copy: it was
      // not destroyed while the loop could still read it.
      flag_holders = p.ctx.stop.use_count();
      hash_ended = true;
      return bfx_core::Status{};
    };
    const std::string failing = c.failing;
    const std::string message = c.message;
    auto broken = [message](const PassContext&) {
      return bfx_core::Status(bfx_core::fail(bfx_core::CoreError::other(message)));
    };
    if (failing == "analysis") services.analysis = broken;
    if (failing == "ai") services.ai = broken;
    if (engine) engine->shutdown();
    make();
    ASSERT_TRUE(engine->start(project_id, {}));
    finish();
    EXPECT_TRUE(hash_ended.load());
    EXPECT_EQ(seen_project.load(), project_id);
    EXPECT_GE(flag_holders.load(), 2);
    EXPECT_EQ(job(), "failed|" + message);
  }
}

// A scan that throws (out of memory, a broken commit) must not leave the
// thumbnail loop waiting for it: the run ends failed and the engine stays usable.
TEST_F(EngineRun, ScanThatThrowsEndsTheRunFailed) {
  folder_with("One", 2);
  folder_with("Two", 1);
  std::atomic<int> scans{0};
  services.scan = [&](const Engine& e, bfx_core::pipeline::RunShared& run) -> bfx_core::Status {
    if (scans++ == 0) throw std::runtime_error("the scan broke");
    return bfx_core::pipeline::scan_queued(e, run);
  };
  bfx_core::log::Capture log;
  make();
  ASSERT_TRUE(engine->start(project_id, {}));
  finish();
  EXPECT_EQ(job(), "failed|processing stopped unexpectedly (the scan broke)");
  const auto status = engine->status(project_id);
  EXPECT_FALSE(status.running);
  EXPECT_EQ(status.last_error, "processing stopped unexpectedly (the scan broke)");
  EXPECT_FALSE(engine->running_project());
  EXPECT_TRUE(log.contains("processing run panicked"));
  EXPECT_EQ(sink->types().back(), "progress");

  ASSERT_TRUE(engine->start(project_id, {}));  // the folders are still pending
  finish();
  EXPECT_EQ(job(), "completed|-");
  EXPECT_EQ(scalar<int>("SELECT count(*) FROM photos WHERE thumb_state = 1 AND hash_state = 1"), 3);
}

// Once the queue is empty the scan sleeps beside the thumbnail loop until
// something notifies: it neither spins nor wakes the other threads. A folder
// queued while it sleeps is still scanned in the same pass.
TEST_F(EngineRun, IdleScanSleepsUntilAFolderIsQueued) {
  folder_with("One", 2);
  std::atomic<std::int64_t> idle_waits{-1};
  std::atomic<bool> second_scanned{false};
  std::function<void()> queue_second;
  const auto thumbnails = services.thumbnails;
  std::atomic<int> passes{0};
  services.thumbnails = [&](const PassContext& p) -> bfx_core::Status {
    if (passes++ > 0) return thumbnails(p);  // the pass the folder queued during the thumbnails asks for
    bfx_core::pipeline::RunShared& run = *p.ctx.run;
    wait_until([&] { return run.scan_waits.load() >= 1; });
    // Nothing notifies while this loop sleeps: the scan waits out at most
    // the time-out of the wait under way.
    const std::int64_t before = run.scan_waits.load();
    std::this_thread::sleep_for(60ms);
    idle_waits = run.scan_waits.load() - before;
    queue_second();
    wait_until([&] { return scalar<int>("SELECT count(*) FROM photos") == 5; });
    second_scanned = true;
    return thumbnails(p);
  };
  make();
  queue_second = [&] { ASSERT_TRUE(engine->start(project_id, {folder_with("Two", 3)})); };
  ASSERT_TRUE(engine->start(project_id, {}));
  finish();
  EXPECT_LE(idle_waits.load(), 1);
  EXPECT_TRUE(second_scanned.load());
  EXPECT_EQ(job(), "completed|-");
  EXPECT_EQ(scalar<int>("SELECT count(*) FROM photos WHERE thumb_state = 1 AND hash_state = 1"), 5);
}

// Processing can run below the caller's priority: the run's thread, the
// loops it starts and the pools' threads all take the configured niceness,
// and the results are those of a run at the usual priority.
TEST_F(EngineRun, ProcessingThreadsTakeTheConfiguredNiceness) {
  const int own = bfx_core::util::thread_niceness();
  for (const int steps : {0, 3}) {
    SCOPED_TRACE(steps);
    if (engine) engine->shutdown();
    engine.reset();
    const auto folder = folder_with("Shoot" + std::to_string(steps), 4);
    std::atomic<int> run_nice{-100}, loop_nice{-100}, pool_nice{-100};
    config.niceness = steps;
    services = column_services([&] { loop_nice = bfx_core::util::thread_niceness(); });
    services.scan = [&](const Engine& e, bfx_core::pipeline::RunShared& run) -> bfx_core::Status {
      run_nice = bfx_core::util::thread_niceness();
      std::promise<int> seen;
      e.cpu_pool()->submit([&] { seen.set_value(bfx_core::util::thread_niceness()); });
      pool_nice = seen.get_future().get();
      return bfx_core::pipeline::scan_queued(e, run);
    };
    make();
    ASSERT_TRUE(engine->start(project_id, {folder}));
    finish();
    EXPECT_EQ(run_nice.load(), own + steps);
    EXPECT_EQ(loop_nice.load(), own + steps);
    EXPECT_EQ(pool_nice.load(), own + steps);
    EXPECT_EQ(bfx_core::util::thread_niceness(), own);
    EXPECT_EQ(job(), "completed|-");
    EXPECT_EQ(scalar<int>("SELECT count(*) FROM photos WHERE folder_id = " + std::to_string(folder) +
                          " AND thumb_state = 1 AND hash_state = 1"),
              4);
  }
}

TEST_F(EngineRun, StartAppendsToTheOpenRun) {
  folder_with("One", 2);
  Gate gate;
  services.analysis = [&](const PassContext& p) { return gate.pass(p); };
  make();
  ASSERT_TRUE(engine->start(project_id, {}));
  wait_until([&] { return gate.entered.load() == 1; });
  const auto two = folder_with("Two", 3);
  ASSERT_TRUE(engine->start(project_id, {two}));
  gate.open = true;
  finish();
  EXPECT_EQ(gate.entered.load(), 2);  // a second pass for the queued folder
  EXPECT_EQ(scalar<int>("SELECT count(*) FROM photos WHERE thumb_state = 1 AND hash_state = 1"), 5);
  EXPECT_EQ(scalar<int>("SELECT count(*) FROM processing_jobs"), 1);
  EXPECT_EQ(job(), "completed|-");
}

TEST_F(EngineRun, StartForAnotherProjectStopsTheRunningOne) {
  folder_with("One", 1);
  Gate gate;
  // Only the first project's run waits at its gate (until it is cancelled).
  services.analysis = [&](const PassContext& p) {
    return p.ctx.run->project_id == project_id ? gate.pass(p) : bfx_core::Status{};
  };
  make();
  auto other = bfx_core::catalog::projects::create(*db, "Other", std::nullopt);
  ASSERT_TRUE(other);
  ASSERT_TRUE(engine->start(project_id, {}));
  wait_until([&] { return gate.entered.load() == 1; });
  ASSERT_TRUE(engine->start(other->id, {}));
  finish();
  EXPECT_EQ(scalar<std::string>("SELECT status FROM processing_jobs WHERE project_id = " + std::to_string(project_id)),
            "cancelled");
  EXPECT_TRUE(engine->status(project_id).stages.empty());  // idle: the slot holds the other run
  EXPECT_EQ(engine->status(other->id).project_id, other->id);
}

TEST_F(EngineRun, RacingStartsLeaveNoRunBehind) {
  folder_with("One", 1);
  std::atomic<int> entered{0};
  std::atomic<int> left{0};
  services.analysis = [&](const PassContext& p) {
    entered++;
    while (!p.ctx.stop->load()) p.ctx.run->wait_for_wake(5ms);
    std::this_thread::sleep_for(100ms);  // stops slowly, so both starts wait for it
    left++;
    return bfx_core::Status{};
  };
  make();
  auto b = bfx_core::catalog::projects::create(*db, "B", std::nullopt);
  auto c = bfx_core::catalog::projects::create(*db, "C", std::nullopt);
  ASSERT_TRUE(engine->start(project_id, {}));
  wait_until([&] { return entered.load() == 1; });
  std::thread first([&] { EXPECT_TRUE(engine->start(b->id, {})); });
  std::thread second([&] { EXPECT_TRUE(engine->start(c->id, {})); });
  first.join();
  second.join();
  engine->shutdown();
  EXPECT_EQ(entered.load(), left.load());
  EXPECT_EQ(scalar<int>("SELECT count(*) FROM processing_jobs WHERE status = 'running'"), 0);
  EXPECT_EQ(scalar<int>("SELECT count(*) FROM processing_jobs"), 3);
}

TEST_F(EngineRun, RunWithoutItsMonitorEndsFailed) {
  folder_with("One", 1);
  make();
  bfx_core::pipeline::testing::fail_thread_starts("bfx-progress");
  ASSERT_TRUE(engine->start(project_id, {}));
  finish();
  const auto status = engine->status(project_id);
  EXPECT_FALSE(status.running);
  ASSERT_TRUE(status.last_error);
  EXPECT_EQ(job().substr(0, 7), "failed|");
  EXPECT_FALSE(engine->running_project());
  EXPECT_EQ(sink->types().back(), "progress");
}

TEST_F(EngineRun, RunThreadThatCannotStartIsReported) {
  make();
  bfx_core::pipeline::testing::fail_thread_starts("bfx-run-");
  auto started = engine->start(project_id, {});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().user_message().rfind("cannot start processing: ", 0), 0u);
  EXPECT_TRUE(engine->status(project_id).stages.empty());
}

TEST_F(EngineRun, ScanFailuresAreReportedPerFolder) {
  const auto gone = folder_with("Gone", 2);
  const auto deleted = folder_with("Deleted", 1);
  make();
  ASSERT_TRUE(engine->start(project_id, {}));
  finish();
  std::filesystem::remove_all(files.path() / "Gone");
  ASSERT_TRUE(db->write(
      [&](bfx_core::db::Connection& tx) { return tx.execute("DELETE FROM project_folders WHERE id = ?1", deleted); }));
  bfx_core::log::Capture log;
  sink = std::make_shared<bfx_test::RecordingSink>();
  engine->shutdown();
  make();
  ASSERT_TRUE(engine->start(project_id, {gone, deleted}));
  finish();
  EXPECT_TRUE(log.contains("folder scan failed"));
  EXPECT_EQ(engine->status(project_id).last_error, "not found: record");
  auto added = sink->of<bfx_core::events::PhotosAdded>();
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].count, 0);
  EXPECT_EQ(sink->of<bfx_core::events::FoldersChanged>().size(), 2u);
  EXPECT_EQ(job(), "completed|-");  // a folder's failure does not fail the run
}

TEST_F(EngineRun, PrioritizeAndWaitIdleOnAnEmptySlot) {
  make();
  engine->wait_idle();
  engine->wait_idle();
  engine->prioritize(project_id, {1, 2});  // no run: dropped
  EXPECT_FALSE(engine->status(project_id).running);
}

class FakeAi : public bfx_core::pipeline::AiRuntime {
 public:
  std::string results_key() const override { return "m1,m2"; }
  std::optional<bfx_core::analysis::ai::AiError> unusable() const override { return std::nullopt; }
  bool has_model(bfx_core::pipeline::ModelId) const override { return true; }
  std::vector<bfx_core::analysis::ai::AiOutcome> analyze_batch(
      const std::vector<bfx_core::imaging::RgbPicture>&) const override {
    return {};
  }
  std::vector<bfx_core::pipeline::FaceIdentities> face_identities_many(
      const std::vector<bfx_core::pipeline::FacesOfPicture>&) const override {
    return {};
  }
};

TEST_F(EngineRun, SetAiResetsAiResultsByKey) {
  const auto folder = folder_with("One", 0);
  for (int state : {0, 1, 2, 3}) {
    insert_photo(folder, "/p/" + std::to_string(state), "x");
    ASSERT_TRUE(db->write([&](bfx_core::db::Connection& tx) {
      return tx.execute("UPDATE photos SET ai_state = ?1 WHERE path = ?2", state, "/p/" + std::to_string(state));
    }));
  }
  make();
  auto runtime = std::make_shared<FakeAi>();
  ASSERT_TRUE(engine->set_ai(runtime, true));  // no key stored yet: everything again
  EXPECT_EQ(scalar<int>("SELECT count(*) FROM photos WHERE ai_state = 0"), 4);
  EXPECT_EQ(scalar<std::string>("SELECT value FROM app_settings WHERE key = 'ai_results_key'"), "\"true:m1,m2\"");
  ASSERT_TRUE(db->write([&](bfx_core::db::Connection& tx) {
    return tx.execute(
        "UPDATE photos SET ai_state = CASE WHEN path = '/p/1' THEN 1 WHEN path = '/p/2' THEN 2 ELSE 3 END");
  }));
  ASSERT_TRUE(engine->set_ai(runtime, true));  // same key: failed and unavailable only
  EXPECT_EQ(scalar<int>("SELECT count(*) FROM photos WHERE ai_state = 1"), 1);
  EXPECT_EQ(engine->ai().second, true);
  ASSERT_TRUE(engine->set_ai(nullptr, false));
  EXPECT_EQ(scalar<int>("SELECT count(*) FROM photos WHERE ai_state = 0"), 4);
  EXPECT_TRUE(bfx_core::pipeline::faces_apply(*engine, project_id) == false);
}

// Every set_ai raises the generation, and the AI step of a pass reads the slot
// as it is when the pass reaches it, not when the pass began: a change made
// while the analysis step runs is what the AI and face steps work with.
TEST_F(EngineRun, TheAiStepTakesTheSlotWithItsGeneration) {
  folder_with("One", 1);
  auto runtime = std::make_shared<FakeAi>();
  std::vector<bfx_core::pipeline::AiSlot> seen;
  services = column_services();
  services.analysis = [&](const PassContext& p) {
    if (seen.empty()) {
      if (auto ok = p.engine.set_ai(runtime, true); !ok) return ok;
    }
    return bfx_core::Status{};
  };
  services.ai = [&](const PassContext& p) {
    seen.push_back({p.ai_runtime, p.ai_enabled, p.ai_generation});
    return bfx_core::Status{};
  };
  make();
  EXPECT_EQ(engine->ai_generation(), 0u);
  ASSERT_TRUE(engine->set_ai(nullptr, false));
  EXPECT_EQ(engine->ai_generation(), 1u);
  ASSERT_TRUE(engine->start(project_id, {}));
  finish();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].runtime, runtime);
  EXPECT_TRUE(seen[0].enabled);
  EXPECT_EQ(seen[0].generation, 2u);
  const auto slot = engine->ai_slot();
  EXPECT_EQ(slot.runtime, runtime);
  EXPECT_EQ(slot.generation, engine->ai_generation());
  ASSERT_TRUE(engine->set_ai(runtime, true));  // the same configuration still raises it
  EXPECT_EQ(engine->ai_generation(), 3u);
}

}  // namespace
