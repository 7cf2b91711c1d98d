#include <fmt/format.h>

#include "core/analysis/measurements.hpp"
#include "core/cache/project_cache.hpp"
#include "core/catalog/settings.hpp"
#include "core/db/stage_states.hpp"
#include "core/log.hpp"
#include "core/pipeline/engine.hpp"
#include "core/util/time.hpp"

namespace bfx_core::pipeline {

namespace fs = std::filesystem;
using events::StageKind;

namespace {

constexpr std::string_view kTarget = "bfx_core::pipeline";
constexpr int kClosingAttempts = 3;

// One loop on a thread of its own; its outcome (or crash) is read after join.
class LoopThread {
 public:
  LoopThread() = default;
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;
  ~LoopThread() { stop_and_join(); }

  // `run` is woken when the body has returned.
  Status start(std::string name, std::function<Status()> body, std::shared_ptr<std::atomic<bool>> stop,
               RunShared* run = nullptr) {
    stop_ = std::move(stop);
    running_.store(true);
    auto thread = spawn_thread(std::move(name), [this, run, body = std::move(body)] {
      try {
        outcome_ = body();
      } catch (...) {
        crash_ = panic_message(std::current_exception());
      }
      running_.store(false);
      if (run) run->notify();
    });
    if (!thread) {
      running_.store(false);
      return fail(CoreError::other(thread.error().to_string()));
    }
    thread_ = std::move(*thread);
    return {};
  }

  // Whether the body is still running (false when it was never started).
  bool running() const { return running_.load(); }

  void join() {
    if (thread_.joinable()) thread_.join();
  }

  // Every path out of a pass ends the loop: it is asked to stop and joined.
  void stop_and_join() {
    if (!thread_.joinable()) return;
    if (stop_) stop_->store(true);
    thread_.join();
  }

  bool crashed() const { return crash_.has_value(); }
  const Status& outcome() const { return outcome_; }

 private:
  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::atomic<bool> running_{false};
  Status outcome_;
  std::optional<std::string> crash_;
};

// Ends the scan on every path: the thumbnail loop stops waiting for it. A
// scan that did not return successfully (it threw or failed) also stops the
// loop, which would otherwise wait for the folders still queued.
class ScanEnd {
 public:
  ScanEnd(RunShared& run, std::atomic<bool>& loop_stop) : run_(run), loop_stop_(loop_stop) {}
  ScanEnd(const ScanEnd&) = delete;
  ScanEnd& operator=(const ScanEnd&) = delete;
  ~ScanEnd() {
    if (!succeeded_) loop_stop_.store(true);
    run_.scanning.store(false);
    run_.notify();
  }
  void succeeded() { succeeded_ = true; }

 private:
  RunShared& run_;
  std::atomic<bool>& loop_stop_;
  bool succeeded_ = false;
};

// Scans the queue, and keeps scanning folders queued later for as long as the
// thumbnail loop runs: the loop does not end while folders wait, so they must
// be taken here. `scanning` is cleared under the queue mutex only when the
// queue is empty, so the loop never sees "not scanning" with folders waiting
// that nobody will take. A folder queued after the loop ended waits for the
// next pass.
//
// The thumbnail loop is told once that the scan has gone idle; after that the
// scan sleeps until something notifies (a folder queued, the loop's end, a
// cancel). The notifies' count is read before the queue, so a folder queued
// after that look is never slept through.
Status scan_beside(const Engine& engine, RunShared& run, const LoopThread& thumbs) {
  const Services& services = engine.services();
  for (;;) {
    Status scanned = services.scan ? services.scan(engine, run) : scan_queued(engine, run);
    if (!scanned) return scanned;
    bool told_idle = false;
    for (;;) {
      const std::uint64_t seen = run.notifies();
      {
        std::lock_guard lock(run.queue_mutex);
        if (!run.scan_queue.empty()) {
          run.scanning.store(true);
          break;
        }
        run.scanning.store(false);
      }
      if (!told_idle) {
        told_idle = true;
        run.notify();
        continue;
      }
      if (!thumbs.running() || run.cancel->load()) return {};
      run.scan_waits.fetch_add(1);
      run.wait_for_notify_after(seen, kScanWait);
    }
  }
}

Status hash_outcome(LoopThread& hash) {
  hash.join();
  if (hash.crashed()) return fail(CoreError::other("hashing worker panicked"));
  return hash.outcome();
}

bool cancelled(const RunCtx& ctx) { return ctx.run->cancel->load(); }

// Brings analyses made by an older analysis engine back to pending.
Status redo_outdated_analyses(db::Database& db, std::int64_t project_id) {
  auto reset = db.write([&](db::Connection& tx) {
    static const std::string kSql = db::stage_sql(
        "UPDATE photos SET analysis_state = {pending} WHERE project_id = ?1 AND analysis_state = {done} AND id IN "
        "(SELECT photo_id FROM photo_analysis WHERE engine_version < ?2)");
    return tx.execute(kSql, project_id, bfx_core::analysis::kEngineVersion);
  });
  if (!reset) return fail(reset.error());
  return {};
}

// One pass: the scan with the thumbnail loop beside it, then the hash loop
// beside the analysis, AI and face steps.
Status run_pass(const Engine& engine, const RunCtx& ctx, const fs::path& cache_dir) {
  RunShared& run = *ctx.run;
  const Services& services = engine.services();
  {
    std::lock_guard lock(run.queue_mutex);
    run.more_queued.store(false);
  }
  run.scanning.store(true);
  run.set_active_stage(StageKind::Thumbnails);

  // Each loop thread reads its own context, declared before the thread so the
  // thread is stopped and joined before its context goes, on every way out.
  // The thumbnail loop stops on a flag of its own, so a scan that never
  // returned can end it without cancelling the run.
  RunCtx thumbs_ctx = ctx;
  thumbs_ctx.stop = run.linked_cancel_flag();
  LoopThread thumbs;
  if (services.thumbnails) {
    auto started = thumbs.start(
        "bfx-thumbs",
        [&] {
          return services.thumbnails(PassContext{engine, thumbs_ctx, cache_dir, nullptr, false});
        },
        thumbs_ctx.stop, &run);
    if (!started) {
      run.scanning.store(false);
      return started;
    }
  }
  Status scanned;
  {
    ScanEnd end(run, *thumbs_ctx.stop);
    scanned = scan_beside(engine, run, thumbs);
    if (scanned) end.succeeded();
  }
  thumbs.join();
  if (thumbs.crashed()) return fail(CoreError::other("thumbnail worker panicked"));
  if (!scanned) return scanned;
  if (!thumbs.outcome()) return thumbs.outcome();
  if (cancelled(ctx)) return fail(CoreError::cancelled());

  RunCtx hash_ctx = ctx;
  hash_ctx.stop = run.linked_cancel_flag();
  LoopThread hash;
  if (services.hashing) {
    auto started = hash.start(
        "bfx-hash",
        [&] {
          return services.hashing(PassContext{engine, hash_ctx, cache_dir, nullptr, false});
        },
        hash_ctx.stop);
    if (!started) return started;
  }
  auto after_step = [&]() -> Status {
    if (!cancelled(ctx)) return {};
    if (auto ok = hash_outcome(hash); !ok) return ok;
    return fail(CoreError::cancelled());
  };

  if (services.analysis) {
    run.set_active_stage(StageKind::Analysis);
    // `hash` is stopped and joined on the way out.
    if (auto ok = services.analysis(PassContext{engine, ctx, cache_dir, nullptr, false}); !ok) return ok;
  }
  if (auto ok = after_step(); !ok) return ok;
  // The AI step takes the runtime, its switch and their generation in one
  // reading; the face step works with the same.
  const AiSlot slot = engine.ai_slot();
  const PassContext later{engine, ctx, cache_dir, slot.runtime, slot.enabled, slot.generation};
  if (services.ai) {
    run.set_active_stage(StageKind::Ai);
    if (auto ok = services.ai(later); !ok) return ok;
  }
  if (auto ok = after_step(); !ok) return ok;
  if (services.faces && faces_apply(engine, run.project_id)) {
    run.set_active_stage(StageKind::Faces);
    if (auto ok = services.faces(later); !ok) return ok;
  }
  if (auto ok = after_step(); !ok) return ok;

  run.set_active_stage(StageKind::Hashing);
  if (auto ok = hash_outcome(hash); !ok) return ok;
  if (cancelled(ctx)) return fail(CoreError::cancelled());
  return {};
}

void warn_closing(std::string_view message, std::int64_t project_id, const CoreError& error) {
  log::warn(kTarget, message, {{"project_id", project_id}, {"error", error}});
}

enum class Closing { NextPass, Closed };

bool grouping_installed(const Services& s) { return s.regroup && s.grouping_needed && s.record_grouping; }

// Regroups when the grouping inputs changed; the fingerprint is recorded only
// when nobody asked for grouping again while the regroup ran.
Status regroup_when_needed(const Engine& engine, const RunCtx& ctx) {
  const Services& services = engine.services();
  db::Database& db = *ctx.db;
  const std::int64_t project = ctx.run->project_id;
  const std::string key = fmt::format("grouping_fingerprint:{}", project);
  auto before = catalog::settings::get<std::string>(db, key);
  if (!before) return fail(before.error());
  auto needed = services.grouping_needed(db, project);
  if (!needed) return fail(needed.error());
  if (!*needed) return {};
  if (auto ok = services.regroup(db, project); !ok) return ok;
  auto after = catalog::settings::get<std::string>(db, key);
  if (!after) return fail(after.error());
  if (*after == *before) {
    if (auto ok = services.record_grouping(db, project); !ok) return ok;
  }
  ctx.sink->emit(events::GroupsChanged{project});
  return {};
}

// Regrouping, moments, people and taste, then the decision to close.
Result<Closing> closing_work(const Engine& engine, const RunCtx& ctx) {
  RunShared& run = *ctx.run;
  const Services& services = engine.services();
  db::Database& db = *ctx.db;
  const std::int64_t project = run.project_id;
  for (int attempt = 0;; ++attempt) {
    run.set_active_stage(StageKind::Grouping);
    if (grouping_installed(services)) {
      if (auto ok = regroup_when_needed(engine, ctx); !ok) return fail(ok.error());
    }
    struct Step {
      const std::function<Result<bool>(db::Database&, std::int64_t)>& run;
      const char* failure;
      events::EngineEvent changed;
    } steps[] = {
        {services.detect_moments, "moment detection failed", events::MomentsChanged{project}},
        {services.recognise_people, "recognising people failed", events::PeopleChanged{project}},
        {services.refresh_taste, "judging by taste failed", events::TasteChanged{project}},
    };
    for (Step& step : steps) {
      if (!step.run) continue;
      auto changed = step.run(db, project);
      if (!changed) {
        warn_closing(step.failure, project, changed.error());
      } else if (*changed) {
        ctx.sink->emit(step.changed);
      }
    }
    std::lock_guard lock(run.queue_mutex);
    if (!run.scan_queue.empty() || run.more_queued.load()) return Closing::NextPass;
    if (attempt + 1 >= kClosingAttempts || cancelled(ctx) || !grouping_installed(services)) {
      run.closed.store(true);
      return Closing::Closed;
    }
    // Held across one read, so a start that appends is either seen here or
    // finds the run closed.
    auto needed = services.grouping_needed(db, project);
    if (!needed) return fail(needed.error());
    if (!*needed) {
      run.closed.store(true);
      return Closing::Closed;
    }
  }
}

}  // namespace

Status process(const Engine& engine, const RunCtx& ctx, const fs::path& cache_dir) {
  if (auto ok = redo_outdated_analyses(*ctx.db, ctx.run->project_id); !ok) return ok;
  for (;;) {
    if (auto ok = run_pass(engine, ctx, cache_dir); !ok) return ok;
    {
      std::lock_guard lock(ctx.run->queue_mutex);
      if (!ctx.run->scan_queue.empty()) continue;
    }
    auto closing = closing_work(engine, ctx);
    if (!closing) return fail(closing.error());
    if (*closing == Closing::Closed) return {};
  }
}

void coordinate(Engine engine, std::shared_ptr<RunShared> run, fs::path cache_dir) {
  db::Database& db = *engine.database();
  const std::int64_t project = run->project_id;
  // Writes of an earlier process cut short by a crash left temporaries that
  // nobody else will remove.
  if (const std::size_t swept = cache::sweep_temporaries(cache_dir); swept > 0) {
    log::info(kTarget, "removed temporaries left by another process",
              {{"project_id", project}, {"count", static_cast<std::int64_t>(swept)}});
  }
  auto job = db.write([&](db::Connection& tx) -> Result<std::int64_t> {
    auto ok = tx.execute(
        "INSERT INTO processing_jobs (project_id, kind, status, created_at) VALUES (?1, 'process', 'running', ?2)",
        project, util::now_ms());
    if (!ok) return fail(ok.error());
    return tx.last_insert_rowid();
  });

  Status result;
  auto monitor = spawn_thread("bfx-progress", [engine, run] { monitor_progress(engine, run); });
  if (!monitor) {
    // Without its monitor the run cannot report; it ends as failed at once
    // rather than staying "running" for ever.
    result = fail(monitor.error());
  } else {
    RunCtx ctx{engine.database(), engine.sink(), run, run->cancel};
    try {
      result = process(engine, ctx, cache_dir);
    } catch (...) {
      const std::string message = panic_message(std::current_exception());
      log::error(kTarget, "processing run panicked", {{"message", message}});
      result = fail(CoreError::other(fmt::format("processing stopped unexpectedly ({})", message)));
    }
  }

  // A run stopped because it could not go on failed; it was not cancelled.
  const std::optional<CoreError> fault = run->fault();
  if (fault) result = fail(*fault);
  const bool was_cancelled = run->cancel->load() && !fault;
  const bool failed = !result && !result.error().is(ErrorKind::Cancelled);
  {
    std::lock_guard lock(run->status_mutex);
    run->status.running = false;
    run->status.active_stage.reset();
    run->status.cancelled = was_cancelled;
    if (failed) run->status.last_error = result.error().user_message();
  }
  run->finish();
  if (monitor) monitor->join();
  {
    std::lock_guard lock(run->status_mutex);
    engine.sink()->emit(events::Progress{run->status});
  }
  if (job) {
    const char* status = was_cancelled ? "cancelled" : (result ? "completed" : "failed");
    std::optional<std::string> message;
    if (!was_cancelled && !result) message = result.error().to_string();
    auto recorded = db.write([&](db::Connection& tx) {
      return tx.execute("UPDATE processing_jobs SET status = ?2, message = ?3, finished_at = ?4 WHERE id = ?1", *job,
                        status, message, util::now_ms());
    });
    if (!recorded) {
      log::warn(kTarget, "could not record the end of a processing job", {{"job", *job}, {"error", recorded.error()}});
    }
  }
  if (failed) {
    log::error(kTarget, "processing run failed", {{"project_id", project}, {"error", result.error()}});
  }
}

}  // namespace bfx_core::pipeline
