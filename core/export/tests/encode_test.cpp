// PNG and TIFF files of rendered copies.
#include "core/export/encode.hpp"

#include <gtest/gtest.h>

#include "core/export/tests/export_fixture.hpp"

namespace encode = bfx_core::exports::encode;
using Bytes = std::vector<std::uint8_t>;

namespace {

TEST(ExportEncode, TiffHasTheExpectedLayout) {
  const Bytes px = {1, 2, 3, 4, 5, 6};
  auto tiff = encode::tiff({px, {}}, 2, 1, std::nullopt, {});
  ASSERT_TRUE(tiff.has_value());
  // The 210 bytes are an 8-byte header, a directory of 2 + 14 × 12 + 4 = 174 bytes, 22 bytes of
  // values too long for their entries, and the 6 samples, which come last.
  EXPECT_EQ(tiff->size(), 210u);
  EXPECT_EQ((*tiff)[9], 14);  // Orientation and the 13 picture entries
  EXPECT_EQ(Bytes(tiff->end() - 6, tiff->end()), px);
  const std::vector<std::uint16_t> deep = {0x1234, 0, 0};
  auto sixteen = encode::tiff({{}, deep}, 1, 1, std::nullopt, {});
  ASSERT_TRUE(sixteen.has_value());
  // Sixteen-bit samples are stored high byte first, so 0x1234 opens the last six bytes as 0x12,
  // 0x34.
  EXPECT_EQ((*sixteen)[sixteen->size() - 6], 0x12);
  EXPECT_EQ((*sixteen)[sixteen->size() - 5], 0x34);
  auto wrong = encode::tiff({px, {}}, 3, 1, std::nullopt, {});
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().user_message(), "tiff encode failed: 3 × 1 px at 8 bits is too large for one TIFF");
}

TEST(ExportEncode, PngCarriesExifAndProfileAndSixteenBits) {
  // The small values guard the byte order: 1 would read back as 256 if its bytes were swapped,
  // while 51400 is 0xC8C8 and would look the same either way.
  const std::vector<std::uint16_t> deep = {51400, 0, 65535, 1, 2, 3};
  // A minimal big-endian TIFF block: the header points to offset 8, where a directory with no
  // entries and a next offset of 0 follows.
  const Bytes exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};
  auto png = encode::png_of({{}, deep}, 2, 1, exif, {});
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(export_test::png_samples(*png), deep);
  const std::string text(png->begin(), png->end());
  EXPECT_NE(text.find("eXIf"), std::string::npos);
  EXPECT_EQ(text.find("iCCP"), std::string::npos);
  auto plain = encode::png_of({Bytes{1, 2, 3}, {}}, 1, 1, {}, {});
  ASSERT_TRUE(plain.has_value());
  const std::string bare(plain->begin(), plain->end());
  EXPECT_EQ(bare.find("eXIf"), std::string::npos);
  EXPECT_EQ(bare.find("iCCP"), std::string::npos);
}

}  // namespace
