/*
 * Queues events under a mutex and delivers them from one thread, which keeps their order. The
 * counters queued_ and delivered_ let flush wait for a fixed point in the stream. Without a
 * thread, emit calls the target directly.
 */
#include "core/pipeline/async_sink.hpp"

#include "core/log.hpp"
#include "core/pipeline/pool.hpp"

namespace bfx_core::pipeline {

AsyncSink::AsyncSink(std::shared_ptr<events::EventSink> target) : target_(std::move(target)) {
  auto thread = spawn_thread("bfx-events", [this] { deliver(); });
  if (thread) {
    thread_ = std::move(*thread);
  } else {
    log::warn("bfx_core::pipeline", "events are delivered without a thread of their own", {{"error", thread.error()}});
  }
}

AsyncSink::~AsyncSink() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      join_later(std::move(thread_));  // the receiver dropped the engine's last handle
    } else {
      thread_.join();
    }
  }
}

void AsyncSink::emit(events::EngineEvent event) {
  if (!thread_.joinable()) {
    target_->emit(std::move(event));
    return;
  }
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(event));
    queued_++;
  }
  changed_.notify_all();
}

void AsyncSink::flush() {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = queued_;
  // Events queued after the call do not prolong the wait, since target was fixed above.
  changed_.wait(lock, [&] { return delivered_ >= target || !thread_.joinable(); });
}

void AsyncSink::deliver() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // Stopping ends the loop only once the queue is empty, so events still queued are delivered
    // first.
    if (queue_.empty()) return;
    events::EngineEvent event = std::move(queue_.front());
    queue_.pop_front();
    // Unlocked so that emit can enqueue during a slow delivery.
    lock.unlock();
    try {
      target_->emit(std::move(event));
    } catch (...) {
      log::warn("bfx_core::pipeline", "dropping engine event", {{"error", panic_message(std::current_exception())}});
    }
    lock.lock();
    // Failed deliveries count too, or flush would wait forever.
    delivered_++;
    changed_.notify_all();
  }
}

}  // namespace bfx_core::pipeline
