#include "core/develop/look.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace bfx_core::develop::scene {
namespace {

TEST(CameraLook, GenericMapsItsGreyAndStaysMonotoneBelowWhite) {
  const CameraLook look = CameraLook::generic(2.0f);
  EXPECT_NEAR(std::log2(look.tone_lookup(0.09f)), -2.473931f, 2e-3);
  for (std::size_t i = 1; i < look.tone.size(); ++i) {
    EXPECT_LE(look.tone[i], 0.0f);
    EXPECT_GE(look.tone[i], look.tone[i - 1]);
  }
  EXPECT_EQ(look.tone_lookup(0), 0);
  EXPECT_EQ(look.tone_lookup(-1), 0);
  EXPECT_LE(look.tone_lookup(1e6f), 1.0f);
  EXPECT_TRUE(look.colour_is_identity());
  // A brighter exposure makes the same scene value brighter.
  EXPECT_GT(CameraLook::generic(4).tone_lookup(0.09f), look.tone_lookup(0.09f));
}

TEST(CameraLook, FromPointsBelowTheFirstPointHasSlopeOfItsTangent) {
  const std::pair<float, float> pts[] = {{-8, -8}, {-2, -2.5f}, {0, -0.5f}};
  const CameraLook look = CameraLook::from_points(pts);
  // Before the first point the curve is a line of the clamped first tangent (0.9..2.2).
  const float slope = (look.tone[4] - look.tone[0]) / 1.0f;
  EXPECT_GE(slope, 0.9f - 1e-4f);
  EXPECT_LE(slope, 2.2f + 1e-4f);
  EXPECT_LE(look.tone[88], 0.0f);
}

TEST(IntoGamut, Cases) {
  EXPECT_EQ(into_gamut_of({2, 2, 0.5f}, kY709), (Rgb{1, 1, 1}));
  EXPECT_EQ(into_gamut_of({-0.5f, 0.1f, -0.1f}, kY709), (Rgb{0, 0, 0}));
  const Rgb in{0.2f, 0.4f, 0.1f};
  EXPECT_EQ(into_gamut_of(in, kY709), in);
  const Rgb neg = into_gamut_of({0.5f, 0.2f, -0.2f}, kY709);
  EXPECT_GE(neg[2], -1e-6f);
  EXPECT_NEAR(luminance(neg), luminance({0.5f, 0.2f, -0.2f}), 1e-5);
  const Rgb bright = into_gamut_of({1.6f, 0.5f, 0.2f}, kY709);
  for (float v : bright) EXPECT_LE(v, 1.0f + 1e-6f);
}

TEST(CameraLook, WhiteMatrixKeepsWhiteAndToneStaysInGamut) {
  CameraLook look = CameraLook::generic(2);
  look.white = {1.1f, 1.0f, 0.9f};
  const Rgb w = mul(look.white_matrix(), Rgb{1, 1, 1});
  EXPECT_NEAR(luminance(w), 1.0f, 1e-5);
  EXPECT_FALSE(look.colour_is_identity());
  const Rgb t = look.toned({4, 0.1f, 0.1f});
  for (float v : t) {
    EXPECT_GE(v, -1e-5f);
    EXPECT_LE(v, 1.0f + 1e-5f);
  }
  const auto [gain, hue] = CameraLook{}.colour(0.5f, 0.2f, 1.0f);
  EXPECT_FLOAT_EQ(gain, 1.0f);
  EXPECT_FLOAT_EQ(hue, 1.0f);
}

}  // namespace
}  // namespace bfx_core::develop::scene
