/*
 * Pins the Develop record from its text forms to its cleaned values. The JSON tests write records
 * and read them back, and fix which texts are refused. The sanitising tests then show how values
 * outside their range, not finite or malformed are clamped, set to a default or dropped. The query
 * tests join the two steps, since from_query parses strictly but returns a record that is already
 * sanitised, together with a width. Identity and slider tests cover which settings count as no
 * change and how they are copied between records.
 */
#include "core/develop/settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace bfx_core::develop {
namespace {

// Has the form sanitized() keeps for a LUT id: 64 lower-case hexadecimal digits.
const std::string kId(64, 'a');

// The order is part of the format, because a record can also be read from an array by position. An
// unset crop or LUT is written as null, not left out.
TEST(DevelopJson, DefaultRecordWritesEveryKeyInFieldOrder) {
  EXPECT_EQ(Develop{}.to_json_text(),
            R"({"temperature":0,"tint":0,"exposure":0,"contrast":0,"highlights":0,"shadows":0,"whites":0,)"
            R"("blacks":0,"texture":0,"clarity":0,"dehaze":0,"vibrance":0,"saturation":0,"vignetteAmount":0,)"
            R"("vignetteMidpoint":50,"vignetteRoundness":0,"vignetteFeather":50,"vignetteHighlights":0,)"
            R"("vignetteStyle":"highlightPriority","grainAmount":0,"grainSize":25,"grainRoughness":50,)"
            R"("crop":null,"lut":null})");
}

TEST(DevelopJson, ShortestFloatTextAndNestedRecords) {
  Develop d;
  // 0.3f is not exactly 0.3, yet the short text suffices because it reads back to the same float.
  d.exposure = 0.3f;
  d.crop = Crop{0.25f, 0.5f, 0.5f, 1, 0, std::nullopt};
  d.lut = LutRef{kId, 40};
  const std::string text = d.to_json_text();
  EXPECT_NE(text.find(R"("exposure":0.3,)"), std::string::npos) << text;
  // Unlike crop and lut in the outer record, an unset aspect leaves its key out.
  EXPECT_NE(text.find(R"("crop":{"cx":0.25,"cy":0.5,"w":0.5,"h":1,"angle":0})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("lut":{"id":")" + kId + R"(","amount":40})"), std::string::npos) << text;
  auto back = Develop::from_json_text(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, d);
  d.crop->aspect = "3:2";
  EXPECT_NE(d.to_json_text().find(R"("angle":0,"aspect":"3:2"})"), std::string::npos);
}

TEST(DevelopJson, ReadingCases) {
  struct Case {
    const char* text;
    bool ok;
    float exposure;
  };
  // Missing outer keys take their defaults and unknown keys are skipped, but a repeated key fails.
  // Inside a crop or LUT the fields are required, apart from aspect. The array form may stop
  // early, as [0,0,3] does after exposure, but a 25th element is one more than the record has
  // fields.
  const Case cases[] = {
      {"{}", true, 0},
      {R"({"exposure":1})", true, 1},
      {R"({"exposure":2})", true, 2},
      {R"({"exposure":1,"exposure":2})", false, 0},
      {R"({"exposure":null})", false, 0},
      {R"({"exposure":"1"})", false, 0},
      {R"({"lut":{"id":"x"}})", false, 0},
      {R"({"lut":null})", true, 0},
      {R"({"crop":{"cx":0.5,"cy":0.5,"w":1,"h":1}})", false, 0},
      {R"({"crop":{"cx":0.5,"cy":0.5,"w":1,"h":1,"angle":0,"aspect":null,"other":1}})", true, 0},
      {R"({"vignetteStyle":"paintOverlay"})", true, 0},
      {R"({"vignetteStyle":{"colorPriority":null}})", true, 0},
      {R"({"vignetteStyle":"PaintOverlay"})", false, 0},
      {R"({"vignetteStyle":null})", false, 0},
      {R"({"unknown":true,"exposure":-1.5})", true, -1.5f},
      {"[0,0,3]", true, 3},
      {"[0,0,0,0,0,0,0,0,0,0,0,0,0,0,50,0,50,0,\"highlightPriority\",0,25,50,null,null]", true, 0},
      {"[0,0,0,0,0,0,0,0,0,0,0,0,0,0,50,0,50,0,\"highlightPriority\",0,25,50,null,null,1]", false, 0},
  };
  for (const auto& c : cases) {
    auto d = Develop::from_json_text(c.text);
    EXPECT_EQ(d.has_value(), c.ok) << c.text;
    // The exposure in a refused row is only filler, so it is compared for texts that were read.
    if (d && c.ok) {
      EXPECT_EQ(d->exposure, c.exposure) << c.text;
    }
  }
}

TEST(DevelopJson, NanWritesNullAndDoesNotReadBack) {
  Develop d;
  // JSON has no NaN, so the writer puts null, and the reader refuses null for a number.
  d.tint = std::numeric_limits<float>::quiet_NaN();
  const auto text = d.to_json_text();
  EXPECT_NE(text.find(R"("tint":null)"), std::string::npos);
  EXPECT_FALSE(Develop::from_json_text(text));
}

TEST(DevelopSanitize, ClampsAndDefaults) {
  Develop d;
  // Finite values go to the nearest end of their range, while infinity and NaN give the field's
  // default: grain_size becomes 25, not its maximum.
  d.exposure = 7.5f;
  d.temperature = -250;
  d.grain_size = std::numeric_limits<float>::infinity();
  d.vignette_midpoint = std::numeric_limits<float>::quiet_NaN();
  d.lut = LutRef{kId, -3};
  const Develop s = d.sanitized();
  EXPECT_EQ(s.exposure, 5);
  EXPECT_EQ(s.temperature, -100);
  EXPECT_EQ(s.grain_size, 25);
  EXPECT_EQ(s.vignette_midpoint, 50);
  EXPECT_EQ(s.lut->amount, 0);
  d.lut->amount = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(d.sanitized().lut->amount, 100);
}

TEST(DevelopSanitize, BadLutIdsAreDropped) {
  // Upper case, one digit short, and a letter that is not hexadecimal. Only the LUT goes; the
  // other settings stay.
  for (const std::string& id : {std::string(64, 'A'), std::string(63, 'a'), std::string(64, 'g')}) {
    Develop d;
    d.exposure = 1;
    d.lut = LutRef{id, 50};
    const Develop s = d.sanitized();
    EXPECT_FALSE(s.lut) << id;
    EXPECT_EQ(s.exposure, 1);
  }
}

TEST(CropSanitize, Cases) {
  struct Case {
    Crop in;
    float cx, w, angle;
    bool kept_by_develop;
  };
  // Without an angle the centre moves until the crop fits: a width of 0.5 pushes cx from 0.1 to
  // 0.25. A turned crop keeps its centre. A crop within a hair of the full frame survives its own
  // sanitising, but Develop drops it: 0.9996 wide goes, 0.999 stays.
  const Case cases[] = {
      {{0.1f, 0.5f, 0.5f, 0.5f, 0, {}}, 0.25f, 0.5f, 0, true},
      {{0.1f, 0.5f, 0.5f, 0.5f, 10, {}}, 0.1f, 0.5f, 10, true},
      {{0.5f, 0.5f, 1, 1, 0.0005f, {}}, 0.5f, 1, 0.0005f, false},
      {{0.5f, 0.5f, 0.9996f, 1, 0, {}}, 0.5f, 0.9996f, 0, false},
      {{0.5f, 0.5f, 0.999f, 1, 0, {}}, 0.5f, 0.999f, 0, true},
      {{0.5f, 0.5f, 0.001f, 1, 0, {}}, 0.5f, 0.005f, 0, true},
      {{0.5f, 0.5f, 0.5f, 1, 60, {}}, 0.5f, 0.5f, 45, true},
  };
  for (const auto& c : cases) {
    const Crop s = c.in.sanitized();
    EXPECT_FLOAT_EQ(s.cx, c.cx);
    EXPECT_FLOAT_EQ(s.w, c.w);
    EXPECT_FLOAT_EQ(s.angle, c.angle);
    Develop d;
    d.crop = c.in;
    EXPECT_EQ(d.sanitized().crop.has_value(), c.kept_by_develop) << c.in.w << " " << c.in.angle;
  }
  // An aspect text over 16 characters is dropped whole, not shortened.
  Crop a{0.5f, 0.5f, 0.5f, 0.5f, 0, std::string(17, 'x')};
  EXPECT_FALSE(a.sanitized().aspect);
  a.aspect = std::string(16, 'x');
  EXPECT_EQ(a.sanitized().aspect, std::string(16, 'x'));
}

TEST(DevelopIdentity, Cases) {
  Develop d;
  EXPECT_TRUE(d.is_identity());
  // Midpoint and grain size shape effects whose amounts are still 0, so they change nothing on
  // their own. A LUT at amount 0 counts the same way.
  d.vignette_midpoint = 80;
  d.grain_size = 90;
  EXPECT_TRUE(d.is_identity());
  d.lut = LutRef{kId, 0};
  EXPECT_TRUE(d.is_identity());
  d.lut->amount = 1;
  EXPECT_FALSE(d.is_identity());
  d.lut.reset();
  d.crop = Crop{0.5f, 0.5f, 0.5f, 1, 0, {}};
  EXPECT_FALSE(d.is_identity());
  Develop n;
  n.exposure = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(n.is_identity());
  EXPECT_NE(n, n);  // a NaN equals nothing
  Develop z;
  // Records compare by float value, not by bits, so negative zero equals zero.
  z.exposure = -0.0f;
  EXPECT_EQ(z, Develop{});
}

TEST(DevelopSliders, ByNameAndTaking) {
  Develop d;
  // Names are the JSON keys, matched by case. A key that holds no float, such as vignetteStyle,
  // gives null.
  ASSERT_NE(d.slider_mut("exposure"), nullptr);
  EXPECT_EQ(d.slider_mut("Exposure"), nullptr);
  EXPECT_EQ(d.slider_mut("vignetteStyle"), nullptr);
  *d.slider_mut("grainRoughness") = 12;
  EXPECT_EQ(d.grain_roughness, 12);

  Develop target;
  target.lut = LutRef{kId, 50};
  Develop source;
  source.exposure = 2;
  const std::vector<std::string> names = {"exposure", "lut"};
  // Taking "lut" copies its absence too: the source has none, so the target loses its own.
  target.take_sliders(source, names);
  EXPECT_EQ(target.exposure, 2);
  EXPECT_FALSE(target.lut);
  Develop cropped;
  cropped.crop = Crop{0.5f, 0.5f, 0.5f, 0.5f, 0, {}};
  const std::vector<std::string_view> crop_only = {"crop"};
  Develop before = target;
  // The crop is not among the settings taken by name, so the target stays unchanged.
  target.take_sliders(cropped, crop_only);
  EXPECT_EQ(target, before);
}

std::string zeros(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += i ? ",0" : "0";
  return s;
}

TEST(DevelopQuery, Cases) {
  // A query carries one value for each of the 21 float settings, by position; 20 are refused.
  const std::string v21 = "v=" + zeros(21);
  auto plain = Develop::from_query(v21);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->first.is_identity());
  // The given zeros replace the defaults as well, such as the midpoint's 50.
  for (float v : plain->first.sliders()) EXPECT_EQ(v, 0);
  EXPECT_EQ(plain->second, 1280u);
  auto sized = Develop::from_query(v21 + "&w=640&s=2");
  ASSERT_TRUE(sized);
  EXPECT_EQ(sized->second, 640u);
  EXPECT_EQ(sized->first.vignette_style, VignetteStyle::ColorPriority);
  // Numbers may be written loosely, as 2.0 for the style or +5 for the width. Unknown keys and
  // empty pieces are skipped, and vv is not mistaken for v.
  EXPECT_TRUE(Develop::from_query(v21 + "&s=2.0&w=+5"));
  EXPECT_TRUE(Develop::from_query(v21 + "&vv=1&x=2&&"));
  // Refused are a wrong count, a style of 0 or 4, a width that is negative, empty or 2^32, a piece
  // without an equals sign, and a LUT or crop lacking parts.
  for (const std::string& bad :
       {"v=" + zeros(20), v21 + "&s=0", v21 + "&s=4", v21 + "&w=-1", v21 + "&w=", v21 + "&w=4294967296", v21 + "&k",
        std::string("w=10"), v21 + "&l=abc", v21 + "&c=1,2,3", "v=" + zeros(20) + ",x"})
    EXPECT_FALSE(Develop::from_query(bad)) << bad;
  // A full-frame crop and an upper-case LUT id parse well, so the query succeeds, but sanitising
  // then removes them.
  auto crop = Develop::from_query(v21 + "&c=0.5,0.5,1,1,0");
  ASSERT_TRUE(crop);
  EXPECT_FALSE(crop->first.crop);
  auto upper = Develop::from_query(v21 + "&l=" + std::string(64, 'A') + ",50");
  ASSERT_TRUE(upper);
  EXPECT_FALSE(upper->first.lut);
  auto lut = Develop::from_query(v21 + "&l=" + kId + ",50");
  ASSERT_TRUE(lut);
  EXPECT_EQ(lut->first.lut->amount, 50);
  // NaN and infinity parse as numbers and become the default 0, while 9 is clamped to exposure's
  // limit of 5.
  auto nan = Develop::from_query("v=nan,inf,9," + zeros(18));
  ASSERT_TRUE(nan);
  EXPECT_EQ(nan->first.temperature, 0);
  EXPECT_EQ(nan->first.tint, 0);
  EXPECT_EQ(nan->first.exposure, 5);
}

}  // namespace
}  // namespace bfx_core::develop
