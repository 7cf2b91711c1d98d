#include "core/pipeline/analysis/previews.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace previews_test {

// glibc's arenas at the moment, from its own report.
std::size_t arenas() {
  char* text = nullptr;
  std::size_t size = 0;
  FILE* out = ::open_memstream(&text, &size);
  if (!out) return 0;
  ::malloc_info(0, out);
  std::fclose(out);
  const std::string report(text, size);
  std::free(text);
  std::size_t count = 0;
  for (auto at = report.find("<heap nr="); at != std::string::npos; at = report.find("<heap nr=", at + 1)) ++count;
  return count;
}

// Each arena keeps up to the trim threshold freed, so their number is bounded
// by memory: twelve threads allocating at once (each would otherwise get an
// arena of its own) add none beyond two.
TEST(RetainFreedMemoryTest, ThreadsShareABoundedNumberOfArenas) {
  ASSERT_TRUE(bfx_core::pipeline::analysis::retain_freed_memory());
  const std::size_t before = arenas();
  ASSERT_GE(before, 1u);
  constexpr std::size_t kThreads = 12;
  std::barrier holding(kThreads);  // all allocating at once: none reuses the arena of one that ended
  // Blocks below the mapping threshold, kept where the compiler cannot drop
  // the allocation, freed once every thread has ended.
  std::vector<void*> blocks(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      blocks[i] = std::malloc(64 << 10);
      holding.arrive_and_wait();
    });
  }
  for (auto& t : threads) t.join();
  const std::size_t during = arenas();
  for (void* block : blocks) std::free(block);
  EXPECT_LE(during, std::max<std::size_t>(before, 2));
}

}  // namespace previews_test
