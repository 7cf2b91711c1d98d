#include "core/develop/fast_math.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>

namespace bfx_core::develop {
namespace {

// Distance of a float result from the exact value, in units of the last place of the rounded exact value.
double ulps(float got, double exact) {
  const float r = static_cast<float>(exact);
  const double unit = static_cast<double>(std::nextafter(r, INFINITY)) - r;
  return std::fabs(static_cast<double>(got) - exact) / unit;
}

// Every table function against the double-precision value it stands for,
// over every float of its range (a stride keeps the sweep short).
TEST(FastMath, TablesStayWithinAFewUlps) {
  struct Case {
    const char* name;
    float from, to;
    std::function<float(float)> fast;
    std::function<double(double)> exact;
    double max_ulps;
  };
  const double enc = 0.41666666f, dec = 2.4f;
  const Case cases[] = {
      {"encode power", 0.0031308f, 1.0f, [](float x) { return fast::encode_power()(x); },
       [&](double x) { return std::pow(x, enc); }, 1.1},
      {"decode power", 0.0905f, 1.0f, [](float x) { return fast::decode_power()(x); },
       [&](double x) { return std::pow(x, dec); }, 1.1},
      {"cube root", 6e-8f, 3.9f, fast::cbrt, [](double x) { return std::cbrt(x); }, 1.1},
      {"negative cube root", -3.9f, -6e-8f, fast::cbrt, [](double x) { return std::cbrt(x); }, 1.1},
      // The curves against their library form in float, whose own rounding steps they share.
      {"srgb encode", 0.0031309f, 1.0f, fast::srgb_encode, [](double x) { return srgb_encode(static_cast<float>(x)); },
       4},
      {"srgb decode", 0.04046f, 1.0f, fast::srgb_decode, [](double v) { return srgb_decode(static_cast<float>(v)); },
       4},
  };
  for (const Case& c : cases) {
    double worst = 0;
    const std::uint32_t a = std::bit_cast<std::uint32_t>(c.from), b = std::bit_cast<std::uint32_t>(c.to);
    for (std::uint32_t bits = std::min(a, b); bits <= std::max(a, b); bits += 101) {
      const float x = std::bit_cast<float>(bits);
      worst = std::max(worst, ulps(c.fast(x), c.exact(x)));
    }
    EXPECT_LE(worst, c.max_ulps) << c.name;
  }
}

// Outside the tables the library answers, and the curves' linear parts are exact.
TEST(FastMath, OutsideTheTablesAndSpecialValues) {
  EXPECT_EQ(fast::cbrt(0.0f), 0.0f);
  EXPECT_EQ(fast::cbrt(1e-30f), std::cbrt(1e-30f));
  EXPECT_EQ(fast::cbrt(1000.0f), std::cbrt(1000.0f));
  EXPECT_TRUE(std::isnan(fast::cbrt(NAN)));
  EXPECT_EQ(fast::encode_power()(9.0f), std::pow(9.0f, 0.41666666f));
  EXPECT_EQ(fast::srgb_encode(-1.0f), 0.0f);
  EXPECT_EQ(fast::srgb_encode(0.002f), 12.92f * 0.002f);
  EXPECT_EQ(fast::srgb_decode(0.03f), 0.03f / 12.92f);
  EXPECT_EQ(fast::srgb_decode(3.0f), std::pow((3.0f + 0.055f) / 1.055f, 2.4f));
  EXPECT_NEAR(fast::srgb_encode(1.0f), 1.0f, 1e-6);
}

TEST(FastMath, Atan2AllQuadrantsAndAxes) {
  double worst = 0;
  for (int i = 0; i < 3600; ++i) {
    const double angle = -M_PI + (i + 0.5) * (2 * M_PI / 3600);
    for (double radius : {1e-6, 0.03, 0.4, 2.0}) {
      const auto y = static_cast<float>(radius * std::sin(angle)), x = static_cast<float>(radius * std::cos(angle));
      worst = std::max(worst, ulps(fast::atan2(y, x), std::atan2(static_cast<double>(y), static_cast<double>(x))));
    }
  }
  EXPECT_LE(worst, 4);
  struct Case {
    float y, x, want;
  };
  const float pi = static_cast<float>(M_PI);
  const Case axes[] = {{0, 1, 0}, {1, 0, pi / 2}, {0, -1, pi}, {-0.0f, -1, -pi}, {-1, 0, -pi / 2}, {0, 0, 0}};
  for (const Case& c : axes) EXPECT_FLOAT_EQ(fast::atan2(c.y, c.x), c.want) << c.y << " " << c.x;
}

}  // namespace
}  // namespace bfx_core::develop
