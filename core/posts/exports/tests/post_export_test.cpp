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

TEST(PostExportOptions, ReadsDefaultsAndRefusesBadValues) {
  auto empty = PostExportOptions::from_json(json::Json::object());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->format, PostFileFormat::Jpeg);
  EXPECT_EQ(empty->quality, 92u);
  EXPECT_FALSE(empty->metadata);
  EXPECT_FALSE(empty->subfolder);
  EXPECT_FALSE(empty->pages);
  EXPECT_FALSE(empty->allow_withheld);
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
  EXPECT_EQ(full->pages, (std::vector<std::uint32_t>{2, 0}));
  for (const json::Json& bad :
       {json::Json{{"quality", 300}}, json::Json{{"quality", 80.5}}, json::Json{{"quality", -1}},
        json::Json{{"format", "gif"}}, json::Json{{"pages", {-1}}}, json::Json{{"metadata", "yes"}}, json::Json(3)}) {
    EXPECT_FALSE(PostExportOptions::from_json(bad)) << bad.dump();
  }
}

TEST(PostExportFiles, CarryTheProfileDensityAndMetadataAsAsked) {
  const imaging::RgbPicture piece{40, 30, std::vector<std::uint8_t>(40 * 30 * 3, 128)};
  PostExportOptions options;
  auto plain = encode(piece, options, std::nullopt);
  ASSERT_TRUE(plain);
  EXPECT_EQ(bfx_core::exports::exif::read_icc(*plain), bfx_core::exports::jpeg::srgb_profile());
  const std::string text(plain->begin(), plain->end());
  EXPECT_EQ(text.find("Exif"), std::string::npos);
  // JFIF density 300 × 300 dpi.
  const std::size_t jfif = text.find(std::string("JFIF\0", 5));
  ASSERT_NE(jfif, std::string::npos);
  EXPECT_EQ(Bytes(plain->begin() + jfif + 7, plain->begin() + jfif + 12), (Bytes{1, 1, 44, 1, 44}));
  options.metadata = true;
  auto with = encode(piece, options, std::nullopt);
  ASSERT_TRUE(with);
  EXPECT_NE(std::string(with->begin(), with->end()).find("Exif"), std::string::npos);
  options.format = PostFileFormat::Png;
  auto png = encode(piece, options, std::nullopt);
  ASSERT_TRUE(png);
  const std::string png_text(png->begin(), png->end());
  EXPECT_NE(png_text.find("iCCP"), std::string::npos);
  EXPECT_NE(png_text.find("eXIf"), std::string::npos);
  // The profile's bytes are the same every time (its header date is fixed).
  const Bytes& profile = bfx_core::exports::jpeg::srgb_profile();
  EXPECT_EQ(Bytes(profile.begin() + 24, profile.begin() + 30), (Bytes{0x07, 0xE8, 0, 1, 0, 1}));
  EXPECT_EQ(imaging::decode::decode_jpeg_scaled(*with, 1000)->picture.size(), (imaging::Size{40, 30}));
}

}  // namespace post_export_test
}  // namespace bfx_core::posts::exports
