/*
 * Checks encode_jpeg mostly by reading the bytes it returns. The segments helper splits the header
 * into marker and body pairs, from which the tests read frame layout, density and quantization
 * entries at fixed offsets. The remaining tests compare whole outputs for clamped qualities,
 * decode a picture back to measure the loss, and pass pictures that cannot be encoded to see the
 * error.
 */
#include "core/imaging/encode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/imaging/decode.hpp"
#include "core/imaging/tests/picture_support.hpp"

namespace {

using bfx_core::ErrorKind;
using bfx_core::imaging::RgbPicture;
using bfx_core::imaging::encode::encode_jpeg;

// The body is a copy, so a segment stays usable after the list it came from is gone.
struct Segment {
  std::uint8_t marker;
  std::vector<std::uint8_t> body;  // without marker and length
};

// The segments from SOI up to the first scan.
std::vector<Segment> segments(const std::vector<std::uint8_t>& jpeg) {
  std::vector<Segment> out;
  // Starts behind the two-byte start-of-image marker, which has no length field.
  std::size_t pos = 2;
  while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
    const std::uint8_t marker = jpeg[pos + 1];
    // The big-endian length includes its own two bytes but not the marker. A length of 16
    // therefore means a 14-byte body, and the next segment starts 18 bytes after this one.
    const std::size_t length = (jpeg[pos + 2] << 8) | jpeg[pos + 3];
    out.push_back({marker, {jpeg.begin() + pos + 4, jpeg.begin() + pos + 2 + length}});
    // Compressed data follows the scan header without a length, so walking further would misread
    // it as segments.
    if (marker == 0xDA) break;
    pos += 2 + length;
  }
  return out;
}

// The luminance table of ITU-T T.81 Annex K, in natural order.
constexpr int kLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
// Maps the position in the file to the index in natural order: entry 2 is stored third but belongs
// to index 8, whose luminance value is 12.
constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                             41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                             30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

TEST(EncodeJpeg, BaselineFourFourFourJfifWithoutMetadata) {
  // Neither side is a multiple of 8, so a frame header holding the padded block size of 40 x 24
  // would be noticed.
  const auto jpeg = encode_jpeg(bfx_test::busy_picture(33, 17), 85);
  ASSERT_TRUE(jpeg);
  ASSERT_GE(jpeg->size(), 4u);
  EXPECT_EQ((*jpeg)[0], 0xFF);
  EXPECT_EQ((*jpeg)[1], 0xD8);
  EXPECT_EQ(jpeg->back(), 0xD9);
  const auto segs = segments(*jpeg);
  ASSERT_FALSE(segs.empty());
  EXPECT_EQ(segs.front().marker, 0xE0);
  // Five characters are compared, so the terminating zero of the identifier is included.
  EXPECT_TRUE(std::equal(segs.front().body.begin(), segs.front().body.begin() + 5, "JFIF"));
  int frames = 0;
  for (const auto& s : segs) {
    EXPECT_NE(s.marker, 0xE1) << "no EXIF";
    EXPECT_NE(s.marker, 0xE2) << "no ICC";
    // Other frame types lie in this marker range; C4, C8 and CC are left out because they are not
    // frame headers.
    if (s.marker >= 0xC1 && s.marker <= 0xCF && s.marker != 0xC4 && s.marker != 0xC8 && s.marker != 0xCC) {
      ADD_FAILURE() << "not baseline: SOF " << std::hex << int(s.marker);
    }
    if (s.marker == 0xC0) {
      ++frames;
      EXPECT_EQ(s.body[0], 8);                                                                  // precision
      EXPECT_EQ((s.body[1] << 8) | s.body[2], 17);                                              // height
      EXPECT_EQ((s.body[3] << 8) | s.body[4], 33);                                              // width
      ASSERT_EQ(s.body[5], 3);                                                                  // Y, Cb, Cr
      // Each component takes three bytes, and the second holds the sampling factors. 0x11 for all
      // three means the colour channels keep full resolution.
      for (int c = 0; c < 3; ++c) EXPECT_EQ(s.body[6 + 3 * c + 1], 0x11) << "component " << c;  // 1x1 sampling
    }
  }
  // Without this count the test would pass even if no baseline frame were found.
  EXPECT_EQ(frames, 1);
}

// The density fields have 16 bits, so 100000 dpi is limited to 65535. Unit 1 means dots per inch
// and unit 0 means a bare ratio.
TEST(EncodeJpeg, JfifDensity) {
  struct Case {
    std::uint32_t dpi;
    int unit, density;
  };
  // Without a resolution the density is an aspect ratio of 1:1.
  for (const Case& c : {Case{0, 0, 1}, Case{300, 1, 300}, Case{100000, 1, 65535}}) {
    const auto jpeg = encode_jpeg(bfx_test::busy_picture(8, 8), 90, c.dpi);
    ASSERT_TRUE(jpeg);
    const auto jfif = segments(*jpeg).front();
    ASSERT_EQ(jfif.marker, 0xE0);
    // The unit follows the 5-byte identifier and the 2-byte version; the horizontal and vertical
    // densities come next.
    EXPECT_EQ(jfif.body[7], c.unit) << c.dpi;
    EXPECT_EQ((jfif.body[8] << 8) | jfif.body[9], c.density) << c.dpi;
    EXPECT_EQ((jfif.body[10] << 8) | jfif.body[11], c.density) << c.dpi;
  }
}

TEST(EncodeJpeg, QuantizationFollowsTheQualityRule) {
  const RgbPicture p = bfx_test::busy_picture(16, 16);
  for (int quality : {50, 85, 20, 100}) {
    const auto jpeg = encode_jpeg(p, static_cast<std::uint8_t>(quality));
    ASSERT_TRUE(jpeg);
    const auto segs = segments(*jpeg);
    const auto dqt = std::find_if(segs.begin(), segs.end(), [](const Segment& s) { return s.marker == 0xDB; });
    ASSERT_NE(dqt, segs.end());
    ASSERT_EQ(dqt->body[0], 0);  // 8-bit table 0 (luminance)
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    for (int i = 0; i < 64; ++i) {
      // Quality 85 gives scale 30, so 16 becomes (480 + 50) / 100 = 5. Quality 100 gives scale 0,
      // where the lower bound lifts each entry to 1; at quality 20 the scale of 250 turns 121 into
      // 303, which is cut to 255.
      const int expected = std::clamp((kLuminance[kZigzag[i]] * scale + 50) / 100, 1, 255);
      EXPECT_EQ(dqt->body[1 + i], expected) << "quality " << quality << " entry " << i;
    }
  }
}

TEST(EncodeJpeg, QualityIsClamped) {
  const RgbPicture p = bfx_test::busy_picture(40, 30);
  EXPECT_EQ(*encode_jpeg(p, 0), *encode_jpeg(p, 1));
  EXPECT_EQ(*encode_jpeg(p, 255), *encode_jpeg(p, 100));
  EXPECT_EQ(*encode_jpeg(p, 101), *encode_jpeg(p, 100));
  // Neighbouring qualities inside the range must differ, otherwise the equalities above would also
  // hold for an encoder that ignores quality.
  EXPECT_NE(*encode_jpeg(p, 50), *encode_jpeg(p, 51));
}

TEST(EncodeJpeg, RoundTripsCloselyAtHighQuality) {
  // The gradients peak at 63 * 4 = 252 and 47 * 5 = 235, so they fit a byte, and being smooth they
  // lose little in compression.
  const RgbPicture p = bfx_test::make_picture(64, 48, [](std::uint32_t x, std::uint32_t y) {
    return std::array<int, 3>{static_cast<int>(x * 4), static_cast<int>(y * 5), 200};
  });
  const auto jpeg = encode_jpeg(p, 98);
  ASSERT_TRUE(jpeg);
  // The edge of 1000 exceeds both sides, so nothing is scaled and pixels can be compared one by
  // one.
  const auto back = bfx_core::imaging::decode::decode_jpeg_scaled(*jpeg, 1000);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->picture.size(), p.size());
  for (std::size_t i = 0; i < p.pixels.size(); ++i) {
    ASSERT_NEAR(back->picture.pixels[i], p.pixels[i], 6) << i;
  }
}

// Three causes: a zero width, a width beyond JPEG's 16-bit limit of 65535 with a buffer of the
// right size, and 10 bytes where 4 * 4 * 3 = 48 are needed.
TEST(EncodeJpeg, EncoderFailuresAreOtherErrors) {
  struct Case {
    RgbPicture picture;
  } cases[] = {
      {RgbPicture{0, 10, {}}},
      {RgbPicture{70000, 1, std::vector<std::uint8_t>(70000 * 3)}},
      {RgbPicture{4, 4, std::vector<std::uint8_t>(10)}},
  };
  for (const auto& c : cases) {
    const auto r = encode_jpeg(c.picture, 80);
    ASSERT_FALSE(r) << c.picture.width;
    EXPECT_EQ(r.error().kind(), ErrorKind::Other);
    EXPECT_TRUE(r.error().text().starts_with("jpeg encode failed: ")) << r.error().text();
    // The prefix is 20 characters long, so a longer text proves that a reason follows it.
    EXPECT_GT(r.error().text().size(), 20u);
  }
}

}  // namespace
