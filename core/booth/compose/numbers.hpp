// Number conversions the compositor shares: rounding half away from zero,
// saturating casts and clamps that read NaN as the safe end.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace bfx_core::booth::compose::num {

inline double round_half(double v) { return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5); }

// Clamped to 0..1; NaN and infinities give 0.
inline float clamp01(float v) { return std::isfinite(v) ? std::clamp(v, 0.f, 1.f) : 0.f; }

// Rounded half away from zero, saturating; NaN gives 0.
inline std::int32_t round_i32(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::int32_t>(std::clamp(round_half(v), -2147483648.0, 2147483647.0));
}

// Truncated, saturating to 0..2^32 - 1; NaN gives 0.
inline std::uint32_t sat_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

}  // namespace bfx_core::booth::compose::num
