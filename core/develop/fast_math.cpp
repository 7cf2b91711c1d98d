#include "core/develop/fast_math.hpp"

#include <numbers>

namespace bfx_core::develop::fast {

PowerTable::PowerTable(double q, int low, int high, float (*outside)(float)) : outside_(outside) {
  const int segments = 1 << (23 - kShift);
  first_ = std::bit_cast<std::uint32_t>(std::ldexp(1.0f, low)) >> kShift;
  count_ = static_cast<std::uint32_t>((high - low) * segments);
  coef_.resize(count_);
  for (std::uint32_t k = 0; k < count_; ++k) {
    const std::uint32_t bits = ((first_ + k) << kShift) | kCentre;
    const double c = std::bit_cast<float>(bits);
    // (c + d)^q = c^q (1 + d/c)^q: the binomial series to the cubic term.
    double term = std::pow(c, q);
    for (int j = 0; j < 4; ++j) {
      coef_[k][static_cast<std::size_t>(j)] = static_cast<float>(term);
      term *= (q - j) / (j + 1) / c;
    }
  }
}

PowerTable make_encode_power() {
  // Inputs of the encoding's power part: 0.0031308 up to a little past 1.
  return PowerTable(0.41666666f, -9, 1, [](float x) { return std::pow(x, 0.41666666f); });
}

PowerTable make_decode_power() {
  // Inputs of the decoding's power part: 0.0905 up to a little past 1.
  return PowerTable(2.4f, -4, 1, [](float x) { return std::pow(x, 2.4f); });
}

PowerTable make_cube_root() {
  // Cone responses of visible colours, from near black to a little past white.
  return PowerTable(1.0 / 3, -24, 2, [](float x) { return std::cbrt(x); });
}

Rgb to_oklab(const Rgb& c) {
  return to_oklab_with(c, [](float x) { return cbrt(x); });
}

float atan2(float y, float x) {
  const float ax = std::fabs(x), ay = std::fabs(y);
  const bool swap = ay > ax;
  const float hi = swap ? ay : ax, lo = swap ? ax : ay;
  if (!(hi > 0)) return 0.0f;
  float t = lo / hi;  // 0 .. 1
  // Above tan(π/8) the argument moves down by π/4.
  const bool upper = t > 0.41421356237309505f;
  const float base = upper ? std::numbers::pi_v<float> / 4 : 0.0f;
  t = upper ? (t - 1) / (t + 1) : t;
  const float z = t * t;
  float a = 8.05374449538e-2f;
  a = a * z - 1.38776856032e-1f;
  a = a * z + 1.99777106478e-1f;
  a = a * z - 3.33329491539e-1f;
  a = a * z * t + t + base;
  a = swap ? std::numbers::pi_v<float> / 2 - a : a;
  a = x < 0 ? std::numbers::pi_v<float> - a : a;
  return std::signbit(y) ? -a : a;
}

}  // namespace bfx_core::develop::fast
