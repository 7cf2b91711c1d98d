// What the processor can run, asked once; the vector paths pick by it.
#pragma once

#include <cstdint>

namespace bfx_core::util {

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
