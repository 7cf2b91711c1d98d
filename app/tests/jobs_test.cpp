// The jobs service: outcomes, cancelling, the join at exit and the bounded
// rate of progress events (on a clock the test moves).
#include "app/jobs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <ios>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace brimcott_framesift_lib;
using bfx_core::json::Json;
using namespace std::chrono_literals;

namespace jobs_test {

struct Recorder {
  std::mutex mutex;
  std::vector<JobEvent> events;
  Jobs::Sink sink() {
    return [this](const JobEvent& e) {
      std::lock_guard lock(mutex);
      events.push_back(e);
    };
  }
};

// A body that waits until it is asked to stop.
Jobs::Body until_stopped() {
  return [](JobContext& job) -> bfx_core::Result<Json> {
    if (job.sleep_for(1h)) return Json("slept an hour");
    return bfx_core::fail(bfx_core::CoreError::cancelled());
  };
}

TEST(JobsTest, OutcomesOfDoneFailedAndCancelledJobs) {
  Jobs jobs;
  auto done = jobs.start({"test", "bfx-test-done", ""}, [](JobContext&) -> bfx_core::Result<Json> { return Json(42); });
  auto failed = jobs.start({"test", "bfx-test-fail", ""}, [](JobContext&) -> bfx_core::Result<Json> {
    return bfx_core::fail(bfx_core::CoreError::other("disk full"));
  });
  auto threw =
      jobs.start({"test", "", ""}, [](JobContext&) -> bfx_core::Result<Json> { throw std::runtime_error("boom"); });
  auto waiting = jobs.start({"test", "bfx-test-wait", ""}, until_stopped());
  ASSERT_TRUE(done && failed && threw && waiting);
  EXPECT_NE(*done, *failed);

  auto d = jobs.wait(*done);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->kind, JobOutcome::Kind::Done);
  EXPECT_EQ(d->value, 42);
  EXPECT_EQ(bfx_core::json::dump(d->to_json()), R"({"outcome":"done","value":42})");
  auto f = jobs.wait(*failed);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, JobOutcome::Kind::Failed);
  EXPECT_EQ(bfx_core::json::dump(f->to_json()), R"({"outcome":"failed","error":"disk full"})");
  EXPECT_EQ(jobs.wait(*threw)->error->text(), "boom");

  EXPECT_EQ(jobs.running(), std::vector<JobId>{*waiting});
  EXPECT_FALSE(jobs.outcome(*waiting));
  EXPECT_TRUE(jobs.cancel(*waiting));
  auto c = jobs.wait(*waiting);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->kind, JobOutcome::Kind::Cancelled);
  EXPECT_EQ(bfx_core::json::dump(c->to_json()), R"({"outcome":"cancelled"})");
  EXPECT_FALSE(jobs.cancel(*waiting));  // it has ended
  EXPECT_FALSE(jobs.cancel(999));
  EXPECT_FALSE(jobs.wait(999));
  EXPECT_TRUE(jobs.running().empty());
}

// A body that sends its own events hears of the exception that ended it, so
// its own "failed" event still goes out; a throwing hook ends nothing more.
TEST(JobsTest, ABodyThatThrowsIsToldSoItsLastEventGoesOut) {
  Recorder recorder;
  Jobs jobs(recorder.sink());
  std::mutex mutex;
  std::vector<std::string> told;
  JobRequest request{"export", "bfx-test-throw", ""};
  request.thrown = [&](JobContext& job, const bfx_core::CoreError& error) {
    std::lock_guard lock(mutex);
    told.push_back(job.owner() + ": " + error.user_message());
  };
  auto threw = jobs.start(request, [](JobContext&) -> bfx_core::Result<Json> {
    throw std::ios_base::failure("basic_filebuf::underflow error reading the file");
  });
  auto done = jobs.start(request, [](JobContext&) -> bfx_core::Result<Json> { return Json(1); });
  request.thrown = [](JobContext&, const bfx_core::CoreError&) { throw std::runtime_error("no window"); };
  auto twice = jobs.start(request, [](JobContext&) -> bfx_core::Result<Json> { throw 7; });
  ASSERT_TRUE(threw && done && twice);
  EXPECT_EQ(jobs.wait(*threw)->kind, JobOutcome::Kind::Failed);
  EXPECT_EQ(jobs.wait(*done)->kind, JobOutcome::Kind::Done);
  EXPECT_EQ(jobs.wait(*twice)->error->text(), "unknown exception");
  EXPECT_EQ(told.size(), 1u);
  EXPECT_NE(told.at(0).find("export: basic_filebuf::underflow error reading the file"), std::string::npos);
  EXPECT_TRUE(recorder.events.empty());  // the service sends nothing for such a body itself
}

TEST(JobsTest, CancellingAnOwnersJobsLeavesTheOthers) {
  Jobs jobs;
  auto a = jobs.start({"export", "", ""}, until_stopped());
  auto b = jobs.start({"export", "", ""}, until_stopped());
  auto other = jobs.start({"ingest", "", ""}, until_stopped());
  ASSERT_TRUE(a && b && other);
  EXPECT_EQ(jobs.cancel_owner("export"), 2u);
  EXPECT_EQ(jobs.wait(*a)->kind, JobOutcome::Kind::Cancelled);
  EXPECT_EQ(jobs.wait(*b)->kind, JobOutcome::Kind::Cancelled);
  EXPECT_EQ(jobs.running(), std::vector<JobId>{*other});
  EXPECT_EQ(jobs.cancel_owner("export"), 0u);
}

TEST(JobsTest, NumberedJobsKeepOneRecordPerOwnerThatTheirCommandsRead) {
  Jobs jobs;
  std::atomic<bool> let_go{false};
  std::atomic<bool> saw_cancel{false};
  // A body that holds its folders until told, then keeps running until
  // stopped, and notes whether its cancel flag was set.
  auto body = [&](JobContext& job) -> bfx_core::Result<Json> {
    while (!let_go.load() && !job.stop_requested()) (void)job.sleep_for(1ms);
    job.release();
    (void)job.sleep_for(1h);
    saw_cancel.store(job.cancel_flag().load());
    return Json(job.number());
  };
  auto first = jobs.start_numbered({"export", "bfx-export-", "", "/out/a"}, body);
  auto card = jobs.start_numbered({"ingest", "bfx-ingest-", "", "/pictures/b", "/media/card/DCIM"}, body);
  auto second = jobs.start_numbered({"export", "bfx-export-", "", "/out/c"}, body);
  ASSERT_TRUE(first && card && second);
  // Numbers run from 1 per owner, whatever the service's own ids.
  EXPECT_EQ(first->number, 1);
  EXPECT_EQ(card->number, 1);
  EXPECT_EQ(second->number, 2);
  EXPECT_NE(first->id, card->id);

  auto found = jobs.find("ingest", 1);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, card->id);
  EXPECT_EQ(found->destination, "/pictures/b");
  EXPECT_EQ(found->source, "/media/card/DCIM");
  EXPECT_EQ(jobs.find("export", 2)->destination, "/out/c");
  EXPECT_FALSE(jobs.find("export", 3));
  EXPECT_FALSE(jobs.find("ingest", 0));
  EXPECT_EQ(jobs.busy("export").size(), 2u);
  EXPECT_EQ(jobs.busy("ingest").size(), 1u);

  // A cancel reaches the one job and sets the flag its core work polls.
  EXPECT_FALSE(jobs.cancel("export", 9));
  EXPECT_TRUE(jobs.cancel("export", 1));
  auto cancelled = jobs.wait(first->id);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->value, Json(1));
  EXPECT_TRUE(saw_cancel.load());
  EXPECT_FALSE(jobs.cancel("export", 1));  // an ended job has nothing to stop
  EXPECT_TRUE(jobs.find("export", 1));     // and its record stays
  EXPECT_EQ(jobs.busy("export").size(), 1u);

  // Letting go of the folders ends busy while the body still runs.
  let_go.store(true);
  while (!jobs.busy("ingest").empty()) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(jobs.running().size(), 2u);
  jobs.shutdown();
  EXPECT_TRUE(jobs.busy("export").empty());
}

TEST(JobsTest, ABodyThatSendsItsOwnProgressIsDueOncePerInterval) {
  Jobs jobs;
  auto id = jobs.start({"test", "", ""}, [](JobContext& job) -> bfx_core::Result<Json> {
    const bool first = job.report_due(1h);
    const bool second = job.report_due(1h);
    const bool zero = job.report_due(0ms);
    return Json::array({first, second, zero});
  });
  ASSERT_TRUE(id);
  EXPECT_EQ(jobs.wait(*id)->value, Json::array({true, false, true}));
}

TEST(JobsTest, TheExitStopsAndJoinsEveryJobAndRefusesNewOnes) {
  Jobs jobs;
  std::atomic<int> ended{0};
  for (int i = 0; i < 3; ++i) {
    auto id = jobs.start({"test", "", ""}, [&ended](JobContext& job) -> bfx_core::Result<Json> {
      (void)job.sleep_for(1h);
      ++ended;  // runs before shutdown returns: the thread is joined
      return Json(nullptr);
    });
    ASSERT_TRUE(id);
  }
  jobs.request_stop_all();  // asking does not wait
  jobs.shutdown();
  EXPECT_EQ(ended.load(), 3);
  EXPECT_TRUE(jobs.running().empty());
  auto late = jobs.start({"test", "", ""}, [](JobContext&) -> bfx_core::Result<Json> { return Json(nullptr); });
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().is(bfx_core::ErrorKind::Cancelled));
  jobs.shutdown();  // twice is harmless
}

TEST(JobsTest, ProgressReachesTheSinkAtABoundedRate) {
  Recorder recorder;
  std::atomic<std::int64_t> now_ms{0};
  Jobs jobs(recorder.sink(), 250ms,
            [&] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now_ms.load())); });
  auto id =
      jobs.start({"export", "bfx-test-progress", "export-progress"}, [&](JobContext& job) -> bfx_core::Result<Json> {
        for (int i = 0; i < 10; ++i) job.progress(Json(i));  // one instant: only the first goes out
        now_ms += 100;
        job.progress(Json(10));  // held back
        now_ms += 200;
        job.progress(Json(11));  // the interval has passed: sent, and 10 is dropped
        job.progress(Json(12));  // held back, then sent before the outcome
        return Json("written");
      });
  ASSERT_TRUE(id);
  ASSERT_TRUE(jobs.wait(*id));
  std::lock_guard lock(recorder.mutex);
  ASSERT_EQ(recorder.events.size(), 4u);
  std::vector<Json> progress;
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(recorder.events[i].kind, JobEvent::Kind::Progress);
    EXPECT_EQ(recorder.events[i].event, "export-progress");
    EXPECT_EQ(recorder.events[i].owner, "export");
    EXPECT_EQ(recorder.events[i].id, *id);
    progress.push_back(recorder.events[i].progress);
  }
  EXPECT_EQ(progress, (std::vector<Json>{0, 11, 12}));
  EXPECT_EQ(recorder.events[3].kind, JobEvent::Kind::Finished);
  ASSERT_TRUE(recorder.events[3].outcome);
  EXPECT_EQ(recorder.events[3].outcome->value, "written");
}

TEST(JobsTest, AJobWithoutAnEventNameReportsNothing) {
  Recorder recorder;
  Jobs jobs(recorder.sink());
  auto id = jobs.start({"trim", "", ""}, [](JobContext& job) -> bfx_core::Result<Json> {
    job.progress(Json(1));
    return Json(nullptr);
  });
  ASSERT_TRUE(id);
  EXPECT_EQ(jobs.wait(*id)->kind, JobOutcome::Kind::Done);
  std::lock_guard lock(recorder.mutex);
  EXPECT_TRUE(recorder.events.empty());
}

}  // namespace jobs_test
