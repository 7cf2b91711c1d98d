// Eight interleaved RGB float pixels (24 floats) and their three channel
// vectors, for the develop's AVX2 loops: each channel is blended from the
// three loads by position mod 3, then put in order by one permutation;
// storing does the reverse. Only for code that runs where the processor has
// AVX2.
#pragma once

#include <immintrin.h>

namespace bfx_core::develop::rgb_lanes {

struct Channels {
  __m256 r, g, b;
};

__attribute__((target("avx2"))) inline Channels load8(const float* p) {
  const __m256 a = _mm256_loadu_ps(p), m = _mm256_loadu_ps(p + 8), c = _mm256_loadu_ps(p + 16);
  const __m256 rr = _mm256_blend_ps(_mm256_blend_ps(a, m, 0b10010010), c, 0b00100100);
  const __m256 gg = _mm256_blend_ps(_mm256_blend_ps(a, m, 0b00100100), c, 0b01001001);
  const __m256 bb = _mm256_blend_ps(_mm256_blend_ps(a, m, 0b01001001), c, 0b10010010);
  return {_mm256_permutevar8x32_ps(rr, _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5)),
          _mm256_permutevar8x32_ps(gg, _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6)),
          _mm256_permutevar8x32_ps(bb, _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7))};
}

__attribute__((target("avx2"))) inline void store8(float* p, const Channels& c) {
  const __m256 rr = _mm256_permutevar8x32_ps(c.r, _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5));
  const __m256 gg = _mm256_permutevar8x32_ps(c.g, _mm256_setr_epi32(5, 0, 3, 6, 1, 4, 7, 2));
  const __m256 bb = _mm256_permutevar8x32_ps(c.b, _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7));
  _mm256_storeu_ps(p, _mm256_blend_ps(_mm256_blend_ps(rr, gg, 0b10010010), bb, 0b00100100));
  _mm256_storeu_ps(p + 8, _mm256_blend_ps(_mm256_blend_ps(bb, rr, 0b10010010), gg, 0b00100100));
  _mm256_storeu_ps(p + 16, _mm256_blend_ps(_mm256_blend_ps(gg, bb, 0b10010010), rr, 0b00100100));
}

}  // namespace bfx_core::develop::rgb_lanes
