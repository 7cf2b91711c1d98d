/*
 * Runs queued jobs on a fixed set of threads and gathers the helpers that start threads, describe
 * exceptions and join threads elsewhere. WorkerPool::create starts each thread through
 * spawn_thread, and each one loops in work(), taking jobs from the shared queue under the pool's
 * mutex. The destructor raises the stop flag, wakes the workers and joins them. A thread that
 * cannot join itself goes through join_later to a single process-wide joiner.
 */
#include "core/pipeline/pool.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/util/thread.hpp"

namespace bfx_core::pipeline {

namespace {
std::mutex g_fail_mutex;
std::string g_fail_prefix;  // guarded by g_fail_mutex
}  // namespace

namespace testing {
void fail_thread_starts(std::string prefix) {
  std::lock_guard lock(g_fail_mutex);
  g_fail_prefix = std::move(prefix);
}
}  // namespace testing

namespace {

// The threads handed to join_later, joined in turn by one thread that a
// static owns and joins when the process exits.
class Joiner {
 public:
  ~Joiner() {
    // The flag is set under the mutex, so the joiner thread cannot test it, miss the notify and
    // then sleep for good.
    std::unique_lock lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
    if (!thread_.joinable()) return;
    // The handle is moved out and the lock released before joining, because work() needs the mutex
    // to drain its list and return.
    std::thread own = std::move(thread_);
    lock.unlock();
    own.join();
  }

  void add(std::thread thread) {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(thread));
    if (!thread_.joinable()) {
      // A joiner that cannot start leaves the threads to the process's exit.
      try {
        thread_ = std::thread([this] { work(); });
      } catch (const std::system_error&) {
        return;
      }
    }
    changed_.notify_all();
  }

 private:
  void work() {
    util::set_thread_name("bfx-joiner");
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
      // Empty after the wait means stopping, so threads still listed at exit are joined first.
      if (pending_.empty()) return;
      std::thread next = std::move(pending_.front());
      pending_.pop_front();
      // Joining can take long; without the lock, add() stays free to queue more threads meanwhile.
      lock.unlock();
      if (next.joinable()) next.join();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::thread> pending_;  // guarded by mutex_
  bool stopping_ = false;            // guarded by mutex_
  std::thread thread_;               // guarded by mutex_
};

Joiner& joiner() {
  static Joiner instance;
  return instance;
}

}  // namespace

void join_later(std::thread thread) {
  // A handle with no thread behind it is dropped here, without starting the joiner for it.
  if (thread.joinable()) joiner().add(std::move(thread));
}

// The pointer must hold an exception: rethrowing is how its type is found, and rethrowing null is
// undefined.
std::string panic_message(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const char* text) {
    return text ? text : "unknown panic";
  } catch (const std::string& text) {
    return text;
  } catch (...) {
    return "unknown panic";
  }
}

Result<std::thread> spawn_thread(std::string name, std::function<void()> body) {
  {
    std::lock_guard lock(g_fail_mutex);
    // The empty prefix is ruled out first because every name starts with it. The prefix "bfx-ai-1"
    // lets thread 0 of a pool named "ai" start and fails thread 1, which exercises a half-started
    // pool.
    if (!g_fail_prefix.empty() && name.starts_with(g_fail_prefix)) {
      return fail(CoreError::other("Resource temporarily unavailable (os error 11)"));
    }
  }
  try {
    return std::thread([name = std::move(name), body = std::move(body)] {
      util::set_thread_name(name);
      body();
    });
  } catch (const std::system_error& e) {
    return fail(CoreError::other(e.code().message() + fmt::format(" (os error {})", e.code().value())));
  }
}

Result<std::shared_ptr<WorkerPool>> WorkerPool::create(std::string name, std::size_t threads, int niceness) {
  // The constructor is private, so make_shared cannot reach it.
  std::shared_ptr<WorkerPool> pool(new WorkerPool(name));
  for (std::size_t i = 0; i < threads; ++i) {
    // The thread gets a plain pointer: a shared_ptr would let the pool's own threads keep it
    // alive, and the destructor that stops them would never run.
    auto thread = spawn_thread(fmt::format("bfx-{}-{}", name, i), [p = pool.get(), niceness] {
      util::lower_thread_priority(niceness);
      p->work();
    });
    if (!thread) {
      // Returning drops the half-built pool, whose destructor stops and joins the threads already
      // started.
      return fail(CoreError::other(fmt::format("cannot start {} pool: {}", name, thread.error().to_string())));
    }
    pool->threads_.push_back(std::move(*thread));
  }
  return pool;
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : threads_) {
    if (t.get_id() == std::this_thread::get_id()) {
      join_later(std::move(t));  // the last holder was one of our own jobs
    } else if (t.joinable()) {
      t.join();
    }
  }
}

void WorkerPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
}

void WorkerPool::work() {
  for (;;) {
    // Declared inside the loop so that what the job captured is released before the next wait, and
    // outside the locked block so that it is released without the mutex.
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // Reached with an empty queue only when stopping; while jobs remain, a stopping pool keeps
      // running them.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (...) {
      log::error("bfx_core::pipeline", "worker task panicked",
                 {{"pool", name_}, {"message", panic_message(std::current_exception())}});
    }
  }
}

}  // namespace bfx_core::pipeline
