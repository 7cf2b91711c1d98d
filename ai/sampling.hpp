// Bilinear blending of one RGB pixel from its four neighbours, the three
// channels in one SSE2 register. Each lane does the same float operations in
// the same order as the plain per-channel sum, so the result is bit for bit
// that sum's: w00·a + w10·b + w01·c + w11·d, rounded half up and clamped to
// 0..255 (NaN gives 0).
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "core/util/cpu.hpp"

namespace bfx_ai::sampling {

// Whether this processor runs the 512-bit byte permutations (and AVX2) that
// the wider sampling and splitting code uses.
inline bool avx512_here() { return bfx_core::util::cpu().avx512_vbmi; }

// Three bytes as floats in lanes 0..2 (lane 3 is 0); reads exactly three
// bytes. Put together in a register: a three-byte copy through memory would
// stall the wider load that follows it.
inline __m128 rgb(const std::uint8_t* p) {
  const std::uint32_t bytes = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
  const __m128i zero = _mm_setzero_si128();
  const __m128i v = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(bytes)), zero);
  return _mm_cvtepi32_ps(_mm_unpacklo_epi16(v, zero));
}

inline __m128 blend(float w00, float w10, float w01, float w11, const std::uint8_t* p00, const std::uint8_t* p10,
                    const std::uint8_t* p01, const std::uint8_t* p11) {
  __m128 sum = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(w00), rgb(p00)), _mm_mul_ps(_mm_set1_ps(w10), rgb(p10)));
  sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(w01), rgb(p01)));
  return _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(w11), rgb(p11)));
}

// Lanes 0..2 rounded half up, clamped to 0..255, written as three bytes.
inline void store_rgb(std::uint8_t* out, __m128 value) {
  // max returns its second operand for a NaN lane: 0.
  const __m128 v = _mm_min_ps(_mm_max_ps(value, _mm_setzero_ps()), _mm_set1_ps(255.0f));
  const __m128i whole = _mm_cvttps_epi32(v);
  const __m128 fraction = _mm_sub_ps(v, _mm_cvtepi32_ps(whole));
  // The comparison's all-ones lanes are -1: subtracting adds one.
  const __m128i up = _mm_castps_si128(_mm_cmpge_ps(fraction, _mm_set1_ps(0.5f)));
  const __m128i rounded = _mm_sub_epi32(whole, up);
  const __m128i words = _mm_packs_epi32(rounded, rounded);
  const auto packed = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
  out[0] = static_cast<std::uint8_t>(packed);
  out[1] = static_cast<std::uint8_t>(packed >> 8);
  out[2] = static_cast<std::uint8_t>(packed >> 16);
}

}  // namespace bfx_ai::sampling
