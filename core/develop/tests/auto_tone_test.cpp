/*
 * Checks the develop settings auto_tone proposes for synthetic pictures whose brightness is known
 * exactly. Flat greys pin the exposure and tone sliders, two-tone pictures pin whites and blacks,
 * and the last test covers an empty picture and a single pixel.
 */
#include "core/develop/auto_tone.hpp"

#include <gtest/gtest.h>

namespace bfx_core::develop {
namespace {

using imaging::RgbPicture;

RgbPicture grey(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
  return RgbPicture{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3, v)};
}

TEST(AutoTone, Greys) {
  // By the formula noted in SplitPictures, 128 is 0.2159 in linear light, so 0.6 x log2(0.14731899
  // / 0.2159) = -0.331, which is rounded to -0.33.
  const Develop mid = auto_tone(grey(300, 200, 128));
  EXPECT_FLOAT_EQ(mid.exposure, -0.33f);
  EXPECT_EQ(mid.highlights, -10);
  EXPECT_EQ(mid.shadows, 10);
  EXPECT_EQ(mid.whites, 100);
  EXPECT_EQ(mid.blacks, -100);
  EXPECT_EQ(mid.vibrance, 10);
  EXPECT_EQ(mid.contrast, 0);
  // Grain size and crop keep their Develop defaults.
  EXPECT_EQ(mid.grain_size, 25);
  EXPECT_FALSE(mid.crop);
  const Develop dark = auto_tone(grey(300, 200, 40));
  // Grey 40 works out at about 1.68, so this expects the upper limit of 1.5.
  EXPECT_FLOAT_EQ(dark.exposure, 1.5f);
  EXPECT_EQ(dark.shadows, 25);
}

TEST(AutoTone, SplitPictures) {
  // 600 x 400, dark left of x = 296 and bright from there: the bright part
  // is the larger one (304 columns), so the mean is 0.5056, not 0.5.
  struct Case {
    std::uint8_t dark, bright;
    float exposure;
    float whites, blacks;
  };
  const Case cases[] = {{20, 235, -0.34f, 57, -44}, {5, 250, -0.35f, 39, -10}, {0, 200, 0.1f, 64, 0}};
  for (const Case& c : cases) {
    RgbPicture p = grey(600, 400, c.dark);
    for (std::uint32_t y = 0; y < 400; ++y)
      for (std::uint32_t x = 296; x < 600; ++x)
        for (int k = 0; k < 3; ++k) p.pixels[(std::size_t{y} * 600 + x) * 3 + k] = c.bright;
    const Develop d = auto_tone(p);
    // The cast to int prints the level as a number; a std::uint8_t would stream as a character.
    EXPECT_FLOAT_EQ(d.exposure, c.exposure) << int(c.dark) << "|" << int(c.bright);
    EXPECT_EQ(d.whites, c.whites) << int(c.dark) << "|" << int(c.bright);
    EXPECT_EQ(d.blacks, c.blacks) << int(c.dark) << "|" << int(c.bright);
    EXPECT_EQ(d.highlights, -10);
  }
  // Split in the middle the mean is 0.5: 0.6 x log2(0.14731899 / 0.21404) = -0.323.
  RgbPicture half = grey(64, 48, 20);
  for (std::uint32_t y = 0; y < 48; ++y)
    for (std::uint32_t x = 32; x < 64; ++x)
      for (int k = 0; k < 3; ++k) half.pixels[(std::size_t{y} * 64 + x) * 3 + k] = 235;
  const Develop d = auto_tone(half);
  EXPECT_FLOAT_EQ(d.exposure, -0.32f);
  EXPECT_EQ(d.whites, 55);
  EXPECT_EQ(d.blacks, -44);
}

TEST(AutoTone, MoreGreys) {
  const std::pair<std::uint8_t, float> cases[] = {{230, -1.46f}, {200, -1.18f}, {90, 0.32f}};
  for (const auto& [v, exposure] : cases) EXPECT_FLOAT_EQ(auto_tone(grey(300, 200, v)).exposure, exposure) << int(v);
}

TEST(AutoTone, NoSamplesIsNeutral) {
  const Develop d = auto_tone(RgbPicture{});
  EXPECT_EQ(d, Develop{});
  // One pixel is enough to be measured: white gives about -1.66, held at -1.5.
  EXPECT_EQ(auto_tone(grey(1, 1, 255)).exposure, -1.5f);
}

}  // namespace
}  // namespace bfx_core::develop
