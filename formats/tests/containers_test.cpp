// Metadata of JPEG, PNG, WebP and HEIF containers, and reading by path.
#include "formats/tests/containers.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/tests/test_support.hpp"
#include "formats/metadata.hpp"
#include "formats/other.hpp"

namespace {

using namespace bfx_formats;
using namespace bfx_test;
using namespace std::literals;
namespace fs = std::filesystem;

// A failed parse is recorded as a non-fatal failure and an empty Metadata comes back, so the
// calling test runs on and its field checks fail too. Tests that expect an error call
// read_metadata themselves.
Metadata read(const Bytes& b, FileKind kind) {
  SliceSource s(b);
  auto m = metadata::read_metadata(s, kind);
  EXPECT_TRUE(m) << m.error().to_string();
  return m.value_or(Metadata{});
}

TEST(Png, ExifAfterImageDataAndSizeRules) {
  // The first eXIf chunk sits behind IDAT, so the walk has to step over image data to find it. The
  // second one carries orientation 5 to show which of the two was used.
  Bytes png =
      cat({kPngSignature, ihdr(640, 480), png_chunk("IDAT", Bytes(100, 1)), png_chunk("eXIf", orientation_exif(3)),
           png_chunk("eXIf", orientation_exif(5)), png_chunk("IEND", {})});
  auto m = read(png, FileKind::png());
  EXPECT_EQ(m.orientation, 3);  // chunks after the first eXIf are not looked at
  EXPECT_EQ(m.artist, "Ann");
  EXPECT_EQ(m.width, 640u);
  // One zero side is enough to discard the whole IHDR size: the height of 480 is valid, yet the
  // expected result is 300 x 200 from EXIF, not a mix of the two.
  Bytes zero = cat({kPngSignature, ihdr(0, 480), png_chunk("eXIf", orientation_exif(1, 300, 200))});
  auto z = read(zero, FileKind::png());
  EXPECT_EQ(z.width, 300u);
  EXPECT_EQ(z.height, 200u);
  // a chunk header cut off: what was found so far
  Bytes cut = cat({kPngSignature, ihdr(64, 32), Bytes{0, 0, 1}});
  EXPECT_EQ(read(cut, FileKind::png()).width, 64u);
  // a chunk claiming 4 GiB ends the walk quietly
  Bytes huge = cat({kPngSignature, ihdr(64, 32), Bytes{0xFF, 0xFF, 0xFF, 0xF0}, text("tEXt")});
  EXPECT_EQ(read(huge, FileKind::png()).height, 32u);
  // These ten bytes are longer than the 8-byte signature, so the mismatch is reported as invalid.
  // The three-byte input below is a correct but incomplete signature and counts as truncated.
  Bytes not_png = text("GIF89a....");
  SliceSource s(not_png);
  EXPECT_EQ(metadata::read_metadata(s, FileKind::png()).error(), FormatError::invalid("not a PNG file"));
  Bytes tiny = text("\x89PN");
  SliceSource t(tiny);
  EXPECT_EQ(metadata::read_metadata(t, FileKind::png()).error(), FormatError::truncated());
}

TEST(Webp, SizesAndExifChunks) {
  // The VP8X canvas size wins over the 10 x 10 of the VP8L chunk that follows it.
  EXPECT_EQ(read(riff({vp8x(1000, 700), vp8l(10, 10)}), FileKind::webp()).width, 1000u);
  auto lossy = read(riff({vp8(550, 368)}), FileKind::webp());
  EXPECT_EQ(lossy.width, 550u);
  EXPECT_EQ(lossy.height, 368u);
  // VP8L packs both sides, less one, into 14-bit fields: 299 | 199 << 14. The height crosses byte
  // boundaries, so checking it tests the unpacking.
  auto lossless = read(riff({vp8l(300, 200)}), FileKind::webp());
  EXPECT_EQ(lossless.height, 200u);
  // The sv suffix keeps the two NUL bytes; a plain literal converted to string_view would end
  // after "Exif". The payload is accepted with this prefix and, in the next check, as a bare
  // big-endian TIFF block.
  Bytes prefixed = text("Exif\0\0"sv);
  append(prefixed, orientation_exif(6));
  EXPECT_EQ(read(riff({vp8x(10, 10), webp_chunk("EXIF", prefixed)}), FileKind::webp()).orientation, 6);
  EXPECT_EQ(
      read(riff({vp8x(10, 10), webp_chunk("EXIF", orientation_exif(6, 0, 0, true))}), FileKind::webp()).orientation, 6);
  // a later EXIF chunk replaces an earlier one
  EXPECT_EQ(
      read(riff({webp_chunk("EXIF", orientation_exif(6)), webp_chunk("EXIF", orientation_exif(7))}), FileKind::webp())
          .orientation,
      7);
  // All 12 header bytes are present and only the form type is wrong, so the error is about the
  // format and not about truncation.
  Bytes bad = text("RIFF\0\0\0\0WAVE"sv);
  SliceSource s(bad);
  EXPECT_EQ(metadata::read_metadata(s, FileKind::webp()).error(), FormatError::invalid("not a WebP file"));
}

TEST(Heif, SpatialExtentsAndExifItem) {
  // The fixture lists ispe sizes 320 x 240, 4032 x 3024 and 0 x 10, and its ipma is all zeros. The
  // expected size is therefore neither the first nor the last entry, and no item association
  // points to it.
  auto m = read(make_heif(true), FileKind::heif());
  EXPECT_EQ(m.width, 4032u);
  EXPECT_EQ(m.height, 3024u);
  EXPECT_EQ(m.orientation, 8);
  EXPECT_EQ(m.artist, "Ann");
  auto bare = read(make_heif(false), FileKind::heif());
  EXPECT_EQ(bare.width, 4032u);
  EXPECT_EQ(bare.orientation, std::nullopt);
  // cut inside the EXIF item: the partial block is used, the size stays
  Bytes cut = make_heif(true);
  // The TIFF block is 56 bytes long. Dropping 10 removes IFD0's next pointer (4) and the empty
  // EXIF IFD (6), while IFD0's three entries stay whole.
  cut.resize(cut.size() - 10);
  EXPECT_EQ(read(cut, FileKind::heif()).width, 4032u);
}

TEST(Heif, ExifItemExtentAndItemLimits) {
  // The item is 4 + 300 + 6 + 56 = 366 bytes. It has to be longer than 256, or the last extent's
  // length in split(257) would wrap below zero.
  const Bytes item = heif_exif_item(300);
  // n extents: n - 1 of one byte each, then the rest of the item
  auto split = [&](std::size_t n) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (std::size_t i = 0; i + 1 < n; ++i) out.emplace_back(i, 1);
    // For example, split(3) gives (0,1), (1,1), (2,364): contiguous pieces that join back into the
    // same item.
    out.emplace_back(n - 1, item.size() - (n - 1));
    return out;
  };
  struct Case {
    const char* name;
    HeifLayout layout;
    // Past a limit, 256 extents or 4096 items, the EXIF is left out without an error, so nullopt
    // is expected while the size checks below still hold.
    std::optional<std::uint16_t> orientation;
  } cases[] = {
      {"one extent", {split(1), false, 0}, 8},           {"8-byte offsets and lengths", {split(3), true, 0}, 8},
      {"256 extents", {split(256), false, 0}, 8},        {"257 extents", {split(257), false, 0}, std::nullopt},
      {"EXIF as item 4096", {split(1), false, 4095}, 8}, {"EXIF as item 4097", {split(1), false, 4096}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto m = read(make_heif_layout(c.layout, item), FileKind::heif());
    EXPECT_EQ(m.orientation, c.orientation) << c.name;
    EXPECT_EQ(m.width, 4032u) << c.name;
    EXPECT_EQ(m.height, 3024u) << c.name;
  }
}

TEST(Heif, ExtentLengthsWhoseSumWrapsAreRefused) {
  // 16 + 0xFFFFFFFFFFFFFFF0 is 0 in 64 bits; the second extent must still
  // count as too large rather than be read to the end of a 64 MiB file.
  const Bytes item = heif_exif_item();
  // The wide layout is required here, because 4-byte fields would cut the second length down to
  // its low 32 bits.
  const Bytes file = make_heif_layout({{{0, 16}, {16, 0xFFFFFFFFFFFFFFF0}}, true, 0}, item);
  // PaddedSource and CountingSource keep references, so file and padded must outlive s.
  PaddedSource padded(file, 64 * 1048576);
  CountingSource s(padded);
  auto exif = other::extract_heif_exif(s);
  ASSERT_TRUE(exif.error);
  // The extractor reports the bad extents as an error, whereas read_metadata below succeeds with
  // the size and no orientation.
  EXPECT_EQ(exif.error->kind, source::StreamError::Kind::InvalidInput);
  EXPECT_LT(s.read, 1048576u);
  // Resetting the counter makes the second bound measure read_metadata alone. The counter adds up
  // requested bytes, including those of reads that fail.
  s.read = 0;
  auto m = metadata::read_metadata(s, FileKind::heif());
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->orientation, std::nullopt);
  EXPECT_EQ(m->width, 4032u);
  EXPECT_EQ(m->height, 3024u);
  EXPECT_LT(s.read, 1048576u);
}

TEST(Containers, ChunkWalksStopAfterTenThousandChunks) {
  // The EXIF chunk as the 10,000th chunk is read; as the 10,001st it is not.
  auto png = [](int before) {
    // IHDR is left out so that the fillers are the only chunks ahead: with before = 9999, eXIf is
    // exactly chunk 10,000.
    Bytes out = cat({kPngSignature});
    const Bytes filler = png_chunk("tEXt", {});
    for (int i = 0; i < before; ++i) append(out, filler);
    return cat({out, png_chunk("eXIf", orientation_exif(3)), png_chunk("IEND", {})});
  };
  auto webp = [](int before) {
    std::vector<Bytes> chunks(before, webp_chunk("JUNK", {}));
    chunks.push_back(webp_chunk("EXIF", orientation_exif(3)));
    return riff(chunks);
  };
  struct Case {
    const char* name;
    Bytes file;
    FileKind kind;
    std::optional<std::uint16_t> orientation;
  } cases[] = {
      {"PNG, eXIf as chunk 10,000", png(9999), FileKind::png(), 3},
      {"PNG, eXIf as chunk 10,001", png(10000), FileKind::png(), std::nullopt},
      {"WebP, EXIF as chunk 10,000", webp(9999), FileKind::webp(), 3},
      {"WebP, EXIF as chunk 10,001", webp(10000), FileKind::webp(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.file, c.kind).orientation, c.orientation) << c.name;
}

// exiftool writes the EXIF of real PNG, WebP and HEIF files.
void exiftool_write(const fs::path& file, const std::string& args) {
  // The arguments reach the shell unchanged, so callers quote values that contain spaces. Output
  // is discarded, which leaves the exit status as the sign of failure.
  const std::string command = "exiftool -q -q -overwrite_original " + args + " '" + file.string() + "' >/dev/null 2>&1";
  // A fatal assertion returns from this helper alone; the calling test carries on with its next
  // statement.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(Containers, ExifWrittenByExiftool) {
  TempDir dir;
  struct Case {
    // An empty path means the file is built here instead of copied.
    fs::path from;
    const char* name;
    FileKind kind;
    // Zero means that the exact width is not checked, just that one was found.
    std::uint32_t width;
  } cases[] = {
      {"/usr/share/gocode/src/golang.org/x/image/testdata/blue-purple-pink.png", "a.png", FileKind::png(), 0},
      {"/usr/share/gocode/src/golang.org/x/image/testdata/yellow_rose.lossy.webp", "b.webp", FileKind::webp(), 0},
      {"/usr/share/gocode/src/golang.org/x/image/testdata/tux.lossless.webp", "c.webp", FileKind::webp(), 0},
      {"/usr/share/gocode/src/golang.org/x/image/testdata/video-001.tiff", "d.tiff", FileKind::tiff(), 0},
      {"", "e.heic", FileKind::heif(), 4032},
  };
  for (const auto& c : cases) {
    const fs::path target = dir / c.name;
    if (c.from.empty()) {
      // Built without an EXIF item, so exiftool has to add one.
      Bytes heif = make_heif(false);
      // The temporary stream closes at the end of the statement, so the bytes are on disk before
      // exiftool opens the file. The copy in the other branch keeps exiftool's in-place rewrite
      // off the source images.
      std::ofstream(target, std::ios::binary)
          .write(reinterpret_cast<const char*>(heif.data()), static_cast<std::streamsize>(heif.size()));
    } else {
      fs::copy_file(c.from, target);
    }
    // The # in -Orientation#=6 makes exiftool take 6 as the stored number and not as descriptive
    // text.
    exiftool_write(target,
                   "-Orientation#=6 -Artist='Ann Lee' -DateTimeOriginal='2021:06:01 08:09:10' "
                   "-SubSecTimeOriginal=25 -OffsetTimeOriginal=-05:00 -GPSLatitude=12.5 -GPSLatitudeRef=S "
                   "-GPSLongitude=100.25 -GPSLongitudeRef=E -Make=Testmaker -LensModel=TestLens");
    auto read_back = read_metadata_from_path(target);
    ASSERT_TRUE(read_back) << c.name << ": " << read_back.error().to_string();
    ASSERT_EQ(read_back->first, c.kind) << c.name;
    const Metadata& m = read_back->second;
    EXPECT_EQ(m.orientation, 6) << c.name;
    EXPECT_EQ(m.artist, "Ann Lee") << c.name;
    EXPECT_EQ(m.camera_make, "Testmaker") << c.name;
    EXPECT_EQ(m.lens_model, "TestLens") << c.name;
    // This is 08:09:10.250 on 2021-06-01 counted as if it were UTC: 1622505600 s for midnight plus
    // 29350 s, then 250 ms from the subsecond text "25". The -05:00 is not applied; it is kept in
    // offset_time.
    EXPECT_EQ(m.capture_time, 1622534950250) << c.name;
    EXPECT_EQ(m.offset_time, "-05:00") << c.name;
    ASSERT_TRUE(m.gps) << c.name;
    // The S reference turns 12.5 into a negative latitude. EXIF stores coordinates as rationals,
    // hence the tolerance.
    EXPECT_NEAR(m.gps->first, -12.5, 1e-9);
    EXPECT_NEAR(m.gps->second, 100.25, 1e-9);
    EXPECT_TRUE(m.width) << c.name;
    if (c.width) {
      EXPECT_EQ(m.width, c.width);
    }
  }
}

TEST(Jpeg, FrameSizeExifSizeAndErrors) {
  JpegSpec plain;
  plain.width = 800;
  plain.height = 600;
  auto m = read(make_jpeg(plain), FileKind::jpeg());
  Metadata size_only;
  size_only.width = 800;
  size_only.height = 600;
  // Comparing the whole struct also catches a field that was filled although the file has no EXIF.
  EXPECT_EQ(m, size_only);
  // a frame with a zero dimension: the EXIF pixel size stands in
  JpegSpec zero;
  // The width stays at its default of 64, yet both sides are expected from EXIF, as with PNG.
  zero.height = 0;
  zero.exif_tiff = orientation_exif(1, 4000, 3000);
  auto z = read(make_jpeg(zero), FileKind::jpeg());
  EXPECT_EQ(z.width, 4000u);
  EXPECT_EQ(z.height, 3000u);
  // a JPEG without a frame header fails, whatever its EXIF holds
  Bytes no_frame = {0xFF, 0xD8};
  segment(no_frame, 0xE1, cat({text("Exif\0\0"sv), orientation_exif(1, 4000, 3000)}));
  append(no_frame, Bytes{0xFF, 0xD9});
  SliceSource s(no_frame);
  EXPECT_EQ(metadata::read_metadata(s, FileKind::jpeg()).error(), FormatError::invalid("JPEG has no frame header"));
}

TEST(Payload, PrefixAndSizeLimit) {
  Bytes with_prefix = cat({text("Exif\0\0"sv), orientation_exif(4)});
  SliceSource s(with_prefix);
  EXPECT_EQ(other::tags_from_payload(s, 0, with_prefix.size()).value().to_metadata().orientation, 4);
  // A length over the limit yields empty tags and not an error, and so does one too short for a
  // TIFF header.
  EXPECT_TRUE(other::tags_from_payload(s, 0, other::kMaxExifPayload + 1).value().ifd0.empty());
  EXPECT_TRUE(other::tags_from_payload(s, 0, 3).value().ifd0.empty());
}

TEST(ByPath, KindsAndFailures) {
  TempDir dir;
  std::ofstream(dir / "notes.txt") << "just some text, not a picture";
  auto text_file = read_metadata_from_path(dir / "notes.txt");
  ASSERT_TRUE(text_file);
  // Unrecognised content counts as success with no kind and empty metadata.
  EXPECT_EQ(text_file->first, std::nullopt);
  EXPECT_EQ(text_file->second, Metadata{});
  auto missing = read_metadata_from_path(dir / "missing.jpg");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_io());
  // The explicit length of 12 keeps the embedded NUL; without it the string would end at "bad" and
  // this would merely test another missing file.
  auto nul = read_metadata_from_path(std::string("bad\0name.jpg", 12));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().to_string(), "i/o error: file name contained an unexpected NUL byte");
  // Like notes.txt this is plain text, but the RAW extension turns the result into an unsupported
  // error.
  std::ofstream(dir / "fake.nef") << "plain text with a RAW extension";
  auto fake = read_metadata_from_path(dir / "fake.nef");
  ASSERT_FALSE(fake);
  EXPECT_EQ(fake.error(), FormatError::unsupported("no metadata parser for this RAW format"));
  // a JPEG named .png is read as JPEG
  Bytes jpeg = make_jpeg({});
  std::ofstream(dir / "x.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  auto renamed = read_metadata_from_path(dir / "x.png");
  ASSERT_TRUE(renamed);
  // The content decides over the extension here; 64 is JpegSpec's default width.
  EXPECT_EQ(renamed->first, FileKind::jpeg());
  EXPECT_EQ(renamed->second.width, 64u);
}

}  // namespace
