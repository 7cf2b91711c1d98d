// The asynchronous runtime of the commands: a fixed pool of task workers for
// short work and a growing pool for work that blocks (dialogs, disk walks,
// renders, network, media serving), so that blocking work never starves the
// task workers.
//
// Threading: spawn and spawn_blocking may be called from any thread. Jobs run
// in any order and concurrently. shutdown() stops taking jobs, drops the ones
// not started and joins every thread after its current job.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brimcott_framesift_lib {

class Runtime {
 public:
  using Job = std::move_only_function<void()>;

  // workers: task threads (at least 1); max_blocking: the most blocking threads at once.
  Runtime(std::size_t workers, std::size_t max_blocking);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Default sizes: one task worker per processor (at least 2), 64 blocking threads.
  static std::size_t default_workers();

  // False once the runtime is shut down (the job is then destroyed unrun).
  bool spawn(Job job);
  bool spawn_blocking(Job job);
  void shutdown();

 private:
  struct Pool {
    std::string name;
    std::size_t max_threads = 1;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> queue;             // guarded by mutex
    std::vector<std::thread> threads;  // guarded by mutex
    std::size_t idle = 0;              // guarded by mutex
    bool stopping = false;             // guarded by mutex
  };
  static bool push(Pool& pool, Job job);
  static void work(Pool& pool, std::size_t index);
  static void stop(Pool& pool);

  Pool tasks_;
  Pool blocking_;
};

}  // namespace brimcott_framesift_lib
