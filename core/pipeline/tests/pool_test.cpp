#include "core/pipeline/pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "core/pipeline/engine.hpp"
#include "core/pipeline/tests/pipeline_fixture.hpp"
#include "core/util/thread.hpp"

namespace {

using bfx_core::pipeline::Engine;
using bfx_core::pipeline::EngineConfig;
using bfx_core::pipeline::WorkerPool;
using namespace std::chrono_literals;

// Only catches a hang: every wait below normally ends within milliseconds.
constexpr auto kHang = 30s;

// The sorted OS names of threads that belong to the engine's pools.
std::vector<std::string> pool_threads() {
  std::vector<std::string> out;
  for (auto& name : bfx_test::thread_names()) {
    if (name.starts_with("bfx-cpu-") || name.starts_with("bfx-io-") || name.starts_with("bfx-ai-")) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A thread leaves /proc a moment after it has been joined.
bool pool_threads_gone() {
  const auto until = std::chrono::steady_clock::now() + kHang;
  while (!pool_threads().empty()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

std::vector<std::string> numbered(const std::string& prefix, std::size_t count) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

// Releases its waiters once `count` of them have arrived; false on a hang.
class Barrier {
 public:
  explicit Barrier(std::size_t count) : count_(count) {}
  bool arrive_and_wait() {
    std::unique_lock lock(mutex_);
    if (++arrived_ >= count_) all_.notify_all();
    return all_.wait_for(lock, kHang, [&] { return arrived_ >= count_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_;
  std::size_t count_;
  std::size_t arrived_ = 0;
};

// Counts finished jobs and waits for a number of them.
class Done {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kHang, [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t count_ = 0;
};

// Runs one job on every thread of `pool` at once (each job waits for the
// others, so no thread can take two) and answers each thread's full name and
// the name the OS shows for it, sorted.
std::vector<std::pair<std::string, std::string>> names_seen_by_jobs(WorkerPool& pool) {
  const std::size_t n = pool.size();
  Barrier together(n);
  Done done;
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> seen;
  for (std::size_t i = 0; i < n; ++i) {
    pool.submit([&] {
      const bool met = together.arrive_and_wait();
      std::ifstream in("/proc/thread-self/comm");
      std::string os_name;
      std::getline(in, os_name);
      {
        std::lock_guard lock(mutex);
        seen.emplace_back(met ? bfx_core::util::thread_name() : "(hang)", os_name);
      }
      done.add();
    });
  }
  EXPECT_TRUE(done.wait_for(n));
  std::lock_guard lock(mutex);
  std::sort(seen.begin(), seen.end());
  return seen;
}

class Pools : public ::testing::Test, public bfx_test::ProjectCatalog {
 protected:
  std::shared_ptr<bfx_test::RecordingSink> sink = std::make_shared<bfx_test::RecordingSink>();

  void SetUp() override { ASSERT_TRUE(pool_threads_gone()) << "pool threads of an earlier test still run"; }
  void TearDown() override { bfx_core::pipeline::testing::fail_thread_starts(""); }

  bfx_core::Result<Engine> create(EngineConfig config) {
    return Engine::create(db, files.path() / "cache", sink, config);
  }
};

TEST_F(Pools, SizesAndThreadNamesFollowTheConfiguration) {
  struct Case {
    std::size_t cpu, io;
  } cases[] = {{2, 2}, {5, 1}, {3, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "cpu " << c.cpu << " io " << c.io);
    {
      auto engine = create(EngineConfig{c.cpu, c.io});
      ASSERT_TRUE(engine) << engine.error().to_string();
      EXPECT_EQ(engine->cpu_pool()->size(), c.cpu);
      EXPECT_EQ(engine->io_pool()->size(), c.io);
      EXPECT_EQ(engine->ai_pool()->size(), 1u);
      EXPECT_EQ(engine->cpu_pool()->name(), "cpu");
      EXPECT_EQ(engine->io_pool()->name(), "io");
      EXPECT_EQ(engine->ai_pool()->name(), "ai");

      std::vector<std::string> want = numbered("bfx-ai-", 1);
      for (auto& n : numbered("bfx-cpu-", c.cpu)) want.push_back(n);
      for (auto& n : numbered("bfx-io-", c.io)) want.push_back(n);
      std::sort(want.begin(), want.end());
      // Each thread names itself as it starts.
      const auto until = std::chrono::steady_clock::now() + kHang;
      while (pool_threads().size() < want.size() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(2ms);
      }
      EXPECT_EQ(pool_threads(), want);

      // Every thread of each pool runs jobs, under its own name.
      for (const auto* pool : {&engine->cpu_pool(), &engine->io_pool(), &engine->ai_pool()}) {
        std::vector<std::pair<std::string, std::string>> expected;
        for (auto& n : numbered("bfx-" + (*pool)->name() + "-", (*pool)->size())) expected.emplace_back(n, n);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names_seen_by_jobs(**pool), expected);
      }
    }
    EXPECT_TRUE(pool_threads_gone());  // the last handle gone, the pools end their threads
  }
}

// Linux keeps 15 bytes of a thread's name; the log still has the full name.
TEST_F(Pools, LongNamesAreCutForTheSystemOnly) {
  auto pool = WorkerPool::create("thumbnails", 12);
  ASSERT_TRUE(pool) << pool.error().to_string();
  auto seen = names_seen_by_jobs(**pool);
  ASSERT_EQ(seen.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    const std::string full = "bfx-thumbnails-" + std::to_string(i);
    EXPECT_TRUE(std::find(seen.begin(), seen.end(), std::pair{full, full.substr(0, 15)}) != seen.end()) << full;
  }
}

TEST_F(Pools, ThrowingJobIsLoggedAndThePoolWorksOn) {
  auto engine = create(EngineConfig{3, 2});
  ASSERT_TRUE(engine) << engine.error().to_string();
  struct Thrown {
    std::function<void()> raise;
    std::string message;
  } thrown[] = {
      {[] { throw std::runtime_error("disk on fire"); }, "disk on fire"},
      {[] { throw "plain text"; }, "plain text"},
      {[] { throw std::string("owned text"); }, "owned text"},
      {[] { throw 42; }, "unknown panic"},
  };
  for (const auto* pool : {&engine->cpu_pool(), &engine->io_pool(), &engine->ai_pool()}) {
    const std::string name = (*pool)->name();
    for (const Thrown& t : thrown) {
      SCOPED_TRACE(name + ": " + t.message);
      bfx_core::log::Capture log;
      // One throwing job on every thread of the pool: each must survive it.
      const std::size_t n = (*pool)->size();
      Barrier together(n);
      for (std::size_t i = 0; i < n; ++i) {
        (*pool)->submit([&together, raise = t.raise] {
          together.arrive_and_wait();
          raise();
        });
      }
      // Jobs run in order, so these run after the throwing ones, on every thread again.
      auto seen = names_seen_by_jobs(**pool);
      std::vector<std::pair<std::string, std::string>> expected;
      for (auto& n : numbered("bfx-" + name + "-", (*pool)->size())) expected.emplace_back(n, n);
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(seen, expected);

      auto records = log.find("worker task panicked");
      ASSERT_EQ(records.size(), n);
      for (const auto& r : records) {
        EXPECT_EQ(r.level, bfx_core::log::Level::Error);
        ASSERT_TRUE(r.field("pool"));
        EXPECT_EQ(*r.field("pool"), name);
        ASSERT_TRUE(r.field("message"));
        EXPECT_EQ(*r.field("message"), t.message);
      }
    }
  }
}

TEST_F(Pools, PoolThatCannotStartFailsTheEngineAndReleasesTheOthers) {
  struct Case {
    const char* failing_thread;
    const char* pool;
  } cases[] = {{"bfx-cpu-0", "cpu"}, {"bfx-cpu-2", "cpu"}, {"bfx-io-", "io"}, {"bfx-io-1", "io"}, {"bfx-ai-", "ai"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing_thread);
    bfx_core::pipeline::testing::fail_thread_starts(c.failing_thread);
    auto engine = create(EngineConfig{3, 2});
    bfx_core::pipeline::testing::fail_thread_starts("");
    ASSERT_FALSE(engine);
    EXPECT_EQ(engine.error().kind(), bfx_core::ErrorKind::Other);
    EXPECT_EQ(engine.error().to_string(),
              std::string("cannot start ") + c.pool + " pool: Resource temporarily unavailable (os error 11)");
    EXPECT_TRUE(pool_threads_gone());  // the threads already started are ended
  }
  auto engine = create(EngineConfig{3, 2});  // nothing was left behind that stops a later start
  EXPECT_TRUE(engine);
}

}  // namespace
