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

// IEEE total order: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN. The key
// maps a float to an unsigned integer in that order (and back), so sorting
// and selecting run on plain integers.
inline std::uint32_t total_key(float v) {
  const auto bits = std::bit_cast<std::uint32_t>(v);
  return bits ^ ((bits >> 31) != 0 ? 0xFFFFFFFFu : 0x80000000u);
}
inline float from_total_key(std::uint32_t key) {
  return std::bit_cast<float>(key ^ ((key >> 31) != 0 ? 0x80000000u : 0xFFFFFFFFu));
}
inline bool total_less(float a, float b) { return total_key(a) < total_key(b); }

inline void sort_total(std::span<float> values) {
  std::vector<std::uint32_t> keys(values.size());
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = total_key(values[i]);
  std::sort(keys.begin(), keys.end());
  for (std::size_t i = 0; i < keys.size(); ++i) values[i] = from_total_key(keys[i]);
}

// The element at `index` of the values in ascending total order. Keys are
// counted by their top 16 bits first, so only the one bucket that holds the
// element is ordered.
inline float select_total(std::span<const float> values, std::size_t index) {
  if (values.size() < 4096) {
    std::vector<std::uint32_t> keys(values.size());
    for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = total_key(values[i]);
    const auto at = keys.begin() + static_cast<std::ptrdiff_t>(index);
    std::nth_element(keys.begin(), at, keys.end());
    return from_total_key(*at);
  }
  std::vector<std::uint32_t> counts(1u << 16, 0);
  for (float v : values) ++counts[total_key(v) >> 16];
  std::uint32_t bucket = 0;
  std::size_t before = 0;
  while (before + counts[bucket] <= index) before += counts[bucket++];
  std::vector<std::uint32_t> keys;
  keys.reserve(counts[bucket]);
  for (float v : values) {
    const std::uint32_t key = total_key(v);
    if ((key >> 16) == bucket) keys.push_back(key);
  }
  const auto at = keys.begin() + static_cast<std::ptrdiff_t>(index - before);
  std::nth_element(keys.begin(), at, keys.end());
  return from_total_key(*at);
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

// The same index computed in single precision, as the composition measures
// its percentiles: for some n (0.97 of 160717) the product rounds up past a half.
inline std::size_t quantile_index_f32(float f, std::size_t n) {
  return static_cast<std::size_t>(std::round(f * static_cast<float>(n - 1)));
}

// Rounds half away from zero and saturates into the 32-bit unsigned range.
inline std::uint32_t round_u32(double v) {
  const double r = std::round(v);
  if (!(r > 0)) return 0;
  if (r >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

}  // namespace bfx_core::analysis::numeric
