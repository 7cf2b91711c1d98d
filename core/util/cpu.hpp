// What the processor can run, asked once; the vector paths pick by it.
#pragma once

namespace bfx_core::util {

// Whether this processor runs AVX2.
inline bool has_avx2() {
  static const bool here = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return here;
}

}  // namespace bfx_core::util
