/*
 * Carries the signals between the threads of one project run: wake-ups, cancellation, the first
 * fatal error and a copy of the status. stop_with stores its error and then goes through
 * request_cancel, which sets the flags and ends in notify, so a sleeping loop wakes up and finds
 * the flags already set.
 */
#include "core/pipeline/run_shared.hpp"

namespace bfx_core::pipeline {

RunShared::RunShared(std::int64_t project, std::vector<std::int64_t> folders)
    : project_id(project), scan_queue(folders.begin(), folders.end()) {
  status.project_id = project;
  status.running = true;
}

void RunShared::notify() {
  {
    std::lock_guard lock(wake_mutex);
    wake = true;
    ++wake_count;
  }
  wake_cv.notify_all();
}

std::uint64_t RunShared::notifies() const {
  std::lock_guard lock(wake_mutex);
  return wake_count;
}

void RunShared::wait_for_notify_after(std::uint64_t seen, std::chrono::milliseconds timeout) {
  std::unique_lock lock(wake_mutex);
  // Testing the count rather than `wake` catches a notify that came before this wait: with `seen`
  // 4 and the count already 5, it returns at once.
  wake_cv.wait_for(lock, timeout, [&] { return wake_count != seen; });
}

void RunShared::finish() {
  {
    std::lock_guard lock(wake_mutex);
    // Stored under the mutex so that a waiter which tests the flag under it cannot miss the notify
    // between its test and its sleep.
    finished.store(true);
  }
  end_cv.notify_all();
  notify();
}

void RunShared::wait_for_wake(std::chrono::milliseconds timeout) {
  std::unique_lock lock(wake_mutex);
  if (!wake) wake_cv.wait_for(lock, timeout, [this] { return wake; });
  wake = false;
}

void RunShared::request_cancel() {
  cancel->store(true);
  {
    std::lock_guard lock(links_mutex_);
    for (auto& weak : links_) {
      if (auto flag = weak.lock()) flag->store(true);
    }
  }
  notify();
}

std::shared_ptr<std::atomic<bool>> RunShared::linked_cancel_flag() {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(links_mutex_);
  std::erase_if(links_, [](const auto& weak) { return weak.expired(); });
  links_.push_back(flag);
  // The flag is listed before `cancel` is read, and request_cancel sets `cancel` before it walks
  // the list, so a cancel that comes at the same moment still reaches the new flag by one way or
  // the other.
  if (cancel->load()) flag->store(true);
  return flag;
}

void RunShared::stop_with(CoreError error) {
  {
    std::lock_guard lock(fault_mutex_);
    if (!fault_) fault_ = std::move(error);
  }
  request_cancel();
}

std::optional<CoreError> RunShared::fault() const {
  std::lock_guard lock(fault_mutex_);
  return fault_;
}

void RunShared::set_active_stage(std::optional<events::StageKind> stage) {
  std::lock_guard lock(status_mutex);
  status.active_stage = stage;
}

events::ProcessingStatus RunShared::status_copy() const {
  std::lock_guard lock(status_mutex);
  return status;
}

}  // namespace bfx_core::pipeline
