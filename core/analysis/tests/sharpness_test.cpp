/*
 * Checks the sharpness measurement on synthetic pictures whose right answer is known beforehand. A
 * picture is turned into a luma plane, its noise level is estimated, and both go into the
 * analysis, which yields a grid of tile values and the figures drawn from them. Other tests call
 * the lower steps directly: the directional sums, the value of a single rectangle, and the byte
 * form of the focus map. Most pictures are compared by thresholds, while grid sizes, counts and
 * averages are checked exactly.
 */
#include "core/analysis/sharpness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "core/analysis/numeric.hpp"
#include "core/analysis/tests/pictures.hpp"

using namespace bfx_core::analysis;
using plane::Plane;
using sharpness::Rect;
using sharpness::SharpnessAnalysis;

namespace {
SharpnessAnalysis measure(const bfx_test::Picture& p) {
  // The noise level is taken from the same plane that is analysed, so the grain of the picture
  // itself is what gets discounted.
  Plane plane = Plane::luma(p.view());
  return sharpness::analyze(plane, plane::noise_sigma(plane));
}
std::vector<float> informative_values(const SharpnessAnalysis& a) {
  std::vector<float> v;
  for (const auto& t : a.tiles) {
    // A tile without enough detail holds no value at all, which differs from a value of zero.
    if (t) v.push_back(*t);
  }
  return v;
}
}  // namespace

TEST(SharpnessTest, TileGrid) {
  struct Case {
    std::size_t w, h, cols, rows;
  };
  // A side below 32 gives no grid. For 1535 × 1000 the counts fit tiles of 127 pixels (1535 / 12
  // rounded down): 1535 / 127 rounds up to 13 columns and 1000 / 127 to 8 rows.
  for (const Case c : {Case{31, 100, 0, 0}, Case{100, 31, 0, 0}, Case{32, 32, 2, 2}, Case{1536, 1024, 12, 8},
                       Case{1535, 1000, 13, 8}}) {
    const SharpnessAnalysis a = sharpness::analyze(Plane(c.w, c.h), 0.0f);
    EXPECT_EQ(a.cols, c.cols) << c.w << "x" << c.h;
    EXPECT_EQ(a.rows, c.rows) << c.w << "x" << c.h;
    EXPECT_EQ(a.tiles.size(), c.cols * c.rows);
    // A uniform plane has no detail anywhere.
    EXPECT_EQ(a.informative, 0.0f);
    EXPECT_EQ(a.subject, 0.0f);
    EXPECT_FALSE(a.motion_angle);
    EXPECT_FALSE(a.focus_point);
  }
}

TEST(SharpnessTest, DirectionalSumsSkipTheOuterRing) {
  // Sums start at column and row 1 and stop before the last.
  Plane ramp(6, 6);
  for (std::size_t y = 0; y < 6; ++y) {
    for (std::size_t x = 0; x < 6; ++x) ramp.at(x, y) = static_cast<float>(x);
  }
  const auto sums = sharpness::directional_sums(ramp, ramp, sharpness::kDirections[0], Rect{0, 0, 6, 6});
  // The inner 4 × 4 pixels of the 6 × 6 plane are counted, and the ramp rises by 1 per column, so
  // 16 differences of 1 add up to 16.
  EXPECT_EQ(sums.count, 16u);
  EXPECT_EQ(sums.differences, 16.0f);
  EXPECT_EQ(sums.excess, 0.0f);
  // A Rect holds left, top, right and bottom edges, so this one has no width and nothing is
  // summed.
  EXPECT_EQ(sharpness::directional_sums(ramp, ramp, sharpness::kDirections[0], Rect{3, 3, 3, 5}).count, 0u);
}

TEST(SharpnessTest, SharpAndBlurredPictures) {
  const auto sharp = bfx_test::checkerboard(480, 320, 16);
  const auto a = measure(sharp);
  EXPECT_GT(a.informative, 0.9f);
  EXPECT_GT(a.subject, 0.8f);
  EXPECT_GT(a.coverage, 0.9f);
  // A checkerboard has as many horizontal as vertical edges, so no direction stands out and no
  // motion angle may be reported.
  EXPECT_LT(a.anisotropy, 0.2f);
  EXPECT_FALSE(a.motion_angle);

  const auto b = measure(bfx_test::blur(sharp, 4));
  // Blurring lowers the sharpness values but must not make the tiles count as empty: informative
  // stays high while subject falls.
  EXPECT_GT(b.informative, 0.9f);
  EXPECT_LT(b.subject, 0.4f);
  EXPECT_LT(b.subject, a.subject);
}

TEST(SharpnessTest, NoiseAloneIsNotDetail) {
  const auto a = measure(bfx_test::noisy(bfx_test::grey(480, 320, 128), 3.0, 5, true));
  EXPECT_LT(a.informative, 0.05f);
}

TEST(SharpnessTest, SmearDirectionGivesTheMotionAngle) {
  const auto base = bfx_test::mosaic(480, 320);
  struct Case {
    int dx, dy;
    float angle;
  };
  // The angle follows the smear step: (1, 0) is 0 degrees, (0, 1) is 90 and (-1, 1) is 135.
  for (const Case c : {Case{1, 0, 0.0f}, Case{0, 1, 90.0f}, Case{1, 1, 45.0f}, Case{-1, 1, 135.0f}}) {
    const auto a = measure(bfx_test::smear(base, c.dx, c.dy, 9));
    EXPECT_GT(a.anisotropy, 0.3f) << c.angle;
    ASSERT_TRUE(a.motion_angle) << c.angle;
    EXPECT_EQ(*a.motion_angle, c.angle);
  }
}

TEST(SharpnessTest, SubjectAveragesTheSharpestTiles) {
  // 320 × 240 gives tiles of 26 pixels in a 13 × 10 grid; texture in the first n tiles only.
  for (std::size_t n : {1u, 59u, 60u}) {
    auto pic = bfx_test::grey(320, 240, 128);
    const auto tex = bfx_test::mosaic(320, 240, 3);
    for (std::size_t t = 0; t < n; ++t) {
      // Inside the tile only, so that no neighbouring tile sees its edge.
      const std::uint32_t tx = static_cast<std::uint32_t>(t % 13) * 26, ty = static_cast<std::uint32_t>(t / 13) * 26;
      for (std::uint32_t y = ty + 3; y < std::min(ty + 23, 240u); ++y) {
        // The mosaic stores three bytes per pixel, and the first of them is used as the grey
        // value.
        for (std::uint32_t x = tx + 3; x < std::min(tx + 23, 320u); ++x) pic.set(x, y, tex.pixels[(y * 320 + x) * 3]);
      }
    }
    const auto a = measure(pic);
    auto values = informative_values(a);
    ASSERT_EQ(values.size(), n);
    // The share is taken over all 13 × 10 = 130 tiles, not only over those with texture.
    EXPECT_FLOAT_EQ(a.informative, static_cast<float>(n) / 130.0f);
    std::sort(values.begin(), values.end(), std::greater<>());
    // A twentieth of the informative tiles, at least 2 but never more than there are: 60 gives 3,
    // 59 gives 2 and 1 gives 1.
    const std::size_t q = std::min<std::size_t>(n / 20 >= 3 ? n / 20 : 2, n);
    EXPECT_EQ(q, n == 60 ? 3u : (n == 59 ? 2u : 1u));
    float top = 0.0f;
    for (std::size_t i = 0; i < q; ++i) top += values[i];
    EXPECT_EQ(a.subject, top / static_cast<float>(q));
    if (n == 1) {
      EXPECT_EQ(a.coverage, 1.0f);
      ASSERT_TRUE(a.focus_point);
      // The focus point is a fraction of the grid, here the middle of the first tile: half a
      // column of 13 and half a row of 10.
      EXPECT_FLOAT_EQ(a.focus_point->first, 0.5f / 13.0f);
      EXPECT_FLOAT_EQ(a.focus_point->second, 0.5f / 10.0f);
      EXPECT_EQ(a.global, values[0]);
    }
  }
}

TEST(SharpnessTest, Region) {
  Plane p = Plane::luma(bfx_test::mosaic(200, 200, 4).view());
  EXPECT_FALSE(sharpness::region(p, Rect{50, 50, 66, 100}, 0.0f));  // 16 wide
  EXPECT_FALSE(sharpness::region(p, Rect{50, 50, 100, 66}, 0.0f));  // 16 high
  // Both sides must be longer than 16 pixels: 67 - 50 = 17 is the smallest size accepted.
  const auto v = sharpness::region(p, Rect{50, 50, 67, 67}, 0.0f);
  ASSERT_TRUE(v);
  EXPECT_GE(*v, 0.0f);
  EXPECT_LE(*v, 1.0f);
  // A rectangle reaching past the plane is limited to it; at the corner the margin is cut.
  EXPECT_TRUE(sharpness::region(p, Rect{0, 0, 30, 30}, 0.0f));
  EXPECT_TRUE(sharpness::region(p, Rect{170, 170, 400, 400}, 0.0f));
  // A plain area has too little detail.
  Plane flat = Plane::luma(bfx_test::grey(100, 100, 90).view());
  EXPECT_FALSE(sharpness::region(flat, Rect{10, 10, 60, 60}, 0.0f));
  // A blurred texture is softer than the sharp one.
  Plane soft = Plane::luma(bfx_test::blur(bfx_test::mosaic(200, 200, 4), 3).view());
  EXPECT_LT(*sharpness::region(soft, Rect{50, 50, 150, 150}, 0.0f),
            *sharpness::region(p, Rect{50, 50, 150, 150}, 0.0f));
}

TEST(SharpnessTest, FocusMapBlob) {
  FocusMap m{{0, 254, 255, 7, 8, 9}, 3, 2};
  const auto blob = m.to_blob();
  // The blob starts with columns and rows as 16-bit numbers, low byte first, so 3 and 2 become 3,
  // 0, 2, 0. One byte per value follows.
  EXPECT_EQ(blob, (std::vector<std::uint8_t>{3, 0, 2, 0, 0, 254, 255, 7, 8, 9}));
  EXPECT_EQ(FocusMap::from_blob(blob), m);
  // Refused because the four header bytes are incomplete; the next blob has a full header but only
  // one of the 6 values it promises.
  EXPECT_FALSE(FocusMap::from_blob(std::vector<std::uint8_t>{3, 0, 2}));
  EXPECT_FALSE(FocusMap::from_blob(std::vector<std::uint8_t>{3, 0, 2, 0, 1}));
  // A grid of 0 × 0 needs no values, so a bare header is a valid, empty map and not an error.
  const auto empty = FocusMap::from_blob(std::vector<std::uint8_t>{0, 0, 0, 0});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->values.empty());
  EXPECT_EQ(bfx_core::json::dump(m.to_json()), R"({"cols":3,"rows":2,"values":[0,254,255,7,8,9]})");
}
