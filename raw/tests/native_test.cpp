/*
 * Exercises the RAW binding at two levels. The helpers in native::detail get hand-made records and
 * buffers, which pins down error mapping, pixel conversion, JPEG trimming and the size cap without
 * any file. The NativeFiles tests write generated DNG files to a temporary folder and run them
 * through decode, decode_linear and thumbnail. Failures come back as LibRawError values and are
 * compared by value, kind or display text, so a changed message breaks these tests.
 */
#include "raw/native.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/tests/jpeg_fixture.hpp"
#include "core/tests/test_support.hpp"
#include "raw/tests/dng_fixture.hpp"

namespace bfx_libraw {
// Readable failures.
void PrintTo(const LibRawError& e, std::ostream* os) { *os << e.to_string(); }
}  // namespace bfx_libraw

namespace {

using bfx_libraw::LibRawError;
using Kind = bfx_libraw::LibRawError::Kind;
namespace native = bfx_libraw::native;
namespace detail = bfx_libraw::native::detail;
using bfx_test::DngOptions;
using bfx_test::TempDir;

// Clearing the whole record first also terminates the message, because strncpy copies at most one
// byte less than the array holds.
bfx_raw_output record(int stage, const char* message = "") {
  bfx_raw_output out;
  std::memset(&out, 0, sizeof out);
  out.stage = stage;
  std::strncpy(out.message, message, sizeof out.message - 1);
  return out;
}

// The text is a fixed prefix for each kind followed by the detail; the last two kinds carry no
// detail.
TEST(LibRawErrorText, DisplayTexts) {
  EXPECT_EQ(LibRawError::open("x").to_string(), "file could not be opened: x");
  EXPECT_EQ(LibRawError::unsupported("x").to_string(), "unsupported or corrupt RAW file: x");
  EXPECT_EQ(LibRawError::decode("x").to_string(), "LibRaw decode failed: x");
  EXPECT_EQ(LibRawError::out_of_memory().to_string(), "out of memory while decoding");
  EXPECT_EQ(LibRawError::unavailable().to_string(), "LibRaw support is not compiled into this build");
}

// These messages have no stage prefix such as "open:", unlike the ones map_error builds.
TEST(CheckFile, FolderEmptyMissingAndNul) {
  TempDir dir;
  bfx_test::write_file(dir / "empty.cr2", {});
  auto folder = native::decode(dir.path(), false, true, true);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), LibRawError::open("is a directory"));
  auto empty = native::thumbnail(dir / "empty.cr2");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), LibRawError::unsupported("empty file"));
  auto missing = native::decode_linear(dir / "missing.nef", false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), LibRawError::open("No such file or directory (os error 2)"));

  bfx_test::write_file(dir / "a", {1, 2, 3});
  // The file "a" exists, so a call that stopped reading the name at the NUL would find it. The
  // expected error shows that the whole name is refused instead.
  std::string with_nul = (dir / "a").string();
  with_nul.push_back('\0');
  with_nul += "b";
  auto nul = native::decode(std::filesystem::path(with_nul), false, true, true);
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), LibRawError::open("path contains a NUL byte"));
}

// The expected detail is the stage name, a colon, the text for the code and, if the record has a
// message, that message in parentheses. Out of memory drops all of it.
TEST(MapError, CodesToCasesAndTexts) {
  struct Case {
    int code;
    int stage;
    const char* message;
    LibRawError expected;
  };
  // The stage can decide the kind: -100009 is an open error in stage 1 but a decode error in stage
  // 2. Stages 0 and 9 both read as "call". The last row holds a byte that is not valid UTF-8 and
  // expects the replacement character, EF BF BD, in its place.
  const Case cases[] = {
      {-100007, 2, "", LibRawError::out_of_memory()},
      {-100013, 3, "", LibRawError::out_of_memory()},
      {-100012, 2, "", LibRawError::unsupported("unpack: Image too big for processing")},
      {-200002, 1, "12000x9000 pixels",
       LibRawError::unsupported("open: Image dimensions exceed the configured pixel limit (12000x9000 pixels)")},
      {-2, 1, "deflate-compressed DNG; built without zlib",
       LibRawError::unsupported(
           "open: Unsupported file format or not RAW file (deflate-compressed DNG; built without zlib)")},
      {-3, 1, "", LibRawError::unsupported("open: Request for nonexisting image number")},
      {-8, 2, "", LibRawError::unsupported("unpack: Unknown error")},
      {-100009, 1, "", LibRawError::open("open: Input/output error")},
      {-100009, 2, "", LibRawError::decode("unpack: Input/output error")},
      {-7, 5, "", LibRawError::decode("thumbnail: No input stream, or input stream closed")},
      {-100008, 3, "", LibRawError::decode("process: Corrupted data or unexpected EOF")},
      {-200004, 4, "boom", LibRawError::decode("output: Unexpected C++ exception (boom)")},
      {-1, 0, "", LibRawError::decode("call: Unspecified error")},
      {-1, 9, "\xff", LibRawError::decode("call: Unspecified error (\xEF\xBF\xBD)")},
  };
  for (const auto& c : cases) {
    // Printing the code tells which row failed.
    EXPECT_EQ(detail::map_error(c.code, record(c.stage, c.message)), c.expected) << c.code;
  }
}

TEST(ToRgb8, ConvertsAndChecks) {
  // 16-bit grey: the high byte, three times.
  const std::uint16_t grey16[2] = {0x1234, 0xFF01};
  // Two pixels of one 16-bit colour make 4 bytes. The low byte is dropped without rounding, so
  // 0x1234 gives 0x12.
  auto grey = detail::to_rgb8(reinterpret_cast<const std::uint8_t*>(grey16), 4, 2, 1, 1, 16);
  ASSERT_TRUE(grey);
  EXPECT_EQ(*grey, (std::vector<std::uint8_t>{0x12, 0x12, 0x12, 0xFF, 0xFF, 0xFF}));

  // Four colours drop the fourth; three at 8 bits are copied.
  const std::uint8_t rgba[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(*detail::to_rgb8(rgba, 8, 2, 1, 4, 8), (std::vector<std::uint8_t>{1, 2, 3, 5, 6, 7}));
  // Two pixels of three colours need 6 of the 8 bytes; a longer buffer is accepted and its tail
  // ignored.
  EXPECT_EQ(*detail::to_rgb8(rgba, 8, 2, 1, 3, 8), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));

  // Each row breaks one condition. In the third, 2 x 1 x 3 needs 6 bytes and only 5 are offered.
  // In the last, the size needed does not fit in 64 bits, and the expected result is out of memory
  // rather than a buffer that is too small.
  struct Bad {
    std::uint64_t length;
    std::uint32_t w, h;
    int colours, bits;
    LibRawError error;
  } bad[] = {
      {8, 2, 1, 2, 8, LibRawError::decode("unsupported channel count 2")},
      {8, 2, 1, 3, 12, LibRawError::decode("unsupported bit depth 12")},
      {5, 2, 1, 3, 8, LibRawError::decode("native buffer too small: 5 bytes for 2x1x3@8")},
      {8, 0xFFFFFFFF, 0xFFFFFFFF, 4, 16, LibRawError::out_of_memory()},
  };
  for (const auto& b : bad) {
    auto r = detail::to_rgb8(rgba, b.length, b.w, b.h, b.colours, b.bits);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), b.error);
  }
}

// The tail after the last end marker goes only if it consists of 0 and FF bytes: a single 7 in it
// keeps everything. Without an end marker nothing is cut, even if the stream ends in zeros, and
// with two markers in a row the second one counts.
TEST(TrimJpegPadding, CutsOnlyZeroOrFfPadding) {
  using V = std::vector<std::uint8_t>;
  struct Case {
    V in, out;
  } cases[] = {
      {{0xFF, 0xD8, 1, 0xFF, 0xD9}, {0xFF, 0xD8, 1, 0xFF, 0xD9}},
      {{0xFF, 0xD8, 1, 0xFF, 0xD9, 0, 0, 0xFF, 0}, {0xFF, 0xD8, 1, 0xFF, 0xD9}},
      {{0xFF, 0xD8, 1, 0xFF, 0xD9, 0, 7, 0}, {0xFF, 0xD8, 1, 0xFF, 0xD9, 0, 7, 0}},
      {{0xFF, 0xD8, 1, 2, 0, 0}, {0xFF, 0xD8, 1, 2, 0, 0}},
      {{0xFF, 0xD9, 0xFF, 0xD9, 0}, {0xFF, 0xD9, 0xFF, 0xD9}},
      {{}, {}},
  };
  for (auto& c : cases) {
    // Trims in place, so c.in holds the result afterwards and the loop needs a non-const
    // reference.
    detail::trim_jpeg_padding(c.in);
    EXPECT_EQ(c.in, c.out);
  }
}

TEST(CheckSize, EmptyAndOverTheCap) {
  auto out = record(0);
  out.width = 20001;
  out.height = 20000;  // 400,020,000 pixels
  auto big = detail::check_size(out);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), LibRawError::unsupported("20001x20000 exceeds the 400 MP limit"));
  // One pixel over the limit is refused, while exactly 400,000,000 passes below, so the limit is
  // inclusive.
  out.width = 400'000'001;
  out.height = 1;
  EXPECT_FALSE(detail::check_size(out));
  out.width = 400'000'000;
  EXPECT_TRUE(detail::check_size(out));
  // A zero side is reported as a decode error, not as an unsupported size.
  out.width = 0;
  EXPECT_EQ(detail::check_size(out).error(), LibRawError::decode("empty image"));
}

// GoogleTest builds a new fixture object for each test, so every test has its own TempDir. The
// helper writes the DNG there and hands back its path.
class NativeFiles : public ::testing::Test {
 protected:
  std::filesystem::path dng(const std::string& name, const DngOptions& options) {
    auto path = dir_ / name;
    bfx_test::write_file(path, bfx_test::make_dng(options));
    return path;
  }
  TempDir dir_;
};

TEST_F(NativeFiles, DecodeAndLinearDecode) {
  const auto path = dng("a.dng", {});
  // The second argument asks for half size, which turns 64 x 48 into 32 x 24; the linear decode
  // below passes false and keeps the full size.
  auto rgb = native::decode(path, true, true, true);
  ASSERT_TRUE(rgb) << rgb.error().to_string();
  EXPECT_EQ(rgb->width, 32u);
  EXPECT_EQ(rgb->height, 24u);
  EXPECT_EQ(rgb->pixels.size(), 32u * 24 * 3);

  auto linear = native::decode_linear(path, false);
  ASSERT_TRUE(linear) << linear.error().to_string();
  EXPECT_EQ(linear->width, 64u);
  EXPECT_EQ(linear->height, 48u);
  EXPECT_EQ(linear->pixels.size(), 64u * 48 * 3);
  std::uint16_t top = 0;
  // The sample type alone would not reveal 8-bit data held in 16-bit variables, so the test looks
  // for a value that 8 bits cannot hold.
  for (auto v : linear->pixels) top = std::max(top, v);
  EXPECT_GT(top, 255);  // really 16-bit samples
}

TEST_F(NativeFiles, DeflateDngDisplayText) {
  DngOptions o;
  // The strip is only filler, yet the expected text names the open stage: the file is refused
  // before its data matters.
  o.compression = 8;
  auto r = native::decode(dng("d.dng", o), false, true, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Kind::Unsupported);
  EXPECT_EQ(r.error().to_string(),
            "unsupported or corrupt RAW file: open: Unsupported file format or not RAW file "
            "(deflate-compressed DNG; built without zlib)");
}

TEST_F(NativeFiles, CorruptRawIsAnErrorValue) {
  auto bytes = bfx_test::make_dng({});
  // The raw strip comes last and takes 64 * 48 * 2 = 6144 bytes, by far the largest part of the
  // file. Losing a quarter therefore leaves the directories whole, so the file opens and the
  // failure appears in unpack.
  bytes.resize(bytes.size() * 3 / 4);  // into the raw strip
  bfx_test::write_file(dir_ / "cut.dng", bytes);
  auto r = native::decode(dir_ / "cut.dng", false, true, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), LibRawError::decode("unpack: Input/output error"));
}

// The binding's cap of 400 megapixels, through LibRaw: a raw of 20001 x 20000
// is refused on opening, and so is a thumbnail of that size; one of exactly
// 400 megapixels passes.
TEST_F(NativeFiles, FourHundredMegapixelCap) {
  DngOptions o;
  o.width = 20001;
  o.height = 20000;
  // The strip is listed with 800,040,000 bytes but only 16 are written, so the test needs no huge
  // file.
  o.header_only = true;
  o.jpeg_thumbnail = bfx_test::jpeg_claiming(bfx_test::ramp_jpeg(32, 16), 20001, 20000);
  o.thumb_width = 20001;
  o.thumb_height = 20000;
  const auto path = dng("huge.dng", o);
  const std::string refusal =
      "unsupported or corrupt RAW file: open: Image dimensions exceed the configured pixel limit (20001x20000 pixels)";
  // Half size would bring the output well below the cap, but the refusal must be the same: the
  // limit applies to the raw's full dimensions.
  for (bool half : {false, true}) {
    auto rgb = native::decode(path, half, true, true);
    ASSERT_FALSE(rgb);
    EXPECT_EQ(rgb.error().kind(), Kind::Unsupported);
    EXPECT_EQ(rgb.error().to_string(), refusal);
    auto linear = native::decode_linear(path, half);
    ASSERT_FALSE(linear);
    EXPECT_EQ(linear.error().kind(), Kind::Unsupported);
    EXPECT_EQ(linear.error().to_string(), refusal);
  }
  auto over = native::thumbnail(path);
  ASSERT_TRUE(over) << over.error().to_string();
  // A thumbnail over the cap is not an error; the call succeeds and holds no thumbnail.
  EXPECT_EQ(*over, std::nullopt);

  // One column less makes exactly 400,000,000 pixels. The raw keeps its width of 20001, so this
  // also shows that an oversized raw does not stop its thumbnail from being read.
  o.jpeg_thumbnail = bfx_test::jpeg_claiming(bfx_test::ramp_jpeg(32, 16), 20000, 20000);
  o.thumb_width = 20000;
  auto at_cap = native::thumbnail(dng("cap.dng", o));
  // Two layers to check: the call succeeded, and it found a thumbnail.
  ASSERT_TRUE(at_cap && *at_cap);
  EXPECT_FALSE((*at_cap)->is_bitmap);
  EXPECT_EQ((*at_cap)->width, 20000u);
  EXPECT_EQ((*at_cap)->height, 20000u);
  EXPECT_EQ((*at_cap)->bytes, *o.jpeg_thumbnail);
}

TEST_F(NativeFiles, Thumbnails) {
  EXPECT_EQ(native::thumbnail(dng("none.dng", {})).value(), std::nullopt);

  // A JPEG thumbnail padded with zero bytes inside its strip is cut after its end marker.
  DngOptions padded;
  const auto jpeg = bfx_test::ramp_jpeg(96, 64);
  padded.jpeg_thumbnail = jpeg;
  // The strip length in the file is taken from this vector, so the 100 zeros count as part of the
  // thumbnail, while jpeg keeps the unpadded bytes for the comparison.
  padded.jpeg_thumbnail->insert(padded.jpeg_thumbnail->end(), 100, 0);
  padded.thumb_width = 96;
  padded.thumb_height = 64;
  auto t = native::thumbnail(dng("padded.dng", padded));
  ASSERT_TRUE(t && *t);
  EXPECT_FALSE((*t)->is_bitmap);
  EXPECT_EQ((*t)->width, 96u);
  EXPECT_EQ((*t)->height, 64u);
  EXPECT_EQ((*t)->bytes, jpeg);

  DngOptions bitmap;
  bitmap.bitmap_thumbnail = true;
  bitmap.thumb_width = 20;
  bitmap.thumb_height = 10;
  auto b = native::thumbnail(dng("bitmap.dng", bitmap));
  ASSERT_TRUE(b && *b);
  EXPECT_TRUE((*b)->is_bitmap);
  EXPECT_EQ((*b)->bytes.size(), 20u * 10 * 3);
}

}  // namespace
