// Named worker pools and the thread helpers of the engine.
//
// Threading: `submit` may be called from any thread. Jobs run on the pool's
// own threads in submission order; a job that throws is logged and the
// thread lives on. The destructor finishes the queued jobs and joins.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/error.hpp"

namespace bfx_core::pipeline {

// The text of a caught exception: what() of a standard exception, a thrown
// text itself, else "unknown panic".
std::string panic_message(std::exception_ptr error);

// Starts a thread that names itself `name` and runs `body`; an error carries
// the system's text when the thread cannot be started.
Result<std::thread> spawn_thread(std::string name, std::function<void()> body);

// Joins `thread` on the process's joiner thread. For an owner destroyed on
// the very thread it owns (the last handle of an engine dropped by one of its
// own threads), which cannot join itself: the thread ends as its owner's
// destructor returns, and the joiner joins it. The joiner is joined at exit.
void join_later(std::thread thread);

namespace testing {
// Makes spawn_thread fail for thread names that begin with `prefix` (empty: none).
void fail_thread_starts(std::string prefix);
}  // namespace testing

class WorkerPool {
 public:
  // Threads are named "bfx-{name}-{index}"; each lowers its priority by `niceness`.
  static Result<std::shared_ptr<WorkerPool>> create(std::string name, std::size_t threads, int niceness = 0);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::function<void()> job);
  const std::string& name() const { return name_; }
  std::size_t size() const { return threads_.size(); }

 private:
  explicit WorkerPool(std::string name) : name_(std::move(name)) {}
  void work();

  std::string name_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;  // guarded by mutex_
  bool stopping_ = false;                   // guarded by mutex_
  std::vector<std::thread> threads_;
};

}  // namespace bfx_core::pipeline
