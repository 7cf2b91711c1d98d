// The stage runner: the one loop that drives every pipeline stage.
//
// A loop runs on one thread (its own or the run thread) and alone touches its
// queue, taken set, cursor and buffer. Worker jobs run on an engine pool and
// reach the loop only through a channel that they co-own, so a job that
// outlives its loop drops its result. A job sends its batch's results as one
// message: were they received one by one, the first result back would free a
// single place and the next batch would hold one photo, so a stage whose
// in-flight limit equals its batch size (the AI loop) would run batches of
// about one photo instead of full ones. A crash inside a stage never escapes:
// a crashing batch is retried one photo at a time, and a photo that crashes
// alone fails as "corrupt".
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/db/database.hpp"
#include "core/events.hpp"
#include "core/log.hpp"
#include "core/pipeline/pool.hpp"
#include "core/pipeline/run_shared.hpp"
#include "core/pipeline/stages/failure.hpp"
#include "core/util/channel.hpp"

namespace bfx_core::pipeline {

using stages::Failure;

template <class Out>
using StageResult = std::expected<Out, Failure>;

template <class Out>
using ResultPair = std::pair<std::int64_t, StageResult<Out>>;

inline constexpr std::int64_t kPendingPage = 512;
inline constexpr std::size_t kCommitCount = 48;
inline constexpr auto kCommitEvery = std::chrono::milliseconds(200);
inline constexpr auto kReceiveWait = std::chrono::milliseconds(100);
inline constexpr auto kScanWait = std::chrono::milliseconds(250);

// One pipeline stage; shared by its loop and the loop's worker jobs.
template <class Out>
class Stage {
 public:
  using Output = Out;
  virtual ~Stage() = default;
  virtual events::StageKind kind() const = 0;
  // Ids above `after_id` waiting for this stage, ascending, at most `limit`.
  virtual Result<std::vector<std::int64_t>> pending(db::Connection& c, std::int64_t project_id, std::int64_t after_id,
                                                    std::int64_t limit) = 0;
  // One photo; called on worker threads, for many photos at once.
  virtual StageResult<Out> process(std::int64_t photo_id) = 0;
  // One result per id, in order.
  virtual std::vector<StageResult<Out>> process_batch(const std::vector<std::int64_t>& ids) {
    std::vector<StageResult<Out>> out;
    out.reserve(ids.size());
    for (std::int64_t id : ids) out.push_back(process(id));
    return out;
  }
  // Writes the results inside the runner's transaction; returns the ids to
  // announce with photosUpdated.
  virtual Result<std::vector<std::int64_t>> commit(db::Connection& tx, std::vector<ResultPair<Out>>& results) = 0;
};

// What every loop of a run gets.
struct RunCtx {
  std::shared_ptr<db::Database> db;
  std::shared_ptr<events::EventSink> sink;
  std::shared_ptr<RunShared> run;
  // The flag this loop stops on: the run's cancel flag, or a flag linked to it.
  std::shared_ptr<std::atomic<bool>> stop;
};

struct LoopParams {
  std::size_t in_flight_limit = 1;
  std::size_t batch_size = 1;
  bool use_priority = false;    // thumbnails only
  bool waits_for_scan = false;  // thumbnails only
};

// Exactly one result pair per id, in id order; never lets a crash escape.
template <class Out>
std::vector<ResultPair<Out>> process_guarded(Stage<Out>& stage, const std::vector<std::int64_t>& ids) {
  const std::string stage_name(events::stage_name(stage.kind()));
  std::vector<StageResult<Out>> results;
  std::exception_ptr crash;
  try {
    if (ids.size() == 1) {
      results.push_back(stage.process(ids.front()));
    } else {
      results = stage.process_batch(ids);
    }
  } catch (...) {
    crash = std::current_exception();
  }
  std::vector<ResultPair<Out>> out;
  out.reserve(ids.size());
  if (!crash) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (i < results.size()) {
        out.emplace_back(ids[i], std::move(results[i]));
      } else {
        out.emplace_back(ids[i], std::unexpected(Failure::crash("the stage returned no result")));
      }
    }
    return out;
  }
  const std::string message = panic_message(crash);
  if (ids.size() >= 2) {
    log::error("bfx_core::pipeline::runner", "batch panicked; retrying one photo at a time",
               {{"stage", stage_name}, {"message", message}});
    for (std::int64_t id : ids) {
      auto one = process_guarded(stage, std::vector<std::int64_t>{id});
      for (auto& pair : one) out.push_back(std::move(pair));
    }
    return out;
  }
  log::error("bfx_core::pipeline::runner", "processing panicked",
             {{"stage", stage_name}, {"id", ids.empty() ? 0 : ids.front()}, {"message", message}});
  for (std::int64_t id : ids) out.emplace_back(id, std::unexpected(Failure::crash(message)));
  return out;
}

namespace detail {

template <class Out>
class Loop {
 public:
  Loop(std::shared_ptr<Stage<Out>> stage, const RunCtx& ctx, std::shared_ptr<WorkerPool> pool, LoopParams params)
      : stage_(std::move(stage)), ctx_(ctx), pool_(std::move(pool)), params_(params) {}

  ~Loop() { channel_->close(); }

  Status run() {
    last_commit_ = std::chrono::steady_clock::now();
    for (;;) {
      const bool stopping = ctx_.stop->load();
      if (!stopping) {
        while (in_flight_ < params_.in_flight_limit) {
          std::vector<std::int64_t> batch;
          for (;;) {
            auto next = next_id();
            if (!next) return fail(next.error());
            if (!*next) break;
            taken_.insert(**next);
            batch.push_back(**next);
            if (batch.size() >= params_.batch_size || in_flight_ + batch.size() >= params_.batch_size) break;
          }
          if (batch.empty()) break;
          in_flight_ += batch.size();
          pool_->submit([stage = stage_, channel = channel_, ids = std::move(batch)] {
            channel->send(process_guarded(*stage, ids));
          });
        }
      }
      if (in_flight_ > 0) {
        if (auto first = channel_->receive_until(std::chrono::steady_clock::now() + kReceiveWait)) {
          accept(std::move(*first));
          while (auto more = channel_->try_receive()) accept(std::move(*more));
        }
        if (buffer_.size() >= kCommitCount || std::chrono::steady_clock::now() - last_commit_ >= kCommitEvery) {
          commit();
        }
        continue;
      }
      commit();
      if (stopping) return {};
      if (params_.waits_for_scan && !scan_done()) {
        ctx_.run->wait_for_wake(kScanWait);
        continue;
      }
      cursor_ = 0;
      auto found = pending_step();
      if (!found) return fail(found.error());
      if (!*found) return {};
    }
  }

 private:
  void accept(std::vector<ResultPair<Out>> pairs) {
    for (auto& pair : pairs) {
      if (!pair.second && pair.second.error().stops_run) ctx_.run->stop_with(*pair.second.error().stops_run);
      buffer_.push_back(std::move(pair));
      in_flight_--;
    }
  }

  bool scan_done() {
    if (ctx_.run->scanning.load()) return false;
    std::lock_guard lock(ctx_.run->queue_mutex);
    return ctx_.run->scan_queue.empty();
  }

  Result<std::optional<std::int64_t>> next_id() {
    if (params_.use_priority) {
      std::lock_guard lock(ctx_.run->priority_mutex);
      auto& priority = ctx_.run->priority;
      while (!priority.empty()) {
        const std::int64_t id = priority.front();
        priority.pop_front();
        if (!taken_.contains(id)) return std::optional<std::int64_t>(id);
      }
    }
    if (queue_.empty()) {
      auto found = pending_step();
      if (!found) return fail(found.error());
    }
    if (queue_.empty()) return std::optional<std::int64_t>();
    const std::int64_t id = queue_.front();
    queue_.pop_front();
    return std::optional<std::int64_t>(id);
  }

  // Pages through the pending ids from the cursor, wrapping to 0 once.
  Result<bool> pending_step() {
    bool wrapped = false;
    for (;;) {
      auto page = ctx_.db->read(
          [&](db::Connection& c) { return stage_->pending(c, ctx_.run->project_id, cursor_, kPendingPage); });
      if (!page) return fail(page.error());
      if (page->empty()) {
        if (cursor_ == 0 || wrapped) {
          cursor_ = 0;
          return false;
        }
        cursor_ = 0;
        wrapped = true;
        continue;
      }
      cursor_ = page->back();
      bool added = false;
      for (std::int64_t id : *page) {
        if (!taken_.contains(id)) {
          queue_.push_back(id);
          added = true;
        }
      }
      if (added) return true;
    }
  }

  void commit() {
    last_commit_ = std::chrono::steady_clock::now();
    if (buffer_.empty()) return;
    std::vector<ResultPair<Out>> pairs = std::move(buffer_);
    buffer_.clear();
    auto ids = ctx_.db->write([&](db::Connection& tx) { return stage_->commit(tx, pairs); });
    if (!ids) {
      log::error("bfx_core::pipeline::runner", "failed to commit stage results",
                 {{"stage", std::string(events::stage_name(stage_->kind()))}, {"error", ids.error()}});
      return;
    }
    if (!ids->empty()) {
      const bool metadata = stage_->kind() == events::StageKind::Thumbnails;
      ctx_.sink->emit(events::PhotosUpdated{ctx_.run->project_id, std::move(*ids), metadata});
    }
  }

  std::shared_ptr<Stage<Out>> stage_;
  RunCtx ctx_;
  std::shared_ptr<WorkerPool> pool_;
  LoopParams params_;
  // One message per batch (see the top of this file).
  std::shared_ptr<util::Channel<std::vector<ResultPair<Out>>>> channel_ =
      std::make_shared<util::Channel<std::vector<ResultPair<Out>>>>();
  std::int64_t cursor_ = 0;
  std::deque<std::int64_t> queue_;
  std::unordered_set<std::int64_t> taken_;
  std::vector<ResultPair<Out>> buffer_;
  std::size_t in_flight_ = 0;
  std::chrono::steady_clock::time_point last_commit_;
};

}  // namespace detail

// Runs the stage's loop until it has no more work or its stop flag is set;
// an error is a failed pending query.
template <class S>
Status run_stage(std::shared_ptr<S> stage, const RunCtx& ctx, std::shared_ptr<WorkerPool> pool, LoopParams params) {
  using Out = typename S::Output;
  detail::Loop<Out> loop(std::static_pointer_cast<Stage<Out>>(std::move(stage)), ctx, std::move(pool), params);
  return loop.run();
}

}  // namespace bfx_core::pipeline
