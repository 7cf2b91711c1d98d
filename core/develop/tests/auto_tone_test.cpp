#include "core/develop/auto_tone.hpp"

#include <gtest/gtest.h>

namespace bfx_core::develop {
namespace {

using imaging::RgbPicture;

RgbPicture grey(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
  return RgbPicture{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3, v)};
}

TEST(AutoTone, Greys) {
  const Develop mid = auto_tone(grey(300, 200, 128));
  EXPECT_FLOAT_EQ(mid.exposure, -0.33f);
  EXPECT_EQ(mid.highlights, -10);
  EXPECT_EQ(mid.shadows, 10);
  EXPECT_EQ(mid.whites, 100);
  EXPECT_EQ(mid.blacks, -100);
  EXPECT_EQ(mid.vibrance, 10);
  EXPECT_EQ(mid.contrast, 0);
  EXPECT_EQ(mid.grain_size, 25);
  EXPECT_FALSE(mid.crop);
  const Develop dark = auto_tone(grey(300, 200, 40));
  EXPECT_FLOAT_EQ(dark.exposure, 1.5f);
  EXPECT_EQ(dark.shadows, 25);
}

TEST(AutoTone, SplitPicture) {
  RgbPicture p = grey(64, 48, 20);
  for (std::uint32_t y = 0; y < 48; ++y)
    for (std::uint32_t x = 32; x < 64; ++x)
      for (int k = 0; k < 3; ++k) p.pixels[(std::size_t{y} * 64 + x) * 3 + k] = 235;
  const Develop d = auto_tone(p);
  // mean 0.5 encoded: 0.6 × log2(0.14731899 / 0.21404) = -0.323; the brightest
  // half lands at 0.8353 after it, the darkest at 0.0781.
  EXPECT_FLOAT_EQ(d.exposure, -0.32f);
  EXPECT_EQ(d.whites, 55);
  EXPECT_EQ(d.blacks, -44);
}

TEST(AutoTone, NoSamplesIsNeutral) {
  const Develop d = auto_tone(RgbPicture{});
  EXPECT_EQ(d, Develop{});
  EXPECT_EQ(auto_tone(grey(1, 1, 255)).exposure, -1.5f);
}

}  // namespace
}  // namespace bfx_core::develop
