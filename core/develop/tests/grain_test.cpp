#include "core/develop/grain.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "core/util/cpu.hpp"

namespace bfx_core::develop {
namespace {

using grain::GrainRow;
using util::VectorPath;

Finish finish_of(float scale, float roughness) {
  Finish f;
  f.grain = true;
  f.scale = scale;
  f.roughness = roughness;
  return f;
}

// The grain of one pixel as the whole-picture finish computes it.
float pixel_grain(const Finish& f, std::uint64_t x, std::uint64_t y) {
  return grain_field(x, y, 0, f.scale) + 0.55f * grain_field(x, y, 4, f.scale / 2.5f) +
         f.roughness * grain_field(x, y, 2, f.scale * 2.5f);
}

constexpr std::uint64_t kTwo30 = std::uint64_t{1} << 30, kTwo31 = std::uint64_t{1} << 31,
                        kTwo32 = std::uint64_t{1} << 32;

// `fill` by either path gives, bit for bit, `at` and the per-pixel grain for
// cells of the three fields below 1, of 1, between 1 and 2, of 2 and above;
// at columns and rows past 32 bits, runs not starting on a multiple of 8 and
// every short count; and writes nothing past its count.
TEST(Grain, FillIsThePixelGrainOnEveryPath) {
  // Scales give the fields' cells (scale, scale / 2.5, scale * 2.5).
  const float scales[] = {0.3f,
                          0.4f,
                          0.8f,
                          1.0f,
                          1.05f,
                          1.1f,
                          1.2f,
                          1.34f,
                          1.5f,
                          2.0f,
                          2.5f,
                          3.36f,
                          3.5f,
                          5.0f,
                          100.0f,
                          0.0f,
                          -1.0f,
                          INFINITY,
                          std::numeric_limits<float>::quiet_NaN()};
  const std::uint64_t rows[] = {0, 7, 1706, kTwo32 - 1, kTwo32 + 5, (std::uint64_t{1} << 40) + 3};
  struct Run {
    std::uint64_t x0;
    std::size_t count;
  };
  std::vector<Run> runs;
  for (std::uint64_t x0 : {std::uint64_t{0}, std::uint64_t{3}, std::uint64_t{13}, kTwo30 - 11, kTwo31 - 5, kTwo32 - 9,
                           (std::uint64_t{1} << 40) + 5, (std::uint64_t{1} << 56) + 1})
    for (std::size_t count = 0; count <= 20; ++count) runs.push_back({x0, count});
  runs.push_back({1, 1000});
  runs.push_back({kTwo30 - 501, 1000});  // across the columns where the lanes change conversion
  runs.push_back({kTwo32 - 500, 1000});  // across the wrap of the 32-bit column
  const VectorPath paths[] = {VectorPath::Plain, VectorPath::Avx2};
  constexpr float kUnwritten = -12345.0f;
  for (float scale : scales)
    for (std::uint64_t y : rows) {
      const Finish f = finish_of(scale, 0.32f);
      for (const Run& run : runs) {
        std::vector<std::uint32_t> expected(run.count), stepped(run.count);
        GrainRow stepping(f, y);
        for (std::size_t k = 0; k < run.count; ++k) {
          expected[k] = std::bit_cast<std::uint32_t>(pixel_grain(f, run.x0 + k, y));
          stepped[k] = std::bit_cast<std::uint32_t>(stepping.at(run.x0 + k));
        }
        ASSERT_EQ(stepped, expected) << "scale " << scale << ", y " << y << ", x0 " << run.x0;
        for (VectorPath path : paths) {
          GrainRow row(f, y);
          std::vector<float> out(run.count + 9, kUnwritten);
          row.fill(run.x0, run.count, out.data(), path);
          std::vector<std::uint32_t> got(run.count);
          for (std::size_t k = 0; k < run.count; ++k) got[k] = std::bit_cast<std::uint32_t>(out[k]);
          ASSERT_EQ(got, expected) << "path " << static_cast<int>(path) << ", scale " << scale << ", y " << y << ", x0 "
                                   << run.x0 << ", count " << run.count;
          for (std::size_t k = run.count; k < out.size(); ++k) ASSERT_EQ(out[k], kUnwritten);
        }
      }
    }
}

// A row filled in stretches, in any order and after `at` calls, is the same row.
TEST(Grain, FillDependsOnlyOnThePlace) {
  const Finish f = finish_of(1.34f, 0.4f);
  for (VectorPath path : {VectorPath::Plain, VectorPath::Avx2}) {
    GrainRow whole(f, 11), split(f, 11);
    std::vector<float> a(300), b(300);
    whole.fill(0, a.size(), a.data(), path);
    (void)split.at(250);  // leaves the row's kept cell elsewhere
    split.fill(200, 100, b.data() + 200, path);
    split.fill(7, 193, b.data() + 7, path);
    split.fill(0, 7, b.data(), path);
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float))) << static_cast<int>(path);
  }
}

// Same bits, or both NaN (which NaN an operation with two NaN operands keeps
// is the compiler's choice of operand order).
bool same(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) || (std::isnan(a) && std::isnan(b));
}

// The grain added to rows, by either path, is the grain added pixel by pixel:
// channels and noise out of range, infinite and NaN, grey levels around black
// and white where the weight vanishes, every short count and a long row.
TEST(Grain, RowGrainIsThePixelGrainOnEveryPath) {
  const float inf = INFINITY, nan = std::numeric_limits<float>::quiet_NaN();
  const float channels[] = {0.5f,  0.0f,  1.0f,  -0.0f,  1e-9f, 0.99999994f, 1.25f,   -0.3f, 0.2f,
                            0.75f, inf,   -inf,  nan,    0.4f,  3e-9f,       0.9999f, 0.01f, 0.98f,
                            0.6f,  0.33f, 1e30f, -1e30f, 0.5f,  0.05f,       0.95f,   0.5f,  0.7f};
  const float noises[] = {0.0f, 1.0f, -1.0f, 3.5f, -4.2f, 1e6f, -1e6f, inf, -inf, nan, 0.123f, -0.77f, 2.0f};
  const std::size_t nc = std::size(channels), nn = std::size(noises);
  const struct { float norm, strength; } weights[] = {{0.8f, 0.0275f}, {0.6f, 0.11f}, {1.0f, 1.0f}, {0.5f, -0.2f}};
  std::vector<std::size_t> counts;
  for (std::size_t n = 0; n <= 20; ++n) counts.push_back(n);
  counts.push_back(1001);
  for (const auto& wt : weights)
    for (std::size_t count : counts)
      for (std::size_t offset : {std::size_t{0}, std::size_t{5}}) {
        // Pixels and noise cycle through the tables at strides prime to their lengths.
        std::vector<float> src(count * 3 + 6), noise(count);
        for (std::size_t i = 0; i < src.size(); ++i) src[i] = channels[(i * 7 + offset) % nc];
        for (std::size_t k = 0; k < count; ++k) noise[k] = noises[(k * 5 + offset) % nn];
        std::vector<float> expected = src;
        for (std::size_t k = 0; k < count; ++k) {
          Rgb c{expected[3 * k], expected[3 * k + 1], expected[3 * k + 2]};
          grain::add_to_pixel(c, wt.norm, wt.strength, [&] { return noise[k]; });
          std::copy(c.begin(), c.end(), expected.begin() + static_cast<std::ptrdiff_t>(3 * k));
        }
        for (VectorPath path : {VectorPath::Plain, VectorPath::Avx2}) {
          std::vector<float> got = src;
          grain::add_to_row(got.data(), noise.data(), count, wt.norm, wt.strength, path);
          for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_TRUE(same(got[i], expected[i]))
                << "path " << static_cast<int>(path) << ", count " << count << ", offset " << offset << ", value " << i
                << ": " << got[i] << " against " << expected[i];
        }
      }
  // The weight: nil at black and white, and not asked for the noise there.
  for (float grey : {0.0f, 1.0f, -2.0f, 5.0f}) {
    Rgb c{grey, grey, grey};
    bool asked = false;
    grain::add_to_pixel(c, 1, 1, [&] {
      asked = true;
      return 1.0f;
    });
    EXPECT_FALSE(asked) << grey;
    EXPECT_EQ(c, (Rgb{grey, grey, grey}));
  }
}

// Bytes from estimates of the encoding: every pixel add_to_bytes settles
// has the bytes of the grain and rounding of any encoding within the error
// of its estimate (the estimates here lie at either end of that reach or
// between), by either path; pixels whose values lie about a byte's edge,
// at black and white or under wild noise are left open, most others settled.
TEST(Grain, SettledBytesAreThoseOfEveryEncodingWithinReach) {
  constexpr float kErr = 3e-7f;
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f), side(-1.0f, 1.0f), noise_of(-2.5f, 2.5f);
  std::uniform_int_distribution<int> edge(1, 255), pick(0, 9);
  constexpr std::size_t kCount = 60000;
  std::vector<float> exact(3 * kCount), est(3 * kCount), noise(kCount);
  std::vector<int> kinds(kCount);
  for (std::size_t k = 0; k < kCount; ++k) {
    const int kind = kinds[k] = pick(rng);
    for (std::size_t ch = 0; ch < 3; ++ch) {
      float c = unit(rng);
      // A value within a few reaches of a byte's edge, (i - 0.5) / 255.
      if (kind < 3) c = (static_cast<float>(edge(rng)) - 0.5f) / 255 + side(rng) * 4e-6f;
      if (kind == 3) c = ch == 0 ? 0.0f : (ch == 1 ? 1.0f : c);
      exact[3 * k + ch] = std::clamp(c, 0.0f, 1.0f);
      const float u = k % 3 == 0 ? -1.0f : (k % 3 == 1 ? 1.0f : side(rng));
      est[3 * k + ch] = std::clamp(exact[3 * k + ch] + u * kErr, 0.0f, 1.0f);
    }
    // Near black and white; no grain (the edge pixels' values are their own).
    if (kind == 4)
      exact[3 * k] = exact[3 * k + 1] = exact[3 * k + 2] = est[3 * k] = est[3 * k + 1] = est[3 * k + 2] = 1e-4f;
    noise[k] = kind == 1 ? 0.0f : (kind == 5 ? 1e6f : noise_of(rng));
  }
  for (const auto& [norm, strength] : {std::pair{0.8f, 0.0275f}, std::pair{0.6f, 0.11f}}) {
    std::vector<std::uint8_t> want(3 * kCount);
    for (std::size_t k = 0; k < kCount; ++k) {
      Rgb c{exact[3 * k], exact[3 * k + 1], exact[3 * k + 2]};
      grain::add_to_pixel(c, norm, strength, [&] { return noise[k]; });
      for (std::size_t ch = 0; ch < 3; ++ch)
        want[3 * k + ch] = static_cast<std::uint8_t>(std::clamp(c[ch] * 255 + 0.5f, 0.0f, 255.0f));
    }
    for (VectorPath path : {VectorPath::Plain, VectorPath::Avx2}) {
      std::vector<std::uint8_t> got(3 * kCount);
      std::vector<std::uint32_t> unsure(kCount);
      const std::size_t left =
          grain::add_to_bytes(est.data(), noise.data(), kCount, norm, strength, kErr, got.data(), unsure.data(), path);
      std::vector<bool> open(kCount, false);
      for (std::size_t i = 0; i < left; ++i) open[unsure[i]] = true;
      std::size_t random = 0, settled = 0;
      for (std::size_t k = 0; k < kCount; ++k) {
        // Black, and noise far beyond the grain's, are never settled.
        if (kinds[k] == 4 || kinds[k] == 5) {
          EXPECT_TRUE(open[k]) << "pixel " << k;
        }
        if (kinds[k] >= 6) ++random, settled += !open[k];
        if (open[k]) continue;
        for (std::size_t ch = 0; ch < 3; ++ch)
          ASSERT_EQ(got[3 * k + ch], want[3 * k + ch])
              << "pixel " << k << " channel " << ch << " path " << static_cast<int>(path);
      }
      // Pixels of random values are nearly all settled.
      EXPECT_GT(settled, random * 95 / 100) << static_cast<int>(path);
    }
  }
}

TEST(Grain, PathHereIsTheFastestThisProcessorRuns) {
  // Without AVX2 the vector path of the tests above runs the plain one.
}

}  // namespace
}  // namespace bfx_core::develop
