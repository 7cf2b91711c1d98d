// Images brought into a post's folder: what is kept byte for byte, what is
// converted (with its alpha channel, upright, shrunk to fit), and the
// refusals, each with the file's name.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <fstream>
#include <random>

#include "core/export/encode.hpp"
#include "core/export/exif.hpp"
#include "core/hashing/hashing.hpp"
#include "core/i18n.hpp"
#include "core/imaging/encode.hpp"
#include "core/imaging/general_decoder.hpp"
#include "core/posts/assets.hpp"
#include "formats/tests/containers.hpp"

namespace bfx_core::posts::assets {
namespace images_test {
namespace fs = std::filesystem;
using booth::tpl::ImageKind;
using Bytes = std::vector<std::uint8_t>;

// A well-formed id, since Assets refuses others: RefusalsNameTheFile passes "not-a-uuid" and gets
// "not a post".
constexpr std::string_view kUuid = "0b7e2a4c-1d3f-4a5b-8c6d-7e8f9a0b1c2d";

// A temporary directory that lives as long as one test. The source files sit directly in it and
// the stored ones under posts, so counting the files of a post's folder does not count the
// sources.
struct Folder {
  fs::path dir;
  Folder() {
    // mkdtemp replaces the six X's in place, so the pattern has to be a mutable string, and dir is
    // taken from it only after the call.
    std::string pattern = (fs::temp_directory_path() / "bfx-post-images-XXXXXX").string();
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  ~Folder() { fs::remove_all(dir); }
  fs::path file(const std::string& name, const Bytes& bytes) const {
    // The stream is a temporary, destroyed at the end of this statement; the bytes are therefore
    // flushed and the file closed before the path is returned.
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return dir / name;
  }
  Assets assets() const { return Assets(dir / "posts"); }
};

// A file that cannot be opened reads as empty, so comparing it with non-empty expected bytes fails
// rather than passes.
Bytes read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// RGBA samples: noise when asked, else a gradient with alpha across.
Bytes rgba(std::uint32_t w, std::uint32_t h, bool noise) {
  Bytes px(std::size_t{w} * h * 4);
  // The fixed seed gives the same noise on each run, so the sizes of the compressed files do not
  // vary between runs.
  std::mt19937 random(7);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    const std::size_t x = (i / 4) % w;
    if (noise) {
      for (int c = 0; c < 4; ++c) px[i + c] = static_cast<std::uint8_t>(random());
    } else {
      px[i] = static_cast<std::uint8_t>(x * 255 / w);
      px[i + 1] = 90;
      px[i + 2] = 200;
      // Alpha runs from 2 to at most 252 and never reaches 0. Lossless WebP may rewrite the colour
      // under alpha 0, which would break the exact comparison of samples. At width 50 the last
      // column gets 49 * 251 / 50 + 2 = 247.
      px[i + 3] = static_cast<std::uint8_t>(x * 251 / w + 2);
    }
  }
  return px;
}

// Writes px to path and returns the finished file's bytes, so a caller can use either the file or
// the bytes. px must hold w * h * 4 bytes, rows from the top without padding.
Bytes tiff_rgba(std::uint32_t w, std::uint32_t h, const Bytes& px, const fs::path& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  EXPECT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // Marks the fourth sample as straight alpha, meaning the colours are not multiplied by it.
  // Without this tag a reader has only an extra sample of unspecified meaning.
  std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
  TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
  for (std::uint32_t y = 0; y < h; ++y) {
    TIFFWriteScanline(tif, const_cast<std::uint8_t*>(px.data() + std::size_t{y} * w * 4), y, 0);
  }
  // Closing writes out the last strip and the directory; reading the path before this would give
  // an incomplete TIFF.
  TIFFClose(tif);
  return read(path);
}

// A grey picture whose top row is red over its left quarter, 16 px at width 64, so a turn shows in
// where the red lands. The orientation is added to the encoded JPEG as an EXIF segment; the pixels
// themselves are not turned.
Bytes jpeg_of(std::uint32_t w, std::uint32_t h, std::optional<std::uint16_t> orientation = std::nullopt) {
  imaging::RgbPicture p{w, h, Bytes(std::size_t{w} * h * 3, 128)};
  for (std::uint32_t x = 0; x < w / 4; ++x) p.pixels[x * 3] = 250;  // a red mark at the top left
  auto jpeg = *imaging::encode::encode_jpeg(p, 90);
  if (!orientation) return jpeg;
  auto app1 = exports::exif::app1_segment(bfx_test::orientation_exif(*orientation));
  return exports::exif::insert_segments(jpeg, {*app1});
}

// Gives assertions the refusal's text to print; a success reads "stored" because there is no error
// to ask.
std::string message(const Result<std::string>& r) { return r ? std::string("stored") : r.error().user_message(); }

TEST(PostImages, KeptConvertedAndNamedByContent) {
  Folder f;
  const Assets a = f.assets();
  const Bytes png = *exports::encode::png_of(rgba(40, 30, false), 40, 30, 4, exports::encode::kLibpngDefaults);
  const auto first = a.add_image(kUuid, f.file("logo.png", png), ImageKind::Image);
  // The same PNG bytes under a .jpg name must give the same path: the stored name comes from the
  // content's hash and the extension from its real type.
  const auto again = a.add_image(kUuid, f.file("same.jpg", png), ImageKind::Image);
  ASSERT_TRUE(first && again) << message(first);
  EXPECT_EQ(*first, *again);
  EXPECT_EQ(fs::path(*first).filename().string(), hashing::content_hash(png).substr(0, 24) + ".png");
  EXPECT_EQ(read(*first), png);
  // Adding equal content twice leaves a single file in the post's folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(a.folder(kUuid)), fs::directory_iterator()), 1);

  // A JPEG background is kept as it is; as an image it becomes an upright PNG.
  const Bytes turned = jpeg_of(64, 32, 6);
  const auto background = a.add_image(kUuid, f.file("turned.jpg", turned), ImageKind::Background);
  ASSERT_TRUE(background);
  EXPECT_TRUE(background->ends_with(".jpg"));
  EXPECT_EQ(read(*background), turned);
  const auto upright = a.add_image(kUuid, f.file("turned.jpeg", turned), ImageKind::Image);
  ASSERT_TRUE(upright) << message(upright);
  ASSERT_TRUE(upright->ends_with(".png"));
  // This decode gives three bytes a pixel, hence the factor 3 in the offsets below. The sides are
  // swapped, 64 x 32 becoming 32 x 64.
  const auto decoded = imaging::general::decode(read(*upright));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 32u);
  EXPECT_EQ(decoded->height, 64u);
  // Orientation 6 turns the top row into the right-hand column.
  EXPECT_GT(decoded->pixels[(31) * 3], 200);
  // Row 63, column 0 is the bottom left corner, which stays near the grey 128. The loose bounds
  // here and above leave room for JPEG loss.
  EXPECT_LT(decoded->pixels[(63 * 32) * 3], 180);

  // WebP and TIFF with alpha keep it exactly; as a background they become a JPEG.
  const Bytes samples = rgba(50, 20, false);
  std::uint8_t* webp_out = nullptr;
  // The stride is in bytes: 50 pixels of 4 bytes make 200.
  const std::size_t webp_size = WebPEncodeLosslessRGBA(samples.data(), 50, 20, 200, &webp_out);
  const Bytes webp(webp_out, webp_out + webp_size);
  // The encoder allocated this buffer and the caller must release it, after the copy into webp has
  // been made.
  WebPFree(webp_out);
  const Bytes tiff = tiff_rgba(50, 20, samples, f.dir / "alpha.tif");
  for (const auto& [name, bytes] : {std::pair{"alpha.webp", webp}, std::pair{"alpha.tiff", tiff}}) {
    const auto stored = a.add_image(kUuid, f.file(name, bytes), ImageKind::Image);
    ASSERT_TRUE(stored) << name << ": " << message(stored);
    imaging::budget::Reservation held;
    auto back = imaging::general::decode_alpha(read(*stored), held);
    // Two things can go wrong: the call may fail, or it may succeed with nothing inside. Both are
    // checked before the pixels are read.
    ASSERT_TRUE(back && *back) << name;
    EXPECT_EQ((*back)->pixels, samples) << name;
    const auto as_background = a.add_image(kUuid, f.dir / name, ImageKind::Background);
    ASSERT_TRUE(as_background) << name;
    EXPECT_TRUE(as_background->ends_with(".jpg"));
  }
}

TEST(PostImages, LargeImagesShrinkInStepsWithoutFringes) {
  Folder f;
  const Assets a = f.assets();
  // Noise does not compress: 4,096 and 3,072 px give PNGs over 20 MB.
  const Bytes noise = tiff_rgba(4500, 3000, rgba(4500, 3000, true), f.dir / "noise.tif");
  const auto stored = a.add_image(kUuid, f.dir / "noise.tif", ImageKind::Image);
  ASSERT_TRUE(stored) << message(stored);
  imaging::budget::Reservation held;
  auto back = imaging::general::decode_alpha(read(*stored), held);
  ASSERT_TRUE(back && *back);
  // The width steps down until the PNG fits. At 3,072 x 2,048 the raw samples are about 25 MB, at
  // 2,048 x 1,365 about 11 MB. The height follows the ratio: 3000 * 2048 / 4500 = 1365.
  EXPECT_EQ((*back)->width, 2048u);
  EXPECT_EQ((*back)->height, 1365u);

  // Transparent red beside opaque blue: the resampled edge takes no red.
  const std::uint32_t w = 5000, h = 8;
  Bytes px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    const bool left = (i / 4) % w < w / 2;
    // Red is kept under alpha 0 on purpose: it cannot be seen in the source, but a resampler that
    // ignores alpha would mix it into the edge.
    px[i] = left ? 255 : 0;
    px[i + 2] = left ? 0 : 255;
    px[i + 3] = left ? 0 : 255;
  }
  const Bytes png = *exports::encode::png_of(px, w, h, 4, 1);
  const auto edge = a.add_image(kUuid, f.file("edge.webp.png", png), ImageKind::Background);
  ASSERT_TRUE(edge);  // a background PNG is kept as it is
  tiff_rgba(w, h, px, f.dir / "edge.tif");
  const auto shrunk = a.add_image(kUuid, f.dir / "edge.tif", ImageKind::Image);
  ASSERT_TRUE(shrunk) << message(shrunk);
  auto small = imaging::general::decode_alpha(read(*shrunk), held);
  ASSERT_TRUE(small && *small);
  // Must hold before the loop, which indexes 4,096 pixels of the top row. One row is enough
  // because the source rows are all equal.
  ASSERT_EQ((*small)->width, 4096u);
  for (std::uint32_t x = 0; x < 4096; ++x) {
    const std::uint8_t* p = &(*small)->pixels[x * 4];
    if (p[3] > 0) {
      // An even mix of the two sides without weighting gives red 127 at alpha 127; weighted by
      // alpha, red stays 0. Pixels with alpha 0 are skipped, as their colour does not show.
      EXPECT_LE(p[0], 2) << "x " << x << " alpha " << int(p[3]);
    }
    // Colour is stored straight again: a mostly opaque edge pixel is blue.
    if (p[3] >= 128) {
      // Colour left multiplied by alpha would read about 128 at alpha 128 and fail this bound.
      EXPECT_GE(p[2], 250) << "x " << x << " alpha " << int(p[3]);
    }
  }
}

TEST(PostImages, RefusalsNameTheFile) {
  Folder f;
  const Assets a = f.assets();
  const fs::path text = f.file("notes.png", Bytes{'h', 'i'});
  const fs::path empty = f.file("empty.webp", Bytes{});
  // A directory with an image's name: it exists, but is not a regular file.
  fs::create_directories(f.dir / "folder.png");
  // A detailed JPEG cut to a tenth of its bytes: it still decodes, its lower
  // rows made up grey, so it must be refused rather than kept.
  Bytes noisy = rgba(400, 300, true);
  Bytes rgb;
  // Drops each fourth byte, the alpha, because the JPEG encoder takes RGB.
  for (std::size_t i = 0; i < noisy.size(); i += 4) rgb.insert(rgb.end(), noisy.begin() + i, noisy.begin() + i + 3);
  Bytes jpeg = *imaging::encode::encode_jpeg(imaging::RgbPicture{400, 300, std::move(rgb)}, 90);
  jpeg.resize(jpeg.size() / 10);
  const fs::path cut = f.file("cut.jpg", jpeg);
  const std::string cut_en =
      "cut.jpg cannot be read whole (the picture data ends early or is corrupt: part of the picture is missing).";
  const std::string cut_id =
      "cut.jpg tidak dapat dibaca utuh (data gambar berakhir terlalu awal atau rusak: sebagian gambar hilang).";
  // The rows also fix the order of the checks. notes.png is no image, yet a wrong uuid or a Logo
  // or Overlay kind is reported first, so both are tested before the content. The cut JPEG is
  // refused as a background too, although whole JPEGs are kept there unconverted.
  struct Case {
    std::string_view uuid;
    fs::path path;
    ImageKind kind;
    std::string en, id;
  } cases[] = {
      {"not-a-uuid", text, ImageKind::Image, "not a post", "not a post"},
      {kUuid, text, ImageKind::Logo, "A design has no frame or logo place; add the image as an image layer.",
       "Design tidak memiliki bingkai atau tempat logo; tambahkan gambar sebagai lapisan gambar."},
      {kUuid, text, ImageKind::Overlay, "A design has no frame or logo place; add the image as an image layer.",
       "Design tidak memiliki bingkai atau tempat logo; tambahkan gambar sebagai lapisan gambar."},
      {kUuid, text, ImageKind::Image, "notes.png is not an image Movra can read (PNG, JPEG, WebP or TIFF).",
       "notes.png bukan gambar yang dapat dibaca Movra (PNG, JPEG, WebP, atau TIFF)."},
      {kUuid, empty, ImageKind::Background, "empty.webp is not an image Movra can read (PNG, JPEG, WebP or TIFF).",
       "empty.webp bukan gambar yang dapat dibaca Movra (PNG, JPEG, WebP, atau TIFF)."},
      {kUuid, f.dir / "folder.png", ImageKind::Image, "folder.png is not an image file of at most 200 MB.",
       "folder.png bukan berkas gambar berukuran paling banyak 200 MB."},
      {kUuid, cut, ImageKind::Image, cut_en, cut_id},
      {kUuid, cut, ImageKind::Background, cut_en, cut_id},
  };
  for (const auto& c : cases) {
    for (const auto& [language, expected] : {std::pair{"en", c.en}, std::pair{"id", c.id}}) {
      // The language is set before the call and stays set while the message is read, so each row
      // is checked in English and in Indonesian.
      i18n::set_current(i18n::Lang::from_code(language));
      const auto r = a.add_image(c.uuid, c.path, c.kind);
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error().kind(), ErrorKind::InvalidInput);
      EXPECT_EQ(r.error().user_message(), expected);
    }
  }
  // The language outlives the loop, so English is put back for what runs afterwards.
  i18n::set_current(i18n::Lang::from_code("en"));
  const auto missing = a.add_image(kUuid, f.dir / "gone.png", ImageKind::Image);
  ASSERT_FALSE(missing);
  // A file that is not there is an Io error, unlike the refusals above, which are InvalidInput.
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);

  // Kept files are refused by their limits, never shrunk: a 9,000 px PNG is
  // too wide for an image but stored as a background.
  const Bytes wide = *exports::encode::png_of(Bytes(std::size_t{9000} * 2 * 3, 7), 9000, 2, 3, 1);
  const fs::path wide_file = f.file("wide.png", wide);
  EXPECT_FALSE(a.add_image(kUuid, wide_file, ImageKind::Image));
  EXPECT_TRUE(a.add_image(kUuid, wide_file, ImageKind::Background));
  // A refused uuid must leave no folder behind.
  EXPECT_FALSE(fs::exists(a.folder("not-a-uuid")));
}

}  // namespace images_test
}  // namespace bfx_core::posts::assets
