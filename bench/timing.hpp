// Timing for the benchmarks that print their own figures.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>

namespace bfx_bench {

// The fastest of `runs` timed calls of `f`, in seconds.
inline double best_of(int runs, const std::function<void()>& f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// The same after one untimed call, so that first-use costs (caches, tables
// built on demand) stay out of the figure.
inline double best_of_warmed(int runs, const std::function<void()>& f) {
  f();
  return best_of(runs, f);
}

}  // namespace bfx_bench
