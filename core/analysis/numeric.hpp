// Small numeric helpers shared by the measurements. Every measurement is a
// contract on 32-bit floats: the helpers keep NaN handling and rounding the
// same everywhere.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace bfx_core::analysis::numeric {

// IEEE total order key: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
inline std::int32_t total_key(float v) {
  auto bits = std::bit_cast<std::int32_t>(v);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}
inline bool total_less(float a, float b) { return total_key(a) < total_key(b); }

inline void sort_total(std::span<float> values) { std::sort(values.begin(), values.end(), total_less); }

// The element at `index` of the values in ascending total order; reorders `values`.
inline float select_total(std::span<float> values, std::size_t index) {
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end(), total_less);
  return values[index];
}

// max and min that pass over a NaN operand (the other operand wins), inline
// rather than through the C library's fmaxf.
inline float fmax(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a < b ? b : a;
}
inline float fmin(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return b < a ? b : a;
}
// Clamp that keeps NaN as NaN.
inline float clamp(float v, float lo, float hi) {
  if (std::isnan(v)) return v;
  return v < lo ? lo : (v > hi ? hi : v);
}

// Index round(f × (n − 1)) with halves away from zero, for n ≥ 1.
inline std::size_t quantile_index(double f, std::size_t n) {
  return static_cast<std::size_t>(std::round(f * static_cast<double>(n - 1)));
}

// Rounds half away from zero and saturates into the 32-bit unsigned range.
inline std::uint32_t round_u32(double v) {
  const double r = std::round(v);
  if (!(r > 0)) return 0;
  if (r >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

}  // namespace bfx_core::analysis::numeric
