/*
 * Fits a tone curve into a table spaced evenly in log2 of the scene value, then evaluates it pixel
 * by pixel. from_points does the fitting, and generic only feeds it eight fixed points; both leave
 * white, chroma and sectors neutral. toned runs a pixel through tone_lookup and ends in
 * into_gamut_of. The white matrix and the hue-sector correction are computed apart from that path,
 * for the caller to apply.
 */
#include "core/develop/look.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace bfx_core::develop::scene {

// The x values must rise strictly, since their differences are divisors. Tangents start as
// averaged secants and are limited before the cubic is sampled.
CameraLook CameraLook::from_points(std::span<const std::pair<float, float>> points) {
  if (points.size() < 2) {
    // Every caller passes at least two points; reaching here is a programming error.
    std::abort();
  }
  const std::size_t n = points.size();
  std::vector<float> x(n), y(n), d(n - 1), m(n);
  for (std::size_t k = 0; k < n; ++k) x[k] = points[k].first, y[k] = points[k].second;
  for (std::size_t k = 0; k + 1 < n; ++k) d[k] = (y[k + 1] - y[k]) / (x[k + 1] - x[k]);
  m[0] = d[0];
  m[n - 1] = d[n - 2];
  for (std::size_t k = 1; k + 1 < n; ++k) m[k] = d[k - 1] * d[k] <= 0 ? 0.0f : (d[k - 1] + d[k]) / 2;
  m[0] = std::clamp(m[0], 0.9f, 2.2f);
  m[n - 1] = std::clamp(m[n - 1], 0.1f, 2.0f);
  for (std::size_t k = 0; k + 1 < n; ++k) {
    if (std::fabs(d[k]) < 1e-9f) {
      m[k] = m[k + 1] = 0;
      continue;
    }
    // Tangents relative to the secant must stay within a circle of radius 3, or the cubic could
    // overshoot. With a = b = 3, s is 18, tau is 0.707 and both shrink to 2.12 secants.
    const float a = m[k] / d[k], b = m[k + 1] / d[k];
    const float s = a * a + b * b;
    if (s > 9) {
      const float tau = 3 / std::sqrt(s);
      m[k] = tau * a * d[k];
      m[k + 1] = tau * b * d[k];
    }
  }
  CameraLook look;
  float running = -INFINITY;
  for (std::size_t i = 0; i < 89; ++i) {
    const float xi = static_cast<float>(i) * 0.25f - 16;
    float yi;
    if (xi <= x[0]) {
      yi = y[0] + (xi - x[0]) * m[0];
    } else if (xi >= x[n - 1]) {
      const float yl = y[n - 1];
      // Leaves the last point with slope m and eases towards 0, which is display 1; an end value
      // of -0.001 or more is held flat.
      yi = yl < -0.001f ? yl * std::exp(-m[n - 1] * (xi - x[n - 1]) / (-yl)) : yl;
    } else {
      const std::size_t k = static_cast<std::size_t>(std::upper_bound(x.begin(), x.end(), xi) - x.begin()) - 1;
      const float dx = x[k + 1] - x[k];
      const float t = (xi - x[k]) / dx, t2 = t * t, t3 = t2 * t;
      yi = (2 * t3 - 3 * t2 + 1) * y[k] + (t3 - 2 * t2 + t) * dx * m[k] + (-2 * t3 + 3 * t2) * y[k + 1] +
           (t3 - t2) * dx * m[k + 1];
    }
    yi = std::min(yi, 0.0f);
    // The running maximum keeps the table from falling and lets a NaN sample repeat the entry
    // before it.
    if (!std::isnan(yi) && yi > running) running = yi;
    look.tone[i] = running;
  }
  return look;
}

CameraLook CameraLook::generic(float exposure) {
  // Exposure only slides the curve along the scene axis: at 4, k is 0.5 and a scene value of 0.045
  // gives 18% grey. The clamp also keeps log2 away from zero.
  const float k = 2 / std::clamp(exposure, 0.25f, 8.0f);
  static constexpr std::array<float, 8> s = {0.005f, 0.02f, 0.045f, 0.09f, 0.18f, 0.35f, 0.6f, 1.0f};
  static constexpr std::array<float, 8> dy = {-7.965784f, -5.321928f,   -3.7369654f,  -2.473931f,
                                              -1.321928f, -0.59946203f, -0.23446521f, -0.0740006f};
  std::array<std::pair<float, float>, 8> points{};
  for (std::size_t i = 0; i < 8; ++i) points[i] = {std::log2(k * s[i]), dy[i]};
  return from_points(points);
}

float CameraLook::tone_lookup(float v) const {
  if (!(v > 0)) return 0.0f;
  const float t = (std::log2(v) + 16) * 4;
  float y;
  if (t <= 0) {
    // Below 2^-16 the slope is 1 in log2, so the output stays proportional to the input.
    y = tone[0] + 0.25f * t;
  } else {
    // Index 87 is the last with a right neighbour; the capped fraction then holds tone[88] above
    // 2^6.
    const int i = std::min(static_cast<int>(std::floor(t)), 87);
    y = tone[i] + (tone[i + 1] - tone[i]) * std::min(t - static_cast<float>(i), 1.0f);
  }
  return std::exp2(y);
}

Mat3 CameraLook::white_matrix() const {
  const auto& cones = cones::CONES();
  const Mat3 diag = {white[0], 0, 0, 0, white[1], 0, 0, 0, white[2]};
  Mat3 m = mul(cones.from_cones, mul(diag, cones.to_cones));
  const float y1 = luminance(mul(m, Rgb{1, 1, 1}));
  for (float& v : m) v /= y1;
  return m;
}

Rgb CameraLook::toned(const Rgb& rgb) const {
  Rgb c = mul(k709To2020, rgb);
  for (float& v : c) v = std::isnan(v) ? 0.0f : std::max(v, 0.0f);
  int hi = 0, lo = 0;
  for (int k = 1; k < 3; ++k) {
    if (c[k] > c[hi]) hi = k;
    if (c[k] < c[lo]) lo = k;
  }
  Rgb o{};
  // Greys need their own branch: with hi equal to lo, mid would be out of range and the division
  // below would be by zero.
  if (c[hi] - c[lo] <= 0) {
    const float t = tone_lookup(c[hi]);
    o = {t, t, t};
  } else {
    const int mid = 3 - hi - lo;
    const float th = tone_lookup(c[hi]), tl = tone_lookup(c[lo]);
    o[hi] = th;
    o[lo] = tl;
    // The middle channel keeps its relative place: for 0.1, 0.2 and 0.5 it stays a quarter of the
    // way up.
    o[mid] = tl + (c[mid] - c[lo]) * (th - tl) / (c[hi] - c[lo]);
  }
  return into_gamut_of(mul(k2020To709, o), kY709);
}

bool CameraLook::colour_is_identity() const {
  auto near = [](float a, float b) { return std::fabs(a - b) <= 0.0001f; };
  if (!near(chroma, 1)) return false;
  for (float w : white)
    if (!near(w, 1)) return false;
  for (const auto& s : sectors)
    if (!near(s.gain, 1) || !near(s.shift, 0)) return false;
  return true;
}

std::pair<float, float> CameraLook::colour(float L, float C, float h) const {
  constexpr float two_pi = 2 * std::numbers::pi_v<float>;
  const float rel = C / std::max(L, 0.08f);
  float hm = std::fmod(h, two_pi);
  if (hm < 0) hm += two_pi;
  const float v = hm / two_pi * 12;
  const float fl = std::floor(v);
  // Adding two_pi to a tiny negative hue can round to two_pi itself, giving v = 12; the modulo
  // wraps that to sector 0.
  const int k = static_cast<int>(fl) % 12;
  const int k1 = (k + 1) % 12;
  const float f = v - fl;
  // Below a relative chroma of 0.03 only the chroma scale acts, above 0.09 only the sectors, with
  // a smooth step between.
  const float u = std::clamp((rel - 0.03f) / 0.06f, 0.0f, 1.0f);
  const float p = u * u * (3 - 2 * u);
  const float gain = chroma + p * ((1 - f) * sectors[k].gain + f * sectors[k1].gain - chroma);
  const float hue = h + p * ((1 - f) * sectors[k].shift + f * sectors[k1].shift);
  return {gain, hue};
}

Rgb into_gamut_of(const Rgb& in, const Rgb& w) {
  Rgb c = in;
  const float y = w[0] * c[0] + w[1] * c[1] + w[2] * c[2];
  if (y <= 0) return {0, 0, 0};
  if (y >= 1) return {1, 1, 1};
  const float m = std::min({c[0], c[1], c[2]});
  if (m < 0)
    for (float& v : c) v = y + (v - y) * y / (y - m);
  const float M = std::max({c[0], c[1], c[2]});
  if (M <= 1) return c;
  const float u = std::clamp((y - 0.75f) / 0.2f, 0.0f, 1.0f);
  const float t = u * u * (3 - 2 * u);
  Rgb out{};
  for (int k = 0; k < 3; ++k) {
    // s keeps the channel ratios but darkens; g fades towards grey until the peak is 1. The blend
    // runs from s alone at y = 0.75 to g alone at 0.95.
    const float s = c[k] / M;
    const float g = y + (c[k] - y) * (1 - y) / (M - y);
    out[k] = s + t * (g - s);
  }
  return out;
}

}  // namespace bfx_core::develop::scene
