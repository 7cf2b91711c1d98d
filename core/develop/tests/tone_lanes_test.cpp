/*
 * Holds the vectorised row functions of the develop to their one-pixel meaning. Most tests write
 * the expected result with plain scalar code, run the row function on the plain path and, where
 * the processor has it, on AVX2, and compare the results bit for bit. Random values are mixed with
 * special ones, and row lengths are chosen to leave different remainders after the full lanes. The
 * exact curve and encoding are walked through float by float on AVX2 and sampled on the plain
 * path. The fast logarithm, the curve built on it and the encoding estimate are held to error
 * limits instead.
 */
#include "core/develop/tone_lanes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "core/develop/fast_math.hpp"
#include "core/develop/look.hpp"
#include "core/util/cpu.hpp"

namespace bfx_core::develop {
namespace {

using util::VectorPath;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A tone table shaped like the develop's: rising, flat at both ends.
Tone test_tone() {
  Tone t;
  for (int j = 0; j <= 4096; ++j) {
    const float s = static_cast<float>(j) / 4096;
    // A smooth step scaled to run from -0.05 to 1.15 and then clamped, which makes both ends flat.
    // Halfway, s = 0.5 gives 1.2 * 0.5 - 0.05 = 0.55.
    t.table[static_cast<std::size_t>(j)] = std::clamp(1.2f * s * s * (3 - 2 * s) - 0.05f, 0.0f, 1.0f);
  }
  // Differs from table[0], which is 0, so a test can tell the base from the table's first entry.
  t.base = 0.001f;
  return t;
}

TEST(ToneLanes, Log2IsCloseToTheLibrary) {
  // Includes neighbouring floats on both sides of 1 and of the square root of 2, where a split
  // into exponent and mantissa commonly changes over, and the smallest normal float.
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
    // The relative part is about one float epsilon. At x = 1 the logarithm is 0 and only the fixed
    // 2.5e-7 remains; at 2^-20 the limit is about 2.65e-6.
    EXPECT_NEAR(lanes::log2(x), exact, 2.5e-7 + 1.2e-7 * std::fabs(exact)) << x;
  }
}

TEST(ToneLanes, CurveIsTheToneOnItsEdges) {
  const Tone t = test_tone();
  // Special values land where the curve puts them, exactly.
  for (float x : {0.0f, -0.0f, -1.0f, kNaN, -kInf}) EXPECT_EQ(lanes::tone_get(t, x), t.base) << x;
  // Infinity and large finite values both stop at the table's last entry.
  EXPECT_EQ(lanes::tone_get(t, kInf), t.table[4096]);
  EXPECT_EQ(lanes::tone_get(t, 1e6f), t.table[4096]);
  EXPECT_EQ(lanes::tone_get(t, 0x1p-20f), t.get(0x1p-20f));
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> stops(-18, 7);
  for (int i = 0; i < 100000; ++i) {
    const float x = std::exp2(stops(rng));
    // The error is relative down to a tone of 0.01; below that it stays at 2e-8, so values near
    // black do not demand an ever smaller error.
    EXPECT_NEAR(lanes::tone_get(t, x), t.get(x), 2e-6f * std::max(t.get(x), 0.01f)) << x;
  }
}

// The pass of one pixel as the one-pixel steps write it, with the lanes' curve.
Rgb toned(const Tone& t, const Rgb& in) {
  // Only the curve is swapped; the rest of the pass stays the Tone's own, so the expected pixel
  // and the lanes share one approximation.
  return t.apply_with(in, [&](float x) { return lanes::tone_get(t, x); });
}

// One row's pixels with the three side outputs of the tone pass. Equality is by bytes: a NaN
// matches the same NaN, which == would deny, and 0.0 differs from -0.0.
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
// whatever the row length, with and without the vignette, its highlights
// protection and the airlight, on the lanes' curve and on the library's.
TEST(ToneLanes, RowsArePixelsOneAtATimeAtEveryWidth) {
  const Tone t = test_tone();
  const Mat3 E = {1.1f, 0.05f, -0.02f, 0.03f, 0.95f, 0.01f, -0.01f, 0.02f, 1.2f};
  Vignette v;
  v.amount = -0.4f;
  std::array<float, 65> G{};
  // Falls evenly from 1 at the first entry to 0.616 at the last, so the expected gain depends on
  // the exact mask position.
  for (std::size_t k = 0; k <= 64; ++k) G[k] = 1 - 0.006f * static_cast<float>(k);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> value(-0.2f, 2.5f), unit(0, 1);
  const float specials[] = {0, -0.0f, 1, kNaN, 1e-7f, 40, 0.5f};
  std::vector<VectorPath> widths = {VectorPath::Plain};
  // AVX2 instructions cannot run on a processor without them, so this width is added only after
  // asking.
  if (util::has_avx2()) widths.push_back(VectorPath::Avx2);
  // Lengths below, at and just past multiples of four and eight, so full lanes and the leftover
  // pixels are both used.
  for (std::uint32_t width : {1u, 2u, 3u, 7u, 8u, 9u, 16u, 17u, 67u}) {
    std::vector<float> p(3 * width), mask(width);
    // Each fifth value is a special one. Five and three share no factor, so the specials move
    // through all three channels.
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = i % 5 == 4 ? specials[(i / 5) % std::size(specials)] : value(rng);
    // Equal channels, the ties of the channel order.
    if (width > 2) p[3] = p[4] = p[5] = 0.3f, p[6] = p[7] = 0.6f;
    // Each third pixel has no mask, so masked and unmasked pixels meet within one group of lanes.
    for (std::size_t x = 0; x < width; ++x) mask[x] = x % 3 == 0 ? 0.0f : unit(rng);
    struct Case {
      bool vignette, air, exact;
      float protect;
    };
    // Protection is above 0 only in cases with a vignette, since it acts on the vignette's mask.
    const Case cases[] = {{false, false, false, 0}, {false, true, false, 0},    {true, false, false, 0},
                          {true, true, false, 0},   {false, false, true, 0},    {false, true, true, 0},
                          {true, false, true, 0},   {true, true, true, 0},      {true, false, true, 0.6f},
                          {true, true, true, 0.6f}, {true, false, false, 0.6f}, {true, true, true, 1.0f}};
    for (const auto& [vignette, air, exact, protect] : cases) {
      const lanes::TonePass pass{E, &t, vignette ? &v : nullptr, &G, air, air, protect, exact};
      auto curve = [&](const Rgb& c) { return exact ? t.apply(c) : toned(t, c); };
      auto get = [&](float x) { return exact ? t.get(x) : lanes::tone_get(t, x); };
      // The side outputs start at zero here and in the row under test. Without the airlight they
      // stay zero, so a stray write of another value would fail the comparison.
      Row want{p, std::vector<float>(width), std::vector<float>(width), std::vector<float>(width)};
      for (std::size_t x = 0; x < width; ++x) {
        const Rgb q = mul(E, Rgb{p[3 * x], p[3 * x + 1], p[3 * x + 2]});
        Rgb out = curve(q);
        if (air) {
          // Taken from the toned pixel before the vignette darkens it; moving this below the
          // vignette step would change the expected values.
          want.dark[x] = std::min({out[0], out[1], out[2]});
          want.lum[x] = fast::srgb_encode(luminance(out));
          // Decoded from the encoded value rather than copied from the luminance, because the trip
          // through the two fast curves need not return the same bits.
          want.before[x] = fast::srgb_decode(want.lum[x]);
        }
        // A mask of 0 keeps the first toned result, with no second pass through the curve.
        if (vignette && mask[x] > 0) {
          float m = mask[x];
          if (protect > 0) {
            // The highlights keep the mask off as the toned luminance nears white.
            const float h = std::clamp((srgb_encode(get(luminance(q))) - 0.5f) / 0.45f, 0.0f, 1.0f);
            // An encoded luminance of 0.725 gives h = 0.5 and a smooth step of 0.5, so a
            // protection of 0.6 leaves 70% of the mask. From 0.95 up, full protection removes it.
            m = m * (1 - protect * h * h * (3 - 2 * h));
          }
          const float k = 64 * m;
          // Capped at 63 so that G[j + 1] stays in the table: a mask of 1 gives k = 64, j = 63 and
          // a fraction of 1, which is G[64]. A mask of 0.5 reads G[32] = 0.808.
          const int j = std::min(static_cast<int>(k), 63);
          const float gain = G[j] + (k - static_cast<float>(j)) * (G[j + 1] - G[j]);
          // The gain scales the pixel before the curve, so the pixel is toned again from q;
          // scaling out would give another result.
          out = curve({q[0] * gain, q[1] * gain, q[2] * gain});
        }
        std::copy(out.begin(), out.end(), want.p.begin() + 3 * static_cast<std::ptrdiff_t>(x));
      }
      for (const VectorPath w : widths) {
        Row got{p, std::vector<float>(width), std::vector<float>(width), std::vector<float>(width)};
        // Works in place on got.p, which therefore starts as a fresh copy of the input for each
        // width.
        lanes::tone_row(pass, got.p.data(), width, mask.data(), got.dark.data(), got.lum.data(), got.before.data(), w);
        EXPECT_TRUE(got == want) << "width " << width << " vignette " << vignette << " air " << air << " exact "
                                 << exact << " protect " << protect << " lanes " << (w == VectorPath::Avx2 ? 8 : 4);
      }
    }
  }
}

// The sizes are compared first because memcmp reads a.size() floats from both buffers.
bool same(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The row steps against the one-pixel steps they stand for, bit for bit, at
// every lane width and row length, on values in and out of the unit cube.
TEST(ToneLanes, RowStepsArePixelsOneAtATime) {
  std::mt19937 rng(5);
  // The small range reaches to both sides of the 0.000001 limit below, so scaled and untouched
  // pixels both occur.
  std::uniform_real_distribution<float> value(-0.3f, 1.6f), small(0, 2e-6f);
  const float specials[] = {0, -0.0f, 1, 1e-7f, 0.003f, 0.04f, 3, -2};
  std::vector<VectorPath> widths = {VectorPath::Plain};
  if (util::has_avx2()) widths.push_back(VectorPath::Avx2);
  const Mat3 white = {1.05f, 0.02f, -0.01f, 0.0f, 0.97f, 0.02f, 0.01f, -0.03f, 1.1f};
  for (std::uint32_t width : {1u, 3u, 8u, 9u, 31u}) {
    std::vector<float> p(3 * width), lum(width), before(width), dark(width);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = i % 4 == 3 ? specials[(i / 4) % std::size(specials)] : value(rng);
    for (std::size_t x = 0; x < width; ++x) {
      lum[x] = x % 5 == 0 ? small(rng) : value(rng);
      before[x] = x % 3 == 0 ? small(rng) : value(rng);
      dark[x] = value(rng);
    }
    // The one-pixel forms.
    std::vector<float> want_lum(width), want_before(width), want_ratio = p, want_dark(width), want_dark1 = dark;
    std::vector<float> want_L(width), want_A(width), want_B(width), want_enc = p, want_wide = p;
    std::vector<std::vector<float>> want_haze(3, p);
    const float dhs[] = {0.4f, -0.3f, 0.0f};
    for (std::size_t x = 0; x < width; ++x) {
      const Rgb c{p[3 * x], p[3 * x + 1], p[3 * x + 2]};
      want_lum[x] = fast::srgb_encode(luminance(c));
      want_before[x] = fast::srgb_decode(want_lum[x]);
      Rgb r = c;
      // At or below this limit the pixel and its dark value stay as they are, which keeps the
      // division away from zero.
      if (before[x] > 0.000001f) {
        const float ratio = fast::srgb_decode(lum[x]) / before[x];
        for (float& v : r) v *= ratio;
        want_dark1[x] *= ratio;
      }
      std::copy(r.begin(), r.end(), want_ratio.begin() + 3 * static_cast<std::ptrdiff_t>(x));
      // The minimum is taken after the ratio is applied, so it describes the scaled pixel.
      want_dark[x] = std::min({r[0], r[1], r[2]});
      const Rgb lab = fast::to_oklab(mul(white, c));
      want_L[x] = lab[0], want_A[x] = lab[1], want_B[x] = lab[2];
      for (std::size_t h = 0; h < 3; ++h) {
        Rgb z = c;
        const float dh = dhs[h], A = 0.8f;
        if (dh > 0) {
          // With dh = 0.4 and a dark value of 0.8, t is 1 - 0.28 = 0.72, and a channel of 0.9
          // moves away from A to about 0.939. The floor of 0.35 limits the stretch where the dark
          // value is high.
          const float t = std::max(1 - 0.7f * dh * dark[x] / A, 0.35f);
          for (float& v : z) v = std::max(0.0f, (v - A) / t + A);
        } else {
          // Negative strength mixes towards 0.64: at -0.3 a channel becomes 0.865 * v + 0.0864.
          // Zero strength takes this branch too, with a factor of 1.
          for (float& v : z) v = v * (1 - -0.45f * dh) + 0.8f * A * (-0.45f * dh);
        }
        std::copy(z.begin(), z.end(), want_haze[h].begin() + 3 * static_cast<std::ptrdiff_t>(x));
      }
      Rgb e = scene::into_gamut_of(c, kY709);
      for (float& v : e) v = fast::srgb_encode(v);
      std::copy(e.begin(), e.end(), want_enc.begin() + 3 * static_cast<std::ptrdiff_t>(x));
      // The wide form is fitted to the P3 gamut but returned in Rec. 709 coordinates, where
      // colours outside Rec. 709 have negative channels.
      Rgb w = mul(p3_to_709(), scene::into_gamut_of(mul(k709ToP3, c), kYP3));
      // The curve is mirrored around zero, so a negative channel keeps its sign instead of being
      // lost.
      for (float& v : w) v = v < 0 ? -fast::srgb_encode(-v) : fast::srgb_encode(v);
      std::copy(w.begin(), w.end(), want_wide.begin() + 3 * static_cast<std::ptrdiff_t>(x));
    }
    for (const VectorPath lw : widths) {
      const std::string where = "width " + std::to_string(width) + (lw == VectorPath::Avx2 ? " eight" : " four");
      std::vector<float> l(width), b(width), d(width), q = p, d1 = dark;
      lanes::luminance_row(p.data(), width, l.data(), b.data(), lw);
      EXPECT_TRUE(same(l, want_lum) && same(b, want_before)) << where;
      lanes::ratio_row(q.data(), 3, width, lum.data(), before.data(), d.data(), lw);
      EXPECT_TRUE(same(q, want_ratio) && same(d, want_dark)) << where;
      // With one channel per pixel the same function scales the dark row, and a null pointer asks
      // for no minimum.
      lanes::ratio_row(d1.data(), 1, width, lum.data(), before.data(), nullptr, lw);
      EXPECT_TRUE(same(d1, want_dark1)) << where;
      std::vector<float> L(width), A(width), B(width);
      q = p;
      // With the dehaze left at its default and only a matrix given, the pixels must stay
      // untouched and just the Oklab rows are written.
      lanes::colour_in_row(lanes::ColourIn{{}, &white}, q.data(), width, L.data(), A.data(), B.data(), lw);
      EXPECT_TRUE(same(q, p) && same(L, want_L) && same(A, want_A) && same(B, want_B)) << where;
      for (std::size_t h = 0; h < 3; ++h) {
        q = p;
        // Here the dehaze runs alone: there is no matrix, the Oklab outputs are null, and the
        // pixels change in place.
        lanes::colour_in_row(lanes::ColourIn{{true, dhs[h], 0.8f, dark.data()}, nullptr}, q.data(), width, nullptr,
                             nullptr, nullptr, lw);
        EXPECT_TRUE(same(q, want_haze[h])) << where << " dehaze " << dhs[h];
      }
      q = p;
      lanes::encode_row(q.data(), width, false, lw);
      EXPECT_TRUE(same(q, want_enc)) << where;
      q = p;
      lanes::encode_row(q.data(), width, true, lw);
      EXPECT_TRUE(same(q, want_wide)) << where << " wide";
    }
  }
}

// The colour step of one Oklab pixel with no camera look, as written for one pixel.
Rgb coloured(const lanes::ColourLanes& s, float l, float a, float b) {
  // Tells whether a colour fits the output gamut, with 0.0001 of slack at both ends. The negated
  // test makes a NaN channel count as outside.
  auto inside = [&](Rgb c) {
    if (s.wide) c = mul(k709ToP3, c);
    for (float v : c)
      if (!(v >= -0.0001f && v <= 1.0001f)) return false;
    return true;
  };
  const float C = chroma_of(a, b);
  // Without chroma there is no hue, and a / C below would divide by almost nothing.
  if (C < 0.000001f || s.plain) return from_oklab({l, a, b});
  float sigma = 1 + s.saturation / 100;
  if (s.vibrance != 0) {
    const float V = s.vibrance / 100;
    // Chroma is measured against lightness, so vibrance moves dull colours most. For l = 0.5 and C
    // = 0.045, sat is 0.2 and the weight (1 - sat)^2 is 0.64. The floor of 0.08 keeps dark pixels
    // from dividing by zero.
    const float sat = std::min(C / std::max(l, 0.08f) * 1.0f / 0.45f, 1.0f);
    float omega = 1;
    if (V > 0) {
      const float z = (fast::atan2(b, a) - 0.93f) / 0.38f;
      // A positive vibrance is held back around a hue angle of 0.93 radians, where the weight
      // falls to 0.48; far from it the weight is 1.2. Negative vibrance keeps a weight of 1.
      omega = 1.2f * (1 - 0.6f * std::exp(-(z * z)));
    }
    sigma += V * (1 - sat) * (1 - sat) * omega;
  }
  // Sigma is held at 0, since a negative one would turn the colour to the opposite hue.
  const float C2 = C * 1.0f * std::max(sigma, 0.0f), ch = a / C, sh = b / C;
  const Rgb aimed = from_oklab({l, C2 * ch, C2 * sh});
  // Chroma that does not grow is accepted even outside the gamut; only a boost has to fit. A NaN
  // comparison also ends here.
  if (!(C2 > C) || inside(aimed)) return aimed;
  const Rgb old = from_oklab({l, C * ch, C * sh});
  // A colour that was outside the gamut before the boost gets no boost at all.
  if (!inside(old)) return old;
  // Bisects between a chroma that fits and one that does not. Ten halvings narrow the gap to
  // 1/1024 of C2 - C, and best holds the last colour that fitted.
  float lo = C, hi = C2;
  Rgb best = old;
  for (int k = 0; k < 10; ++k) {
    const float mid = (lo + hi) / 2;
    const Rgb t = from_oklab({l, mid * ch, mid * sh});
    if (inside(t))
      lo = mid, best = t;
    else
      hi = mid;
  }
  return best;
}

TEST(ToneLanes, ColourRowsArePixelsOneAtATime) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> lightness(-0.05f, 1.1f), chroma(-0.35f, 0.35f);
  std::vector<VectorPath> widths = {VectorPath::Plain};
  if (util::has_avx2()) widths.push_back(VectorPath::Avx2);
  // Covers a boost and a cut of saturation, vibrance of both signs, full desaturation, where sigma
  // is 0, and a pass without adjustments.
  const lanes::ColourLanes cases[] = {
      {40, 0, false, false},   {0, 60, false, false},   {-30, 80, false, true},
      {20, -50, false, false}, {-100, 0, false, false}, {0, 0, true, true},
  };
  // The widest row takes hues all round and chroma on both sides of the
  // gamut's edge, so the skin-hue weight, the aim and the search all vary.
  for (std::uint32_t width : {1u, 5u, 8u, 13u, 40u, 3001u}) {
    std::vector<float> L(width), A(width), B(width);
    for (std::size_t x = 0; x < width; ++x) L[x] = lightness(rng), A[x] = chroma(rng), B[x] = chroma(rng);
    // Grey, a hue on each axis, black.
    A[0] = B[0] = 0;
    if (width > 4) A[1] = 0, B[2] = 0, L[3] = A[3] = B[3] = 0, A[4] = -0.2f, B[4] = 0.0f;
    // Chroma beyond the floats' range, and none at all.
    if (width > 8) A[5] = INFINITY, B[6] = -INFINITY, A[7] = NAN, A[8] = 3e38f, B[8] = 3e38f;
    for (const auto& c : cases) {
      std::vector<float> want(3 * width);
      for (std::size_t x = 0; x < width; ++x) {
        const Rgb o = coloured(c, L[x], A[x], B[x]);
        std::copy(o.begin(), o.end(), want.begin() + 3 * static_cast<std::ptrdiff_t>(x));
      }
      for (const VectorPath lw : widths) {
        std::vector<float> got(3 * width);
        // Writes to a separate buffer, so the three Oklab rows are reused for the next case and
        // path.
        lanes::colour_row(c, L.data(), A.data(), B.data(), got.data(), width, lw);
        EXPECT_TRUE(same(got, want)) << "width " << width << " saturation " << c.saturation << " vibrance "
                                     << c.vibrance << (c.wide ? " wide" : "")
                                     << (lw == VectorPath::Avx2 ? " eight" : "");
      }
    }
  }
}

TEST(ToneLanes, QuantisedRowsAreTheDitheredBytes) {
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> value(-0.1f, 1.1f);
  // Exact ends, values near a byte step and one above the range, where the dither or the clamps
  // decide the byte.
  const float specials[] = {0, 1, -0.0f, 0.5f / 255, 254.999f / 255, 1.0f / 255, 2};
  std::vector<VectorPath> widths = {VectorPath::Plain};
  if (util::has_avx2()) widths.push_back(VectorPath::Avx2);
  for (std::uint32_t width : {1u, 6u, 8u, 19u}) {
    std::vector<float> p(3 * width);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = i % 3 == 1 ? specials[(i / 3) % std::size(specials)] : value(rng);
    // The last row number is 2^32 + 5: lanes that kept only 32 bits of it would use the dither of
    // row 5.
    for (const std::uint64_t y : {std::uint64_t{0}, std::uint64_t{77}, std::uint64_t{1} << 32 | 5}) {
      std::vector<std::uint8_t> want(3 * width);
      // Here i / 3 is the column and i % 3 the channel. The cast cuts the fraction off, so the
      // dither decides between two neighbouring bytes.
      for (std::size_t i = 0; i < p.size(); ++i)
        want[i] = static_cast<std::uint8_t>(
            std::clamp(std::clamp(p[i], 0.0f, 1.0f) * 255 + dither(i / 3, y, static_cast<int>(i % 3)), 0.0f, 255.0f));
      for (const VectorPath lw : widths) {
        std::vector<std::uint8_t> got(3 * width);
        lanes::quantise_row(p.data(), got.data(), width, 0, y, lw);
        EXPECT_EQ(got, want) << "width " << width << " row " << y;
        // A stretch from further along the row takes its columns' dither.
        if (width < 3) continue;
        // Starts nine floats in, which is column 3, and passes that column along; counting from 0
        // again would shift the dither pattern.
        std::vector<std::uint8_t> tail(3 * (width - 3));
        lanes::quantise_row(p.data() + 9, tail.data(), width - 3, 3, y, lw);
        EXPECT_TRUE(std::equal(tail.begin(), tail.end(), want.begin() + 9)) << "width " << width << " from 3";
      }
    }
  }
}

// Every float from `first` to `last` (their bits, by `stride`), handed to
// `check(values, count)` a million at a time.
template <class Check>
void for_floats(std::uint32_t first, std::uint32_t last, std::uint32_t stride, const Check& check) {
  // The callers size their output buffers to this same 2^20, so the two have to change together.
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  std::vector<float> in(kChunk);
  // The counter has 64 bits, so adding the stride cannot wrap round near the top of the 32-bit
  // range and loop for ever.
  for (std::uint64_t bits = first; bits <= last;) {
    std::size_t n = 0;
    for (; n < kChunk && bits <= last; ++n, bits += stride)
      in[n] = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    check(in.data(), n);
  }
}

// The exact curve is `Tone::get` for every float whose position lies on
// the table or at its ends, on a ramp table where each position gives its
// own value, and for the values around that range and the special ones.
TEST(ToneLanes, ExactCurveIsTheLibraryLog2ForEveryFloat) {
  Tone ramp;
  // Each entry holds its own index, so the result shows the table position directly and a last-bit
  // difference in the logarithm is not hidden by a flat stretch.
  for (int j = 0; j <= 4096; ++j) ramp.table[static_cast<std::size_t>(j)] = static_cast<float>(j);
  ramp.base = 0;
  std::vector<float> out(std::size_t{1} << 20);
  // From 2^-17 to 2^7 there are 24 octaves of 2^23 floats, about 201 million values at a stride of
  // 1.
  const std::uint32_t first = std::bit_cast<std::uint32_t>(0x1p-17f);
  const std::uint32_t last = std::bit_cast<std::uint32_t>(0x1p7f);
  for (const VectorPath path : {VectorPath::Plain, VectorPath::Avx2}) {
    // Skips a path that this processor cannot run.
    if (!util::runs(path)) continue;
    SCOPED_TRACE(path == VectorPath::Plain ? "plain" : "avx2");
    // The plain path calls the library itself: a sample is enough there.
    for_floats(first, last, path == VectorPath::Plain ? 101 : 1, [&](const float* in, std::size_t n) {
      lanes::exact_tone_row(ramp, in, out.data(), n, path);
      // A failed ASSERT leaves only the lambda, so it ends this chunk while the later ones still
      // run.
      for (std::size_t i = 0; i < n; ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i]), std::bit_cast<std::uint32_t>(ramp.get(in[i]))) << in[i];
    });
    std::vector<float> edges = {0.0f, -0.0f,   -1.0f, 0x1p-149f, 0x1p-127f, 0x1p-126f, 1e-30f, 0.5f, 0.999999f,
                                1.0f, 1.0001f, 1.07f, 0.95f,     1e30f,     kInf,      -kInf,  kNaN, 0x1.fffffep127f};
    std::mt19937 rng(11);
    // The upper bound is the bit pattern of the largest finite float, so the draw gives
    // non-negative finite values, subnormals included.
    std::uniform_int_distribution<std::uint32_t> any_bits(0, 0x7f7fffff);
    for (int k = 0; k < 100000; ++k) edges.push_back(std::bit_cast<float>(any_bits(rng)));
    std::vector<float> got(edges.size());
    lanes::exact_tone_row(ramp, edges.data(), got.data(), edges.size(), path);
    for (std::size_t i = 0; i < edges.size(); ++i)
      EXPECT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(ramp.get(edges[i]))) << edges[i];
  }
}

// The lanes' encoding is the C library's curve to the bit on every path:
// every float of its power part (0.0031308 to 2), where its own power
// meets the library's roundings, and the values around and beyond it, in
// rows of every tail length.
TEST(ToneLanes, ExactEncodingIsTheLibraryCurveForEveryFloat) {
  std::vector<float> out(std::size_t{1} << 20);
  // Starts 64 floats before the change from the straight part to the power part, so both sides of
  // the join are compared.
  const std::uint32_t first = std::bit_cast<std::uint32_t>(0.0031308f) - 64;
  const std::uint32_t last = std::bit_cast<std::uint32_t>(2.0f) + 64;
  for (const VectorPath path : {VectorPath::Plain, VectorPath::Avx2}) {
    if (!util::runs(path)) continue;
    SCOPED_TRACE(path == VectorPath::Plain ? "plain" : "avx2");
    // The plain path calls the library itself: a sample is enough there.
    for_floats(first, last, path == VectorPath::Plain ? 101 : 1, [&](const float* in, std::size_t n) {
      // The row function encodes in place, so the input is copied and stays available for the
      // expected value.
      std::copy(in, in + n, out.begin());
      lanes::encode_exact_row(out.data(), n, path);
      for (std::size_t i = 0; i < n; ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i]), std::bit_cast<std::uint32_t>(srgb_encode(in[i]))) << in[i];
    });
    const std::vector<float> edges = {0.0f, -0.0f, -1.0f, 0x1p-149f, 0x1p-126f, 0.0031308f, 2.0f,    3.5f, 1e30f,
                                      kInf, -kInf, kNaN,  0.5f,      0.999f,    1.0f,       1.0001f, 0.18f};
    // Lengths from 0 to 17 give each remainder after groups of four and of eight, the empty row
    // among them.
    for (std::size_t count = 0; count <= edges.size(); ++count) {
      std::vector<float> row(edges.begin(), edges.begin() + static_cast<std::ptrdiff_t>(count));
      lanes::encode_exact_row(row.data(), count, path);
      for (std::size_t i = 0; i < count; ++i) {
        const float want = srgb_encode(edges[i]);
        // NaN results may differ in their bits, so two NaNs count as equal; other values must
        // match to the bit.
        EXPECT_TRUE(std::bit_cast<std::uint32_t>(row[i]) == std::bit_cast<std::uint32_t>(want) ||
                    (std::isnan(row[i]) && std::isnan(want)))
            << edges[i] << " of " << count;
      }
    }
  }
}

// The estimate of the encoding lies within fast::kEncodeError of the exact
// encoding (itself checked against the library above), both clamped, for
// every float of the curve below 2 (both take the straight part's same
// product below it); values from 2 up and NaN estimate NaN.
TEST(ToneLanes, EncodingEstimateIsWithinItsErrorForEveryFloat) {
  std::vector<float> est(std::size_t{1} << 20), exact(est.size());
  const std::uint32_t first = std::bit_cast<std::uint32_t>(0.0031308f) - 64;
  // Stops at the last float below 2, because from 2 on the estimate is NaN by design.
  const std::uint32_t last = std::bit_cast<std::uint32_t>(2.0f) - 1;
  for (const VectorPath path : {VectorPath::Plain, VectorPath::Avx2}) {
    if (!util::runs(path)) continue;
    SCOPED_TRACE(path == VectorPath::Plain ? "plain" : "avx2");
    float worst = 0;
    for_floats(first, last, path == VectorPath::Plain ? 37 : 1, [&](const float* in, std::size_t n) {
      lanes::encode_estimate_row(in, est.data(), n, path);
      std::copy(in, in + n, exact.begin());
      lanes::encode_exact_row(exact.data(), n, path);
      // The exact value is clamped first, since the estimate stays in the unit range: for an input
      // of 1.5 both sides stand at 1.
      for (std::size_t i = 0; i < n; ++i) worst = std::max(worst, std::fabs(est[i] - std::clamp(exact[i], 0.0f, 1.0f)));
    });
    EXPECT_LE(worst, fast::kEncodeError);
    // NaN marks inputs the estimate does not cover, so they cannot pass for a usable value.
    const float beyond[] = {2.0f, 2.5f, 1e30f, kInf, kNaN};
    float out[std::size(beyond)];
    lanes::encode_estimate_row(beyond, out, std::size(beyond), path);
    for (float v : out) EXPECT_TRUE(std::isnan(v));
    const float below[] = {-1.0f, -0.0f, -kInf, 0.0f};
    lanes::encode_estimate_row(below, out, std::size(below), path);
    // Compares by value, so a result of -0.0 would pass as 0 here.
    for (std::size_t i = 0; i < std::size(below); ++i) EXPECT_EQ(out[i], 0.0f) << below[i];
  }
}

// The clamp and the plain rounding of rows are the one-value steps on
// every path, for values in and out of the unit range and rows of every
// tail length.
TEST(ToneLanes, ClampedAndRoundedRowsAreValuesOneAtATime) {
  std::vector<float> values = {-1.0f,  -0.0f, 0.0f,    0x1p-149f, 0.5f / 255, 0.999f / 255, 1.0f / 255, 0.5f,
                               0.998f, 1.0f,  1.0001f, 7.5f,      kInf,       -kInf,        kNaN};
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(-0.1f, 1.1f);
  for (int i = 0; i < 200; ++i) values.push_back(unit(rng));
  for (const VectorPath path : {VectorPath::Plain, VectorPath::Avx2}) {
    if (!util::runs(path)) continue;
    SCOPED_TRACE(path == VectorPath::Plain ? "plain" : "avx2");
    // The full list has 215 values, 26 groups of eight and 7 left over; 0, 1, 7 and 9 give an
    // empty row, short rows and one just past a group.
    for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{9}, values.size()}) {
      std::vector<float> clamped(count);
      lanes::clamp_unit_row(values.data(), clamped.data(), count, path);
      std::vector<std::uint8_t> bytes(count);
      // Reads the clamped row, not the raw values, so the rounding is tested on the unit range it
      // follows in use here.
      lanes::round_bytes_row(clamped.data(), bytes.data(), count, path);
      for (std::size_t i = 0; i < count; ++i) {
        // std::clamp returns -0.0 and NaN unchanged, so the row has to keep the sign of a negative
        // zero as well.
        const float want = std::clamp(values[i], 0.0f, 1.0f);
        EXPECT_TRUE(std::bit_cast<std::uint32_t>(clamped[i]) == std::bit_cast<std::uint32_t>(want) ||
                    (std::isnan(clamped[i]) && std::isnan(want)))
            << values[i];
        if (std::isnan(want)) continue;  // no byte of its own
        // Adding 0.5 before the cast rounds to the nearest byte: 0.5 gives 127.5 + 0.5 = 128, and
        // 0.999 / 255 gives 1.
        EXPECT_EQ(bytes[i], static_cast<std::uint8_t>(std::clamp(want * 255 + 0.5f, 0.0f, 255.0f))) << values[i];
      }
    }
  }
}

}  // namespace
}  // namespace bfx_core::develop
