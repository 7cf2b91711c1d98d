/*
 * Cuts a crop out of an 8-bit RGB picture, turned if it has an angle, and estimates the angle that
 * would level a tilted picture. An unturned crop is a plain copy of rows; a turned one looks up a
 * source position for each output pixel and blends 4 × 4 neighbours. The estimate collects edge
 * directions from a reduced grey copy in a histogram and takes its strongest peak. Its sign suits
 * apply: a positive angle turns the content clockwise.
 */
#include "core/develop/crop.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/develop/parallel.hpp"
#include "core/develop/pipeline.hpp"
#include "core/imaging/resize.hpp"

namespace bfx_core::develop::crop {

using imaging::RgbPicture;

namespace {

// At least 1, so a tiny fraction still yields a pixel. Clamping before the cast keeps the
// conversion within the range of the integer type.
std::uint32_t size_of(float fraction, std::uint32_t full) {
  const double v = std::round(static_cast<double>(fraction) * full);
  const double clamped = std::clamp(v, 0.0, 4294967295.0);
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(clamped));
}

// The Catmull-Rom cubic: 1 at distance 0, 0 at distances 1 and 2, slightly negative in between.
float kernel(float t) {
  t = std::fabs(t);
  if (t <= 1) return 1.5f * t * t * t - 2.5f * t * t + 1;
  if (t < 2) return -0.5f * t * t * t + 2.5f * t * t - 4 * t + 2;
  return 0;
}

}  // namespace

// Weights for the pixels at -1, 0, 1 and 2 from the floor position, adding up to 1. f = 0 gives 0,
// 1, 0, 0, which reproduces the pixel; f = 0.5 gives -0.0625, 0.5625, 0.5625, -0.0625.
std::array<float, 4> weights(float f) { return {kernel(f + 1), kernel(f), kernel(1 - f), kernel(2 - f)}; }

RgbPicture apply(const RgbPicture& source, const Crop& crop) {
  const std::uint32_t W = source.width, H = source.height;
  if (W == 0 || H == 0 || !source.well_formed()) return source;
  const std::uint32_t ow = size_of(crop.w, W), oh = size_of(crop.h, H);
  if (std::fabs(crop.angle) < 0.001f) {
    const auto corner = [](float c, float s, std::uint32_t full) {
      // The clamp to full - 1 leaves at least one column or row, and keeps the unsigned
      // subtractions below from wrapping.
      const double v = std::round(static_cast<double>((c - s / 2) * static_cast<float>(full)));
      return static_cast<std::uint32_t>(std::clamp(v, 0.0, static_cast<double>(full - 1)));
    };
    const std::uint32_t x0 = corner(crop.cx, crop.w, W), y0 = corner(crop.cy, crop.h, H);
    // A crop reaching past the right or bottom edge is cut short. With W = 100, cx = 0.9 and w =
    // 0.5, x0 is 65 and the width drops from 50 to 35.
    const std::uint32_t w = std::min(ow, W - x0), h = std::min(oh, H - y0);
    RgbPicture out{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
    for (std::uint32_t y = 0; y < h; ++y)
      std::memcpy(out.pixels.data() + std::size_t{y} * w * 3,
                  source.pixels.data() + ((std::size_t{y0} + y) * W + x0) * 3, std::size_t{w} * 3);
    return out;
  }
  const float theta = crop.angle * 0.017453292f;
  const float ct = std::cos(theta), st = std::sin(theta);
  const float cxp = crop.cx * static_cast<float>(W), cyp = crop.cy * static_cast<float>(H);
  RgbPicture out{ow, oh, std::vector<std::uint8_t>(std::size_t{ow} * oh * 3)};
  // Signed, because ix - 1 and iy - 1 are -1 at the first column and row until they are clamped.
  const long long wmax = W - 1, hmax = H - 1;
  // Each task writes its own output row and just reads the source, so the rows can run in any
  // order.
  par::for_each(oh, [&](std::size_t j) {
    for (std::size_t i = 0; i < ow; ++i) {
      const float dx = static_cast<float>(i) + 0.5f - static_cast<float>(ow) / 2;
      const float dy = static_cast<float>(j) + 0.5f - static_cast<float>(oh) / 2;
      // Turns the offset from the crop's centre back into the source. The 0.5 added above
      // addresses pixel centres, and the 0.5 taken off here returns to index coordinates.
      // Positions outside the picture are clamped, so its border pixels repeat there.
      float sx = cxp + dx * ct + dy * st - 0.5f;
      float sy = cyp - dx * st + dy * ct - 0.5f;
      sx = std::clamp(sx, 0.0f, static_cast<float>(wmax));
      sy = std::clamp(sy, 0.0f, static_cast<float>(hmax));
      const float fxf = std::floor(sx), fyf = std::floor(sy);
      const auto ix = static_cast<long long>(fxf), iy = static_cast<long long>(fyf);
      const auto wx = weights(sx - fxf), wy = weights(sy - fyf);
      float sum[3] = {0, 0, 0};
      for (int b = 0; b < 4; ++b) {
        const long long row = std::clamp(iy - 1 + b, 0LL, hmax);
        for (int a = 0; a < 4; ++a) {
          const long long col = std::clamp(ix - 1 + a, 0LL, wmax);
          const float w = wx[a] * wy[b];
          const std::uint8_t* px = source.pixels.data() + (static_cast<std::size_t>(row) * W + col) * 3;
          for (int k = 0; k < 3; ++k) sum[k] += w * static_cast<float>(px[k]);
        }
      }
      for (int k = 0; k < 3; ++k)
        out.pixels[(j * ow + i) * 3 + k] = static_cast<std::uint8_t>(std::clamp(sum[k] + 0.5f, 0.0f, 255.0f));
    }
  });
  return out;
}

// Returns degrees in steps of 0.1, or nothing when the picture is too small, lacks clear edges,
// has no dominant tilt or is already level.
std::optional<float> auto_straighten(const RgbPicture& picture) {
  std::uint32_t w = std::max<std::uint32_t>(picture.width, 1), h = std::max<std::uint32_t>(picture.height, 1);
  const std::uint32_t long_side = std::max(picture.width, picture.height);
  if (long_side > 640) {
    const double s = 640.0 / long_side;
    w = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(picture.width * s)));
    h = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(picture.height * s)));
  }
  if (!picture.well_formed() || picture.width == 0 || picture.height == 0) return std::nullopt;
  const RgbPicture small = imaging::resize::resize_rgb(picture, w, h);
  if (w < 16 || h < 16) return std::nullopt;
  const std::size_t n = std::size_t{w} * h;
  std::vector<float> g(n);
  for (std::size_t i = 0; i < n; ++i)
    g[i] = 0.299f * small.pixels[3 * i] + 0.587f * small.pixels[3 * i + 1] + 0.114f * small.pixels[3 * i + 2];
  g = blur(g, w, h, 1);
  // Products of the Sobel gradients. The outermost pixels have no full neighbourhood and stay 0.
  std::vector<float> jxx(n, 0), jxy(n, 0), jyy(n, 0);
  for (std::uint32_t y = 1; y + 1 < h; ++y)
    for (std::uint32_t x = 1; x + 1 < w; ++x) {
      auto at = [&](std::uint32_t xx, std::uint32_t yy) { return g[std::size_t{yy} * w + xx]; };
      const float gx = (at(x + 1, y - 1) + 2 * at(x + 1, y) + at(x + 1, y + 1)) -
                       (at(x - 1, y - 1) + 2 * at(x - 1, y) + at(x - 1, y + 1));
      const float gy = (at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1)) -
                       (at(x - 1, y - 1) + 2 * at(x, y - 1) + at(x + 1, y - 1));
      const std::size_t i = std::size_t{y} * w + x;
      jxx[i] = gx * gx;
      jxy[i] = gx * gy;
      jyy[i] = gy * gy;
    }
  const auto sxx = blur(jxx, w, h, 4), sxy = blur(jxy, w, h, 4), syy = blur(jyy, w, h, 4);
  std::array<double, 401> bins{};
  double total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // t is the gradient energy and s / t tells how far the neighbourhood agrees on one direction,
    // from 0 to 1. Weak and mixed areas are skipped, and the first test also keeps t from being 0
    // in the division.
    const float t = sxx[i] + syy[i];
    if (t < 1600) continue;
    const float d = sxx[i] - syy[i];
    const float s = std::sqrt(d * d + 4 * sxy[i] * sxy[i]);
    if (s / t < 0.7f) continue;
    const float phi = 0.5f * std::atan2(2 * sxy[i], d) * 57.29578f;
    // Folds the direction modulo 90 so horizontal and vertical edges vote together, with level at
    // 45. fmod keeps the sign of its input, hence the 90 added to negatives.
    float r = std::fmod(phi - 90 + 45, 90.0f);
    if (r < 0) r += 90;
    const float dev = r - 45;
    if (std::fabs(dev) > 20) continue;
    // Bins are 0.1 degree wide from -20 to 20. An edge rising 3 degrees to the right has phi = 87,
    // dev = -3 and bin 170, and the function returns 3.
    const auto bin = std::min<long>(std::lround((dev + 20) / 40 * 400), 400);
    bins[static_cast<std::size_t>(bin)] += std::sqrt(s);
    total += std::sqrt(s);
  }
  if (!(total > 0)) return std::nullopt;
  std::array<double, 401> sums{};
  for (int i = 0; i <= 400; ++i)
    for (int j = std::max(0, i - 5); j <= std::min(400, i + 5); ++j) sums[i] += bins[j];
  // The peak is the middle of the run of equal largest sums: a clean edge fills
  // eleven equal windows, and their last one would sit half a window off.
  int last = 0;
  for (int i = 1; i <= 400; ++i)
    if (sums[i] >= sums[last]) last = i;
  int first = last;
  while (first > 0 && sums[first - 1] == sums[last]) --first;
  const int k = first + (last - first) / 2;
  // The eleven-bin window must hold three times its share of an even spread, about 8.2 % of the
  // total.
  if (sums[k] < 3.0 * 11 / 401 * total) return std::nullopt;
  const float dev = static_cast<float>(k) / 400 * 40 - 20;
  if (std::fabs(dev) < 0.05f) return std::nullopt;
  return static_cast<float>(std::round(-10 * dev)) / 10;
}

}  // namespace bfx_core::develop::crop
