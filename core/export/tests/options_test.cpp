// Export requests read with their defaults, the rendering settings within
// their ranges, and the remembered settings.
#include "core/export/options.hpp"

#include <gtest/gtest.h>

using bfx_core::exports::ExportFormat;
using bfx_core::exports::ExportOptions;
using bfx_core::exports::ExportScope;
using bfx_core::exports::JpegOptions;
using bfx_core::exports::RenderFormat;
using bfx_core::json::Json;

namespace {

TEST(ExportOptionsRead, AnEmptyObjectTakesEveryDefault) {
  auto o = ExportOptions::from_json(Json::object());
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(o->format, ExportFormat::Originals);
  EXPECT_TRUE(o->copy_originals && o->include_existing_sidecars && o->trim_videos);
  EXPECT_FALSE(o->keep_folder_structure || o->folder_per_moment || o->write_xmp || o->file_list || o->csv_manifest ||
               o->withhold_from_clients);
  EXPECT_FALSE(o->pick_label || o->subfolder);
  // Comparing the JSON forms checks all the written rendering settings at once, so a setting added
  // to to_json is covered here too.
  EXPECT_EQ(o->jpeg.to_json(), JpegOptions{}.to_json());
  // An absent longEdge means 2048, unlike an explicit null, which the next test shows to mean full
  // size.
  EXPECT_EQ(o->jpeg.long_edge, 2048u);
}

// Reading and limiting are two steps: from_json accepts these values and sanitized() then pulls
// them into range. Settings that contradict each other are settled there too: 16 bits are dropped
// for webp but kept for tiff, and the location is dropped when no metadata is written.
TEST(ExportOptionsRead, RenderingSettingsAreHeldToTheirRanges) {
  struct Case {
    Json in;
    // A predicate rather than an expected value, since each case looks at a different field.
    std::function<bool(const JpegOptions&)> holds;
    const char* what;
  } cases[] = {
      {Json{{"longEdge", nullptr}}, [](const JpegOptions& o) { return !o.long_edge; }, "null stays full size"},
      {Json{{"longEdge", 100}}, [](const JpegOptions& o) { return o.long_edge == 256u; }, "100 -> 256"},
      {Json{{"longEdge", 40000}}, [](const JpegOptions& o) { return o.long_edge == 30000u; }, "40000 -> 30000"},
      {Json{{"quality", 30}}, [](const JpegOptions& o) { return o.quality == 60; }, "30 -> 60"},
      {Json{{"quality", 255}}, [](const JpegOptions& o) { return o.quality == 100; }, "255 -> 100"},
      {Json{{"format", "webp"}, {"sixteenBit", true}}, [](const JpegOptions& o) { return !o.sixteen_bit; },
       "webp 8-bit"},
      {Json{{"format", "tiff"}, {"sixteenBit", true}}, [](const JpegOptions& o) { return o.sixteen_bit; },
       "tiff 16-bit"},
      {Json{{"metadata", "none"}, {"includeLocation", true}}, [](const JpegOptions& o) { return !o.include_location; },
       "no location without metadata"},
      {Json{{"naming", {{"mode", "template"}, {"template", std::string(130, 'a')}}}},
       [](const JpegOptions& o) { return o.naming.template_text.size() == 120; }, "template cut to 120"},
  };
  for (const Case& c : cases) {
    auto o = JpegOptions::from_json(c.in);
    // The error is streamed only when the assertion fails, which is the only time the result holds
    // one.
    ASSERT_TRUE(o.has_value()) << c.what << ": " << o.error();
    EXPECT_TRUE(c.holds(o->sanitized())) << c.what;
  }
  std::string accents;
  // Each accented letter takes two bytes in UTF-8, so this text is 120 characters but 240 bytes.
  // It must survive whole, because the limit counts characters. A cut by bytes would lose half of
  // it.
  for (int i = 0; i < 120; ++i) accents += "\u00e9";
  JpegOptions wide;
  wide.naming.template_text = accents;
  EXPECT_EQ(wide.sanitized().naming.template_text, accents);
}

TEST(ExportOptionsRead, MalformedRequestsAreRefused) {
  // 300 is refused while reading, whereas 255 in the test above is read and then lowered to 100.
  // Unknown format names are refused as well, not replaced by a default.
  EXPECT_FALSE(JpegOptions::from_json(Json{{"quality", 300}}).has_value());
  EXPECT_FALSE(JpegOptions::from_json(Json{{"format", "gif"}}).has_value());
  EXPECT_FALSE(ExportOptions::from_json(Json{{"format", "raw"}}).has_value());
  // The unknown key "other" is ignored, so a request with extra keys still reads.
  auto photos = ExportScope::from_json(Json{{"type", "photos"}, {"ids", {1, 2}}, {"other", 1}});
  ASSERT_TRUE(photos.has_value());
  EXPECT_EQ(std::get<ExportScope::Photos>(photos->value).ids, (std::vector<std::int64_t>{1, 2}));
  EXPECT_TRUE(std::holds_alternative<ExportScope::Picks>(ExportScope::from_json(Json{{"type", "picks"}})->value));
  EXPECT_TRUE(
      std::holds_alternative<ExportScope::BestShots>(ExportScope::from_json(Json{{"type", "bestShots"}})->value));
  // Each refusal names the part at fault.
  const struct {
    Json sent;
    std::string refusal;
  } refused[] = {
      {Json{{"type", "photos"}}, "missing field `ids`"},
      {Json{{"type", "photos"}, {"ids", "all"}}, "invalid type: string \"all\", expected a sequence for `ids`"},
      {Json{{"type", "query"}}, "missing field `query`"},
      {Json{{"ids", {1}}}, "missing field `type`"},
      {Json{{"type", "everything"}},
       "unknown variant `everything`, expected one of `photos`, `picks`, `bestShots`, `query`"},
      {Json{{"type", 2}}, "invalid type: integer `2`, expected a string"},
      {Json::array({"picks"}), "invalid type: sequence, expected ExportScope"},
  };
  for (const auto& r : refused) {
    auto read = ExportScope::from_json(r.sent);
    ASSERT_FALSE(read.has_value()) << r.sent.dump();
    EXPECT_EQ(read.error(), r.refusal) << r.sent.dump();
  }
  // Export options may also come as an array, filled by position: the first value is the format
  // and the second is copy_originals. A short array is enough. An ExportScope sent as an array is
  // refused, as the last case above shows.
  auto array_form = ExportOptions::from_json(Json::array({"jpeg", false}));
  ASSERT_TRUE(array_form.has_value());
  EXPECT_EQ(array_form->format, ExportFormat::Jpeg);
  EXPECT_FALSE(array_form->copy_originals);
}

TEST(ExportOptionsRead, SettingsWriteTheirKeysInOrder) {
  JpegOptions o;
  o.format = RenderFormat::Tiff;
  const Json j = o.to_json();
  std::vector<std::string> keys;
  // The expected order is not alphabetical, so this also depends on the Json type keeping keys in
  // the order they were added.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"format", "longEdge", "quality", "metadata", "includeLocation", "naming",
                                            "watermark", "faceBlur", "colorSpace", "sixteenBit"}));
  auto back = JpegOptions::from_json(j);
  ASSERT_TRUE(back.has_value());
  // What is written must read back to the same settings. The comparison goes through JSON again,
  // so it covers the nested naming, watermark and face blur values too.
  EXPECT_EQ(back->to_json(), j);
}

}  // namespace
