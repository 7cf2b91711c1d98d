/*
 * Tests the JPEG decoder that scales to an edge length, its variant that fills in only chosen
 * areas, and the general decoder for PNG, TIFF, WebP and JPEG content. Inputs are encoded on the
 * spot by the fixtures or written out byte by byte where only a header is needed. Lossless formats
 * are compared exactly and lossy colours within a small tolerance, while decodes of the same JPEG
 * stream must agree byte for byte. Damaged input may fail or decode, but a decoded picture must
 * have a consistent buffer, and refusals are often compared by their full text.
 */
#include "core/imaging/decode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/imaging/encode.hpp"
#include "core/imaging/general_decoder.hpp"
#include "core/imaging/resize.hpp"
#include "core/imaging/tests/codec_fixtures.hpp"
#include "core/imaging/tests/picture_support.hpp"
#include "core/tests/test_support.hpp"

namespace {

using bfx_core::ErrorKind;
using bfx_core::imaging::RgbPicture;
using bfx_core::imaging::Size;
using bfx_core::imaging::decode::decode_jpeg_scaled;
using bfx_core::imaging::decode::detail::dct_eighths;
namespace general = bfx_core::imaging::general;
using Bytes = std::vector<std::uint8_t>;

// Encodes an RGB picture through the project's own encoder and dereferences the result unchecked,
// so it is only for pictures that encode. The fixture of the same name in bfx_test takes raw
// samples and a component count instead, and is called with its namespace.
Bytes jpeg_of(const RgbPicture& p, int quality = 92) {
  return *bfx_core::imaging::encode::encode_jpeg(p, static_cast<std::uint8_t>(quality));
}

TEST(DctScale, SmallestScaleReachingTheFittedSize) {
  // Only 1, 2, 4 and 8 eighths are chosen: for 6000 and an edge of 2048, 3/8 would give 2250, yet
  // 4 is expected. An edge of 750 is met exactly by 1/8, and 751 moves to 2/8. At 3001 half size
  // gives 3000, one short, so the full size is used. The longer side decides, as the 4000 x 6000
  // case shows, and a 1 x 1 picture stays at one pixel because scaled sizes round up.
  struct Case {
    std::uint32_t w, h, edge;
    int eighths;
  } cases[] = {
      {6000, 4000, 300, 1},  {6000, 4000, 512, 1},  {6000, 4000, 750, 1},         {6000, 4000, 751, 2},
      {6000, 4000, 2048, 4}, {6000, 4000, 3001, 8}, {6000, 4000, 4294967295u, 8}, {100, 50, 2048, 8},
      {4000, 6000, 1000, 2}, {1, 1, 1, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(dct_eighths(c.w, c.h, c.edge), c.eighths) << c.w << "x" << c.h << " " << c.edge;
}

TEST(DecodeJpegScaled, ScalesThenFits) {
  // The case of a camera picture shown at 300 pixels: 1/8 gives 750 x 500,
  // which is resized to 300 x 200.
  const Bytes jpeg = jpeg_of(bfx_test::flat_picture(6000, 4000, 90, 140, 200), 50);
  const auto scaled = decode_jpeg_scaled(jpeg, 300);
  ASSERT_TRUE(scaled) << scaled.error().to_string();
  EXPECT_EQ(scaled->picture.size(), (Size{300, 200}));
  // The full size is that of the file, not of the 750 x 500 intermediate or of the result.
  EXPECT_EQ(scaled->full_width, 6000u);
  EXPECT_EQ(scaled->full_height, 4000u);
  EXPECT_NEAR(scaled->picture.pixels[0], 90, 3);
  EXPECT_NEAR(scaled->picture.pixels[1], 140, 3);
  EXPECT_NEAR(scaled->picture.pixels[2], 200, 3);

  // Smaller than the edge: decoded at full size, not enlarged.
  const RgbPicture small = bfx_test::busy_picture(120, 80);
  const auto whole = decode_jpeg_scaled(jpeg_of(small), 2048);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->picture.size(), (Size{120, 80}));

  // A DCT scale that lands exactly on the edge needs no resize.
  const auto eighth = decode_jpeg_scaled(jpeg_of(bfx_test::busy_picture(800, 400)), 100);
  ASSERT_TRUE(eighth);
  EXPECT_EQ(eighth->picture.size(), (Size{100, 50}));
}

TEST(DecodeJpegScaled, GreyAndCmykBecomeRgb) {
  Bytes grey(16 * 8);
  // With 16 samples a row, the first 64 are the upper four rows, so pixel 0 lies in the dark half.
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<std::uint8_t>(i < 64 ? 40 : 220);
  const auto g = decode_jpeg_scaled(bfx_test::jpeg_of(grey, 16, 8, 1), 100);
  ASSERT_TRUE(g);
  EXPECT_NEAR(g->picture.pixels[0], 40, 2);
  // The channels must be exactly equal even though the grey level itself is only near 40: one
  // decoded sample is copied to all three.
  EXPECT_EQ(g->picture.pixels[0], g->picture.pixels[1]);
  EXPECT_EQ(g->picture.pixels[0], g->picture.pixels[2]);

  // CMYK samples as delivered: R = c × k / 255 and so on.
  Bytes cmyk;
  for (int i = 0; i < 16 * 16; ++i) cmyk.insert(cmyk.end(), {200, 100, 50, 128});
  const auto c = decode_jpeg_scaled(bfx_test::jpeg_of(cmyk, 16, 16, 4), 100);
  ASSERT_TRUE(c) << c.error().to_string();
  // The samples count light, not ink: a k of 255 would leave the colour unchanged. Here 200, 100
  // and 50 with k = 128 come to 100, 50 and 25 in whole numbers.
  EXPECT_NEAR(c->picture.pixels[0], 200 * 128 / 255, 3);
  EXPECT_NEAR(c->picture.pixels[1], 100 * 128 / 255, 3);
  EXPECT_NEAR(c->picture.pixels[2], 50 * 128 / 255, 3);
}

TEST(DecodeJpegScaled, ProgressiveDecodes) {
  const RgbPicture p = bfx_test::busy_picture(64, 64);
  Bytes rgb = p.pixels;
  // Half scale takes 64 straight to 32, so the size comes from the progressive decode itself,
  // without a resize after it.
  const auto r = decode_jpeg_scaled(bfx_test::jpeg_of(rgb, 64, 64, 3, true), 32);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->picture.size(), (Size{32, 32}));
}

// A header only: SOI, a frame of the given kind and size, a first scan.
Bytes header_only(std::uint8_t sof, int width, int height) {
  // Height comes before width, each as two big-endian bytes, so 20000 is written 0x4E 0x20 and no
  // side can exceed 65535. The frame's length 0x11 counts its own 2 bytes, 6 of precision, size
  // and component count, and 3 for each of three components. Those components are sampled 1x1.
  // There are no quantization or Huffman tables and no scan data, so a decoder that gets past the
  // header must still fail.
  return {0xFF,
          0xD8,
          0xFF,
          sof,
          0x00,
          0x11,
          0x08,
          static_cast<std::uint8_t>(height >> 8),
          static_cast<std::uint8_t>(height),
          static_cast<std::uint8_t>(width >> 8),
          static_cast<std::uint8_t>(width),
          0x03,
          0x01,
          0x11,
          0x00,
          0x02,
          0x11,
          0x00,
          0x03,
          0x11,
          0x00,
          0xFF,
          0xDA,
          0x00,
          0x0C,
          0x03,
          0x01,
          0x00,
          0x02,
          0x00,
          0x03,
          0x00,
          0x00,
          0x00,
          0x00,
          0xFF,
          0xD9};
}

TEST(DecodeJpegAreas, TheAreasHoldTheWholeDecodesPixels) {
  using bfx_core::imaging::PixelArea;
  using bfx_core::imaging::decode::decode_jpeg_areas;
  // Neither side is a multiple of 8 or 16, so the last blocks are partial: with 16-pixel units, 13
  // columns and 11 rows remain at the right and bottom.
  const std::uint32_t w = 301, h = 203;
  const RgbPicture busy = bfx_test::busy_picture(w, h);
  std::vector<std::uint8_t> grey(std::size_t{w} * h), cmyk(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = busy.pixels[i * 3];
  // Four samples are drawn from each pixel's three bytes: samples 0, 1, 2 and 3 take bytes 0, 0, 1
  // and 2.
  for (std::size_t i = 0; i < cmyk.size(); ++i) cmyk[i] = busy.pixels[(i * 3 / 4) % busy.pixels.size()];
  const struct {
    const char* name;
    Bytes jpeg;
  } streams[] = {
      {"4:4:4", bfx_test::encode_samples_jpeg(busy.pixels.data(), w, h, 3, {90, false, true})},
      {"4:2:0", bfx_test::encode_samples_jpeg(busy.pixels.data(), w, h, 3, {90, false, false})},
      {"progressive 4:2:0", bfx_test::encode_samples_jpeg(busy.pixels.data(), w, h, 3, {90, true, false})},
      {"grey", bfx_test::jpeg_of(grey, w, h, 1)},
      {"cmyk", bfx_test::jpeg_of(cmyk, w, h, 4)},
  };
  // In order: one inner area, two opposite corners, a full-height column, a full-width band, three
  // small areas given out of row order, one that overhangs the right and bottom edges together
  // with one wholly outside, and no area at all. The empty list must stay last, because the check
  // after the comparison finds it by its position.
  const std::vector<std::vector<PixelArea>> layouts = {
      {{50, 40, 60, 50}},
      {{0, 0, 20, 20}, {250, 180, 51, 23}},
      {{100, 0, 30, 203}},
      {{0, 100, 301, 10}},
      {{33, 17, 1, 1}, {280, 150, 9, 4}, {120, 60, 40, 3}},
      {{290, 190, 40, 40}, {400, 10, 5, 5}},
      {},
  };
  for (const auto& stream : streams) {
    auto whole = decode_jpeg_scaled(stream.jpeg, 2048);
    ASSERT_TRUE(whole) << stream.name;
    for (std::size_t l = 0; l < layouts.size(); ++l) {
      Size seen;
      // The callback is told the size of the picture being decoded and answers with areas in those
      // coordinates; the size is kept so that it can be checked below.
      auto part = decode_jpeg_areas(stream.jpeg, 2048, [&](Size size) {
        seen = size;
        return layouts[l];
      });
      ASSERT_TRUE(part) << stream.name << " layout " << l;
      EXPECT_EQ(seen, (Size{w, h}));
      ASSERT_EQ(part->picture.size(), (Size{w, h})) << stream.name;
      ASSERT_TRUE(part->picture.well_formed());
      EXPECT_EQ(part->full_width, w);
      std::size_t compared = 0;
      for (const PixelArea& a : layouts[l]) {
        // Areas are clipped to the picture as the decoder must clip them. The one starting at x =
        // 400 gives no iterations, since the picture is 301 wide.
        for (std::uint32_t y = a.y; y < std::min(a.y + a.height, h); ++y) {
          for (std::uint32_t x = a.x; x < std::min(a.x + a.width, w); ++x) {
            const std::size_t at = (std::size_t{y} * w + x) * 3;
            // No tolerance is allowed, so the pixels at an area's edge count too. With 4:2:0,
            // upsampling can blend neighbouring chroma samples, and an area decoded without its
            // surroundings would differ there.
            ASSERT_TRUE(std::equal(whole->picture.pixels.begin() + at, whole->picture.pixels.begin() + at + 3,
                                   part->picture.pixels.begin() + at))
                << stream.name << " layout " << l << " at " << x << "," << y;
            ++compared;
          }
        }
      }
      // Without areas the picture keeps its full size and is black throughout. For the other
      // layouts the count proves that something was compared; the overhanging one still leaves 11
      // x 13 = 143 pixels.
      if (l + 1 == layouts.size()) {
        EXPECT_TRUE(
            std::all_of(part->picture.pixels.begin(), part->picture.pixels.end(), [](auto v) { return v == 0; }));
      } else {
        EXPECT_GT(compared, 0u);
      }
    }
  }
  // A frame that must shrink is decoded whole, as decode_jpeg_scaled does.
  const Bytes big = bfx_test::encode_samples_jpeg(busy.pixels.data(), w, h, 3, {90, false, false});
  // 301 x 203 has to shrink to fit 100, so the one-pixel area asked for has no effect and the
  // result equals the whole scaled decode.
  auto fitted = decode_jpeg_areas(big, 100, [](Size) { return std::vector<PixelArea>{{0, 0, 1, 1}}; });
  ASSERT_TRUE(fitted);
  EXPECT_EQ(fitted->picture, decode_jpeg_scaled(big, 100)->picture);
  // Damaged data is an error, never a crash.
  Bytes damaged = big;
  damaged.resize(damaged.size() / 3);
  // 0xFF introduces a marker in a JPEG stream, so these bytes break up the entropy-coded data as
  // well as changing it. The result is discarded because either outcome is acceptable.
  for (std::size_t i = damaged.size() / 2; i < damaged.size(); i += 7) damaged[i] = 0xFF;
  (void)decode_jpeg_areas(damaged, 2048, [](Size s) { return std::vector<PixelArea>{{0, 0, s.width, s.height}}; });
  EXPECT_FALSE(decode_jpeg_areas(Bytes{0xFF, 0xD8, 0xFF}, 2048, [](Size) { return std::vector<PixelArea>{}; }));
}

TEST(DecodeJpegScaled, Failures) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::uint32_t edge;
    std::string text;
  };
  // The 2306 MB can be followed by hand. A progressive stream keeps all its coefficients: 20000 x
  // 20000 x 3 components x 2 bytes is 2288.8 MB. The output at 1/8, 2500 x 2500 x 3 bytes, adds
  // 17.9 MB, and the sum is cut to whole megabytes. In the scan-first case a scan marker comes
  // where a frame header must have been seen, which gives the same text as having no frame.
  const Case cases[] = {
      {"huge progressive", header_only(0xC2, 20000, 20000), 2048,
       "image too large to decode (20000 x 20000 pixels, would need 2306 MB)"},
      {"no frame", {0xFF, 0xD8, 0xFF, 0xD9}, 100, "JPEG has no frame header"},
      {"scan first",
       {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0xFF, 0xD9},
       100,
       "JPEG has no frame header"},
      {"not a jpeg", {'G', 'I', 'F', '8', '9', 'a'}, 100, "invalid JPEG: Not a JPEG file: starts with 0x47 0x49"},
      {"empty", {}, 100, "invalid JPEG: Empty input file"},
      {"lossless", header_only(0xC3, 10, 10), 100, "invalid JPEG: Unsupported JPEG process: SOF type 0xc3"},
  };
  for (const auto& c : cases) {
    const auto r = decode_jpeg_scaled(c.bytes, c.edge);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), ErrorKind::Decode) << c.name;
    // The whole text is compared, including the part that follows "invalid JPEG: ", so a change of
    // wording in the codec library's messages shows up here too.
    EXPECT_EQ(r.error().text(), c.text) << c.name;
  }
  // The same frame as a baseline stream stays under the limit at 1/8.
  const auto baseline = decode_jpeg_scaled(header_only(0xC0, 20000, 20000), 2048);
  // A baseline stream can be decoded without storing all coefficients, so this one passes the size
  // check and fails only when decoding starts. The prefix of the text tells the two stages apart.
  ASSERT_FALSE(baseline);
  EXPECT_TRUE(baseline.error().text().starts_with("JPEG decode failed: ")) << baseline.error().text();
}

TEST(DecodeJpegScaled, DamagedStreamsNeverCrash) {
  const Bytes good = jpeg_of(bfx_test::busy_picture(48, 40));
  // The first cut keeps nothing, so empty input is covered as well.
  for (std::size_t cut = 0; cut < good.size(); cut += 7) {
    Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    const auto r = decode_jpeg_scaled(truncated, 64);
    if (r) {
      EXPECT_EQ(r->picture.pixels.size(), std::size_t{r->picture.width} * r->picture.height * 3);
    }
  }
  // Starting at 2 keeps the two-byte start marker, so the damage reaches the parser instead of
  // being turned away as not a JPEG.
  for (std::size_t at = 2; at < good.size(); at += 5) {
    Bytes damaged = good;
    damaged[at] ^= 0x5A;
    const auto r = decode_jpeg_scaled(damaged, 64);
    if (r) {
      EXPECT_TRUE(r->picture.well_formed());
    }
  }
}

TEST(DecodeJpegScaled, DataCutShortOrCorruptIsReported) {
  const Bytes whole = jpeg_of(bfx_test::busy_picture(320, 240));
  Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * 3 / 5));
  Bytes closed = cut;  // cut short, then ended as a whole file ends
  closed.insert(closed.end(), {0xFF, 0xD9});
  // The second copy carries a proper end marker, so looking only for a missing end would not
  // notice its loss; the shortage of picture data itself has to be detected.
  const std::pair<const char*, const Bytes*> cases[] = {{"cut short", &cut}, {"closed after the cut", &closed}};
  const auto intact = decode_jpeg_scaled(whole, 2048);
  ASSERT_TRUE(intact);
  // The intact stream must not be flagged, or the two checks in the loop would prove nothing.
  EXPECT_FALSE(intact->damaged);
  for (const auto& [name, bytes] : cases) {
    const auto r = decode_jpeg_scaled(*bytes, 2048);
    ASSERT_TRUE(r) << name;  // the picture still decodes, its lost rows made up
    EXPECT_EQ(r->picture.size(), intact->picture.size()) << name;
    EXPECT_TRUE(r->damaged) << name;
  }
}

// ---- the general decoder ----

TEST(GeneralDecoder, PngKinds) {
  // RGBA: alpha dropped, colour kept as it is (not composited).
  const Bytes rgba = {255, 0, 0, 0, 10, 20, 30, 128, 0, 0, 255, 255, 7, 8, 9, 255};
  const auto a = general::decode(bfx_test::png_of(rgba.data(), 2, 2, PNG_FORMAT_RGBA));
  ASSERT_TRUE(a) << a.error();
  // The first pixel has alpha 0 and is still pure red; compositing would have replaced it with the
  // background.
  EXPECT_EQ(a->pixels, (Bytes{255, 0, 0, 10, 20, 30, 0, 0, 255, 7, 8, 9}));

  const Bytes grey = {0, 100, 200, 255};
  const auto g = general::decode(bfx_test::png_of(grey.data(), 4, 1, PNG_FORMAT_GRAY));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->pixels, (Bytes{0, 0, 0, 100, 100, 100, 200, 200, 200, 255, 255, 255}));

  // 16-bit grey is scaled to 8 bits.
  const std::uint16_t deep[3] = {0, 32896, 65535};
  const auto d = general::decode(bfx_test::png_of(deep, 3, 1, PNG_FORMAT_LINEAR_Y));
  ASSERT_TRUE(d);
  ASSERT_EQ(d->pixels.size(), 9u);
  // Only the two ends are checked, the first pixel's red and the last pixel's blue. The exact
  // scaling of values between them is covered by the interlace test.
  EXPECT_EQ(d->pixels[0], 0);
  EXPECT_EQ(d->pixels[8], 255);
}

// Adam7 files are read pass by pass into the same rows; every pixel must land
// where the plain file puts it, for sizes whose passes are partly or wholly
// empty and for the layouts that are converted on the way.
TEST(GeneralDecoder, InterlacedPngMatchesThePlainOne) {
  struct Layout {
    int colour_type;
    int bit_depth;
  };
  const Layout layouts[] = {
      {PNG_COLOR_TYPE_RGB, 8},         {PNG_COLOR_TYPE_RGB, 16}, {PNG_COLOR_TYPE_RGB_ALPHA, 8},
      {PNG_COLOR_TYPE_GRAY_ALPHA, 16}, {PNG_COLOR_TYPE_GRAY, 2},
  };
  // Adam7 spreads the pixels over seven passes, and small sizes leave some empty. A 1 x 1 picture
  // has only the first. A 7 x 1 picture has no pixels in the passes that start at row 4, 2 or 1,
  // and a 1 x 9 picture none in those that start at column 4, 2 or 1. 33 x 17 is one more than a
  // multiple of 8 each way.
  const Size sizes[] = {{33, 17}, {1, 1}, {2, 3}, {7, 1}, {1, 9}, {9, 8}};
  for (const Layout& layout : layouts) {
    const bool grey = layout.colour_type == PNG_COLOR_TYPE_GRAY || layout.colour_type == PNG_COLOR_TYPE_GRAY_ALPHA;
    const int channels = layout.colour_type == PNG_COLOR_TYPE_RGB          ? 3
                         : layout.colour_type == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                         : layout.colour_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                           : 1;
    // The largest sample value: 65535, 255 or 3 for the depths used here.
    const std::uint32_t top = (1u << layout.bit_depth) - 1;
    for (const Size size : sizes) {
      SCOPED_TRACE(::testing::Message() << "type " << layout.colour_type << " depth " << layout.bit_depth << " "
                                        << size.width << "x" << size.height);
      // Distinct samples for each pixel, spread over the whole range; the
      // expected 8-bit RGB beside them (16 bits rounded to nearest, 2 bits
      // replicated, alpha dropped, grey copied to all three).
      std::vector<std::uint16_t> samples;
      Bytes expected;
      for (std::uint32_t y = 0; y < size.height; ++y) {
        for (std::uint32_t x = 0; x < size.width; ++x) {
          const std::uint32_t n = y * size.width + x;
          for (int c = 0; c < channels; ++c) {
            // The products wrap modulo 2^32, which is well defined for unsigned values. Since top
            // + 1 is a power of two, the remainder below keeps the low bits and reaches every
            // value of the depth.
            const std::uint32_t v = (n * 2654435761u + static_cast<std::uint32_t>(c) * 40503u) >> 7;
            samples.push_back(static_cast<std::uint16_t>(v % (top + 1)));
          }
          // Taken only after this pixel's samples are in, because a push may move the vector's
          // storage.
          const std::uint16_t* px = &samples[std::size_t{n} * channels];
          for (int c = 0; c < 3; ++c) {
            const std::uint32_t v = px[grey ? 0 : c];
            // Adding 32767 rounds to nearest: a 16-bit 128 gives 0 and 129 gives 1. At 2 bits the
            // values 0 to 3 become 0, 85, 170 and 255.
            expected.push_back(static_cast<std::uint8_t>(layout.bit_depth == 16  ? (v * 255 + 32767) / 65535
                                                         : layout.bit_depth == 8 ? v
                                                                                 : v * 255 / top));
          }
        }
      }
      const Bytes plain =
          bfx_test::png_written(samples, size.width, size.height, layout.colour_type, layout.bit_depth, false);
      const Bytes adam7 =
          bfx_test::png_written(samples, size.width, size.height, layout.colour_type, layout.bit_depth, true);
      ASSERT_FALSE(plain.empty());
      ASSERT_FALSE(adam7.empty());
      // Index 28 is 8 bytes of signature, 8 of chunk length and type, and 12 of header fields
      // before the interlace byte. Without this check two plain files could be compared and the
      // test would still pass.
      ASSERT_EQ(adam7[28], 1) << "the writer did not interlace";  // IHDR's interlace method
      const auto a = general::decode(plain);
      const auto b = general::decode(adam7);
      ASSERT_TRUE(a) << a.error();
      ASSERT_TRUE(b) << b.error();
      EXPECT_EQ(a->size(), size);
      // The plain file is held to the computed pixels and the interlaced one to the plain, so a
      // failure shows whether conversion or pass order is at fault.
      EXPECT_EQ(a->pixels, expected);
      EXPECT_EQ(*b, *a);
    }
  }
}

// CRC-32 as PNG chunks carry it.
std::uint32_t crc32(const std::uint8_t* data, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= data[i];
    // Works bit by bit from the low end. 0 - (c & 1) is all ones when the low bit is set and zero
    // otherwise, so the polynomial is applied without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

TEST(GeneralDecoder, MemoryLimitRefusesBeforeDecoding) {
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13};
  Bytes ihdr = {'I', 'H', 'D', 'R', 0, 0, 0x9C, 0x40, 0, 0, 0x9C, 0x40, 8, 2, 0, 0, 0};  // 40000 x 40000 RGB
  // A PNG checksum covers the chunk's type and data but not its length, which is why the length 13
  // sits in the other buffer. With a wrong value the header itself would be refused, and the
  // memory limit would not be reached.
  const std::uint32_t crc = crc32(ihdr.data(), ihdr.size());
  png.insert(png.end(), ihdr.begin(), ihdr.end());
  png.insert(png.end(), {static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16),
                         static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)});
  // An empty IDAT chunk: the header is complete, and no pixel data follows.
  png.insert(png.end(), {0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xAF, 0x06, 0x1E});
  const auto r = general::decode(png);
  ASSERT_FALSE(r);
  // 40000 x 40000 x 3 bytes is 4.8 billion, or 4577 MB when cut to whole megabytes.
  EXPECT_EQ(r.error(), "memory limit exceeded: 40000 x 40000 pixels would need 4577 MB (limit 1024 MB)");
}

TEST(GeneralDecoder, TiffKinds) {
  bfx_test::TempDir dir;
  // Unassociated alpha is dropped, not multiplied into the colour.
  const Bytes rgba = {200, 100, 50, 0, 10, 20, 30, 255};
  const auto a = general::decode(
      bfx_test::tiff_of(dir / "a.tif", rgba.data(), 2, 1, 4, 8, PHOTOMETRIC_RGB, EXTRASAMPLE_UNASSALPHA));
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->pixels, (Bytes{200, 100, 50, 10, 20, 30}));

  // 16-bit RGB keeps the high byte; the file's orientation tag is not applied.
  const std::uint16_t deep[6] = {0x1234, 0xFFFF, 0x0000, 0x8000, 0x4000, 0x0100};
  // The last argument, orientation 6, calls for a quarter turn, so applying it would give 1 x 2
  // instead of the 2 x 1 expected below.
  const auto d = general::decode(bfx_test::tiff_of(dir / "d.tif", deep, 2, 1, 3, 16, PHOTOMETRIC_RGB, 0, 6));
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->size(), (Size{2, 1}));
  EXPECT_EQ(d->pixels, (Bytes{0x12, 0xFF, 0x00, 0x80, 0x40, 0x01}));

  const Bytes grey = {0, 128, 255};
  const auto g = general::decode(bfx_test::tiff_of(dir / "g.tif", grey.data(), 3, 1, 1, 8, PHOTOMETRIC_MINISBLACK));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->pixels, (Bytes{0, 0, 0, 128, 128, 128, 255, 255, 255}));

  Bytes cut = bfx_test::tiff_of(dir / "c.tif", grey.data(), 3, 1, 1, 8, PHOTOMETRIC_MINISBLACK);
  // Twelve bytes hold the 8-byte TIFF header and too little else for the directory it points to.
  cut.resize(12);
  EXPECT_FALSE(general::decode(cut));
}

// Copies the values as they lie in memory, in the machine's byte order, which is what deep_tiff_of
// expects. T must be trivially copyable.
template <class T>
Bytes raw_bytes(const std::vector<T>& v) {
  Bytes out(v.size() * sizeof(T));
  std::memcpy(out.data(), v.data(), out.size());
  return out;
}

// Samples libtiff's own RGBA reader refuses: floats clamp to 0..1 and scale
// to 0..255 rounded to nearest; 32-bit integers scale by 255 / (2^32 - 1).
TEST(GeneralDecoder, FloatingPointAndThirtyTwoBitTiff) {
  bfx_test::TempDir dir;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 0.5 -> 127.5 rounds up; 0.25 -> 63.75; 0.75 -> 191.25; out of range and NaN clamp.
  const std::vector<float> rgb = {0.0f, 0.5f, 1.0f, -0.25f, 1.5f, nan, 0.25f, 0.75f, 0.0625f, 0.125f, 0.375f, 0.8f};
  // Each value is multiplied by 255 and rounded: 0.0625 gives 15.94 and so 16, 0.125 gives 31.875
  // and so 32, 0.375 gives 95.6 and so 96. Cutting off the fraction would give 15, 31 and 95. NaN
  // counts as 0.
  const Bytes rgb_expected = {0, 128, 255, 0, 255, 0, 64, 191, 16, 32, 96, 204};
  const std::vector<float> grey = {0.0f, 0.5f, 1.0f, 2.0f, 0.25f, -1.0f};
  const Bytes grey_expected = {0, 0, 0, 128, 128, 128, 255, 255, 255, 255, 255, 255, 64, 64, 64, 0, 0, 0};
  const std::vector<double> grey64 = {0.0, 0.5, 1.0, 2.0, 0.25, -1.0};
  // Half floats: 0, 1, 0.5, 0.25, -0.5, infinity, NaN, 0.75, 2^-8 (0.996 -> 1).
  const std::vector<std::uint16_t> half_table = {0x0000, 0x3C00, 0x3800, 0x3400, 0xB800,
                                                 0x7C00, 0x7E00, 0x3A00, 0x1C00};
  const Bytes half_table_8 = {0, 255, 128, 64, 0, 255, 0, 191, 1};
  // Integers: the high byte alone would give 0 for 0x00FFFFFF and 0x7F for 0x7F7F7F7F alike;
  // rounding gives 1 and 127.
  const std::vector<std::uint32_t> wide = {0, 0xFFFFFFFFu, 0x80000000u, 0x7F7F7F7Fu, 0x00FFFFFFu, 0x00800000u};
  // 0x80000000 lies just above the middle at a little over 127.5 and rounds up to 128, while
  // 0x00800000 comes to 0.498 and rounds down to 0.
  const Bytes wide_expected = {0, 255, 128, 127, 1, 0};

  // A 17 x 3 grey picture of half floats in 16 x 16 tiles (two tiles wide).
  std::vector<std::uint16_t> half_grey;
  Bytes half_grey_expected;
  // The second tile has a single real column, and both tiles have only 3 real rows of 16. The rest
  // is zero fill that the reader must leave out. Because 17 is not a multiple of the 9 table
  // entries, the values shift from row to row and a misplaced row shows.
  for (std::uint32_t i = 0; i < 17 * 3; ++i) {
    half_grey.push_back(half_table[i % half_table.size()]);
    const std::uint8_t v = half_table_8[i % half_table.size()];
    half_grey_expected.insert(half_grey_expected.end(), {v, v, v});
  }
  // Four RGB pixels of 32-bit integers, plus an alpha sample that is dropped.
  std::vector<std::uint32_t> wide_rgba;
  // An alpha sample follows every third value, so the six values make two pixels of four samples
  // and the expected colours stay those of the plain RGB case.
  for (std::size_t i = 0; i < wide.size(); ++i) {
    wide_rgba.push_back(wide[i]);
    if (i % 3 == 2) wide_rgba.push_back(0x12345678u);
  }

  using bfx_test::TiffLayout;
  // Layout fields that a case does not name keep their defaults: three 32-bit float RGB samples,
  // interleaved, in one strip. The samples are given interleaved and in machine order even for
  // planar or big-endian files, since deep_tiff_of rearranges them while writing.
  struct Case {
    const char* name;
    TiffLayout layout;
    std::uint32_t width, height;
    Bytes samples;
    Bytes expected;
  } cases[] = {
      {"float rgb", {}, 4, 1, raw_bytes(rgb), rgb_expected},
      {"float rgb, planes, predictor", {.separate = true, .predictor = 3}, 2, 2, raw_bytes(rgb), rgb_expected},
      {"float grey, a strip a row, big-endian",
       {.spp = 1, .photometric = PHOTOMETRIC_MINISBLACK, .rows_per_strip = 1, .big_endian = true},
       2,
       3,
       raw_bytes(grey),
       grey_expected},
      {"float grey in tiles, predictor",
       {.spp = 1, .photometric = PHOTOMETRIC_MINISBLACK, .tile = 16, .predictor = 3},
       3,
       2,
       raw_bytes(grey),
       grey_expected},
      {"double grey",
       {.bits = 64, .spp = 1, .photometric = PHOTOMETRIC_MINISBLACK, .big_endian = true},
       3,
       2,
       raw_bytes(grey64),
       grey_expected},
      {"half grey in tiles",
       {.bits = 16, .spp = 1, .photometric = PHOTOMETRIC_MINISBLACK, .tile = 16},
       17,
       3,
       raw_bytes(half_grey),
       half_grey_expected},
      {"32-bit rgb", {.format = SAMPLEFORMAT_UINT}, 2, 1, raw_bytes(wide), wide_expected},
      {"32-bit rgb with alpha, planes, big-endian",
       {.format = SAMPLEFORMAT_UINT, .spp = 4, .separate = true, .big_endian = true},
       1,
       2,
       raw_bytes(wide_rgba),
       wide_expected},
  };
  for (const auto& c : cases) {
    // The path is reused for every case; the fixture returns the file's bytes, so the next case
    // can overwrite it.
    Bytes file = bfx_test::deep_tiff_of(dir / "deep.tif", c.samples.data(), c.width, c.height, c.layout);
    const auto r = general::decode(file);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(r->size(), (Size{c.width, c.height})) << c.name;
    EXPECT_EQ(r->pixels, c.expected) << c.name;

    // Damaged copies fail (or decode) without crashing.
    for (std::size_t keep : {file.size() / 2, file.size() - 3}) {
      Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(keep));
      (void)general::decode(cut);
    }
  }

  // Layouts this reader does not take are refused with a readable text.
  const std::vector<float> cmyk(4 * 2, 0.5f);
  const auto c = general::decode(
      bfx_test::deep_tiff_of(dir / "cmyk.tif", cmyk.data(), 2, 1, {.spp = 4, .photometric = PHOTOMETRIC_SEPARATED}));
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "unsupported TIFF layout: photometric 5 with 4 samples of 32 bits");

  // The memory limit counts one block of samples with the result: a single
  // compressed strip of 10000 x 10000 float RGB pixels (1.2 GB) is refused unread.
  {
    TIFF* tif = TIFFOpen((dir / "huge.tif").c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 10000);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 10000);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 10000);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);  // not split into rows on reading
    char stub[16] = {};                                                 // the strip is listed, its data left out
    // The raw write stores these 16 bytes as the strip without compressing them. They are no valid
    // compressed data, so a reader that tried to unpack the strip would fail with a different text
    // from the one expected.
    TIFFWriteRawStrip(tif, 0, stub, sizeof stub);
    // Closing writes the directory, so it has to come before the file is read back.
    TIFFClose(tif);
  }
  const auto huge = general::decode(bfx_test::read_all(dir / "huge.tif"));
  ASSERT_FALSE(huge);
  // The result needs 10000 x 10000 x 3 bytes and the strip four times that, together 1.5 billion
  // bytes or 1430 MB. The result alone, 286 MB, would pass the limit.
  EXPECT_EQ(huge.error(), "memory limit exceeded: 10000 x 10000 pixels would need 1430 MB (limit 1024 MB)");
}

TEST(GeneralDecoder, WebpAndUnknownContent) {
  // No alpha here is 0: a WebP encoder may rewrite the colour of fully transparent pixels, and the
  // exact comparison below would then fail.
  const Bytes rgba = {1, 2, 3, 5, 250, 240, 230, 255, 9, 9, 9, 77};
  const auto w = general::decode(bfx_test::webp_lossless_of(rgba, 3, 1));
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(w->pixels, (Bytes{1, 2, 3, 250, 240, 230, 9, 9, 9}));

  Bytes broken = bfx_test::webp_lossless_of(rgba, 3, 1);
  // The container's size field still counts the four bytes removed here.
  broken.resize(broken.size() - 4);
  EXPECT_FALSE(general::decode(broken));

  const auto unknown = general::decode(Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "The image format could not be determined");
  EXPECT_FALSE(general::decode(Bytes{}));

  // JPEG content met on this path decodes at full size.
  const auto j = general::decode(jpeg_of(bfx_test::busy_picture(30, 20)));
  ASSERT_TRUE(j);
  // No edge is passed on this path, so nothing is scaled.
  EXPECT_EQ(j->size(), (Size{30, 20}));
}

TEST(GeneralDecoder, DamagedPngNeverCrashes) {
  Bytes rgb(32 * 32 * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 31);
  const Bytes good = bfx_test::png_of(rgb.data(), 32, 32, PNG_FORMAT_RGB);
  // The intact file has to decode, or the failures expected of the cuts would prove nothing.
  ASSERT_TRUE(general::decode(good));
  // Every cut inside the pixel data fails (the trailing 12-byte IEND chunk is not needed).
  for (std::size_t cut = 0; cut + 12 < good.size(); cut += 11) {
    const auto r = general::decode(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)));
    EXPECT_FALSE(r) << cut;
  }
  // The 8-byte signature is left whole so that the content is still recognised as PNG.
  for (std::size_t at = 8; at < good.size(); at += 13) {
    Bytes damaged = good;
    // Flips bits 0 and 5. In the first letter of a chunk's type, bit 5 marks the chunk as
    // ancillary, so a reader may skip it instead of failing; both outcomes are therefore accepted.
    damaged[at] ^= 0x21;
    const auto r = general::decode(damaged);
    if (r) {
      EXPECT_TRUE(r->well_formed());
    }
  }
}

}  // namespace
