// Rendered copies of small pictures the tests make: sizes, orientation,
// metadata, colour spaces, bit depths, the WebP container, the profiles of
// PNG, TIFF and WebP sources and raw originals developed from their sensor data.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <png.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "core/develop/pipeline.hpp"
#include "core/develop/scene.hpp"
#include "core/export/encode.hpp"
#include "core/export/jpeg.hpp"
#include "core/export/tests/export_fixture.hpp"
#include "core/imaging/budget.hpp"
#include "core/imaging/decode.hpp"
#include "core/imaging/general_decoder.hpp"
#include "formats/jpeg.hpp"
#include "raw/tests/dng_fixture.hpp"

namespace ex = bfx_core::exports;
namespace jp = bfx_core::exports::jpeg;
using export_test::Bytes;
using export_test::TempDir;

namespace {

// Fills in the options these tests vary and leaves the rest at their defaults. An edge of
// std::nullopt sets no long edge, so the PNG of a 64x32 source keeps its 64 and 32 pixels. The LUT
// library is empty, as none of these pictures needs a look from it.
jp::Renderer renderer(ex::RenderFormat format, std::optional<std::uint32_t> edge, ex::JpegMetadata metadata,
                      ex::ExportColorSpace space = ex::ExportColorSpace::Srgb, bool sixteen = false) {
  ex::JpegOptions o;
  o.format = format;
  o.long_edge = edge;
  o.metadata = metadata;
  o.color_space = space;
  o.sixteen_bit = sixteen;
  auto r = jp::Renderer::create(o, std::make_shared<const bfx_core::develop::lut::Library>());
  EXPECT_TRUE(r.has_value());
  return std::move(*r);
}

// Renders without develop settings or faces, under a cancel flag that stays false. A failure is
// recorded with its error text and gives back a default copy, so a caller that reads the bytes by
// index has to check their size first.
jp::RenderedCopy render(const jp::Renderer& r, const std::filesystem::path& path, std::string ext) {
  std::atomic<bool> cancel{false};
  jp::ExportSource source{path, std::move(ext), 0, std::nullopt, std::nullopt};
  auto copy = r.render_censored(source, std::nullopt, std::nullopt, cancel);
  EXPECT_TRUE(copy.has_value()) << (copy ? "" : copy.error().to_string());
  return copy ? std::move(*copy) : jp::RenderedCopy{};
}

// Searches the raw bytes of the file, not its parsed segments. A needle with NUL bytes in it must
// come as a string_view with its length, because a plain literal would end at the first NUL.
bool holds(const Bytes& bytes, std::string_view what) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()).find(what) !=
         std::string_view::npos;
}

// Encodes the picture as a PNG with no profile. The name is fixed, so a second call with the same
// directory replaces the first file.
std::filesystem::path png_source(const TempDir& dir, const bfx_core::imaging::RgbPicture& p) {
  auto png = ex::encode::png_of({p.pixels, {}}, p.width, p.height, {}, {});
  EXPECT_TRUE(png.has_value());
  const auto path = dir.path / "source.png";
  export_test::write_file(path, *png);
  return path;
}

// Samples come interleaved, three to a pixel and row by row, so the red of (x, y) is at (y * width
// + x) * 3.
std::vector<std::uint16_t> png16_pixels(const Bytes& png) { return export_test::png_samples(png); }

TEST(ExportRender, CameraJpegBecomesABasicCopy) {
  TempDir dir;
  bfx_formats::Metadata m;
  m.camera_make = "Make";
  // An ISO of 102400 is more than a 16-bit Exif field can hold, whose largest value is 65535.
  m.iso = 102400;
  m.gps = std::pair{1.5, 2.5};
  export_test::write_file(dir.path / "a.jpg", export_test::camera_jpeg(export_test::halves(4000, 3000), m));
  auto copy = render(renderer(ex::RenderFormat::Jpeg, 2048, ex::JpegMetadata::Basic), dir.path / "a.jpg", "jpg");
  EXPECT_EQ(copy.width, 2048u);
  // The height follows the long edge: 3000 * 2048 / 4000 = 1536.
  EXPECT_EQ(copy.height, 1536u);
  // The indexes below rest on the start of a JFIF file: 2 bytes of SOI, then an APP0 of 18 bytes
  // (a marker of 2 and a length of 16), which puts the next marker at byte 20. The size is
  // asserted first so that they stay in range.
  ASSERT_GT(copy.bytes.size(), 30u);
  EXPECT_EQ(copy.bytes[20], 0xFF);
  EXPECT_EQ(copy.bytes[21], 0xE1);  // APP1 right after the JFIF segment
  EXPECT_TRUE(holds(copy.bytes, std::string_view("Exif\0\0", 6)));
  // The Exif version is stored as four ASCII digits; these stand for 2.32.
  EXPECT_TRUE(holds(copy.bytes, "0232"));
  // An sRGB copy made from a source without a profile carries no ICC segment.
  EXPECT_FALSE(holds(copy.bytes, "ICC_PROFILE"));
  auto info = bfx_formats::jpeg::info(copy.bytes);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->width, 2048u);

  // The same source without metadata must lose both kinds of APP1 segment, the Exif one and the
  // XMP one, each known by its own signature.
  auto none = render(renderer(ex::RenderFormat::Jpeg, 2048, ex::JpegMetadata::None), dir.path / "a.jpg", "jpg");
  EXPECT_FALSE(holds(none.bytes, std::string_view("Exif\0\0", 6)));
  EXPECT_FALSE(holds(none.bytes, "http://ns.adobe.com/xap"));
}

// A developed copy takes its develop's memory from the decode budget: with
// room left for the decode but not for the develop, the render waits in the
// develop, and goes on once the memory is given back.
TEST(ExportRender, DevelopWaitsForTheDecodeBudget) {
  TempDir dir;
  const std::uint32_t w = 1200, h = 800;
  export_test::write_file(dir.path / "b.jpg", export_test::camera_jpeg(export_test::halves(w, h), {}));
  const auto r = renderer(ex::RenderFormat::Jpeg, std::nullopt, ex::JpegMetadata::None);
  bfx_core::develop::Develop d;
  d.texture = 30, d.dehaze = 20, d.exposure = 0.3f;
  // The decode reserves about 6 bytes a pixel; the develop more than 10.
  const std::uint64_t room = std::uint64_t{w} * h * 8;
  // Checks that the test can work at all. The room is 1200 * 800 * 8 = 7,680,000 bytes and the
  // decoded picture keeps 3 bytes a pixel, 2,880,000, so the develop has to ask for more than
  // 4,800,000 or it would fit and nothing would wait.
  ASSERT_GT(bfx_core::develop::apply_in_place_bytes(d, w, h) + std::uint64_t{w} * h * 3, room);
  auto& budget = bfx_core::imaging::budget::shared();
  // Takes the whole budget but for the room. The optional lets the test give the memory back at a
  // chosen moment with reset() instead of at the end of the scope.
  std::optional<bfx_core::imaging::budget::Reservation> elsewhere = budget.reserve(budget.limit() - room);
  std::atomic<bool> done{false};
  std::atomic<bool> cancel{false};
  // Starts as a failure, so a worker that stored nothing cannot pass for a finished render.
  bfx_core::Result<jp::RenderedCopy> copy = bfx_core::fail(bfx_core::CoreError::other("not rendered"));
  // The worker stores the copy before it sets done. This thread reads the copy after join(), so
  // the two do not touch it at the same time.
  std::thread worker([&] {
    copy = r.render_censored({dir.path / "b.jpg", "jpg", 0, std::nullopt, std::nullopt}, d, std::nullopt, cancel);
    done = true;
  });
  // The loop ends when the render waits, when it finishes without waiting, or after ten seconds.
  // The two expectations after it tell these cases apart, and a render that does neither cannot
  // hang the test here.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (budget.waiting() == 0 && !done && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(budget.waiting(), 1u);
  EXPECT_FALSE(done.load());
  // The memory must go back before join(): the worker is waiting for it, and joining first would
  // block both threads for good.
  elsewhere.reset();
  worker.join();
  ASSERT_TRUE(copy.has_value()) << copy.error().to_string();
  EXPECT_EQ(copy->width, w);
  // With the copy made, the decode and the develop have returned what they reserved. A leftover
  // here would shrink the shared budget for later renders in the process.
  EXPECT_EQ(budget.reserved(), 0u);
}

TEST(ExportRender, OrientationSixComesOutUpright) {
  TempDir dir;
  export_test::write_file(dir.path / "o.jpg", export_test::camera_jpeg(export_test::halves(64, 32), {}, 6));
  // PNG output adds no loss of its own, so the samples can be compared by place. The source is
  // still a JPEG, hence thresholds and not exact values.
  auto copy = render(renderer(ex::RenderFormat::Png, std::nullopt, ex::JpegMetadata::None), dir.path / "o.jpg", "jpg");
  EXPECT_EQ(copy.width, 32u);
  EXPECT_EQ(copy.height, 64u);
  // The copy is 32 pixels wide, so row 2, column 16 starts at (2 * 32 + 16) * 3 = 240 and row 60
  // at (60 * 32 + 16) * 3 = 5808.
  const auto px = png16_pixels(copy.bytes);
  // Turned clockwise: the red left half is now the top half.
  EXPECT_GT(px[(2 * 32 + 16) * 3], 150);
  EXPECT_LT(px[(60 * 32 + 16) * 3], 80);
}

TEST(ExportRender, SixteenBitsAndDisplayP3) {
  TempDir dir;
  // Two pixels side by side: a grey of 200, then pure red.
  bfx_core::imaging::RgbPicture grey{2, 1, {200, 200, 200, 255, 0, 0}};
  const auto path = png_source(dir, grey);
  auto srgb =
      render(renderer(ex::RenderFormat::Png, std::nullopt, ex::JpegMetadata::None, ex::ExportColorSpace::Srgb, true),
             path, "png");
  auto px = png16_pixels(srgb.bytes);
  // Eight bits widen to sixteen by a factor of 257, which maps 255 to 65535: 200 * 257 = 51400.
  EXPECT_EQ(px[0], 51400);
  auto p3 = render(
      renderer(ex::RenderFormat::Png, std::nullopt, ex::JpegMetadata::None, ex::ExportColorSpace::DisplayP3, true),
      path, "png");
  EXPECT_TRUE(holds(p3.bytes, "iCCP"));
  // libpng's simplified reader applies the profile's gamma to linear output,
  // so the stored samples are read from the encoder's own input instead.
  bfx_core::imaging::RgbPicture red{1, 1, {255, 0, 0}};
  // Calls finish() on a picture already in memory, which skips the decode. An uncompressed TIFF of
  // one pixel lets the test read the stored values straight from the file.
  auto direct =
      renderer(ex::RenderFormat::Tiff, std::nullopt, ex::JpegMetadata::None, ex::ExportColorSpace::DisplayP3, true)
          .finish({{}, red, std::nullopt, std::nullopt}, jp::kNoLimit, 85);
  ASSERT_TRUE(direct.has_value());
  const Bytes& t = direct->bytes;
  // The pixel is the last thing in the file: three samples of two bytes, high byte first. Sample 0
  // is at size - 6 and size - 5, sample 2 at size - 2 and size - 1.
  auto sample = [&](std::size_t i) { return (t[t.size() - 6 + 2 * i] << 8) | t[t.size() - 5 + 2 * i]; };
  // Pure sRGB red lies inside Display P3, so it becomes a mix of the three primaries, about 0.917,
  // 0.200 and 0.139 of 65535. Had the pixels been tagged but not converted, they would read 65535,
  // 0, 0.
  EXPECT_NEAR(sample(0), 60128, 1);
  EXPECT_NEAR(sample(1), 13126, 1);
  EXPECT_NEAR(sample(2), 9081, 1);
  const auto& profile = jp::p3_profile();
  // The profile must be in the file whole, byte for byte. The next line asks that repeated calls
  // give equal bytes, which comparisons with p3_profile() in other tests rely on.
  EXPECT_NE(std::search(t.begin(), t.end(), profile.begin(), profile.end()), t.end());
  EXPECT_EQ(jp::p3_profile(), jp::p3_profile());
}

TEST(ExportRender, WebpContainerCarriesExifAndProfile) {
  TempDir dir;
  export_test::write_file(dir.path / "w.jpg", export_test::camera_jpeg(export_test::halves(64, 48), {}));
  // Reads the flags byte of the extended WebP header. RIFF, the size and WEBP take 12 bytes, the
  // chunk name and its size 8 more, so the flags are at byte 20. The result is -1 for a file
  // without that header.
  auto flags = [](const Bytes& b) {
    return b.size() > 20 && std::string_view(reinterpret_cast<const char*>(&b[12]), 4) == "VP8X" ? int{b[20]} : -1;
  };
  auto basic = render(renderer(ex::RenderFormat::Webp, 2048, ex::JpegMetadata::Basic), dir.path / "w.jpg", "jpg");
  // In the VP8X flags 0x08 marks Exif and 0x20 an ICC profile, so a P3 copy with metadata has
  // 0x28.
  EXPECT_EQ(flags(basic.bytes), 0x08);
  auto p3 = render(renderer(ex::RenderFormat::Webp, 2048, ex::JpegMetadata::Basic, ex::ExportColorSpace::DisplayP3),
                   dir.path / "w.jpg", "jpg");
  EXPECT_EQ(flags(p3.bytes), 0x28);
  auto p3_bare = render(renderer(ex::RenderFormat::Webp, 2048, ex::JpegMetadata::None, ex::ExportColorSpace::DisplayP3),
                        dir.path / "w.jpg", "jpg");
  EXPECT_EQ(flags(p3_bare.bytes), 0x20);
  auto bare = render(renderer(ex::RenderFormat::Webp, 2048, ex::JpegMetadata::None), dir.path / "w.jpg", "jpg");
  // With neither Exif nor a profile to carry, the copy stays in the simple container and has no
  // VP8X chunk.
  EXPECT_EQ(flags(bare.bytes), -1);
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(bare.bytes.data()), 4), "RIFF");
  const auto le32 = [](const Bytes& b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
  };
  // The RIFF size leaves out the first 8 bytes, the tag and the size field itself. It has to be
  // right again after the extra chunks are added.
  EXPECT_EQ(le32(p3.bytes, 4), p3.bytes.size() - 8);
  // The shorter side is scaled and rounded to the nearest pixel: 20000 * 16383 / 30000 is 10922,
  // while 20000 * 16000 / 30000 = 10666.67 gives 10667. For 1 x 10000 the width would be 0.03 and
  // is held at 1. A WebP side can be at most 16383.
  EXPECT_EQ(jp::fitted(30000, 20000, 16383), (bfx_core::imaging::Size{16383, 10922}));
  EXPECT_EQ(jp::fitted(30000, 20000, 16000), (bfx_core::imaging::Size{16000, 10667}));
  EXPECT_EQ(jp::fitted(1, 10000, 256), (bfx_core::imaging::Size{1, 256}));
}

TEST(ExportRender, FacesMeasuredOnOtherProportionsAreRefused) {
  bfx_core::imaging::RgbPicture p = export_test::halves(400, 300);
  // The faces carry the aspect of the picture they were measured on, here 1.5, while this one is
  // 400 / 300 = 1.33. Their places would not match, so the export is refused rather than made with
  // the wrong spot blurred.
  bfx_core::privacy::blur::Faces faces{{{0.4f, 0.4f, 0.2f, 0.2f}}, 1.5f};
  auto refused = jp::censor(p, faces, 400, 300, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().user_message().starts_with("not exported: the faces could not be placed"));
  // One percent off, 1.347 against 1.333, is still accepted, which leaves room for sizes rounded
  // to whole pixels.
  faces.aspect = 400.0f / 300.0f * 1.01f;
  const auto before = p;
  auto blurred = jp::censor(p, faces, 400, 300, std::nullopt);
  ASSERT_TRUE(blurred.has_value());
  // On success censor() gives the number of faces it blurred and changes the picture in place,
  // hence the copy kept for comparison.
  EXPECT_EQ(*blurred, 1u);
  EXPECT_NE(p, before);
  // Pixels away from the face keep their values.
  EXPECT_EQ(p.pixels[0], before.pixels[0]);
  EXPECT_EQ(p.pixels[p.pixels.size() - 1], before.pixels[before.pixels.size() - 1]);
}

// An Adobe RGB (1998)-like profile made by lcms2: not the sRGB of the
// pictures it is attached to, so a conversion would show.
Bytes wide_profile() {
  cmsCIExyY white{0.3127, 0.3290, 1.0};
  cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
  // The three channels share one curve. lcms2 stores its own duplicate in the profile, so the
  // curve can be freed as soon as the profile exists, and it is freed once, not three times.
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  cmsUInt32Number size = 0;
  // The first call has no buffer and reports the size needed; the second fills a buffer of that
  // size. The profile stays open until both are done.
  EXPECT_TRUE(cmsSaveProfileToMem(p, nullptr, &size));
  Bytes bytes(size);
  EXPECT_TRUE(cmsSaveProfileToMem(p, bytes.data(), &size));
  cmsCloseProfile(p);
  return bytes;
}

bfx_core::imaging::RgbPicture uniform(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g,
                                      std::uint8_t b) {
  // The width is widened before the multiplication, so the byte count is not worked out in 32
  // bits.
  bfx_core::imaging::RgbPicture p{w, h, Bytes(std::size_t{w} * h * 3)};
  for (std::size_t i = 0; i < p.pixels.size(); i += 3) p.pixels[i] = r, p.pixels[i + 1] = g, p.pixels[i + 2] = b;
  return p;
}

// A PNG, TIFF or WebP file of the picture, with the profile when one is given.
Bytes lossless_source(const std::string& ext, const bfx_core::imaging::RgbPicture& p, const Bytes& icc) {
  // Picks the encoder by extension; whatever is neither png nor tif falls through to WebP at
  // quality 100. An empty profile means that none is attached.
  if (ext == "png") return *ex::encode::png_of({p.pixels, {}}, p.width, p.height, {}, icc);
  if (ext == "tif") return *ex::encode::tiff({p.pixels, {}}, p.width, p.height, std::nullopt, icc);
  return *jp::webp_of(p, 100, {}, icc);
}

TEST(ExportRender, ProfilesOfPngTiffAndWebpSourcesAreKept) {
  const Bytes profile = wide_profile();
  // One flat colour, so the scaling and chroma sampling of the JPEG copy cannot move the value
  // read at the centre.
  const auto picture = uniform(64, 48, 200, 120, 40);
  for (const std::string ext : {"png", "tif", "webp"}) {
    SCOPED_TRACE(ext);
    TempDir dir;
    const auto with = dir.path / ("with." + ext);
    const auto without = dir.path / ("without." + ext);
    export_test::write_file(with, lossless_source(ext, picture, profile));
    export_test::write_file(without, lossless_source(ext, picture, {}));

    EXPECT_EQ(bfx_core::imaging::general::icc_profile(export_test::read_file(with)), profile);
    EXPECT_EQ(bfx_core::imaging::general::icc_profile(export_test::read_file(without)), std::nullopt);
    // The profile has to come along with the decoded pixels as well, since the render takes it
    // from there.
    auto pixels = jp::source_pixels({with, ext, 0, std::nullopt, std::nullopt}, 4096);
    ASSERT_TRUE(pixels.has_value()) << pixels.error().to_string();
    EXPECT_EQ(pixels->icc, profile);

    // Display P3 asked of a source with its own profile: the pixels stay as
    // they are and the source's profile goes with them.
    const auto p3 = render(
        renderer(ex::RenderFormat::Jpeg, 2048, ex::JpegMetadata::Basic, ex::ExportColorSpace::DisplayP3), with, ext);
    EXPECT_EQ(ex::exif::read_icc(p3.bytes), profile);
    auto decoded = bfx_core::imaging::decode::decode_jpeg_scaled(p3.bytes, 4096);
    ASSERT_TRUE(decoded.has_value());
    // The three bytes of pixel (32, 24) in the 64 x 48 picture, starting at (24 * 64 + 32) * 3 =
    // 4704.
    const Bytes centre(decoded->picture.pixels.begin() + (24 * 64 + 32) * 3,
                       decoded->picture.pixels.begin() + (24 * 64 + 32) * 3 + 3);
    // The WebP source gets a wider margin than the two others, whose pixels reach the JPEG encoder
    // unchanged.
    const int tolerance = ext == "webp" ? 6 : 3;
    EXPECT_NEAR(centre[0], 200, tolerance);
    EXPECT_NEAR(centre[1], 120, tolerance);
    EXPECT_NEAR(centre[2], 40, tolerance);

    // Without a profile an sRGB copy carries none.
    const auto plain = render(renderer(ex::RenderFormat::Jpeg, 2048, ex::JpegMetadata::Basic), without, ext);
    EXPECT_EQ(ex::exif::read_icc(plain.bytes), std::nullopt);
  }
}

TEST(ExportRender, UnreadableHeadersHaveNoProfile) {
  // A bare PNG signature, a TIFF header cut off in its directory offset, a WebP container with no
  // chunks and an empty file. Each must read as having no profile instead of being read past its
  // end.
  for (const Bytes& bytes : {Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0}, Bytes{'I', 'I', 42, 0, 9, 9},
                             Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P'}, Bytes{}}) {
    EXPECT_EQ(bfx_core::imaging::general::icc_profile(bytes), std::nullopt);
  }
}

// A DNG whose sensor data is a ramp and whose embedded JPEG is flat grey: a
// copy that shows the ramp was developed from the sensor data.
struct RawExport : ::testing::Test {
  TempDir dir;
  // The sensor frame stays 240 x 160 while the embedded JPEG takes the size asked for, so a test
  // can give the two different proportions.
  std::filesystem::path dng(std::uint32_t jpeg_w, std::uint32_t jpeg_h) {
    bfx_test::DngOptions o;
    o.width = 240;
    o.height = 160;
    o.jpeg_thumbnail = *bfx_core::imaging::encode::encode_jpeg(uniform(jpeg_w, jpeg_h, 128, 128, 128), 90);
    o.thumb_width = jpeg_w;
    o.thumb_height = jpeg_h;
    const auto path = dir.path / "IMG_1.dng";
    export_test::write_file(path, bfx_test::make_dng(o));
    return path;
  }
  // The difference between the largest and smallest green value, read from index 1 in steps of 3.
  // Flat grey stays within a few units after JPEG coding and the ramp goes well beyond 20. A copy
  // that cannot be decoded gives -1, with the failure already recorded.
  static int green_spread(const Bytes& jpeg) {
    auto decoded = bfx_core::imaging::decode::decode_jpeg_scaled(jpeg, 4096);
    EXPECT_TRUE(decoded.has_value());
    if (!decoded) return -1;
    int lo = 255, hi = 0;
    for (std::size_t i = 1; i < decoded->picture.pixels.size(); i += 3) {
      lo = std::min<int>(lo, decoded->picture.pixels[i]);
      hi = std::max<int>(hi, decoded->picture.pixels[i]);
    }
    return hi - lo;
  }
  // Returns the Result itself, so that the tests can look at the error. Absent settings and
  // default settings are different requests here: the first takes the embedded JPEG, the second
  // develops the raw.
  bfx_core::Result<jp::RenderedCopy> export_of(const std::filesystem::path& path,
                                               const std::optional<bfx_core::develop::Develop>& d,
                                               ex::ExportColorSpace space = ex::ExportColorSpace::Srgb) {
    std::atomic<bool> cancel{false};
    const auto r = renderer(ex::RenderFormat::Jpeg, 2048, ex::JpegMetadata::Basic, space);
    return r.render_censored({path, "dng", 0, std::nullopt, bfx_core::imaging::Size{240, 160}}, d, std::nullopt,
                             cancel);
  }
};

TEST_F(RawExport, EditedRawIsDevelopedFromItsSensorData) {
  const auto path = dng(240, 160);
  // Default settings change nothing by themselves, yet their presence is enough to have the raw
  // developed.
  auto developed = export_of(path, bfx_core::develop::Develop{});
  ASSERT_TRUE(developed.has_value()) << developed.error().to_string();
  EXPECT_EQ(developed->width, 240u);
  EXPECT_EQ(developed->height, 160u);
  EXPECT_GT(green_spread(developed->bytes), 20);
  EXPECT_EQ(ex::exif::read_icc(developed->bytes), std::nullopt);
  auto p3 = export_of(path, bfx_core::develop::Develop{}, ex::ExportColorSpace::DisplayP3);
  ASSERT_TRUE(p3.has_value());
  // A raw has no profile of its own to keep, so a copy asked for in Display P3 is converted and
  // carries the P3 profile.
  EXPECT_EQ(ex::exif::read_icc(p3->bytes), jp::p3_profile());
  // Without settings the copy is the camera's own JPEG rendering.
  auto unedited = export_of(path, std::nullopt);
  ASSERT_TRUE(unedited.has_value());
  EXPECT_LE(green_spread(unedited->bytes), 4);
}

// A raw original developed from its sensor data takes the develop's memory
// from the decode budget too: with room for the decode (28 bytes a sensor
// pixel) but not for the develop of its float scene, the render waits, and
// goes on once the memory is given back.
TEST_F(RawExport, SceneDevelopWaitsForTheDecodeBudget) {
  const auto path = dng(240, 160);
  bfx_core::develop::Develop d;
  d.texture = 30, d.dehaze = 20, d.exposure = 0.3f;
  const std::uint64_t n = 240 * 160, room = n * 28;
  // Checks the premise with numbers: n is 38,400 pixels and the room 1,075,200 bytes. The float
  // scene holds 12 bytes a pixel, 460,800, so the develop must need more than 614,400 for the
  // render to have to wait.
  ASSERT_GT(12 * n + bfx_core::develop::scene::apply_scene_bytes(d, bfx_core::develop::CameraLook::generic(2), 240, 160,
                                                                 false),
            room);
  auto& budget = bfx_core::imaging::budget::shared();
  std::optional<bfx_core::imaging::budget::Reservation> elsewhere = budget.reserve(budget.limit() - room);
  std::atomic<bool> done{false};
  bfx_core::Result<jp::RenderedCopy> copy = bfx_core::fail(bfx_core::CoreError::other("not rendered"));
  std::thread worker([&] {
    copy = export_of(path, d);
    done = true;
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (budget.waiting() == 0 && !done && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // One waiter and no finished copy show that the render got through its decode and stopped at the
  // develop.
  EXPECT_EQ(budget.waiting(), 1u);
  EXPECT_FALSE(done.load());
  elsewhere.reset();
  worker.join();
  ASSERT_TRUE(copy.has_value()) << copy.error().to_string();
  EXPECT_EQ(copy->width, 240u);
  EXPECT_GT(green_spread(copy->bytes), 20);  // from the sensor data, not the camera JPEG
  EXPECT_EQ(budget.reserved(), 0u);
}

TEST_F(RawExport, RawFramedOtherwiseThanItsJpegIsDevelopedFromTheJpeg) {
  // The sensor frame is 3:2 and this JPEG is square. The copy keeps the JPEG's 240 x 240 and stays
  // flat, so even with settings present the pixels came from the JPEG.
  auto copy = export_of(dng(240, 240), bfx_core::develop::Develop{});
  ASSERT_TRUE(copy.has_value()) << copy.error().to_string();
  EXPECT_EQ(copy->width, 240u);
  EXPECT_EQ(copy->height, 240u);
  EXPECT_LE(green_spread(copy->bytes), 4);
}

}  // namespace
