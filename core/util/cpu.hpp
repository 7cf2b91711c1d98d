// What the processor can run, asked once; the vector paths pick by it.
#pragma once

#include <sched.h>
#include <unistd.h>

#include <cstdint>

namespace bfx_core::util {

// How many processors this process may run on: its affinity mask, so a
// program started under taskset or in a container limited to two processors
// sizes its pools for two, not for every processor of the machine. At least 1.
inline unsigned usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1u;
}

// Whether this processor runs AVX2.
inline bool has_avx2() {
  static const bool here = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return here;
}

// Which form of a loop runs: the plain one every x86-64 runs, or the AVX2
// one. Both forms give the same bits; tests name each to compare them.
enum class VectorPath : std::uint8_t { Plain, Avx2 };

// The fastest form this processor runs.
inline VectorPath best_vector_path() { return has_avx2() ? VectorPath::Avx2 : VectorPath::Plain; }
// Whether this processor runs `path`.
inline bool runs(VectorPath path) { return path == VectorPath::Plain || has_avx2(); }

}  // namespace bfx_core::util
