// An event sink that only enqueues: a thread of its own hands the events, in
// order, to the sink it wraps, so a slow receiver never holds up the engine.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "core/events.hpp"

namespace bfx_core::pipeline {

class AsyncSink : public events::EventSink {
 public:
  // Starts the delivery thread "bfx-events"; without it events are delivered
  // on the caller's thread.
  explicit AsyncSink(std::shared_ptr<events::EventSink> target);
  ~AsyncSink() override;
  AsyncSink(const AsyncSink&) = delete;
  AsyncSink& operator=(const AsyncSink&) = delete;

  void emit(events::EngineEvent event) override;
  // Returns when every event emitted before the call has been delivered.
  void flush();

 private:
  void deliver();

  std::shared_ptr<events::EventSink> target_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<events::EngineEvent> queue_;  // guarded by mutex_
  std::uint64_t queued_ = 0;               // guarded by mutex_
  std::uint64_t delivered_ = 0;            // guarded by mutex_
  bool stopping_ = false;                  // guarded by mutex_
  std::thread thread_;
};

}  // namespace bfx_core::pipeline
