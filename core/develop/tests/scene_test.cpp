/*
 * Checks how a linear scene becomes a picture and how a camera's look is recovered from its
 * preview. The first tests build, crop and resize small scenes, then run apply_scene_to with a
 * generic look and compare grey values. The fitting tests go in a circle: ramp_scene makes a
 * scene, render_with turns it into the 8-bit preview of a known look, and camera_look gets both.
 * Input that gives too little to fit has to end in a generic or exposure-matched look.
 */
#include "core/develop/scene.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace bfx_core::develop::scene {
namespace {

// These develops name no LUT of a library.
const lut::Library kNoLuts;

using imaging::RgbPicture;

// A colourful scene: a horizontal exposure ramp over several stops with hue bands.
SceneImage ramp_scene(std::uint32_t w, std::uint32_t h) {
  SceneImage s{std::vector<float>(std::size_t{w} * h * 3), w, h};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      // The exponent runs from -8 in the first column to 1 in the last, so level goes from 1/256
      // to 2. A width of 1 would divide by zero.
      const float level = std::exp2(-8.0f + 9.0f * static_cast<float>(x) / static_cast<float>(w - 1));
      const int band = static_cast<int>(y * 4 / h);
      const Rgb tint = band == 0   ? Rgb{1, 1, 1}
                       : band == 1 ? Rgb{1.2f, 0.9f, 0.7f}
                       : band == 2 ? Rgb{0.7f, 1.0f, 1.2f}
                                   : Rgb{1, 1, 1};
      for (int k = 0; k < 3; ++k) s.pixels[(std::size_t{y} * w + x) * 3 + k] = level * tint[k];
    }
  return s;
}

// The camera's rendering of a scene through a look, as 8-bit sRGB.
RgbPicture render_with(const SceneImage& s, const CameraLook& look, bool grey) {
  RgbPicture p{s.width, s.height, std::vector<std::uint8_t>(s.pixels.size())};
  for (std::size_t i = 0; i < s.pixels.size() / 3; ++i) {
    Rgb c = look.toned({s.pixels[3 * i], s.pixels[3 * i + 1], s.pixels[3 * i + 2]});
    // The three luminances are computed before the assignment, so each reads the coloured c.
    if (grey) c = {luminance(c), luminance(c), luminance(c)};
    for (int k = 0; k < 3; ++k)
      p.pixels[3 * i + k] = static_cast<std::uint8_t>(std::lround(std::clamp(srgb_encode(c[k]), 0.0f, 1.0f) * 255));
  }
  return p;
}

TEST(SceneImage, FromLinearSamples) {
  const std::vector<std::uint16_t> grey = {32768, 32768, 32768, 65535, 0, 0};
  // Full red comes out as the red column of the Rec. 2020 to Rec. 709 matrix, with its negative
  // green kept rather than clamped.
  const SceneImage s = SceneImage::from_linear16(grey, 2, 1);
  EXPECT_NEAR(s.pixels[0], 0.5f, 1e-3);
  EXPECT_NEAR(s.pixels[1], 0.5f, 1e-3);
  EXPECT_NEAR(s.pixels[3], 1.660491f, 1e-5);
  EXPECT_NEAR(s.pixels[4], -0.1245505f, 1e-5);
}

TEST(SceneImage, CropAndResize) {
  const SceneImage s = ramp_scene(100, 40);
  // The centre at column 90 with half-width 25 spans 65 to 115. The picture ends at 100, so 35
  // columns remain, starting at 65.
  const SceneImage cut = s.cropped(Crop{0.9f, 0.5f, 0.5f, 1, 0, {}});
  EXPECT_EQ(cut.width, 35u);
  EXPECT_EQ(cut.height, 40u);
  EXPECT_EQ(cut.pixels[0], s.pixels[65 * 3]);
  // A turned crop near the corner keeps its full 50 columns, and positions outside the picture
  // must not be filled with black.
  const SceneImage turned = s.cropped(Crop{0.02f, 0.02f, 0.5f, 0.5f, 20, {}});
  EXPECT_EQ(turned.width, 50u);
  for (float v : turned.pixels) EXPECT_GT(v, 0.0f);
  EXPECT_EQ(s.resized(100, 40).pixels, s.pixels);
  const SceneImage small = s.resized(20, 8);
  EXPECT_EQ(small.pixels.size(), 20u * 8 * 3);
  EXPECT_LT(small.pixels[0], small.pixels[19 * 3]);
  SceneImage flat{std::vector<float>(64 * 64 * 3, 0.25f), 64, 64};
  for (float v : flat.resized(30, 17).pixels) EXPECT_NEAR(v, 0.25f, 1e-5);
}

TEST(SceneDevelop, NeutralSettingsFollowTheLook) {
  SceneImage grey{std::vector<float>(16 * 16 * 3, 0.09f), 16, 16};
  // The look's 2 acts as a gain here: 0.09 has to come out as mid grey 0.18.
  const Developed out = apply_scene_to(grey, Develop{}, CameraLook::generic(2), false, kNoLuts);
  ASSERT_EQ(out.data.size(), grey.pixels.size());
  EXPECT_NEAR(out.data[0], srgb_encode(0.18f), 5e-3);
  const Developed wide = apply_scene_to(grey, Develop{}, CameraLook::generic(2), true, kNoLuts);
  EXPECT_NEAR(wide.data[0], srgb_encode(0.18f), 5e-3);
  Develop cropped;
  cropped.crop = Crop{0.25f, 0.5f, 0.5f, 1, 0, {}};
  EXPECT_EQ(apply_scene_to(grey, cropped, CameraLook::generic(2), false, kNoLuts).width, 8u);
  Develop missing_lut;
  // A well-formed id that the library does not hold leaves the picture as it is without a LUT.
  missing_lut.lut = LutRef{std::string(64, 'b'), 100};
  EXPECT_EQ(apply_scene_to(grey, missing_lut, CameraLook::generic(2), false, kNoLuts).data, out.data);
}

TEST(CameraLookFit, SmallScenesAndEmptyPreviewsGetTheGenericLook) {
  const CameraLook generic = CameraLook::generic(2);
  EXPECT_EQ(camera_look(ramp_scene(300, 15), render_with(ramp_scene(300, 15), generic, false)).tone, generic.tone);
  EXPECT_EQ(camera_look(ramp_scene(40, 40), RgbPicture{}).tone, generic.tone);
}

TEST(CameraLookFit, RecoversTheCameraTone) {
  const SceneImage s = ramp_scene(360, 240);
  const CameraLook camera = CameraLook::generic(3);
  const CameraLook fitted = camera_look(s, render_with(s, camera, false));
  // The tolerance is in stops: 0.15 either way of the tone that rendered the preview.
  for (float v : {0.02f, 0.09f, 0.3f})
    EXPECT_NEAR(std::log2(fitted.tone_lookup(v)), std::log2(camera.tone_lookup(v)), 0.15) << v;
  for (const auto& sector : fitted.sectors) {
    EXPECT_GE(sector.gain, 0.7f);
    EXPECT_LE(sector.gain, 1.6f);
    EXPECT_LE(std::fabs(sector.shift), 0.14f);
  }
  for (float w : fitted.white) {
    EXPECT_GE(w, 0.85f);
    EXPECT_LE(w, 1.18f);
  }
}

TEST(CameraLookFit, BlackAndWhitePreviewGivesAMonochromeLook) {
  const SceneImage s = ramp_scene(360, 240);
  const CameraLook fitted = camera_look(s, render_with(s, CameraLook::generic(2), true));
  EXPECT_EQ(fitted.chroma, 0.0f);
  for (const auto& sector : fitted.sectors) EXPECT_EQ(sector.gain, 0.0f);
}

TEST(CameraLookFit, FlatSceneFallsBackToAnExposureMatchedLook) {
  SceneImage flat{std::vector<float>(100 * 100 * 3, 0.05f), 100, 100};
  // One level shows no curve, only an exposure: 0.05 must land on the preview's 128/255, about
  // 0.216 in linear light.
  RgbPicture preview{100, 100, std::vector<std::uint8_t>(100 * 100 * 3, 128)};
  const CameraLook fitted = camera_look(flat, preview);
  EXPECT_NEAR(srgb_encode(fitted.tone_lookup(0.05f)), 128.0f / 255, 0.01);
}

}  // namespace
}  // namespace bfx_core::develop::scene
