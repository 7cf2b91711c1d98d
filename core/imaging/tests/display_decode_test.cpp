/*
 * Checks what decode_for_display returns for JPEG, PNG, HEIF and raw input: the picture's size,
 * the full size, the source and the error. Files are written into the fixture's temporary
 * directory, and the file kind passed in selects the route. The raw tests follow an order of
 * sources: embedded JPEG previews first, then the raw thumbnail, then a LibRaw decode. The DNGs
 * are built so that an earlier source is absent or too small when a later one is wanted, and flat
 * colours show which image was taken. Preview ordering and error mapping are tested directly,
 * without files.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "core/imaging/decode.hpp"
#include "core/imaging/encode.hpp"
#include "core/imaging/tests/codec_fixtures.hpp"
#include "core/imaging/tests/picture_support.hpp"
#include "core/tests/test_support.hpp"
#include "raw/tests/dng_fixture.hpp"

namespace {

using bfx_core::ErrorKind;
using bfx_core::imaging::RgbPicture;
using bfx_core::imaging::Size;
using bfx_core::imaging::decode::decode_for_display;
using bfx_core::imaging::decode::DecodedPicture;
using bfx_core::imaging::decode::PictureSource;
using bfx_formats::FileKind;
using bfx_formats::Metadata;
using Bytes = std::vector<std::uint8_t>;
namespace detail = bfx_core::imaging::decode::detail;

// Passed for the raw tests whatever the path's extension, including one that ends in .nef.
constexpr FileKind kDng = FileKind::raw_of(bfx_formats::RawKind::TiffBased);

Bytes flat_jpeg(std::uint32_t w, std::uint32_t h, int r, int g, int b) {
  return *bfx_core::imaging::encode::encode_jpeg(bfx_test::flat_picture(w, h, r, g, b), 90);
}

// The JPEG with an EXIF block whose first directory holds only the orientation.
Bytes with_exif_orientation(const Bytes& jpeg, std::uint16_t orientation) {
  // Little-endian TIFF of 26 bytes: an 8-byte header pointing to offset 8, a count of one entry,
  // then tag 0x0112 as one 16-bit value. The seven closing zeros fill the 4-byte value field and
  // the offset of the next directory, which marks the end.
  const Bytes tiff = {
      'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, static_cast<std::uint8_t>(orientation),
      0,   0,   0,  0, 0, 0, 0};
  // The segment length counts its own two bytes and the six of the Exif signature: 2 + 6 + 26 =
  // 34. Its high byte is fixed at 0, so the TIFF part may not grow beyond 247 bytes.
  Bytes app1 = {0xFF, 0xE1, 0, static_cast<std::uint8_t>(2 + 6 + tiff.size()), 'E', 'x', 'i', 'f', 0, 0};
  app1.insert(app1.end(), tiff.begin(), tiff.end());
  // The first two bytes are the start-of-image marker, which has to stay in front. The new segment
  // goes directly after it, before the segments the encoder wrote.
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), app1.begin(), app1.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// The colour of the picture's middle pixel, to tell the sources apart.
std::array<int, 3> middle(const RgbPicture& p) {
  // Three bytes per pixel, rows without padding: in a 30 x 20 picture this is row 10, column 15,
  // byte (10 * 30 + 15) * 3 = 945. The picture must hold at least one pixel.
  const std::uint8_t* px = &p.pixels[(std::size_t{p.height / 2} * p.width + p.width / 2) * 3];
  return {px[0], px[1], px[2]};
}

// The tolerance of 6 absorbs JPEG loss and resampling, while the test colours lie far enough apart
// that a wrong preview still fails.
void expect_colour(const RgbPicture& p, std::array<int, 3> colour) {
  const auto m = middle(p);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(m[c], colour[c], 6) << "channel " << c;
}

// Stands for a file whose metadata states the full size. For raw files that size is reported in
// place of the decoded one.
Metadata sized(std::uint32_t w, std::uint32_t h, std::optional<std::uint16_t> orientation = {}) {
  Metadata m;
  m.width = w;
  m.height = h;
  m.orientation = orientation;
  return m;
}

// Sets no size, so a full size in the result has to come from the file itself.
Metadata oriented(std::uint16_t orientation) {
  Metadata m;
  m.orientation = orientation;
  return m;
}

// gtest constructs a new fixture object for each test, so dir_ is new each time and two tests can
// both use the name turned.dng.
class DisplayDecode : public ::testing::Test {
 protected:
  std::filesystem::path file(const std::string& name, const Bytes& bytes) {
    const auto path = dir_ / name;
    bfx_test::write_file(path, bytes);
    return path;
  }
  std::filesystem::path dng(const std::string& name, const bfx_test::DngOptions& o) {
    return file(name, bfx_test::make_dng(o));
  }
  bfx_test::TempDir dir_;
};

// With an edge of 30, 600 x 400 shrinks by 20 to 30 x 20. Orientation 6 is a quarter turn, so both
// the picture and the full size swap their sides; the full size stays that of the file, not of the
// reduced picture.
TEST_F(DisplayDecode, JpegIsScaledFittedAndTurned) {
  const auto path = file("a.jpg", *bfx_core::imaging::encode::encode_jpeg(bfx_test::busy_picture(600, 400), 90));
  auto plain = decode_for_display(path, FileKind::jpeg(), {}, 30);
  ASSERT_TRUE(plain) << plain.error().to_string();
  EXPECT_EQ(plain->picture.size(), (Size{30, 20}));
  EXPECT_EQ(plain->full_size, (Size{600, 400}));
  EXPECT_EQ(plain->source, PictureSource::File);

  auto turned = decode_for_display(path, FileKind::jpeg(), oriented(6), 30);
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned->picture.size(), (Size{20, 30}));
  EXPECT_EQ(turned->full_size, (Size{400, 600}));
}

TEST_F(DisplayDecode, JpegOrientationFromMetadataElseFromItsExif) {
  const auto path = file("e.jpg", with_exif_orientation(flat_jpeg(64, 32, 10, 200, 30), 8));
  auto from_exif = decode_for_display(path, FileKind::jpeg(), {}, 1000);
  ASSERT_TRUE(from_exif) << from_exif.error().to_string();
  EXPECT_EQ(from_exif->picture.size(), (Size{32, 64}));
  EXPECT_EQ(from_exif->full_size, (Size{32, 64}));

  // Orientation 1 means upright, but it is still a stated value: it overrides the 8 in the EXIF
  // block instead of falling back to it, and 64 x 32 stays unturned.
  auto from_metadata = decode_for_display(path, FileKind::jpeg(), oriented(1), 1000);
  ASSERT_TRUE(from_metadata);
  EXPECT_EQ(from_metadata->picture.size(), (Size{64, 32}));
}

TEST_F(DisplayDecode, GeneralDecoderFormats) {
  Bytes rgb(100 * 50 * 3, 77);
  const Bytes png = bfx_test::png_of(rgb.data(), 100, 50, PNG_FORMAT_RGB);
  const auto path = file("p.png", png);
  // An edge larger than the image does not enlarge it.
  auto same = decode_for_display(path, FileKind::png(), {}, 2048);
  ASSERT_TRUE(same) << same.error().to_string();
  EXPECT_EQ(same->picture.size(), (Size{100, 50}));
  EXPECT_EQ(same->full_size, (Size{100, 50}));
  EXPECT_EQ(same->source, PictureSource::File);

  auto turned = decode_for_display(path, FileKind::png(), oriented(8), 2048);
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned->picture.size(), (Size{50, 100}));
  EXPECT_EQ(turned->full_size, (Size{50, 100}));

  // The long side goes from 100 to 40, so the short one becomes 50 * 40 / 100 = 20. The full size
  // keeps the dimensions before fitting.
  auto fitted = decode_for_display(path, FileKind::png(), {}, 40);
  ASSERT_TRUE(fitted);
  EXPECT_EQ(fitted->picture.size(), (Size{40, 20}));
  EXPECT_EQ(fitted->full_size, (Size{100, 50}));

  // The content decides: a "TIFF" that holds a PNG decodes.
  auto named_tiff = decode_for_display(file("p.tif", png), FileKind::tiff(), {}, 2048);
  ASSERT_TRUE(named_tiff);
  EXPECT_EQ(named_tiff->picture.size(), (Size{100, 50}));

  // A run of identical bytes matches no image signature, and the WebP kind passed in does not
  // stand in for one.
  auto garbage = decode_for_display(file("g.webp", Bytes(100, 1)), FileKind::webp(), {}, 2048);
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().kind(), ErrorKind::Decode);
  EXPECT_EQ(garbage.error().text(), "The image format could not be determined");
}

// The content is only zeros, yet the error is Unsupported and not Decode: the kind alone leads to
// the refusal.
TEST_F(DisplayDecode, HeifIsRefused) {
  const auto path = file("a.heic", Bytes(64, 0));
  auto r = decode_for_display(path, FileKind::heif(), {}, 2048);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Unsupported);
  EXPECT_EQ(r.error().text(),
            "HEIC/HEIF decoding is not available in this build (the system HEVC decoder is not bundled)");
}

TEST_F(DisplayDecode, UnreadableAndOversizedFiles) {
  auto missing = decode_for_display(dir_ / "missing.jpg", FileKind::jpeg(), {}, 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
  EXPECT_EQ(missing.error().path(), (dir_ / "missing.jpg").string());
  EXPECT_TRUE(missing.error().source().is_not_found());

  // A directory exists but cannot be read as a file; this has to surface as an Io error, not as a
  // failed image decode.
  auto folder = decode_for_display(dir_.path(), FileKind::png(), {}, 100);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind(), ErrorKind::Io);

  // A sparse file above 1 GiB is refused without being read.
  const auto big = dir_ / "big.jpg";
  const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // Extending by ftruncate sets the length without writing data. 1024 MB plus 1 MB gives the 1025
  // MB quoted in the message, just over the limit.
  ASSERT_EQ(::ftruncate(fd, (1LL << 30) + (1LL << 20)), 0);
  ::close(fd);
  auto r = decode_for_display(big, FileKind::jpeg(), {}, 100);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Decode);
  EXPECT_EQ(r.error().text(), "image file too large to decode (1025 MB, limit 1024 MB)");
}

TEST(PreviewOrder, ThresholdAndTryingOrder) {
  // Nine tenths of the edge, rounded down: 1843.2 becomes 1843 and 921.6 becomes 921.
  EXPECT_EQ(detail::preview_threshold(2048), 1843u);
  EXPECT_EQ(detail::preview_threshold(1024), 921u);
  EXPECT_EQ(detail::preview_threshold(0), 0u);
  // This value pins single-precision arithmetic. Exact integer arithmetic would give 3865470565,
  // so a change of number type shows up here.
  EXPECT_EQ(detail::preview_threshold(4294967295u), 3865470464u);

  // Previews that reach the threshold come first, smallest first; the rest follow, largest first.
  // For 2048 the threshold is 1843, so only 6000 x 4000 qualifies and 1616 x 1080 is next. For
  // 1024 it is 921, so 1616 x 1080 now leads. For the largest edge none qualifies and the order is
  // simply by falling size.
  const std::vector<Size> previews = {{160, 120}, {1616, 1080}, {6000, 4000}};
  EXPECT_EQ(detail::preview_order(previews, 2048), (std::vector<std::size_t>{2, 1, 0}));
  EXPECT_EQ(detail::preview_order(previews, 1024), (std::vector<std::size_t>{1, 2, 0}));
  EXPECT_EQ(detail::preview_order(previews, 4294967295u), (std::vector<std::size_t>{2, 1, 0}));
  // Equal pixel counts keep their listed order.
  EXPECT_EQ(detail::preview_order({{30, 20}, {20, 30}, {10, 10}}, 10), (std::vector<std::size_t>{2, 0, 1}));
}

// Three previews of different colours: red 16 x 12, green 162 x 108, blue 600 x 400.
bfx_test::DngOptions three_previews(bool broken_green = false) {
  bfx_test::DngOptions o;
  Bytes green = flat_jpeg(162, 108, 0, 200, 0);
  if (broken_green) {
    // Everything up to the frame header, then the end: no scan to decode.
    const std::uint8_t scan[] = {0xFF, 0xDA};
    // Cutting at the start-of-scan marker leaves the frame header, so the preview's 162 x 108 size
    // can still be read although its pixels cannot be decoded.
    const auto sos = std::search(green.begin(), green.end(), std::begin(scan), std::end(scan));
    green.erase(sos, green.end());
    green.insert(green.end(), {0xFF, 0xD9});
  }
  // Listed from small to large, so taking the first one listed would give red, which none of the
  // tests expects.
  o.linked_previews = {flat_jpeg(16, 12, 220, 0, 0), green, flat_jpeg(600, 400, 0, 0, 230)};
  return o;
}

TEST_F(DisplayDecode, RawPreviewsSmallestSufficientFirst) {
  const auto path = dng("three.dng", three_previews());
  // The threshold for 205 is 184, which the 162-pixel green preview misses, so blue is taken and
  // fitted: 400 * 205 / 600 = 136.7, rounded to 137.
  auto big = decode_for_display(path, kDng, sized(6000, 4000), 205);
  ASSERT_TRUE(big) << big.error().to_string();
  EXPECT_EQ(big->source, PictureSource::EmbeddedJpeg);
  EXPECT_EQ(big->picture.size(), (Size{205, 137}));
  expect_colour(big->picture, {0, 0, 230});
  EXPECT_EQ(big->full_size, (Size{6000, 4000}));

  // The threshold for 102 is 91, so green is now the smallest that suffices, although blue has
  // more detail.
  auto medium = decode_for_display(path, kDng, {}, 102);
  ASSERT_TRUE(medium);
  EXPECT_EQ(medium->picture.size(), (Size{102, 68}));
  expect_colour(medium->picture, {0, 200, 0});
  // Without a size in the metadata the full size stays empty; the preview's own size is not
  // reported as that of the raw.
  EXPECT_EQ(medium->full_size, std::nullopt);

  // A preview that does not decode passes the turn to the next one.
  auto fallback = decode_for_display(dng("broken.dng", three_previews(true)), kDng, {}, 102);
  ASSERT_TRUE(fallback);
  expect_colour(fallback->picture, {0, 0, 230});

  // Full resolution: no preview reaches the threshold, the largest decodes.
  auto full = decode_for_display(path, kDng, sized(64, 48, 6), bfx_core::imaging::decode::kFullResolution);
  ASSERT_TRUE(full);
  // The two sizes are independent. The 600 x 400 preview is turned to 400 x 600, while the full
  // size is the metadata's 64 x 48 turned, even though it is smaller than the picture.
  EXPECT_EQ(full->picture.size(), (Size{400, 600}));
  EXPECT_EQ(full->full_size, (Size{48, 64}));
}

// A preview far below the threshold of 1843 is still preferred to decoding the raw data, and it is
// returned at its own size.
TEST_F(DisplayDecode, RawSmallPreviewStillWins) {
  bfx_test::DngOptions o;
  o.linked_previews = {flat_jpeg(16, 12, 220, 0, 0)};
  auto r = decode_for_display(dng("small.dng", o), kDng, {}, 2048);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->source, PictureSource::EmbeddedJpeg);
  EXPECT_EQ(r->picture.size(), (Size{16, 12}));
}

TEST_F(DisplayDecode, RawPreviewOrientation) {
  bfx_test::DngOptions o;
  // The preview carries its own orientation, which counts only when the metadata gives none.
  // Orientation 6 turns 40 x 20 into 20 x 40; the metadata's 1 keeps it as stored.
  o.linked_previews = {with_exif_orientation(flat_jpeg(40, 20, 1, 2, 3), 6)};
  const auto path = dng("turned.dng", o);
  auto own = decode_for_display(path, kDng, {}, 100);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->picture.size(), (Size{20, 40}));
  auto metadata_wins = decode_for_display(path, kDng, oriented(1), 100);
  ASSERT_TRUE(metadata_wins);
  EXPECT_EQ(metadata_wins->picture.size(), (Size{40, 20}));
}

TEST_F(DisplayDecode, RawThumbnailWhenLargeEnough) {
  bfx_test::DngOptions bitmap;
  bitmap.bitmap_thumbnail = true;
  bitmap.thumb_width = 40;
  bitmap.thumb_height = 30;
  const auto path = dng("bitmap.dng", bitmap);
  // The thumbnail must reach min(edge, 1024). Here 40 meets min(40, 1024) exactly, so equality is
  // enough.
  auto used = decode_for_display(path, kDng, oriented(6), 40);
  ASSERT_TRUE(used) << used.error().to_string();
  EXPECT_EQ(used->source, PictureSource::RawThumbnail);
  EXPECT_EQ(used->picture.size(), (Size{30, 40}));
  auto fitted = decode_for_display(path, kDng, {}, 20);
  ASSERT_TRUE(fitted);
  EXPECT_EQ(fitted->source, PictureSource::RawThumbnail);
  EXPECT_EQ(fitted->picture.size(), (Size{20, 15}));
  // 40 is below min(100, 1024): LibRaw decodes instead.
  auto skipped = decode_for_display(path, kDng, {}, 100);
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->source, PictureSource::RawDecode);

  // A four-component JPEG is no usable preview, but LibRaw hands it over as
  // its thumbnail; it is decoded within the edge.
  Bytes cmyk;
  // The fourth component at 255 leaves the other three unchanged, 200 * 255 / 255 = 200, which is
  // why the RGB colour expected below repeats them.
  for (int i = 0; i < 128 * 85; ++i) cmyk.insert(cmyk.end(), {200, 100, 50, 255});
  bfx_test::DngOptions jpeg;
  jpeg.jpeg_thumbnail = bfx_test::jpeg_of(cmyk, 128, 85, 4);
  jpeg.thumb_width = 128;
  jpeg.thumb_height = 85;
  const auto jpeg_path = dng("cmyk.dng", jpeg);
  // The width of 128 reaches min(100, 1024), and 85 * 100 / 128 = 66.4 gives a height of 66.
  auto thumb = decode_for_display(jpeg_path, kDng, {}, 100);
  ASSERT_TRUE(thumb) << thumb.error().to_string();
  EXPECT_EQ(thumb->source, PictureSource::RawThumbnail);
  EXPECT_EQ(thumb->picture.size(), (Size{100, 66}));
  expect_colour(thumb->picture, {200, 100, 50});
  // For an edge of 2048 the requirement stops at 1024, which 128 still misses.
  auto too_small = decode_for_display(jpeg_path, kDng, {}, 2048);
  ASSERT_TRUE(too_small);
  EXPECT_EQ(too_small->source, PictureSource::RawDecode);
}

TEST_F(DisplayDecode, RawDecodeSizes) {
  // Default options give a 64 x 48 raw with no preview or thumbnail that would be used, so each
  // case ends in the LibRaw decode.
  const auto path = dng("plain.dng", {});
  struct Case {
    std::uint32_t edge;
    Metadata metadata;
    Size picture;
    Size full;
  } cases[] = {
      {3000, {}, {32, 24}, {64, 48}},  // half size below 3001
      {3001, {}, {64, 48}, {64, 48}},  // full size from 3001
      {20, {}, {20, 15}, {64, 48}},    // fitted after the half-size decode
      {3000, sized(6000, 4000), {32, 24}, {6000, 4000}},
      {3000, sized(6000, 4000, 6), {32, 24}, {4000, 6000}},  // the metadata size is turned, the pixels are not
  };
  for (const auto& c : cases) {
    auto r = decode_for_display(path, kDng, c.metadata, c.edge);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->source, PictureSource::RawDecode);
    EXPECT_EQ(r->picture.size(), c.picture) << c.edge;
    EXPECT_EQ(r->full_size, c.full) << c.edge;
  }

  bfx_test::DngOptions turned;
  // An orientation stored in the DNG itself does turn the decoded pixels: half size 32 x 24
  // becomes 24 x 32, and the full size turns with it.
  turned.orientation = 6;
  auto upright = decode_for_display(dng("turned.dng", turned), kDng, {}, 2048);
  ASSERT_TRUE(upright);
  EXPECT_EQ(upright->picture.size(), (Size{24, 32}));
  EXPECT_EQ(upright->full_size, (Size{48, 64}));
}

TEST_F(DisplayDecode, RawFailuresReportTheLibRawDecode) {
  auto bytes = bfx_test::make_dng({});
  // Dropping the last quarter leaves enough for the file to open, so the failure comes from the
  // unpack step, as the message shows.
  bytes.resize(bytes.size() * 3 / 4);
  auto cut = decode_for_display(file("cut.dng", bytes), kDng, {}, 2048);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind(), ErrorKind::Decode);
  EXPECT_EQ(cut.error().text(), "RAW decode failed: LibRaw decode failed: unpack: Input/output error");

  auto missing = decode_for_display(dir_ / "none.nef", kDng, {}, 2048);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            "RAW decode failed: file could not be opened: No such file or directory (os error 2)");
}

// A raw above the binding's 400-megapixel cap is refused before any decode,
// at half and at full size; the refusal is the error reported.
TEST_F(DisplayDecode, RawAboveTheCapIsRefused) {
  bfx_test::DngOptions o;
  // 20001 * 20000 is 400,020,000 pixels, just above the cap.
  o.width = 20001;
  o.height = 20000;
  o.header_only = true;
  const auto path = dng("huge.dng", o);
  // One edge on each side of the 3001 switch. Half size would yield only about 100 megapixels, but
  // the cap applies to the raw's full dimensions.
  for (std::uint32_t edge : {2048u, 4294967295u}) {
    auto r = decode_for_display(path, kDng, sized(20001, 20000), edge);
    ASSERT_FALSE(r) << edge;
    EXPECT_EQ(r.error().kind(), ErrorKind::Decode);
    EXPECT_EQ(r.error().text(),
              "RAW decode failed: unsupported or corrupt RAW file: open: Image dimensions exceed the configured pixel "
              "limit (20001x20000 pixels)");
  }
}

TEST(FormatError, MapsToCoreErrors) {
  using bfx_core::imaging::decode::format_error;
  using bfx_formats::FormatError;
  // No such file is created here; the path only has to reappear in the Io error.
  const std::filesystem::path path = "/photos/a.cr2";
  const auto io = format_error(path, FormatError::io_errno(EACCES));
  EXPECT_EQ(io.kind(), ErrorKind::Io);
  EXPECT_EQ(io.path(), "/photos/a.cr2");
  EXPECT_TRUE(io.source().is_permission_denied());
  const auto unsupported = format_error(path, FormatError::unsupported("odd"));
  EXPECT_EQ(unsupported.kind(), ErrorKind::Unsupported);
  EXPECT_EQ(unsupported.text(), "odd");
  // Truncated and invalid data have no core kind of their own and become Decode errors, with the
  // text telling them apart.
  EXPECT_EQ(format_error(path, FormatError::truncated()).text(), "file is truncated");
  EXPECT_EQ(format_error(path, FormatError::truncated()).kind(), ErrorKind::Decode);
  EXPECT_EQ(format_error(path, FormatError::invalid("bad")).text(), "invalid data: bad");
}

}  // namespace
