#include "core/develop/blur.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace bfx_core::develop::boxes {
namespace {

// The box blur written as plainly as it is defined: per row, then per
// column, a running sum in double that starts with the window around the
// first value (edges repeated), gives float(sum / n) and then adds the
// float difference of the value entering and the value leaving.
std::vector<float> reference(const std::vector<float>& src, std::uint32_t w, std::uint32_t h, float radius) {
  const long long r = std::max(1, static_cast<int>(std::round(radius * 0.85f)));
  const double n = 2.0 * static_cast<double>(r) + 1;
  std::vector<float> a = src, b(src.size());
  auto run = [&](const float* in, float* out, long long len, std::size_t stride) {
    auto at = [&](long long i) { return in[static_cast<std::size_t>(std::clamp(i, 0LL, len - 1)) * stride]; };
    double sum = 0;
    for (long long i = -r; i <= r; ++i) sum += at(i);
    for (long long i = 0; i < len; ++i) {
      out[static_cast<std::size_t>(i) * stride] = static_cast<float>(sum / n);
      sum += at(i + r + 1) - at(i - r);
    }
  };
  for (int pass = 0; pass < 3; ++pass) {
    for (std::uint32_t y = 0; y < h; ++y) run(a.data() + std::size_t{y} * w, b.data() + std::size_t{y} * w, w, 1);
    for (std::uint32_t x = 0; x < w; ++x) run(b.data() + x, a.data() + x, h, w);
  }
  return a;
}

std::vector<float> blurred(const std::vector<float>& src, std::uint32_t w, std::uint32_t h, float radius,
                           VectorPath path) {
  std::vector<float> out(src.size()), tmp(src.size());
  blur_into(src.data(), out.data(), tmp.data(), w, h, radius, path);
  return out;
}

// The first index where two planes differ in their bits, or -1. A NaN
// equals any NaN: which operand's NaN an addition passes on (and so its
// sign) is the compiler's choice of operand order, in the plain path too.
long long first_difference(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::isnan(a[i]) && std::isnan(b[i])) continue;
    if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) return static_cast<long long>(i);
  }
  return -1;
}

enum class Values { unit, large, tiny, special };

std::vector<float> plane(std::uint32_t w, std::uint32_t h, Values kind, std::uint32_t stream) {
  std::mt19937 rng(stream);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::uniform_real_distribution<float> exponent(0.0f, 1.0f);
  std::vector<float> v(std::size_t{w} * h);
  for (float& x : v) {
    const float sign = rng() % 3 == 0 ? -1.0f : 1.0f;
    switch (kind) {
      case Values::unit:
        x = unit(rng);
        break;
      case Values::large:
        // Mixed signs from 1 to 1e38, so some differences overflow to infinity.
        x = sign * std::pow(10.0f, 38 * exponent(rng));
        break;
      case Values::tiny:
        // Down to the subnormals, some exact zeros.
        x = rng() % 17 == 0 ? 0.0f : sign * std::pow(10.0f, -45 + 15 * exponent(rng));
        break;
      case Values::special: {
        const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                                  std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(),
                                  -0.5f,
                                  1.5f,
                                  -0.0f,
                                  3e38f};
        x = rng() % 40 == 0 ? specials[rng() % std::size(specials)] : unit(rng);
        break;
      }
    }
  }
  return v;
}

// Every path gives the bits of the plain definition, on sizes that reach the
// vector widths' edges and on radii from 1 to beyond the picture.
TEST(BoxBlur, EveryPathEqualsTheDefinitionBitForBit) {
  const std::uint32_t sizes[] = {1, 2, 3, 7, 8, 9, 64, 65, 200};
  const float radii[] = {1.0f, 2.0f / 0.85f, 5.0f / 0.85f, 250.0f / 0.85f};
  const Values kinds[] = {Values::unit, Values::large, Values::tiny, Values::special};
  std::vector<VectorPath> paths = {VectorPath::Plain};
  if (util::runs(VectorPath::Avx2)) paths.push_back(VectorPath::Avx2);
  std::uint32_t stream = 1;
  int checked = 0;
  for (std::uint32_t w : sizes)
    for (std::uint32_t h : sizes)
      for (float radius : radii)
        for (Values kind : kinds) {
          const auto src = plane(w, h, kind, stream++);
          const auto want = reference(src, w, h, radius);
          for (VectorPath path : paths) {
            const auto got = blurred(src, w, h, radius, path);
            const long long at = first_difference(got, want);
            ASSERT_EQ(at, -1) << "path " << static_cast<int>(path) << ", " << w << " x " << h << ", radius " << radius
                              << ", values " << static_cast<int>(kind) << ": " << got[at] << " against " << want[at];
            ++checked;
          }
        }
  EXPECT_GE(checked, 81 * 4 * 4);
}

// The source is left as it was, the default path is the fastest one here,
// and an empty picture is no work.
TEST(BoxBlur, LeavesTheSourceAndPicksTheBestPath) {
  const auto src = plane(65, 9, Values::unit, 7);
  const auto copy = src;
  std::vector<float> out(src.size()), tmp(src.size());
  blur_into(src.data(), out.data(), tmp.data(), 65, 9, 5);
  EXPECT_EQ(first_difference(src, copy), -1);
  EXPECT_EQ(first_difference(out, blurred(src, 65, 9, 5, util::best_vector_path())), -1);
  EXPECT_TRUE(util::runs(VectorPath::Plain));
  EXPECT_TRUE(util::runs(util::best_vector_path()));
  // An empty picture has nothing to read or write.
  blur_into(nullptr, nullptr, nullptr, 0, 5, 3, util::best_vector_path());
  blur_into(nullptr, nullptr, nullptr, 5, 0, 3, util::best_vector_path());
}

// The bits do not depend on the number of threads that share the work.
TEST(BoxBlur, ThreadsDoNotChangeTheResult) {
  const std::uint32_t w = 777, h = 131;
  const auto src = plane(w, h, Values::unit, 99);
  for (VectorPath path : {VectorPath::Plain, VectorPath::Avx2}) {
    if (!util::runs(path)) continue;
    const auto many = blurred(src, w, h, 9, path);
    for (int threads : {1, 3}) {
      tbb::task_arena arena(threads);
      std::vector<float> few;
      arena.execute([&] { few = blurred(src, w, h, 9, path); });
      EXPECT_EQ(first_difference(few, many), -1) << threads << " threads, path " << static_cast<int>(path);
    }
  }
}

// The plane handed over in bands gives the whole plane's bits, with bands
// of one row, of fewer rows than the radius and of more, on both paths; each
// row comes out once, in order.
TEST(BoxBlur, BandsGiveTheWholePlaneBitForBit) {
  struct Case {
    std::uint32_t w, h;
    float radius;
    std::size_t chunk;
  };
  const Case cases[] = {
      {65, 131, 9, 1}, {65, 131, 9, 5}, {65, 131, 9, 64}, {65, 131, 9, 131},          {40, 7, 30, 3}, {9, 200, 40, 17},
      {200, 9, 2, 4},  {1, 1, 1, 1},    {77, 300, 60, 8}, {33, 64, 5.0f / 0.85f, 11}, {8, 2, 250, 1}, {130, 97, 12, 96},
  };
  std::vector<VectorPath> paths = {VectorPath::Plain};
  if (util::runs(VectorPath::Avx2)) paths.push_back(VectorPath::Avx2);
  std::uint32_t stream = 500;
  for (const Case& c : cases)
    for (Values kind : {Values::unit, Values::special})
      for (VectorPath path : paths) {
        const auto src = plane(c.w, c.h, kind, stream++);
        const auto want = blurred(src, c.w, c.h, c.radius, path);
        BandedBlur banded(c.w, c.h, c.radius, c.chunk, path);
        std::vector<float> got(src.size(), -7.0f);
        std::size_t next = 0;
        const BandedBlur::Emit emit = [&](std::size_t y0, std::size_t count, const float* rows) {
          ASSERT_EQ(y0, next);
          ASSERT_LE(count, c.chunk);
          std::copy(rows, rows + count * c.w, got.begin() + static_cast<std::ptrdiff_t>(y0 * c.w));
          next += count;
        };
        // The source in pieces of varied sizes up to the chunk.
        for (std::size_t y = 0, step = 0; y < c.h; ++step) {
          const std::size_t k = std::min<std::size_t>({c.h - y, c.chunk, 1 + step % c.chunk});
          banded.push(src.data() + y * c.w, k, emit);
          y += k;
        }
        EXPECT_EQ(next, c.h) << c.w << " x " << c.h << ", chunk " << c.chunk;
        const long long at = first_difference(got, want);
        EXPECT_EQ(at, -1) << c.w << " x " << c.h << ", radius " << c.radius << ", chunk " << c.chunk << ", path "
                          << static_cast<int>(path) << ", row " << (at < 0 ? -1 : at / c.w);
      }
}

}  // namespace
}  // namespace bfx_core::develop::boxes
