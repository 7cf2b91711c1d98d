// Faster stand-ins for the libm calls of the develop's dearer steps, each
// within a few float ulps of the call it replaces: a power through tables of
// short polynomials, the sRGB curves and the cube root built on it, and a
// polynomial atan2.
// Plain float arithmetic with no fused multiply-add, so the values are the
// same on every x86-64 and every thread.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/develop/color.hpp"

namespace bfx_core::develop::fast {

// x^q for positive x: each binade from 2^low to 2^high is cut into 32
// segments, each with a cubic about its centre; other inputs (zero, negative,
// NaN, out of range) go to `outside`.
class PowerTable {
 public:
  PowerTable(double q, int low, int high, float (*outside)(float));

  float operator()(float x) const {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
    // Exponent and the top five mantissa bits name the segment; negative
    // values, NaN and everything out of range wrap past the end.
    const std::uint32_t k = (bits >> kShift) - first_;
    if (k >= count_) return outside_(x);
    // Same binade as x, so the difference is exact.
    const float d = x - std::bit_cast<float>((bits & ~kSegment) | kCentre);
    const auto& c = coef_[k];
    return c[0] + d * (c[1] + d * (c[2] + d * c[3]));
  }

  // What the lane code reads to evaluate the same cubics side by side.
  static constexpr int kShift = 18;
  static constexpr std::uint32_t kSegment = (1u << kShift) - 1, kCentre = 1u << (kShift - 1);
  std::uint32_t first() const { return first_; }
  std::uint32_t count() const { return count_; }
  const float* coefficients() const { return coef_.front().data(); }
  float outside(float x) const { return outside_(x); }

 private:
  float (*outside_)(float);
  std::uint32_t first_ = 0, count_ = 0;
  std::vector<std::array<float, 4>> coef_;
};

// The tables of the sRGB curves and of the cube root, built once.
PowerTable make_encode_power();
PowerTable make_decode_power();
PowerTable make_cube_root();
inline const PowerTable& encode_power() {
  static const PowerTable t = make_encode_power();
  return t;
}
inline const PowerTable& decode_power() {
  static const PowerTable t = make_decode_power();
  return t;
}
inline const PowerTable& cube_root_table() {
  static const PowerTable t = make_cube_root();
  return t;
}

// How far `srgb_encode` below may lie from color.hpp's for values below 2
// (measured over every float: 1.2e-7 up to 1, 2.4e-7 above).
inline constexpr float kEncodeError = 3e-7f;

// `srgb_encode` and `srgb_decode` of color.hpp through the tables.
inline float srgb_encode(float l) {
  l = l > 0.0f ? l : 0.0f;
  return l <= 0.0031308f ? 12.92f * l : 1.055f * encode_power()(l) - 0.055f;
}
inline float srgb_decode(float v) { return v <= 0.04045f ? v / 12.92f : decode_power()((v + 0.055f) / 1.055f); }

// The signed cube root.
inline float cbrt(float x) { return x < 0 ? -cube_root_table()(-x) : cube_root_table()(x); }
// `to_oklab` of color.hpp with the table cube root.
Rgb to_oklab(const Rgb& c);

// atan2(y, x) for finite inputs; (0, 0) gives 0.
float atan2(float y, float x);

}  // namespace bfx_core::develop::fast
