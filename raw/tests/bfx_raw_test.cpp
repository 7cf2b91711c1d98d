/*
 * Exercises the C interface over LibRaw and its pure helpers on small DNG and JPEG data generated
 * by the tests. The file-based tests write a DNG through the RawFiles fixture, run one call into a
 * zeroed Output, and compare the return code, stage, message and pixels. Colour is judged against
 * a second decode made with LibRaw directly. The tests of JPEG parsing, thumbnail order and colour
 * conversion call the helpers on plain arrays and need no files.
 */
#include "raw/bfx_raw.h"

#include <gtest/gtest.h>
#include <libraw.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/tests/jpeg_fixture.hpp"
#include "core/tests/test_support.hpp"
#include "raw/bfx_raw_internal.hpp"
#include "raw/tests/dng_fixture.hpp"

namespace {

using bfx_test::DngOptions;
using bfx_test::make_dng;
using bfx_test::ramp_jpeg;
using bfx_test::TempDir;
using bfx_test::write_file;

// Zeroed on construction, released on destruction, like every real caller.
struct Output {
  bfx_raw_output out;
  Output() { std::memset(&out, 0, sizeof out); }
  // Runs after failed assertions too, since ASSERT macros leave the test by returning, so no
  // decoded block leaks.
  ~Output() { bfx_raw_free(&out); }
  bfx_raw_output* get() { return &out; }
  bfx_raw_output* operator->() { return &out; }
};

// GoogleTest constructs a new fixture object for each test, so dir_ is created anew and names such
// as plain.dng can recur.
class RawFiles : public ::testing::Test {
 protected:
  std::string dng(const std::string& name, const DngOptions& options) {
    const auto path = dir_ / name;
    write_file(path, make_dng(options));
    // Returned by value; where a test calls c_str() on the result directly, the temporary string
    // lives until the surrounding C call has returned.
    return path.string();
  }
  TempDir dir_;
};

TEST(BfxRawArguments, NullOutputAndNullPathAreRefused) {
  EXPECT_EQ(bfx_raw_decode("x", 0, 1, 1, 0, nullptr), BFX_RAW_E_INVALID_ARGUMENT);
  EXPECT_EQ(bfx_raw_decode_linear("x", 0, 0, nullptr), BFX_RAW_E_INVALID_ARGUMENT);
  EXPECT_EQ(bfx_raw_thumbnail("x", 0, nullptr), BFX_RAW_E_INVALID_ARGUMENT);

  using Call = int (*)(bfx_raw_output*);
  // Lambdas without captures convert to plain function pointers, which brings three functions with
  // different parameters into one table.
  const Call calls[] = {
      [](bfx_raw_output* o) { return bfx_raw_decode(nullptr, 0, 1, 1, 0, o); },
      [](bfx_raw_output* o) { return bfx_raw_decode_linear(nullptr, 0, 0, o); },
      [](bfx_raw_output* o) { return bfx_raw_thumbnail(nullptr, 0, o); },
  };
  for (Call call : calls) {
    Output out;
    // A stale value from an earlier call has to disappear even when the arguments are refused.
    out->stage = 9;  // must be cleared
    EXPECT_EQ(call(out.get()), BFX_RAW_E_INVALID_ARGUMENT);
    EXPECT_STREQ(out->message, "null path");
    EXPECT_EQ(out->stage, 0);
    EXPECT_EQ(out->owner, nullptr);
  }
}

TEST_F(RawFiles, GeneratedDngDecodesAtFullAndHalfSize) {
  const std::string path = dng("plain.dng", {});
  struct Case {
    int half;
    // Default options give a 64x48 image; half size halves both sides.
    int width, height;
  } cases[] = {{0, 64, 48}, {1, 32, 24}};
  for (const auto& c : cases) {
    Output out;
    ASSERT_EQ(bfx_raw_decode(path.c_str(), c.half, 1, 1, 0, out.get()), 0) << out->message;
    EXPECT_EQ(out->kind, BFX_RAW_KIND_BITMAP);
    EXPECT_EQ(out->width, c.width);
    EXPECT_EQ(out->height, c.height);
    EXPECT_EQ(out->colors, 3);
    EXPECT_EQ(out->bits, 8);
    EXPECT_EQ(out->data_size, static_cast<std::uint64_t>(c.width) * c.height * 3);
    // An ASSERT, because the row pointer below would otherwise be formed from null and read.
    ASSERT_NE(out->data, nullptr);
    EXPECT_EQ(out->stage, 0);
    // The ramp brightens to the right.
    const std::uint8_t* row = out->data + static_cast<std::size_t>(c.height / 2) * c.width * 3;
    // Compares green in the middle row, two columns in from either edge: at full size, offsets 3 *
    // 2 + 1 = 7 and 3 * 61 + 1 = 184.
    EXPECT_LT(row[3 * 2 + 1], row[3 * (c.width - 3) + 1]);
  }
}

TEST_F(RawFiles, LinearDecodeIsSixteenBitAndDarkerThanTheDisplayCurve) {
  const std::string path = dng("plain.dng", {});
  Output linear, display;
  ASSERT_EQ(bfx_raw_decode_linear(path.c_str(), 0, 0, linear.get()), 0) << linear->message;
  // Automatic brightness is off here because the linear decode never applies it; otherwise the two
  // results would differ by more than their curve and colour space.
  ASSERT_EQ(bfx_raw_decode(path.c_str(), 0, 1, 0, 0, display.get()), 0);
  EXPECT_EQ(linear->bits, 16);
  EXPECT_EQ(linear->colors, 3);
  EXPECT_EQ(linear->width, 64);
  EXPECT_EQ(linear->data_size, 64u * 48 * 3 * 2);
  // Mid-tones: a linear sample sits well below the sRGB-encoded one.
  const std::size_t at = (24 * 64 + 32) * 3 + 1;
  // The offset is a sample index, (24 * 64 + 32) * 3 + 1 = 4705, the green of a central pixel. It
  // indexes the 8-bit data directly and is doubled for the 16-bit data.
  std::uint16_t g16;
  std::memcpy(&g16, linear->data + at * 2, 2);
  // 65535 / 257 = 255, so the division puts the 16-bit sample on the 8-bit scale.
  EXPECT_LT(g16 / 257.0, display->data[at]);
}

// LibRaw's own linear decode of `path` in sRGB, with the linear decode's
// settings otherwise: the reference the Rec. 2020 output is derived from.
std::vector<std::uint16_t> libraw_linear_srgb(const std::string& path, int& width, int& height) {
  LibRaw raw(LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
  auto& p = raw.imgdata.params;
  p.use_camera_wb = 1;
  // -1 keeps the orientation stored in the file.
  p.user_flip = -1;
  // A power and a toe slope of 1 make the output curve a straight line.
  p.gamm[0] = 1.0;
  p.gamm[1] = 1.0;
  // Mode 2 blends clipped highlights, as the linear decode under test does.
  p.highlight = 2;
  // Output colour 1 is sRGB, the one setting meant to differ from the decode being checked.
  p.output_color = 1;
  p.output_bps = 16;
  p.no_auto_bright = 1;
  std::vector<std::uint16_t> out;
  // Failure is reported as an empty vector, which the caller catches by asserting the sample
  // count.
  if (raw.open_file(path.c_str()) != 0 || raw.unpack() != 0 || raw.dcraw_process() != 0) return out;
  int error = 0;
  libraw_processed_image_t* image = raw.dcraw_make_mem_image(&error);
  if (!image) return out;
  width = image->width;
  height = image->height;
  out.resize(std::size_t{image->width} * image->height * image->colors);
  // The vector counts 16-bit samples, so the byte count is twice its size.
  std::memcpy(out.data(), image->data, out.size() * 2);
  // The image was allocated by LibRaw and has to go back through LibRaw's own release function,
  // after the copy.
  LibRaw::dcraw_clear_mem(image);
  return out;
}

// A raw with signal on the red sites only: a saturated colour, where the
// output primaries matter. The colour matrix maps camera red into the sRGB
// gamut (linear sRGB 0.8, 0.1, 0.05 a unit), so that nothing clips on the
// way and the sRGB decode is an exact reference.
TEST_F(RawFiles, LinearDecodeIsRec2020) {
  DngOptions o;
  o.flat_cfa = std::array<std::uint16_t, 4>{1000, 0, 0, 0};
  o.color_matrix = std::array<std::int32_t, 9>{43753, -23932, -7030, -17746, 27211, -316, 1288, -6157, 13715};
  const std::string path = dng("red.dng", o);
  Output linear;
  ASSERT_EQ(bfx_raw_decode_linear(path.c_str(), 0, 0, linear.get()), 0) << linear->message;
  ASSERT_EQ(linear->colors, 3);
  int width = 0, height = 0;
  const std::vector<std::uint16_t> srgb = libraw_linear_srgb(path, width, height);
  // Also protects the copy below, which takes its length from srgb: both decodes must hold 64 * 48
  // * 3 samples.
  ASSERT_EQ(srgb.size(), std::size_t{64} * 48 * 3);
  ASSERT_EQ(width, linear->width);
  ASSERT_EQ(height, linear->height);

  // Linear sRGB to Rec. 2020 (ITU-R BT.2087), and LibRaw's sRGB to ProPhoto.
  const double to_2020[3][3] = {{0.6274, 0.3293, 0.0433}, {0.0691, 0.9195, 0.0114}, {0.0164, 0.0880, 0.8956}};
  const double to_prophoto[3][3] = {
      {0.529317, 0.330092, 0.140588}, {0.098368, 0.873465, 0.028169}, {0.016879, 0.117663, 0.865457}};
  std::vector<std::uint16_t> got(srgb.size());
  std::memcpy(got.data(), linear->data, got.size() * 2);
  int far_from_prophoto = 0;
  for (std::size_t i = 0; i < srgb.size(); i += 3) {
    const double s[3] = {double(srgb[i]), double(srgb[i + 1]), double(srgb[i + 2])};
    // The reference is a saturated red well inside the range: no clipping anywhere.
    ASSERT_GT(s[0], 5 * s[1]) << i / 3;
    // Keeps blue clear of zero, where rounding would outweigh the colour difference being
    // measured.
    ASSERT_GT(s[2], 200) << i / 3;
    ASSERT_LT(s[0], 60000) << i / 3;
    for (int c = 0; c < 3; ++c) {
      const double rec2020 = to_2020[c][0] * s[0] + to_2020[c][1] * s[1] + to_2020[c][2] * s[2];
      const double prophoto = to_prophoto[c][0] * s[0] + to_prophoto[c][1] * s[1] + to_prophoto[c][2] * s[2];
      // The allowance is 0.3 % of the red sample plus two units, for rounded matrix entries and
      // integer samples. With red at 20000 it is 62.
      ASSERT_NEAR(got[i + c], rec2020, 0.003 * s[0] + 2) << "pixel " << i / 3 << " channel " << c;
      // Guards against output left in ProPhoto. For linear sRGB 0.8, 0.1, 0.05, Rec. 2020 red is
      // about 0.537 and ProPhoto red about 0.463, roughly 16 % apart, so the 10 % threshold
      // separates them. Testing only at c == 0 counts each pixel once.
      if (c == 0 && std::abs(got[i] - prophoto) > 0.1 * prophoto) ++far_from_prophoto;
    }
  }
  // Red in Rec. 2020 is over 10 % above red in ProPhoto for this colour, in every pixel.
  EXPECT_EQ(far_from_prophoto, 64 * 48);
}

TEST_F(RawFiles, OrientationIsAppliedByTheDecode) {
  DngOptions o;
  // Orientation 6 is a quarter turn, so the 64x48 sensor image comes out as 48x64. The record
  // still reports flip 6 although the pixels are already turned; applying it again would rotate
  // them twice.
  o.orientation = 6;
  const std::string path = dng("turned.dng", o);
  Output out;
  ASSERT_EQ(bfx_raw_decode(path.c_str(), 0, 1, 1, 0, out.get()), 0);
  EXPECT_EQ(out->width, 48);
  EXPECT_EQ(out->height, 64);
  EXPECT_EQ(out->flip, 6);
}

TEST_F(RawFiles, PixelCapRefusesBeforeUnpacking) {
  DngOptions o;
  o.width = 12000;
  o.height = 9000;
  // 12000 * 9000 is 108 million, above the cap of 100 million. The refusal has to come from the
  // dimensions alone, as the open stage checked below shows.
  o.header_only = true;
  const std::string path = dng("big.dng", o);
  Output out;
  EXPECT_EQ(bfx_raw_decode(path.c_str(), 0, 1, 1, 100'000'000, out.get()), BFX_RAW_E_PIXEL_LIMIT);
  EXPECT_EQ(out->stage, BFX_RAW_STAGE_OPEN);
  EXPECT_STREQ(out->message, "12000x9000 pixels");
  EXPECT_EQ(out->owner, nullptr);

  Output small;
  // The image has 3072 pixels and the cap is 3071, the smallest excess that must be refused.
  EXPECT_EQ(bfx_raw_decode(dng("plain.dng", {}).c_str(), 0, 1, 1, 64 * 48 - 1, small.get()), BFX_RAW_E_PIXEL_LIMIT);
  EXPECT_STREQ(small->message, "64x48 pixels");
}

TEST_F(RawFiles, DeflateCompressedDngIsRefused) {
  DngOptions o;
  // In TIFF terms, compression 8 is deflate and sample format 3 is floating point.
  o.compression = 8;
  o.sample_format = 3;
  o.bits = 32;
  const std::string path = dng("float.dng", o);
  Output out;
  EXPECT_EQ(bfx_raw_decode(path.c_str(), 0, 1, 1, 0, out.get()), -2);
  EXPECT_EQ(out->stage, BFX_RAW_STAGE_OPEN);
  EXPECT_STREQ(out->message, "deflate-compressed DNG; built without zlib");
  // The linear decode has to refuse the same file with the same code.
  Output linear;
  EXPECT_EQ(bfx_raw_decode_linear(path.c_str(), 0, 0, linear.get()), -2);
}

TEST_F(RawFiles, CorruptFilesFailWithoutCrashing) {
  auto truncated = make_dng({});
  // The front half keeps enough structure to open, but the pixel data ends early, so the failure
  // is expected at unpack and not at open.
  truncated.resize(truncated.size() / 2);
  write_file(dir_ / "cut.dng", truncated);
  std::vector<std::uint8_t> junk(5000);
  // The cast wraps modulo 256, giving a fixed pattern that is the same on every run.
  for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<std::uint8_t>(i * 7);
  write_file(dir_ / "junk.raw", junk);

  struct Case {
    std::string name;
    int code;
    int stage;
  } cases[] = {
      {"cut.dng", -100009, BFX_RAW_STAGE_UNPACK},
      {"junk.raw", -2, BFX_RAW_STAGE_OPEN},
      {"missing.raw", -100009, BFX_RAW_STAGE_OPEN},
  };
  for (const auto& c : cases) {
    const std::string path = (dir_ / c.name).string();
    Output out, thumb;
    EXPECT_EQ(bfx_raw_decode(path.c_str(), 0, 1, 1, 0, out.get()), c.code) << c.name;
    EXPECT_EQ(out->stage, c.stage) << c.name;
    EXPECT_EQ(out->data, nullptr);
    // Only failure is required here; the thumbnail call's exact code is left open.
    EXPECT_NE(bfx_raw_thumbnail(path.c_str(), 0, thumb.get()), 0) << c.name;
  }
}

TEST_F(RawFiles, ThumbnailIsTheJpegOrTheBitmap) {
  DngOptions jpeg;
  jpeg.jpeg_thumbnail = ramp_jpeg(160, 120);
  jpeg.thumb_width = 160;
  jpeg.thumb_height = 120;
  Output j;
  ASSERT_EQ(bfx_raw_thumbnail(dng("jpeg.dng", jpeg).c_str(), 0, j.get()), 0);
  EXPECT_EQ(j->kind, BFX_RAW_KIND_JPEG);
  EXPECT_EQ(j->width, 160);
  EXPECT_EQ(j->height, 120);
  EXPECT_EQ(j->colors, 0);
  EXPECT_EQ(j->bits, 0);
  EXPECT_EQ(j->data_size, jpeg.jpeg_thumbnail->size());
  // The stream must come through byte for byte, without being decoded and encoded again.
  EXPECT_EQ(std::memcmp(j->data, jpeg.jpeg_thumbnail->data(), j->data_size), 0);

  DngOptions bitmap;
  bitmap.bitmap_thumbnail = true;
  bitmap.thumb_width = 40;
  bitmap.thumb_height = 30;
  Output b;
  ASSERT_EQ(bfx_raw_thumbnail(dng("bitmap.dng", bitmap).c_str(), 0, b.get()), 0);
  EXPECT_EQ(b->kind, BFX_RAW_KIND_BITMAP);
  EXPECT_EQ(b->width, 40);
  EXPECT_EQ(b->height, 30);
  EXPECT_EQ(b->colors, 3);
  EXPECT_EQ(b->bits, 8);
  EXPECT_EQ(b->data_size, 40u * 30 * 3);
  // Offset (29 * 40 + 39) * 3 + 2 = 3599 is the last of the 3600 bytes, so this also shows that
  // the final row and column were filled.
  EXPECT_EQ(b->data[(29 * 40 + 39) * 3 + 2], 128);
}

TEST_F(RawFiles, MissingOrOversizedThumbnailGivesNoThumbnail) {
  DngOptions jpeg;
  jpeg.jpeg_thumbnail = ramp_jpeg(160, 120);
  jpeg.thumb_width = 160;
  jpeg.thumb_height = 120;
  const std::string with_thumb = dng("jpeg.dng", jpeg);
  const std::string without = dng("plain.dng", {});
  Output none, capped;
  EXPECT_EQ(bfx_raw_thumbnail(without.c_str(), 0, none.get()), -5);
  EXPECT_EQ(none->stage, BFX_RAW_STAGE_THUMBNAIL);
  // One pixel under the thumbnail's 19200. An oversized thumbnail counts as absent and gives -5,
  // not the pixel-limit code, which the C++ binding turns into an empty optional.
  EXPECT_EQ(bfx_raw_thumbnail(with_thumb.c_str(), 160 * 120 - 1, capped.get()), -5);
  EXPECT_EQ(capped->stage, BFX_RAW_STAGE_THUMBNAIL);
}

TEST_F(RawFiles, FreeingTwiceIsHarmless) {
  Output out;
  ASSERT_EQ(bfx_raw_decode(dng("plain.dng", {}).c_str(), 1, 1, 1, 0, out.get()), 0);
  ASSERT_NE(out->owner, nullptr);
  bfx_raw_free(out.get());
  EXPECT_EQ(out->owner, nullptr);
  EXPECT_EQ(out->data, nullptr);
  // The first call cleared owner, so this one and the destructor of Output find nothing to
  // release.
  bfx_raw_free(out.get());
  bfx_raw_free(nullptr);
}

// Covers this layer's codes, LibRaw's codes, and numbers neither defines, one negative and one
// positive, which must still give a text.
TEST(BfxRawStrerror, OwnLibRawAndUnknownCodes) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {BFX_RAW_E_INVALID_ARGUMENT, "Invalid argument"},
      {BFX_RAW_E_PIXEL_LIMIT, "Image dimensions exceed the configured pixel limit"},
      {BFX_RAW_E_BAD_OUTPUT, "LibRaw produced an unusable output buffer"},
      {BFX_RAW_E_EXCEPTION, "Unexpected C++ exception"},
      {-5, "No thumbnail in file"},
      {-2, "Unsupported file format or not RAW file"},
      {-100009, "Input/output error"},
      {-42, "Unknown error"},
      {7, "Unknown error"},
  };
  for (const auto& c : cases) EXPECT_STREQ(bfx_raw_strerror(c.code), c.text) << c.code;
}

// A JPEG header with one frame segment of the given marker.
std::vector<unsigned char> jpeg_head(unsigned char sof, int width, int height) {
  // The cases below patch this by offset: the APP0 length is at 4 and 5, the frame marker at 8,
  // its length at 10 and 11. Each length counts its own two bytes, so 0x0B covers those plus nine
  // more. Height comes before width, both high byte first: a width of 1620 is stored as 06 54.
  return {0xFF,
          0xD8,
          0xFF,
          0xE0,
          0x00,
          0x04,
          'J',
          'F',
          0xFF,
          sof,
          0x00,
          0x0B,
          0x08,
          static_cast<unsigned char>(height >> 8),
          static_cast<unsigned char>(height),
          static_cast<unsigned char>(width >> 8),
          static_cast<unsigned char>(width),
          0x01,
          0x01,
          0x11,
          0x00,
          0xFF,
          0xDA,
          0x00,
          0x02};
}

TEST(JpegFrameSize, MarkerWalk) {
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    bool ok;
    std::uint32_t width, height;
  };
  std::vector<unsigned char> filled = jpeg_head(0xC0, 300, 200);
  filled.insert(filled.begin() + 8, {0xFF, 0xFF, 0xFF});  // fill bytes before the frame marker
  std::vector<unsigned char> standalone = jpeg_head(0xC1, 10, 20);
  // Restart and TEM markers have no length field; a walk that read one would jump to the wrong
  // place.
  standalone.insert(standalone.begin() + 2, {0xFF, 0xD0, 0xFF, 0x01});
  std::vector<unsigned char> huffman_first = jpeg_head(0xC2, 640, 480);
  // 0xC4 lies among the frame marker codes but announces a Huffman table, so it must be skipped by
  // its length and not read as a frame.
  huffman_first.insert(huffman_first.begin() + 2, {0xFF, 0xC4, 0x00, 0x03, 0x00});
  std::vector<unsigned char> long_segment = jpeg_head(0xC0, 1, 1);
  // The length becomes 64 in a stream of 25 bytes.
  long_segment[5] = 0x40;  // APP0 length runs past the end
  std::vector<unsigned char> short_frame = jpeg_head(0xC0, 5, 5);
  // A length of 6 leaves four bytes after the length field: the precision, the height and only
  // half of the width.
  short_frame[11] = 0x06;

  const Case cases[] = {
      {"baseline", jpeg_head(0xC0, 1620, 1080), true, 1620, 1080},
      {"progressive", jpeg_head(0xC2, 7, 3), true, 7, 3},
      {"fill bytes", filled, true, 300, 200},
      {"standalone markers", standalone, true, 10, 20},
      {"table before frame", huffman_first, true, 640, 480},
      {"lossless", jpeg_head(0xC3, 100, 100), false, 0, 0},
      {"arithmetic", jpeg_head(0xC9, 100, 100), false, 0, 0},
      {"zero width", jpeg_head(0xC0, 0, 100), false, 0, 0},
      {"scan before frame", {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0x00, 0x00}, false, 0, 0},
      {"end before frame", {0xFF, 0xD8, 0xFF, 0xD9, 0x00, 0x00}, false, 0, 0},
      {"too short", {0xFF, 0xD8, 0xFF, 0xC0, 0x00}, false, 0, 0},
      {"no start marker", {0x00, 0xD8, 0xFF, 0xC0, 0x00, 0x0B}, false, 0, 0},
      {"segment past the end", long_segment, false, 0, 0},
      {"frame segment too short", short_frame, false, 0, 0},
      {"garbage between segments", {0xFF, 0xD8, 0x12, 0x34, 0x56, 0x78, 0x9A}, false, 0, 0},
  };
  for (const auto& c : cases) {
    std::uint32_t w = 0, h = 0;
    EXPECT_EQ(bfx_raw_internal::jpeg_frame_size(c.bytes.data(), c.bytes.size(), w, h), c.ok) << c.name;
    // The size is compared only on success; what a failed walk leaves in w and h is not tested.
    if (c.ok) {
      EXPECT_EQ(w, c.width) << c.name;
      EXPECT_EQ(h, c.height) << c.name;
    }
  }
}

TEST(ThumbnailOrder, UnknownSizesFirstThenLargestFirstWithinEight) {
  using T = bfx_raw_internal::ListedThumbnail;
  const std::vector<T> listed = {{160, 120}, {0, 50}, {1620, 1080}, {160, 120},  {6000, 0},
                                 {640, 480}, {1, 1},  {2, 2},       {9000, 9000}};
  // Entries 1 and 4 have a zero side, so their size is unknown and they lead in list order. Then
  // come 2, 5, the tied 0 and 3, and finally 7 with 4 pixels before 6 with 1. Entry 8 is the
  // largest but lies beyond the first eight, so it is missing.
  const std::vector<std::size_t> expected = {1, 4, 2, 5, 0, 3, 7, 6};
  EXPECT_EQ(bfx_raw_internal::thumbnail_order(listed), expected);
  EXPECT_TRUE(bfx_raw_internal::thumbnail_order({}).empty());
}

TEST(ProPhotoToRec2020, WhiteAndGreyStayNeutralAndOutOfGamutClips) {
  // Four pixels: white, a dark grey, black and pure ProPhoto red.
  std::vector<std::uint16_t> px = {65535, 65535, 65535, 1000, 1000, 1000, 0, 0, 0, 65535, 0, 0};
  bfx_raw_internal::prophoto_to_rec2020(px.data(), 4, 3);
  for (int c = 0; c < 3; ++c) {
    // The small tolerance allows for rounding in the matrix; black has no such error and must stay
    // exactly 0.
    EXPECT_NEAR(px[c], 65535, 4);
    EXPECT_NEAR(px[3 + c], 1000, 1);
    EXPECT_EQ(px[6 + c], 0);
  }
  // ProPhoto's red primary lies outside Rec. 2020: red saturates, green clips at 0.
  EXPECT_EQ(px[9], 65535);
  EXPECT_EQ(px[10], 0);

  // The fourth sample of a four-colour pixel is left alone.
  std::vector<std::uint16_t> four = {500, 500, 500, 77};
  // Passing 4 sets the distance between pixels, while the conversion still touches three samples
  // of each.
  bfx_raw_internal::prophoto_to_rec2020(four.data(), 1, 4);
  EXPECT_EQ(four[3], 77);
}

}  // namespace
