/*
 * Checks cropping and automatic straightening on generated pictures. The crop tests compare sizes
 * and pixels of straight and turned crops, including ones that reach past the picture, and the sum
 * of the resampling weights. The straightening test draws stripes at a known slope and expects
 * either the angle that levels them or no proposal.
 */
#include "core/develop/crop.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace bfx_core::develop::crop {
namespace {

using imaging::RgbPicture;

RgbPicture gradient(std::uint32_t w, std::uint32_t h) {
  RgbPicture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* px = p.pixels.data() + (std::size_t{y} * w + x) * 3;
      // The values wrap at 256; neighbouring columns differ by 7 here, so a copy shifted by one
      // column shows.
      px[0] = static_cast<std::uint8_t>(x * 7 + y);
      px[1] = static_cast<std::uint8_t>(y * 3);
      px[2] = static_cast<std::uint8_t>(x ^ y);
    }
  return p;
}

TEST(CropApply, UnrotatedIsAnExactCopyCutAtTheEdge) {
  const RgbPicture src = gradient(1000, 800);
  // The crop is 500 wide around column 900, so it spans 650 to 1150; the picture ends at 1000,
  // which leaves 350 columns starting at 650.
  const RgbPicture out = apply(src, Crop{0.9f, 0.5f, 0.5f, 1, 0, {}});
  ASSERT_EQ(out.width, 350u);
  ASSERT_EQ(out.height, 800u);
  for (std::uint32_t y = 0; y < out.height; y += 97)
    for (std::uint32_t x = 0; x < out.width; x += 31)
      for (int k = 0; k < 3; ++k)
        ASSERT_EQ(out.pixels[(std::size_t{y} * 350 + x) * 3 + k],
                  src.pixels[(std::size_t{y} * 1000 + 650 + x) * 3 + k]);
}

TEST(CropApply, RotatedRepeatsEdgesInsteadOfBlack) {
  RgbPicture white{40, 30, std::vector<std::uint8_t>(40 * 30 * 3, 255)};
  // The centre lies at (2, 1.5), so much of the turned crop falls outside the picture. The size is
  // still the full 0.8 x 40 by 0.8 x 30, and any black mixed in would pull a byte below 255.
  const RgbPicture out = apply(white, Crop{0.05f, 0.05f, 0.8f, 0.8f, 30, {}});
  EXPECT_EQ(out.width, 32u);
  EXPECT_EQ(out.height, 24u);
  for (std::uint8_t b : out.pixels) ASSERT_EQ(b, 255);
}

TEST(CropApply, TinyCropKeepsOnePixel) {
  // 10 x 0.0001 is far below one pixel, yet each side keeps at least 1.
  const RgbPicture out = apply(gradient(10, 10), Crop{0.5f, 0.5f, 0.0001f, 0.0001f, 0, {}});
  EXPECT_EQ(out.width, 1u);
  EXPECT_EQ(out.height, 1u);
  const RgbPicture turned = apply(gradient(10, 10), Crop{0.5f, 0.5f, 0.0001f, 0.0001f, 5, {}});
  EXPECT_EQ(turned.width, 1u);
}

TEST(CropApply, WeightsSumToOne) {
  for (float f : {0.0f, 0.25f, 0.5f, 0.9f}) {
    const auto w = weights(f);
    EXPECT_NEAR(w[0] + w[1] + w[2] + w[3], 1.0f, 1e-6f);
  }
  // With no fractional offset the second of the four weights takes everything, so a sample is
  // reproduced exactly.
  EXPECT_EQ(weights(0)[1], 1.0f);
}

// Smooth stripes whose lines fall `degrees` to the right.
RgbPicture stripes(std::uint32_t w, std::uint32_t h, double degrees) {
  RgbPicture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  const double t = std::tan(degrees * std::numbers::pi / 180);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      // The phase is constant along y = x * t, and a stripe repeats every 24 rows. Values stay
      // within 28 to 228, so the cast to a byte cannot overflow.
      const double v = 128 + 100 * std::sin(2 * std::numbers::pi * (y - x * t) / 24.0);
      for (int k = 0; k < 3; ++k)
        p.pixels[(std::size_t{y} * w + x) * 3 + k] = static_cast<std::uint8_t>(std::lround(v));
    }
  return p;
}

TEST(AutoStraighten, Cases) {
  const auto tilted = auto_straighten(stripes(640, 427, 3));
  // Stops the test here when there is no proposal, as the optional is dereferenced next.
  ASSERT_TRUE(tilted);
  // The proposal has the opposite sign to the slope: lines falling 3 degrees need -3.
  EXPECT_NEAR(*tilted, -3.0f, 0.2f);
  const auto other = auto_straighten(stripes(900, 600, -3.04));
  ASSERT_TRUE(other);
  EXPECT_NEAR(*other, 3.0f, 0.25f);
  // A level picture: every edge in one bin; the peak is the run's middle, so no proposal.
  EXPECT_FALSE(auto_straighten(stripes(640, 427, 0)));
  // No proposal either for a slope of 30 degrees, a flat picture without edges, or pictures only
  // 10 or 20 rows high, however wide.
  EXPECT_FALSE(auto_straighten(stripes(640, 427, 30)));
  EXPECT_FALSE(auto_straighten(RgbPicture{200, 100, std::vector<std::uint8_t>(200 * 100 * 3, 90)}));
  EXPECT_FALSE(auto_straighten(stripes(10, 10, 3)));
  EXPECT_FALSE(auto_straighten(stripes(2000, 20, 3)));
}

}  // namespace
}  // namespace bfx_core::develop::crop
