// The test suite's smoke run of the benchmarks (BFX_BENCH_SMOKE set): each
// benchmark runs once (--benchmark_min_time=0) on a tiny input, so one that
// no longer builds or runs is caught. No figure is checked.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace bfx_bench {

inline bool smoke() {
  static const bool on = std::getenv("BFX_BENCH_SMOKE") != nullptr;
  return on;
}

// The full input normally, the tiny one in the smoke run.
template <class T>
T full_or_tiny(T full, T tiny) {
  return smoke() ? tiny : full;
}

// A picture dimension as given, or a tenth of it (at least 8) in the smoke run.
inline std::uint32_t dimension(std::int64_t full) {
  const auto size = static_cast<std::uint32_t>(full);
  return smoke() ? std::max<std::uint32_t>(size / 10, 8) : size;
}

}  // namespace bfx_bench
