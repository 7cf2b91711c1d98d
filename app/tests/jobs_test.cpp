// The jobs service: outcomes, cancelling, the join at exit, and the events
// of a reporting job: one envelope for every kind, its last event however
// the body ends, and progress at a bounded rate (on a clock the test moves).
#include "app/jobs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace brimcott_framesift_lib;
using bfx_core::json::Json;
using namespace std::chrono_literals;

namespace jobs_test {

// A finished record: its fields follow the envelope.
struct Written {
  std::int64_t written = 0;
  static constexpr auto json_table() {
    return bfx_core::json::table<Written>("Written", bfx_core::json::field("written", &Written::written));
  }
};

struct Recorder {
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> events;  // name, payload
  Jobs::Sink sink() {
    return [this](std::string_view event, const Json& payload) {
      std::lock_guard lock(mutex);
      events.emplace_back(std::string(event), payload);
    };
  }
  std::vector<std::pair<std::string, Json>> sent() {
    std::lock_guard lock(mutex);
    return events;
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
  auto done = jobs.start({"test", "bfx-test-done"}, [](JobContext&) -> bfx_core::Result<Json> { return Json(42); });
  auto failed = jobs.start({"test", "bfx-test-fail"}, [](JobContext&) -> bfx_core::Result<Json> {
    return bfx_core::fail(bfx_core::CoreError::other("disk full"));
  });
  auto threw =
      jobs.start({"test", ""}, [](JobContext&) -> bfx_core::Result<Json> { throw std::runtime_error("boom"); });
  auto waiting = jobs.start({"test", "bfx-test-wait"}, until_stopped());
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

// Whatever the kind and however the body ends, its last event is one
// envelope: "finished" with the fields of the body's value, or "failed" with
// the code and message of the error it returned or threw. The job's folders are let go
// of before that event goes out.
TEST(JobsTest, AReportingJobEndsWithOneEnvelopeHoweverItsBodyEnds) {
  struct Case {
    std::string name;
    ReportingBody<Json, Json> body;
    JobOutcome::Kind kind;
    std::string last;  // the event's payload, {} standing for `"jobId":2`
  };
  const std::vector<Case> cases = {
      {"a value",
       [](JobContext&, JobReporter<Json>&) -> bfx_core::Result<Json> {
         return Json{{"summary", {{"copied", 3}}}, {"upload", nullptr}};
       },
       JobOutcome::Kind::Done, R"({"type":"finished",{},"summary":{"copied":3},"upload":null})"},
      {"a returned error",
       [](JobContext&, JobReporter<Json>&) -> bfx_core::Result<Json> {
         return bfx_core::fail(bfx_core::CoreError::other("disk full"));
       },
       JobOutcome::Kind::Failed, R"({"type":"failed",{},"error":{"code":"internal","message":"disk full"}})"},
      {"a returned error with a code of its own",
       [](JobContext&, JobReporter<Json>&) -> bfx_core::Result<Json> {
         return bfx_core::fail(bfx_core::CoreError::model("the file failed verification"));
       },
       JobOutcome::Kind::Failed,
       R"({"type":"failed",{},"error":{"code":"model","message":"model error: the file failed verification"}})"},
      {"a file the system cannot find",
       [](JobContext&, JobReporter<Json>&) -> bfx_core::Result<Json> {
         return bfx_core::fail(bfx_core::CoreError::io_errno("/card/a.jpg", ENOENT));
       },
       JobOutcome::Kind::Failed,
       R"({"type":"failed",{},"error":{"code":"not_found","message":")" +
           bfx_core::CoreError::io_errno("/card/a.jpg", ENOENT).user_message() + R"("}})"},
      {"a thrown exception",
       [](JobContext&, JobReporter<Json>&) -> bfx_core::Result<Json> {
         throw std::runtime_error("the card went away");
       },
       JobOutcome::Kind::Failed, R"({"type":"failed",{},"error":{"code":"internal","message":"the card went away"}})"},
      {"something thrown that is no exception",
       [](JobContext&, JobReporter<Json>&) -> bfx_core::Result<Json> { throw 7; }, JobOutcome::Kind::Failed,
       R"({"type":"failed",{},"error":{"code":"internal","message":"unknown exception"}})"},
  };
  for (const std::string owner : {"export", "ingest"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(owner + ": " + c.name);
      Recorder recorder;
      std::vector<bool> busy_at_event;
      Jobs* service = nullptr;
      Jobs jobs([&](std::string_view event, const Json& payload) {
        busy_at_event.push_back(service->find(owner, payload["jobId"].get<std::int64_t>())->busy);
        recorder.sink()(event, payload);
      });
      service = &jobs;
      // The owner's second job: its number is not the service's id of it.
      (void)jobs.start({owner, ""}, [](JobContext&) -> bfx_core::Result<Json> { return Json(nullptr); });
      (void)jobs.start_numbered({owner, ""}, [](JobContext&) -> bfx_core::Result<Json> { return Json(nullptr); });
      auto started = jobs.start_numbered(JobEvent<Json, Json>{owner}, {owner, "bfx-test-", "/out"}, c.body);
      ASSERT_TRUE(started);
      ASSERT_EQ(started->number, 2);
      auto outcome = jobs.wait(started->id);
      ASSERT_TRUE(outcome);
      EXPECT_EQ(outcome->kind, c.kind);
      jobs.shutdown();
      const auto sent = recorder.sent();
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].first, owner);
      std::string last = c.last;
      last.replace(last.find("{}"), 2, R"("jobId":2)");
      EXPECT_EQ(bfx_core::json::dump(sent[0].second), last);
      EXPECT_EQ(busy_at_event, std::vector<bool>{false});
    }
  }
}

// A sink that throws loses its event and nothing else.
TEST(JobsTest, ASinkThatThrowsEndsNoJob) {
  Jobs jobs([](std::string_view, const Json&) { throw std::runtime_error("no window"); });
  auto started = jobs.start_numbered(JobEvent<Json, Json>{"export"}, {"export", "bfx-test-"},
                                     [](JobContext&, JobReporter<Json>& reporter) -> bfx_core::Result<Json> {
                                       reporter.progress(Json(1));
                                       return Json::object();
                                     });
  ASSERT_TRUE(started);
  EXPECT_EQ(jobs.wait(started->id)->kind, JobOutcome::Kind::Done);
}

TEST(JobsTest, CancellingAnOwnersJobsLeavesTheOthers) {
  Jobs jobs;
  auto a = jobs.start({"export", ""}, until_stopped());
  auto b = jobs.start({"export", ""}, until_stopped());
  auto other = jobs.start({"ingest", ""}, until_stopped());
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
  auto first = jobs.start_numbered({"export", "bfx-export-", "/out/a"}, body);
  auto card = jobs.start_numbered({"ingest", "bfx-ingest-", "/pictures/b", "/media/card/DCIM"}, body);
  auto second = jobs.start_numbered({"export", "bfx-export-", "/out/c"}, body);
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

TEST(JobsTest, TheExitStopsAndJoinsEveryJobAndRefusesNewOnes) {
  Jobs jobs;
  std::atomic<int> ended{0};
  for (int i = 0; i < 3; ++i) {
    auto id = jobs.start({"test", ""}, [&ended](JobContext& job) -> bfx_core::Result<Json> {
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
  auto late = jobs.start({"test", ""}, [](JobContext&) -> bfx_core::Result<Json> { return Json(nullptr); });
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().is(bfx_core::ErrorKind::Cancelled));
  jobs.shutdown();  // twice is harmless
}

TEST(JobsTest, ProgressReachesTheSinkAtABoundedRateOnTheServicesClock) {
  Recorder recorder;
  std::atomic<std::int64_t> now_ms{0};
  Jobs jobs(recorder.sink(), 250ms,
            [&] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now_ms.load())); });
  const JobEvent<std::int64_t, Written> event{"export"};
  auto started =
      jobs.start_numbered(event, {"export", "bfx-test-"},
                          [&](JobContext&, JobReporter<std::int64_t>& reporter) -> bfx_core::Result<Written> {
                            // One instant: only the first goes out.
                            for (std::int64_t i = 0; i < 10; ++i) reporter.progress(i);
                            now_ms += 100;
                            reporter.progress(std::int64_t{10});  // within the interval: dropped
                            now_ms += 200;
                            reporter.progress(std::int64_t{11});  // the interval has passed: sent
                            reporter.progress(std::int64_t{12});  // dropped; the end says the rest
                            // A report that is never dropped, in the same envelope.
                            reporter.step(std::int64_t{13});
                            reporter.step(std::int64_t{14});
                            return Written{2};
                          });
  ASSERT_TRUE(started);
  ASSERT_TRUE(jobs.wait(started->id));
  const auto sent = recorder.sent();
  ASSERT_EQ(sent.size(), 5u);
  for (const auto& [event, _] : sent) EXPECT_EQ(event, "export");
  EXPECT_EQ(bfx_core::json::dump(sent[0].second), R"({"type":"progress","jobId":1,"progress":0})");
  EXPECT_EQ(bfx_core::json::dump(sent[1].second), R"({"type":"progress","jobId":1,"progress":11})");
  EXPECT_EQ(bfx_core::json::dump(sent[2].second), R"({"type":"progress","jobId":1,"progress":13})");
  EXPECT_EQ(bfx_core::json::dump(sent[3].second), R"({"type":"progress","jobId":1,"progress":14})");
  EXPECT_EQ(bfx_core::json::dump(sent[4].second), R"({"type":"finished","jobId":1,"written":2})");
}

TEST(JobsTest, AStepGoesOutAtOnceAndTheIntervalStartsAgainFromIt) {
  Recorder recorder;
  std::atomic<std::int64_t> now_ms{0};
  Jobs jobs(recorder.sink(), 250ms,
            [&] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now_ms.load())); });
  auto started = jobs.start_numbered(JobEvent<Json>{"update"}, {"update", "bfx-test-"},
                                     [&](JobContext&, JobReporter<Json>& reporter) -> bfx_core::Status {
                                       reporter.progress(Json(0));
                                       now_ms += 100;
                                       reporter.step(Json("next"));  // within the interval, and sent all the same
                                       now_ms += 200;
                                       reporter.progress(Json(1));  // 200 ms after the step: dropped
                                       now_ms += 100;
                                       reporter.progress(Json(2));  // the interval after the step has passed: sent
                                       return {};
                                     });
  ASSERT_TRUE(started);
  ASSERT_TRUE(jobs.wait(started->id));
  std::vector<std::string> sent;
  for (const auto& [_, payload] : recorder.sent()) sent.push_back(bfx_core::json::dump(payload));
  EXPECT_EQ(sent,
            (std::vector<std::string>{
                R"({"type":"progress","jobId":1,"progress":0})", R"({"type":"progress","jobId":1,"progress":"next"})",
                R"({"type":"progress","jobId":1,"progress":2})", R"({"type":"finished","jobId":1})"}));
}

// A job started without an event has no reporter to reach and sends no end.
TEST(JobsTest, AJobWithoutAnEventReportsNothing) {
  Recorder recorder;
  Jobs jobs(recorder.sink());
  auto done = jobs.start({"trim", ""}, [](JobContext&) -> bfx_core::Result<Json> { return Json{{"trimmed", 1}}; });
  auto threw = jobs.start_numbered({"export", "bfx-clip-"},
                                   [](JobContext&) -> bfx_core::Result<Json> { throw std::runtime_error("boom"); });
  ASSERT_TRUE(done && threw);
  EXPECT_EQ(jobs.wait(*done)->kind, JobOutcome::Kind::Done);
  EXPECT_EQ(jobs.wait(threw->id)->error->text(), "boom");
  EXPECT_TRUE(recorder.sent().empty());
}

}  // namespace jobs_test
