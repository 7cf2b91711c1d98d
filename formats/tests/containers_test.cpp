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

Metadata read(const Bytes& b, FileKind kind) {
  SliceSource s(b);
  auto m = metadata::read_metadata(s, kind);
  EXPECT_TRUE(m) << m.error().to_string();
  return m.value_or(Metadata{});
}

TEST(Png, ExifAfterImageDataAndSizeRules) {
  Bytes png =
      cat({kPngSignature, ihdr(640, 480), png_chunk("IDAT", Bytes(100, 1)), png_chunk("eXIf", orientation_exif(3)),
           png_chunk("eXIf", orientation_exif(5)), png_chunk("IEND", {})});
  auto m = read(png, FileKind::png());
  EXPECT_EQ(m.orientation, 3);  // chunks after the first eXIf are not looked at
  EXPECT_EQ(m.artist, "Ann");
  EXPECT_EQ(m.width, 640u);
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
  Bytes not_png = text("GIF89a....");
  SliceSource s(not_png);
  EXPECT_EQ(metadata::read_metadata(s, FileKind::png()).error(), FormatError::invalid("not a PNG file"));
  Bytes tiny = text("\x89PN");
  SliceSource t(tiny);
  EXPECT_EQ(metadata::read_metadata(t, FileKind::png()).error(), FormatError::truncated());
}

TEST(Webp, SizesAndExifChunks) {
  EXPECT_EQ(read(riff({vp8x(1000, 700), vp8l(10, 10)}), FileKind::webp()).width, 1000u);
  auto lossy = read(riff({vp8(550, 368)}), FileKind::webp());
  EXPECT_EQ(lossy.width, 550u);
  EXPECT_EQ(lossy.height, 368u);
  auto lossless = read(riff({vp8l(300, 200)}), FileKind::webp());
  EXPECT_EQ(lossless.height, 200u);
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
  Bytes bad = text("RIFF\0\0\0\0WAVE"sv);
  SliceSource s(bad);
  EXPECT_EQ(metadata::read_metadata(s, FileKind::webp()).error(), FormatError::invalid("not a WebP file"));
}

TEST(Heif, SpatialExtentsAndExifItem) {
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
  cut.resize(cut.size() - 10);
  EXPECT_EQ(read(cut, FileKind::heif()).width, 4032u);
}

// exiftool writes the EXIF of real PNG, WebP and HEIF files.
void exiftool_write(const fs::path& file, const std::string& args) {
  const std::string command = "exiftool -q -q -overwrite_original " + args + " '" + file.string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(Containers, ExifWrittenByExiftool) {
  TempDir dir;
  struct Case {
    fs::path from;
    const char* name;
    FileKind kind;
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
      Bytes heif = make_heif(false);
      std::ofstream(target, std::ios::binary)
          .write(reinterpret_cast<const char*>(heif.data()), static_cast<std::streamsize>(heif.size()));
    } else {
      fs::copy_file(c.from, target);
    }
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
    EXPECT_EQ(m.capture_time, 1622534950250) << c.name;
    EXPECT_EQ(m.offset_time, "-05:00") << c.name;
    ASSERT_TRUE(m.gps) << c.name;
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
  EXPECT_EQ(m, size_only);
  // a frame with a zero dimension: the EXIF pixel size stands in
  JpegSpec zero;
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
  EXPECT_TRUE(other::tags_from_payload(s, 0, other::kMaxExifPayload + 1).value().ifd0.empty());
  EXPECT_TRUE(other::tags_from_payload(s, 0, 3).value().ifd0.empty());
}

TEST(ByPath, KindsAndFailures) {
  TempDir dir;
  std::ofstream(dir / "notes.txt") << "just some text, not a picture";
  auto text_file = read_metadata_from_path(dir / "notes.txt");
  ASSERT_TRUE(text_file);
  EXPECT_EQ(text_file->first, std::nullopt);
  EXPECT_EQ(text_file->second, Metadata{});
  auto missing = read_metadata_from_path(dir / "missing.jpg");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_io());
  auto nul = read_metadata_from_path(std::string("bad\0name.jpg", 12));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().to_string(), "i/o error: file name contained an unexpected NUL byte");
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
  EXPECT_EQ(renamed->first, FileKind::jpeg());
  EXPECT_EQ(renamed->second.width, 64u);
}

}  // namespace
