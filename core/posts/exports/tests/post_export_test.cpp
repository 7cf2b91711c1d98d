// Post exports without the application: the options' reading and the
// files' bytes.
#include "core/posts/exports/post_export.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/export/exif.hpp"
#include "core/export/jpeg.hpp"
#include "core/imaging/decode.hpp"

namespace bfx_core::posts::exports {
namespace post_export_test {

// An empty object is a valid request: the reading succeeds and leaves the fields at their
// defaults, so a caller need send only what differs from them.
TEST(PostExportOptions, ReadsDefaultsAndRefusesBadValues) {
  auto empty = PostExportOptions::from_json(json::Json::object());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->format, PostFileFormat::Jpeg);
  EXPECT_EQ(empty->quality, 92u);
  EXPECT_FALSE(empty->metadata);
  EXPECT_FALSE(empty->subfolder);
  EXPECT_FALSE(empty->pages);
  EXPECT_FALSE(empty->allow_withheld);
  // The key `other` belongs to no option and the reading still succeeds, so unknown keys are
  // passed over rather than refused.
  auto full = PostExportOptions::from_json(json::Json{{"format", "png"},
                                                      {"quality", 10},
                                                      {"metadata", true},
                                                      {"subfolder", "Week"},
                                                      {"pages", {2, 0}},
                                                      {"allowWithheld", true},
                                                      {"other", 1}});
  ASSERT_TRUE(full);
  EXPECT_EQ(full->format, PostFileFormat::Png);
  EXPECT_EQ(full->quality, 10u);
  // The page list keeps the order it was sent in: 2 stays before 0, unsorted.
  EXPECT_EQ(full->pages, (std::vector<std::uint32_t>{2, 0}));
  // Refused naming the key after the fault; the first key sent that is
  // wrong is the one named.
  const struct {
    // The row with both `pages` and `format` wrong expects `pages`, though `format` sorts first,
    // so a Json or reader that went through keys alphabetically would fail here.
    json::Json sent;
    std::string refusal;
  } refused[] = {
      {json::Json{{"quality", 300}}, "invalid value: 300, expected an integer from 0 to 255 (quality)"},
      {json::Json{{"quality", 80.5}}, "invalid value: 80.5, expected an integer from 0 to 255 (quality)"},
      {json::Json{{"quality", -1}}, "invalid value: -1, expected an integer from 0 to 255 (quality)"},
      {json::Json{{"format", "gif"}}, "unknown variant \"gif\", expected `jpeg` or `png` (format)"},
      {json::Json{{"format", 1}}, "unknown variant 1, expected `jpeg` or `png` (format)"},
      {json::Json{{"pages", {-1}}}, "invalid value: integer `-1`, expected u32 (pages)"},
      {json::Json{{"metadata", "yes"}}, "invalid type: string \"yes\", expected a boolean (metadata)"},
      {json::Json{{"allowWithheld", 1}}, "invalid type: integer `1`, expected a boolean (allowWithheld)"},
      {json::Json{{"subfolder", 2}}, "invalid type: integer `2`, expected a string (subfolder)"},
      {json::Json{{"pages", "all"}, {"format", "gif"}}, "invalid type: string \"all\", expected a sequence (pages)"},
      {json::Json(3), "invalid type: integer `3`, expected an object"},
  };
  for (const auto& r : refused) {
    auto read = PostExportOptions::from_json(r.sent);
    ASSERT_FALSE(read) << r.sent.dump();
    EXPECT_EQ(read.error(), r.refusal) << r.sent.dump();
  }
}

TEST(PostExportFiles, CarryTheProfileDensityAndMetadataAsAsked) {
  // A flat grey picture of 40 × 30 pixels at three bytes each, 3600 bytes in all.
  const imaging::RgbPicture piece{40, 30, std::vector<std::uint8_t>(40 * 30 * 3, 128)};
  PostExportOptions options;
  auto plain = encode(piece, options, std::nullopt);
  ASSERT_TRUE(plain);
  EXPECT_EQ(bfx_core::exports::exif::read_icc(*plain), bfx_core::exports::jpeg::srgb_profile());
  const std::string text(plain->begin(), plain->end());
  // Nothing has set `metadata` yet, so this also pins its default of false on the written bytes.
  EXPECT_EQ(text.find("Exif"), std::string::npos);
  // JFIF density 300 × 300 dpi.
  const std::size_t jfif = text.find(std::string("JFIF\0", 5));
  // The offsets below start from this position, so a missing marker has to stop the test before
  // they are used.
  ASSERT_NE(jfif, std::string::npos);
  // Past the five identifier bytes and two version bytes come the unit, 1 for dots per inch, and
  // two big-endian densities: 1 × 256 + 44 = 300.
  EXPECT_EQ(Bytes(plain->begin() + jfif + 7, plain->begin() + jfif + 12), (Bytes{1, 1, 44, 1, 44}));
  options.metadata = true;
  auto with = encode(piece, options, std::nullopt);
  ASSERT_TRUE(with);
  EXPECT_NE(std::string(with->begin(), with->end()).find("Exif"), std::string::npos);
  // The same options are used again, so `metadata` is still on and the PNG must carry its own
  // `eXIf` chunk beside the profile in `iCCP`.
  options.format = PostFileFormat::Png;
  auto png = encode(piece, options, std::nullopt);
  ASSERT_TRUE(png);
  const std::string png_text(png->begin(), png->end());
  EXPECT_NE(png_text.find("iCCP"), std::string::npos);
  EXPECT_NE(png_text.find("eXIf"), std::string::npos);
  // The profile's bytes are the same every time (its header date is fixed).
  const Bytes& profile = bfx_core::exports::jpeg::srgb_profile();
  // Bytes 24 to 29 of an ICC header hold year, month and day as big-endian 16-bit numbers.
  EXPECT_EQ(Bytes(profile.begin() + 24, profile.begin() + 30), (Bytes{0x07, 0xE8, 0, 1, 0, 1}));
  // `with` was encoded before the format changed to PNG, so it is still a JPEG. The 1000 asked for
  // is far above its sides, and it must come back as 40 × 30.
  EXPECT_EQ(imaging::decode::decode_jpeg_scaled(*with, 1000)->picture.size(), (imaging::Size{40, 30}));
}

}  // namespace post_export_test
}  // namespace bfx_core::posts::exports
