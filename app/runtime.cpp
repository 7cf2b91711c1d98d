/*
 * Runs jobs on two thread pools that share the same code, one for short tasks and one for blocking
 * work. push() queues a job under the pool's mutex and adds a thread when too few are waiting.
 * work() is the loop of each thread and runs its jobs with the mutex released. stop() marks a pool
 * as stopping, drops its queue and joins its threads; from then on push() refuses jobs.
 */
#include "app/runtime.hpp"

#include <fmt/format.h>

#include <exception>

#include "core/log.hpp"
#include "core/util/cpu.hpp"
#include "core/util/thread.hpp"

namespace brimcott_framesift_lib {

namespace log = bfx_core::log;

// Zero is raised to 1: with a limit of 0, push() would accept jobs that no thread ever takes.
Runtime::Runtime(std::size_t workers, std::size_t max_blocking) {
  tasks_.name = "bfx-worker";
  tasks_.max_threads = workers == 0 ? 1 : workers;
  blocking_.name = "bfx-blocking";
  blocking_.max_threads = max_blocking == 0 ? 1 : max_blocking;
}

Runtime::~Runtime() { shutdown(); }

std::size_t Runtime::default_workers() {
  const unsigned n = bfx_core::util::usable_processors();
  return n < 2 ? 2 : n;
}

bool Runtime::spawn(Job job) { return push(tasks_, std::move(job)); }
bool Runtime::spawn_blocking(Job job) { return push(blocking_, std::move(job)); }

// Tasks are joined first, so a task still running can hand work to the blocking pool until that is
// stopped in turn. A second call, as from the destructor, finds both pools empty.
void Runtime::shutdown() {
  stop(tasks_);
  stop(blocking_);
}

bool Runtime::push(Pool& pool, Job job) {
  std::unique_lock lock(pool.mutex);
  if (pool.stopping) return false;
  // The new job is counted below: with 1 idle thread a first job makes no thread, but a second one
  // pushed before that thread wakes gives 1 < 2 and makes one.
  pool.queue.push_back(std::move(job));
  // Threads are made on demand: a new one only when none is idle.
  if (pool.idle < pool.queue.size() && pool.threads.size() < pool.max_threads) {
    const std::size_t index = pool.threads.size();
    try {
      pool.threads.emplace_back([&pool, index] { work(pool, index); });
    } catch (const std::system_error& e) {
      // The job waits for a running thread; with none at all it cannot run.
      if (pool.threads.empty()) {
        pool.queue.pop_back();
        log::warn("brimcott_framesift_lib", "could not start a runtime thread", {{"error", e.what()}});
        return false;
      }
    }
  }
  pool.wake.notify_one();
  return true;
}

void Runtime::work(Pool& pool, std::size_t index) {
  bfx_core::util::set_thread_name(fmt::format("{}-{}", pool.name, index));
  std::unique_lock lock(pool.mutex);
  for (;;) {
    ++pool.idle;
    pool.wake.wait(lock, [&] { return pool.stopping || !pool.queue.empty(); });
    --pool.idle;
    if (pool.stopping) return;
    auto job = std::move(pool.queue.front());
    pool.queue.pop_front();
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      log::error("brimcott_framesift_lib", "a runtime job failed", {{"error", e.what()}});
    } catch (...) {
      log::error("brimcott_framesift_lib", "a runtime job failed", {{"error", "unknown exception"}});
    }
    job = nullptr;  // release what the job holds before taking the lock again
    lock.lock();
  }
}

void Runtime::stop(Pool& pool) {
  std::vector<std::thread> threads;
  std::deque<Job> dropped;
  {
    std::lock_guard lock(pool.mutex);
    pool.stopping = true;
    threads.swap(pool.threads);
    dropped.swap(pool.queue);
  }
  pool.wake.notify_all();
  dropped.clear();  // outside the lock: destroying a job may answer its caller
  for (auto& t : threads) {
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else if (t.joinable()) {
      t.join();
    }
  }
}

}  // namespace brimcott_framesift_lib
