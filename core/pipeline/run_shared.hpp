// The state that the engine, a project run and the run's loops share.
//
// Lock order: the engine's slot mutex first, then at most one of the mutexes
// below; the run's own threads never take the slot mutex. Each member names
// what guards it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/error.hpp"
#include "core/events.hpp"

namespace bfx_core::pipeline {

struct RunShared {
  explicit RunShared(std::int64_t project, std::vector<std::int64_t> folders);

  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  const std::int64_t project_id;

  std::mutex queue_mutex;
  std::deque<std::int64_t> scan_queue;  // guarded by queue_mutex

  std::mutex priority_mutex;
  std::deque<std::int64_t> priority;  // guarded by priority_mutex

  mutable std::mutex status_mutex;
  events::ProcessingStatus status;  // guarded by status_mutex

  mutable std::mutex wake_mutex;
  std::condition_variable wake_cv;
  bool wake = false;               // guarded by wake_mutex
  std::uint64_t wake_count = 0;    // notifies so far; guarded by wake_mutex
  std::condition_variable end_cv;  // the progress monitor waits here for the run's end alone

  // Rounds of the scan's wait for more folders; an idle scan sleeps until a
  // notify, so this stays near the notifies' count.
  std::atomic<std::int64_t> scan_waits{0};

  std::atomic<bool> finished{false};
  std::atomic<bool> closed{false};       // written under queue_mutex
  std::atomic<bool> more_queued{false};  // written under queue_mutex
  std::atomic<bool> scanning{false};

  // Wakes every loop waiting for work.
  void notify();
  // Waits for a notify or until the time-out, then clears the signal.
  void wait_for_wake(std::chrono::milliseconds timeout);
  // The notifies' count, for wait_for_notify_after.
  std::uint64_t notifies() const;
  // Waits until a notify comes after the count `seen` was read, or until the
  // time-out. The signal is left for wait_for_wake's waiters, so a waiter
  // here never takes a wake meant for another loop, nor its own.
  void wait_for_notify_after(std::uint64_t seen, std::chrono::milliseconds timeout);
  // Marks the run finished and wakes every waiter, the progress monitor too.
  void finish();
  // Sets the cancel flag and every linked flag, then wakes the loops.
  void request_cancel();
  // A flag that request_cancel also sets (already set when the run is cancelled).
  std::shared_ptr<std::atomic<bool>> linked_cancel_flag();
  // Stops the run because it cannot go on (the first error is kept): the run
  // ends failed with that error rather than cancelled.
  void stop_with(CoreError error);
  std::optional<CoreError> fault() const;

  void set_active_stage(std::optional<events::StageKind> stage);
  events::ProcessingStatus status_copy() const;

 private:
  mutable std::mutex fault_mutex_;
  std::optional<CoreError> fault_;  // guarded by fault_mutex_
  std::mutex links_mutex_;
  std::vector<std::weak_ptr<std::atomic<bool>>> links_;  // guarded by links_mutex_
};

}  // namespace bfx_core::pipeline
