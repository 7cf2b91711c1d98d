// Live view through the camera bridge: fetches of a 2 MiB frame from the
// simulated core (which copies a prepared frame into the lent buffer once),
// each against one memcpy of the frame in the same run. Two copies are the
// floor, so a fetch should cost at most 2.5 memcpys. Every allocation after
// the first fetch is counted by the malloc interposer below; there must be
// none, and the program fails when there is one.
#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/smoke.hpp"
#include "camera-bridge/bfx_sony.h"
#include "camera-bridge/sim/sim_camera.hpp"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}

namespace {
std::atomic<long> allocations{0};
}

// Every allocation of the process, the libraries' included, goes through
// these.
extern "C" void* malloc(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* old, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(old, size);
}
extern "C" void* memalign(size_t alignment, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(alignment, size);
}
extern "C" int posix_memalign(void** out, size_t alignment, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  *out = __libc_memalign(alignment, size);
  return *out ? 0 : ENOMEM;
}
extern "C" void* aligned_alloc(size_t alignment, size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_memalign(alignment, size);
}

namespace {

using Clock = std::chrono::steady_clock;

void keep(const void* p) { asm volatile("" : : "g"(p) : "memory"); }

}  // namespace

int main() {
  const int fetches = bfx_bench::full_or_tiny(1000, 20);
  const int rounds = bfx_bench::full_or_tiny(5, 1);
  constexpr std::size_t kFrame = 2 * 1024 * 1024;

  bfx_sim::Scenario scenario;
  scenario.live_view_bytes = kFrame;
  bfx_sim::set_scenario(scenario);
  if (bfx_sony_init() == 0) return 1;
  bfx_sony_entry entries[8] = {};
  if (bfx_sony_list(entries, 8) != 1) return 1;
  char folder[] = "/tmp/bfx-camera-bench-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  std::int32_t error = 0;
  bfx_sony_camera* camera = bfx_sony_open(entries[0].id, folder, &error);
  if (!camera) {
    std::fprintf(stderr, "open failed: %#x\n", static_cast<unsigned>(error));
    return 1;
  }

  const std::uint8_t* bytes = nullptr;
  if (bfx_sony_live_view(camera, &bytes) != kFrame) return 1;
  const long before = allocations.load();
  // Opening allocates (the handle, its buffers): none counted means the
  // interposer is not in the way and the count below would prove nothing.
  if (before == 0) {
    std::fprintf(stderr, "the malloc interposer counted nothing\n");
    return 1;
  }
  double best_fetch = 1e30;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    for (int i = 0; i < fetches; ++i) {
      if (bfx_sony_live_view(camera, &bytes) != kFrame) return 1;
      keep(bytes);
    }
    best_fetch = std::min(best_fetch, std::chrono::duration<double>(Clock::now() - start).count() / fetches);
  }
  const long allocated = allocations.load() - before;

  std::vector<std::uint8_t> source(bytes, bytes + kFrame);
  std::vector<std::uint8_t> target(kFrame);
  double best_copy = 1e30;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    for (int i = 0; i < fetches; ++i) {
      std::memcpy(target.data(), source.data(), kFrame);
      keep(target.data());
    }
    best_copy = std::min(best_copy, std::chrono::duration<double>(Clock::now() - start).count() / fetches);
  }
  bfx_sony_close(camera);
  rmdir(folder);

  std::printf("live view, %d fetches of a %zu byte frame (best of %d rounds)\n", fetches, kFrame, rounds);
  std::printf("  fetch  %8.1f us\n", best_fetch * 1e6);
  std::printf("  memcpy %8.1f us\n", best_copy * 1e6);
  std::printf("  ratio  %8.2f (at most 2.5)\n", best_fetch / best_copy);
  std::printf("  allocations after the first fetch: %ld\n", allocated);
  return allocated == 0 ? 0 : 1;
}
