/*
 * Drives run_stage over a test catalog and checks what it stores, announces and logs when photos
 * succeed, fail, crash or are cancelled. The loop asks the stage for pending ids, has the pool's
 * workers process them and hands the results to the stage's commit; the committed ids then go out
 * through the sink. A test sets the stage's hooks or the shared run before it starts the loop,
 * then reads the photo rows, the recorded events and the stage's own records. The last tests need
 * no loop: they check how exceptions and errors become texts and failure codes.
 */
#include "core/pipeline/runner.hpp"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "core/log.hpp"
#include "core/pipeline/tests/pipeline_fixture.hpp"

namespace {

using bfx_core::CoreError;
using bfx_core::events::StageKind;
using bfx_core::pipeline::LoopParams;
using bfx_core::pipeline::run_stage;
using bfx_core::pipeline::RunCtx;
using bfx_core::pipeline::RunShared;
using bfx_core::pipeline::WorkerPool;
using bfx_core::pipeline::stages::Failure;
using bfx_test::ColumnStage;

class Runner : public ::testing::Test, public bfx_test::PipelineCatalog {
 protected:
  std::shared_ptr<bfx_test::RecordingSink> sink = std::make_shared<bfx_test::RecordingSink>();
  std::shared_ptr<RunShared> run;
  std::shared_ptr<WorkerPool> pool = *WorkerPool::create("cpu", 3);
  std::shared_ptr<ColumnStage> stage = std::make_shared<ColumnStage>("thumb_state", StageKind::Thumbnails);

  void SetUp() override { run = std::make_shared<RunShared>(project_id, std::vector<std::int64_t>{}); }
  // The stop flag given to the loop is the run's own cancel flag, so run->request_cancel() from
  // inside a stage reaches the loop.
  RunCtx ctx() { return RunCtx{db, sink, run, run->cancel}; }
  // The parameters are, in order, the most photos in flight, the batch size, whether the run's
  // priority list is served first, and whether to wait while the run is scanning.
  bfx_core::Status loop(LoopParams params = {4, 1, false, false}) { return run_stage(stage, ctx(), pool, params); }

  // Joins state, status, error code and error message, as in "1|ok|-|-" for a finished photo.
  // IFNULL is needed because in SQL joining a NULL would make the whole text NULL.
  std::string state(std::int64_t id) {
    return scalar<std::string>(
        "SELECT thumb_state || '|' || status || '|' || IFNULL(error_code, '-') || '|' || "
        "IFNULL(error_message, '-') FROM photos WHERE id = " +
        std::to_string(id));
  }
  // Merges the ids of all events into a set, so it tells which photos were announced, not how
  // often or in how many events.
  std::set<std::int64_t> announced() {
    std::set<std::int64_t> ids;
    for (const auto& e : sink->of<bfx_core::events::PhotosUpdated>()) ids.insert(e.ids.begin(), e.ids.end());
    return ids;
  }
};

TEST_F(Runner, ProcessesEveryPendingPhotoAndAnnouncesIt) {
  const auto ids = photos(700);  // more than one page
  ASSERT_TRUE(loop());
  EXPECT_EQ(scalar<int>("SELECT count(*) FROM photos WHERE thumb_state = 1"), 700);
  EXPECT_EQ(announced(), std::set<std::int64_t>(ids.begin(), ids.end()));
  // Compared with the 700 photos, this shows that none was processed twice across pages.
  EXPECT_EQ(stage->processed().size(), 700u);
  for (std::size_t n : stage->commits()) EXPECT_LE(n, 700u);
}

TEST_F(Runner, NothingPendingEndsWithoutCommitOrEvent) {
  ASSERT_TRUE(loop());
  EXPECT_TRUE(stage->commits().empty());
  EXPECT_TRUE(sink->events().empty());
}

TEST_F(Runner, CrashingPhotoInABatchFailsAlone) {
  const auto ids = photos(8);
  const std::int64_t bad = ids[3];
  // With a batch size of 8 all photos share one batch, so the throw for the fourth spoils the
  // results of all eight. Retried one by one, only that photo throws again and is marked corrupt;
  // the other seven are stored as done.
  stage->behaviour = [&](std::int64_t id) -> ColumnStage::Out {
    if (id == bad) throw std::runtime_error("boom");
    return id;
  };
  bfx_core::log::Capture log;
  ASSERT_TRUE(loop({8, 8, false, false}));
  EXPECT_EQ(log.find("batch panicked; retrying one photo at a time").size(), 1u);
  auto crashed = log.find("processing panicked");
  ASSERT_EQ(crashed.size(), 1u);
  EXPECT_EQ(*crashed[0].field("message"), "boom");
  EXPECT_EQ(*crashed[0].field("stage"), "thumbnails");
  for (std::int64_t id : ids) {
    if (id == bad) {
      EXPECT_EQ(state(id), "2|error|corrupt|decode failed: processing this file crashed (boom)");
    } else {
      EXPECT_EQ(state(id), "1|ok|-|-");
    }
  }
}

TEST_F(Runner, CrashTextsAndMissingResults) {
  const auto ids = photos(4);
  // Returns three results for four photos. The first three keep theirs, and the last, having none,
  // is recorded as crashed.
  stage->batch_behaviour = [&](const std::vector<std::int64_t>& batch) {
    std::vector<ColumnStage::Out> out;
    for (std::size_t i = 0; i + 1 < batch.size(); ++i) out.emplace_back(batch[i]);
    return out;  // one short
  };
  stage->behaviour = [&](std::int64_t) -> ColumnStage::Out { throw 42; };
  ASSERT_TRUE(loop({4, 4, false, false}));
  EXPECT_EQ(state(ids[0]), "1|ok|-|-");
  EXPECT_EQ(state(ids[2]), "1|ok|-|-");
  EXPECT_EQ(state(ids[3]),
            "2|error|corrupt|decode failed: processing this file crashed (the stage returned no result)");

  // This loop uses batches of one, which go to behaviour and not to batch_behaviour; otherwise the
  // text would again be about a missing result. The thrown int carries no text, hence "unknown
  // panic".
  const auto more = photos(1);
  ASSERT_TRUE(loop());
  EXPECT_EQ(state(more[0]), "2|error|corrupt|decode failed: processing this file crashed (unknown panic)");
}

TEST_F(Runner, FailuresAreRecordedByKind) {
  const auto ids = photos(4);
  // Four outcomes: a file that is gone marks the photo missing, a cache failure and a cancellation
  // leave it pending with no error stored, and a decode error is final, with state 2 and a code.
  stage->behaviour = [&](std::int64_t id) -> ColumnStage::Out {
    if (id == ids[0]) return std::unexpected(Failure::from(CoreError::io_errno("/a.jpg", ENOENT)));
    if (id == ids[1]) return std::unexpected(Failure::cache(CoreError::io_errno("/cache", ENOSPC)));
    if (id == ids[2]) return std::unexpected(Failure::from(CoreError::cancelled()));
    return std::unexpected(Failure::from(CoreError::decode("JPEG has no frame header")));
  };
  ASSERT_TRUE(loop());
  EXPECT_EQ(state(ids[0]), "0|missing|-|-");
  EXPECT_EQ(state(ids[1]), "0|ok|-|-");
  EXPECT_EQ(state(ids[2]), "0|ok|-|-");
  EXPECT_EQ(state(ids[3]), "2|error|corrupt|decode failed: JPEG has no frame header");
  // Deferred and cancelled photos are not taken twice by the same loop.
  EXPECT_EQ(stage->processed().size(), 4u);
  EXPECT_EQ(announced().size(), 4u);  // every committed id is announced, failures too
}

TEST_F(Runner, FailedCommitDropsTheBatchQuietly) {
  photos(3);
  // A commit that fails does not fail the loop: the error is logged, nothing is announced, and the
  // photos keep state 0. Each is still processed only once, so a lasting database error cannot
  // keep the loop turning.
  stage->commit_hook = [] { return bfx_core::Status(bfx_core::fail(CoreError::database("disk I/O error"))); };
  bfx_core::log::Capture log;
  ASSERT_TRUE(loop());
  EXPECT_TRUE(log.contains("failed to commit stage results"));
  EXPECT_EQ(scalar<int>("SELECT count(*) FROM photos WHERE thumb_state = 0"), 3);
  EXPECT_TRUE(sink->events().empty());
  EXPECT_EQ(stage->processed().size(), 3u);
}

TEST_F(Runner, EmptyAnnouncementSendsNoEvent) {
  photos(2);
  // The results are still stored; with no ids to announce, not even an empty event may be sent.
  stage->announce = false;
  ASSERT_TRUE(loop());
  EXPECT_EQ(scalar<int>("SELECT count(*) FROM photos WHERE thumb_state = 1"), 2);
  EXPECT_TRUE(sink->events().empty());
}

TEST_F(Runner, FailedPendingQueryEndsTheLoop) {
  photos(2);
  // Unlike a failed commit, a failed query for pending photos is returned to the caller, as the
  // loop cannot know what work is left.
  stage->pending_hook = [] { return bfx_core::Status(bfx_core::fail(CoreError::database("no such table"))); };
  auto ended = loop();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().to_string(), "database error: no such table");
}

TEST_F(Runner, CancelFinishesPhotosInFlightWithoutTakingMore) {
  photos(50);
  std::atomic<int> started{0};
  stage->behaviour = [&](std::int64_t id) -> ColumnStage::Out {
    // The first photo to start cancels the run while up to three others may be in flight. Every
    // photo that started must still be stored and announced, so the number done equals the number
    // started and cannot pass the limit of 4.
    if (started.fetch_add(1) == 0) run->request_cancel();
    return id;
  };
  ASSERT_TRUE(loop({4, 1, false, false}));
  const int done = scalar<int>("SELECT count(*) FROM photos WHERE thumb_state = 1");
  EXPECT_EQ(done, started.load());
  EXPECT_LE(done, 4);
  EXPECT_EQ(static_cast<int>(announced().size()), done);
}

TEST_F(Runner, PriorityPhotosComeFirstWhateverTheirState) {
  const auto ids = photos(6);
  ASSERT_TRUE(db->write([&](bfx_core::db::Connection& tx) {
    return tx.execute("UPDATE photos SET thumb_state = 1 WHERE id = ?1", ids[5]);
  }));
  {
    std::lock_guard lock(run->priority_mutex);
    // One photo is already done and one is listed twice. Expected are the last photo, the fifth
    // once, then the four others: six in all, as the fifth is not taken again when the loop
    // reaches the pending ones.
    run->priority = {ids[5], ids[4], ids[4]};
  }
  // One photo in flight at a time makes the order certain even though the pool has three workers.
  ASSERT_TRUE(loop({1, 1, true, false}));
  const auto order = stage->processed();
  ASSERT_EQ(order.size(), 6u);  // the done photo again, the repeat skipped
  EXPECT_EQ(order[0], ids[5]);
  EXPECT_EQ(order[1], ids[4]);
}

TEST_F(Runner, ThumbnailLoopWaitsForTheScan) {
  // Set before the loop starts; otherwise it could find nothing pending and end before the thread
  // adds its photos.
  run->scanning = true;
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    photos(3);
    run->notify();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The flag is cleared before the notification, so that the woken loop sees that the scan is
    // over.
    run->scanning = false;
    run->notify();
  });
  auto ended = loop({4, 1, true, true});
  // Joined before the assertion, which returns from the test on failure: destroying a thread that
  // is still joinable ends the process.
  late.join();
  ASSERT_TRUE(ended);
  EXPECT_EQ(scalar<int>("SELECT count(*) FROM photos WHERE thumb_state = 1"), 3);
}

// The thread the loop runs on; moves elsewhere are slow.
std::thread::id g_loop_thread;

// A result that a worker takes a while to hand over, as a large stage result
// may: a loop that took results one by one would see the first of a batch
// alone and cut the next batch at one photo.
struct Sluggish {
  std::int64_t value = 0;
  explicit Sluggish(std::int64_t v) : value(v) {}
  // Copying has to be declared, since the move operations below would otherwise remove it.
  Sluggish(const Sluggish&) = default;
  Sluggish& operator=(const Sluggish&) = default;
  // Being noexcept, this is what a growing vector uses in place of the copy, so the delay also
  // applies when a worker's result vector grows.
  Sluggish(Sluggish&& other) noexcept : value(other.value) {
    if (std::this_thread::get_id() != g_loop_thread) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  Sluggish& operator=(Sluggish&& other) noexcept {
    value = other.value;
    return *this;
  }
};

// Answers each photo with its id doubled, records the batch sizes and what
// each commit stores.
class BatchStage : public bfx_core::pipeline::Stage<Sluggish> {
 public:
  bfx_core::events::StageKind kind() const override { return StageKind::Ai; }
  bfx_core::Result<std::vector<std::int64_t>> pending(bfx_core::db::Connection& c, std::int64_t project,
                                                      std::int64_t after, std::int64_t limit) override {
    // Pages by id: because rows come in id order, the last id of one page can serve as the lower
    // bound of the next.
    return c.query_all(
        "SELECT id FROM photos WHERE project_id = ?1 AND thumb_state = 0 AND id > ?2 ORDER BY id LIMIT ?3",
        [](const bfx_core::db::Statement& st) { return st.column_i64(0); }, project, after, limit);
  }
  // Goes through process_batch so that a photo processed alone also shows up in batches, as a size
  // of 1.
  bfx_core::pipeline::StageResult<Sluggish> process(std::int64_t id) override { return process_batch({id}).front(); }
  std::vector<bfx_core::pipeline::StageResult<Sluggish>> process_batch(const std::vector<std::int64_t>& ids) override {
    {
      // Workers and commit share the records, so they lock. The lock is released before the slow
      // results are built.
      std::lock_guard lock(mutex);
      batches.push_back(ids.size());
    }
    std::vector<bfx_core::pipeline::StageResult<Sluggish>> out;
    for (std::int64_t id : ids) out.emplace_back(Sluggish(id * 2));
    return out;
  }
  bfx_core::Result<std::vector<std::int64_t>> commit(
      bfx_core::db::Connection& tx, std::vector<bfx_core::pipeline::ResultPair<Sluggish>>& results) override {
    std::vector<std::int64_t> ids;
    for (auto& [id, result] : results) {
      if (auto ok = tx.execute("UPDATE photos SET thumb_state = 1 WHERE id = ?1", id); !ok) {
        return bfx_core::fail(ok.error());
      }
      std::lock_guard lock(mutex);
      // A failed result is stored as -1, which can never equal a doubled id and so fails the
      // test's comparison.
      stored[id] = result ? result->value : -1;
      ids.push_back(id);
    }
    return ids;
  }
  std::mutex mutex;
  std::vector<std::size_t> batches;
  std::map<std::int64_t, std::int64_t> stored;
};

TEST_F(Runner, BatchesStayFullWhenTheLimitEqualsTheBatchSize) {
  const auto ids = photos(48);
  auto batch = std::make_shared<BatchStage>();
  // The AI loop's shape: one worker, at most 8 photos in flight, batches of 8.
  auto one = *WorkerPool::create("ai", 1);
  // Must be set before the loop starts, because the workers compare against it in each move.
  g_loop_thread = std::this_thread::get_id();
  ASSERT_TRUE(run_stage(batch, ctx(), one, LoopParams{8, 8, false, false}));
  // 48 photos in batches of 8 make six full batches. The parentheses matter: braces would mean a
  // vector holding 6 and 8.
  EXPECT_EQ(batch->batches, std::vector<std::size_t>(6, 8));
  // Each photo keeps its own result.
  ASSERT_EQ(batch->stored.size(), 48u);
  for (std::int64_t id : ids) EXPECT_EQ(batch->stored[id], id * 2) << id;
  EXPECT_EQ(scalar<int>("SELECT count(*) FROM photos WHERE thumb_state = 1"), 48);
}

TEST(PanicMessage, TextOfEveryPayload) {
  using bfx_core::pipeline::panic_message;
  auto of = [](auto thrower) {
    try {
      thrower();
    } catch (...) {
      // Has to be called inside the handler, as std::current_exception is null once the handler is
      // left.
      return panic_message(std::current_exception());
    }
    return std::string("none");
  };
  EXPECT_EQ(of([] { throw std::runtime_error("what"); }), "what");
  EXPECT_EQ(of([] { throw "text"; }), "text");
  EXPECT_EQ(of([] { throw std::string("owned"); }), "owned");
  EXPECT_EQ(of([] { throw 7; }), "unknown panic");
}

TEST(FailureFrom, CodesByErrorKind) {
  // For file errors the errno picks the code. Only ENOENT sets missing: CoreError::not_found is
  // not about a file on disk and maps to "internal" like the other kinds without a code of their
  // own.
  struct Case {
    CoreError error;
    std::string_view code;
    bool missing;
  } cases[] = {
      {CoreError::io_errno("/x", ENOENT), "not_found", true},
      {CoreError::io_errno("/x", EACCES), "permission_denied", false},
      {CoreError::io_errno("/x", EIO), "io", false},
      {CoreError::unsupported("heif"), "unsupported", false},
      {CoreError::decode("bad"), "corrupt", false},
      {CoreError::cancelled(), "cancelled", false},
      {CoreError::database("x"), "internal", false},
      {CoreError::not_found("x"), "internal", false},
      {CoreError::invalid_input("x"), "internal", false},
      {CoreError::model("x"), "internal", false},
      {CoreError::offline("x"), "internal", false},
      {CoreError::other("x"), "internal", false},
  };
  for (const Case& c : cases) {
    const Failure f = Failure::from(c.error);
    EXPECT_EQ(f.code, c.code) << c.error.debug();
    EXPECT_EQ(f.missing, c.missing);
    EXPECT_EQ(f.message, c.error.to_string());
  }
  // An error from the cache says nothing about the picture, so it is deferred and the photo stays
  // pending.
  EXPECT_EQ(Failure::cache(CoreError::io_errno("/c", ENOSPC)).code, "deferred");
}

}  // namespace
