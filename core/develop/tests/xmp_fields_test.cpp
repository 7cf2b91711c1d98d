/*
 * Pins the exact names, order and text of the pairs that xmp_fields builds from a Develop record,
 * then wraps such pairs in an XMP document and reads them back through lightroom::read_xmp. The
 * second test finds fields by plain index, so inserting or moving a field in the output shifts its
 * checks.
 */
#include "core/develop/xmp_fields.hpp"

#include <gtest/gtest.h>

#include "core/develop/lightroom.hpp"

namespace bfx_core::develop {
namespace {

// Keeps the order of the pairs, so an index into the result matches the same index in the field
// list.
std::vector<std::string> values(const std::vector<XmpField>& fields) {
  std::vector<std::string> out;
  for (const auto& f : fields) out.push_back(f.second);
  return out;
}

TEST(XmpFields, DefaultJpegRecordGivesTheTwentyFourPairs) {
  // The sign is part of the text: some values carry a plus even at zero, while midpoint, feather,
  // highlight contrast, style and grain are bare numbers.
  const std::vector<XmpField> want = {
      {"crs:Version", "15.0"},
      {"crs:ProcessVersion", "11.0"},
      {"crs:HasSettings", "True"},
      {"crs:Exposure2012", "+0.00"},
      {"crs:Contrast2012", "+0"},
      {"crs:Highlights2012", "+0"},
      {"crs:Shadows2012", "+0"},
      {"crs:Whites2012", "+0"},
      {"crs:Blacks2012", "+0"},
      {"crs:Texture", "+0"},
      {"crs:Clarity2012", "+0"},
      {"crs:Dehaze", "+0"},
      {"crs:Vibrance", "+0"},
      {"crs:Saturation", "+0"},
      {"crs:PostCropVignetteAmount", "+0"},
      {"crs:PostCropVignetteMidpoint", "50"},
      {"crs:PostCropVignetteRoundness", "+0"},
      {"crs:PostCropVignetteFeather", "50"},
      {"crs:PostCropVignetteHighlightContrast", "0"},
      {"crs:PostCropVignetteStyle", "1"},
      {"crs:GrainAmount", "0"},
      {"crs:GrainSize", "25"},
      {"crs:GrainFrequency", "50"},
      {"crs:HasCrop", "False"},
  };
  EXPECT_EQ(xmp_fields(Develop{}, false), want);
}

TEST(XmpFields, ValueFormsWhiteBalanceAndCrop) {
  Develop d;
  d.temperature = 10;
  auto raw = xmp_fields(d, true);
  // With true, a changed temperature adds no pairs; with false, three white balance pairs go in
  // just before crs:HasCrop, giving 27.
  EXPECT_EQ(raw.size(), 24u);
  auto jpeg = xmp_fields(d, false);
  // Stops the test here on a short list, since the lines below index up to 26.
  ASSERT_EQ(jpeg.size(), 27u);
  EXPECT_EQ(jpeg[23], (XmpField{"crs:WhiteBalance", "Custom"}));
  EXPECT_EQ(jpeg[24], (XmpField{"crs:IncrementalTemperature", "+10"}));
  EXPECT_EQ(jpeg[25], (XmpField{"crs:IncrementalTint", "+0"}));
  EXPECT_EQ(jpeg[26].first, "crs:HasCrop");
  // The unrounded temperature decides whether the pairs are written: 0.3 prints as +0, yet index
  // 24 must still be the temperature.
  d.temperature = 0.3f;
  EXPECT_EQ(xmp_fields(d, false)[24].second, "+0");

  struct Case {
    float contrast, exposure;
    const char* c;
    const char* e;
  };
  // Contrast rounds halves away from zero (12.5 to +13, -12.5 to -13) and drops the sign of a
  // rounded zero. Exposure keeps it, so -0.004 gives -0.00, and the exact tie 0.125 goes to the
  // even digit, +0.12.
  const Case cases[] = {{12.5f, -0.004f, "+13", "-0.00"},
                        {-12.5f, 1.25f, "-13", "+1.25"},
                        {-100, -0.5f, "-100", "-0.50"},
                        {2.5f, 0.125f, "+3", "+0.12"},
                        {-0.4f, -0.0f, "+0", "-0.00"}};
  for (const Case& c : cases) {
    Develop e;
    e.contrast = c.contrast;
    e.exposure = c.exposure;
    const auto f = xmp_fields(e, false);
    EXPECT_EQ(f[4].second, c.c) << c.contrast;
    EXPECT_EQ(f[3].second, c.e) << c.exposure;
  }

  Develop cropped;
  // The crop is held as centre and size but written as edges: 0.5 - 0.5 / 2 = 0.25 and 0.5 + 0.5 /
  // 2 = 0.75.
  cropped.crop = Crop{0.5f, 0.5f, 0.5f, 0.5f, 0, std::nullopt};
  auto f = xmp_fields(cropped, false);
  const auto v = values(f);
  EXPECT_EQ(std::vector<std::string>(v.begin() + 23, v.end()),
            (std::vector<std::string>{"True", "0.250000", "0.250000", "0.750000", "0.750000", "0.0000"}));
  // An edge outside the frame is not clamped: 0.1 - 0.5 / 2 = -0.15.
  cropped.crop = Crop{0.1f, 0.5f, 0.5f, 0.5f, -3.5f, std::nullopt};
  f = xmp_fields(cropped, false);
  EXPECT_EQ(f[24].second, "-0.150000");
  EXPECT_EQ(f[28].second, "-3.5000");
  // A full-frame crop with a negligible angle counts as no crop, so the edge and angle pairs are
  // left out.
  cropped.crop = Crop{0.5f, 0.5f, 1, 1, 0.0005f, std::nullopt};
  f = xmp_fields(cropped, false);
  EXPECT_EQ(f.size(), 24u);
  EXPECT_EQ(f.back(), (XmpField{"crs:HasCrop", "False"}));
}

TEST(XmpFields, ReadBackGivesTheSameSliders) {
  Develop d;
  d.temperature = -12;
  d.tint = 7;
  d.exposure = 1.25f;
  d.contrast = 25;
  d.highlights = -40;
  d.shadows = 30;
  d.whites = 5;
  d.blacks = -5;
  d.texture = 10;
  d.clarity = 15;
  d.dehaze = 8;
  d.vibrance = 20;
  d.saturation = -10;
  d.vignette_amount = -30;
  d.vignette_midpoint = 40;
  d.vignette_roundness = 10;
  d.vignette_feather = 60;
  d.vignette_highlights = 20;
  d.vignette_style = VignetteStyle::PaintOverlay;
  d.grain_amount = 12;
  d.grain_size = 30;
  d.grain_roughness = 45;
  d.crop = Crop{0.45f, 0.55f, 0.6f, 0.5f, 2.5f, std::nullopt};
  d.lut = LutRef{std::string(64, 'b'), 60};

  std::string doc =
      R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
      R"(<rdf:Description rdf:about="" xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/")";
  // Needs false: with true the temperature and tint would be missing from the document and the
  // comparison below would fail.
  for (const auto& [name, value] : xmp_fields(d, false)) doc += " " + name + "=\"" + value + "\"";
  doc += "/></rdf:RDF></x:xmpmeta>";
  auto read = lightroom::read_xmp(doc);
  ASSERT_TRUE(read);
  std::vector<std::string> all(Develop::slider_names().begin(), Develop::slider_names().end());
  // The style is not among slider_names, and the vector comparison needs it last.
  all.emplace_back("vignetteStyle");
  EXPECT_EQ(read->sliders, all);
  EXPECT_TRUE(read->not_applied.empty());
  Develop back = read->develop;
  // The crop is compared apart, with a tolerance, because its edges pass through six-decimal text.
  // The LUT has no pair, so it is not expected back.
  back.crop.reset();
  Develop want = d;
  want.crop.reset();
  want.lut.reset();
  EXPECT_EQ(back, want);
  ASSERT_TRUE(read->crop);
  ASSERT_TRUE(read->develop.crop);
  EXPECT_NEAR(read->develop.crop->cx, d.crop->cx, 1e-6);
  EXPECT_NEAR(read->develop.crop->cy, d.crop->cy, 1e-6);
  EXPECT_NEAR(read->develop.crop->w, d.crop->w, 1e-6);
  EXPECT_NEAR(read->develop.crop->h, d.crop->h, 1e-6);
  EXPECT_NEAR(read->develop.crop->angle, d.crop->angle, 1e-6);
}

}  // namespace
}  // namespace bfx_core::develop
