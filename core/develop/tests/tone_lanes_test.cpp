#include "core/develop/tone_lanes.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "core/develop/fast_math.hpp"
#include "core/util/cpu.hpp"

namespace bfx_core::develop {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A tone table shaped like the develop's: rising, flat at both ends.
Tone test_tone() {
  Tone t;
  for (int j = 0; j <= 4096; ++j) {
    const float s = static_cast<float>(j) / 4096;
    t.table[static_cast<std::size_t>(j)] = std::clamp(1.2f * s * s * (3 - 2 * s) - 0.05f, 0.0f, 1.0f);
  }
  t.base = 0.001f;
  return t;
}

TEST(ToneLanes, Log2IsCloseToTheLibrary) {
  std::vector<float> xs = {1,
                           2,
                           0.5f,
                           0x1p-16f,
                           0x1p6f,
                           1.41421354f,
                           1.41421366f,
                           0.70710677f,
                           3,
                           0.1f,
                           1e-5f,
                           100,
                           std::nextafter(1.0f, 2.0f),
                           std::nextafter(1.0f, 0.0f),
                           0x1p-126f,
                           0x1p100f};
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> stops(-20, 8);
  for (int i = 0; i < 200000; ++i) xs.push_back(std::exp2(stops(rng)));
  for (float x : xs) {
    const double exact = std::log2(static_cast<double>(x));
    EXPECT_NEAR(lanes::log2(x), exact, 2.5e-7 + 1.2e-7 * std::fabs(exact)) << x;
  }
}

TEST(ToneLanes, CurveIsTheToneOnItsEdges) {
  const Tone t = test_tone();
  // Special values land where the curve puts them, exactly.
  for (float x : {0.0f, -0.0f, -1.0f, kNaN, -kInf}) EXPECT_EQ(lanes::tone_get(t, x), t.base) << x;
  EXPECT_EQ(lanes::tone_get(t, kInf), t.table[4096]);
  EXPECT_EQ(lanes::tone_get(t, 1e6f), t.table[4096]);
  EXPECT_EQ(lanes::tone_get(t, 0x1p-20f), t.get(0x1p-20f));
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> stops(-18, 7);
  for (int i = 0; i < 100000; ++i) {
    const float x = std::exp2(stops(rng));
    EXPECT_NEAR(lanes::tone_get(t, x), t.get(x), 2e-6f * std::max(t.get(x), 0.01f)) << x;
  }
}

// The pass of one pixel as the one-pixel steps write it, with the lanes' curve.
Rgb toned(const Tone& t, const Rgb& in) {
  Rgb q = mul(k709To2020, in);
  for (float& v : q) v = v > 0 ? v : 0.0f;
  int hi = 0, lo = 0;
  for (int k = 1; k < 3; ++k) {
    if (q[k] > q[hi]) hi = k;
    if (q[k] < q[lo]) lo = k;
  }
  const float d = q[hi] - q[lo];
  Rgb o{};
  if (d <= 0) {
    const float v = lanes::tone_get(t, q[hi]);
    o = {v, v, v};
  } else {
    const int mid = 3 - hi - lo;
    o[hi] = lanes::tone_get(t, q[hi]);
    o[lo] = lanes::tone_get(t, q[lo]);
    o[mid] = o[lo] + (q[mid] - q[lo]) * (o[hi] - o[lo]) / d;
  }
  return mul(k2020To709, o);
}

struct Row {
  std::vector<float> p, dark, lum, before;
  bool operator==(const Row& o) const {
    auto same = [](const std::vector<float>& a, const std::vector<float>& b) {
      return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
    };
    return same(p, o.p) && same(dark, o.dark) && same(lum, o.lum) && same(before, o.before);
  }
};

// Every lane gives the one-pixel value bit for bit, at four and eight lanes,
// whatever the row length, with and without the vignette and the airlight.
TEST(ToneLanes, RowsArePixelsOneAtATimeAtEveryWidth) {
  const Tone t = test_tone();
  const Mat3 E = {1.1f, 0.05f, -0.02f, 0.03f, 0.95f, 0.01f, -0.01f, 0.02f, 1.2f};
  Vignette v;
  v.amount = -0.4f;
  std::array<float, 65> G{};
  for (std::size_t k = 0; k <= 64; ++k) G[k] = 1 - 0.006f * static_cast<float>(k);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> value(-0.2f, 2.5f), unit(0, 1);
  const float specials[] = {0, -0.0f, 1, kNaN, 1e-7f, 40, 0.5f};
  std::vector<lanes::Width> widths = {lanes::Width::Four};
  if (util::has_avx2()) widths.push_back(lanes::Width::Eight);
  for (std::uint32_t width : {1u, 2u, 3u, 7u, 8u, 9u, 16u, 17u, 67u}) {
    std::vector<float> p(3 * width), mask(width);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = i % 5 == 4 ? specials[(i / 5) % std::size(specials)] : value(rng);
    // Equal channels, the ties of the channel order.
    if (width > 2) p[3] = p[4] = p[5] = 0.3f, p[6] = p[7] = 0.6f;
    for (std::size_t x = 0; x < width; ++x) mask[x] = x % 3 == 0 ? 0.0f : unit(rng);
    for (const bool vignette : {false, true})
      for (const bool air : {false, true}) {
        const lanes::TonePass pass{E, &t, vignette ? &v : nullptr, &G, air, air};
        Row want{p, std::vector<float>(width), std::vector<float>(width), std::vector<float>(width)};
        for (std::size_t x = 0; x < width; ++x) {
          const Rgb q = mul(E, Rgb{p[3 * x], p[3 * x + 1], p[3 * x + 2]});
          Rgb out = toned(t, q);
          if (air) {
            want.dark[x] = std::min({out[0], out[1], out[2]});
            want.lum[x] = fast::srgb_encode(luminance(out));
            want.before[x] = fast::srgb_decode(want.lum[x]);
          }
          if (vignette && mask[x] > 0) {
            const float k = 64 * mask[x];
            const int j = std::min(static_cast<int>(k), 63);
            const float gain = G[j] + (k - static_cast<float>(j)) * (G[j + 1] - G[j]);
            out = toned(t, {q[0] * gain, q[1] * gain, q[2] * gain});
          }
          std::copy(out.begin(), out.end(), want.p.begin() + 3 * static_cast<std::ptrdiff_t>(x));
        }
        for (const lanes::Width w : widths) {
          Row got{p, std::vector<float>(width), std::vector<float>(width), std::vector<float>(width)};
          lanes::tone_row(pass, got.p.data(), width, mask.data(), got.dark.data(), got.lum.data(), got.before.data(),
                          w);
          EXPECT_TRUE(got == want) << "width " << width << " vignette " << vignette << " air " << air << " lanes "
                                   << (w == lanes::Width::Eight ? 8 : 4);
        }
      }
  }
}

}  // namespace
}  // namespace bfx_core::develop
