// Rendered copies of small pictures the tests make: sizes, orientation,
// metadata, colour spaces, bit depths and the WebP container.
#include <gtest/gtest.h>
#include <png.h>

#include <atomic>

#include "core/export/encode.hpp"
#include "core/export/jpeg.hpp"
#include "core/export/tests/export_fixture.hpp"
#include "core/imaging/decode.hpp"
#include "formats/jpeg.hpp"

namespace ex = bfx_core::exports;
namespace jp = bfx_core::exports::jpeg;
using export_test::Bytes;
using export_test::TempDir;

namespace {

jp::Renderer renderer(ex::RenderFormat format, std::optional<std::uint32_t> edge, ex::JpegMetadata metadata,
                      ex::ExportColorSpace space = ex::ExportColorSpace::Srgb, bool sixteen = false) {
  ex::JpegOptions o;
  o.format = format;
  o.long_edge = edge;
  o.metadata = metadata;
  o.color_space = space;
  o.sixteen_bit = sixteen;
  auto r = jp::Renderer::create(o);
  EXPECT_TRUE(r.has_value());
  return std::move(*r);
}

jp::RenderedCopy render(const jp::Renderer& r, const std::filesystem::path& path, std::string ext) {
  std::atomic<bool> cancel{false};
  jp::ExportSource source{path, std::move(ext), 0, std::nullopt, std::nullopt};
  auto copy = r.render_censored(source, std::nullopt, std::nullopt, cancel);
  EXPECT_TRUE(copy.has_value()) << (copy ? "" : copy.error().to_string());
  return copy ? std::move(*copy) : jp::RenderedCopy{};
}

bool holds(const Bytes& bytes, std::string_view what) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()).find(what) !=
         std::string_view::npos;
}

std::filesystem::path png_source(const TempDir& dir, const bfx_core::imaging::RgbPicture& p) {
  auto png = ex::encode::png_of({p.pixels, {}}, p.width, p.height, {}, {});
  EXPECT_TRUE(png.has_value());
  const auto path = dir.path / "source.png";
  export_test::write_file(path, *png);
  return path;
}

std::vector<std::uint16_t> png16_pixels(const Bytes& png) { return export_test::png_samples(png); }

TEST(ExportRender, CameraJpegBecomesABasicCopy) {
  TempDir dir;
  bfx_formats::Metadata m;
  m.camera_make = "Make";
  m.iso = 102400;
  m.gps = std::pair{1.5, 2.5};
  export_test::write_file(dir.path / "a.jpg", export_test::camera_jpeg(export_test::halves(4000, 3000), m));
  auto copy = render(renderer(ex::RenderFormat::Jpeg, 2048, ex::JpegMetadata::Basic), dir.path / "a.jpg", "jpg");
  EXPECT_EQ(copy.width, 2048u);
  EXPECT_EQ(copy.height, 1536u);
  ASSERT_GT(copy.bytes.size(), 30u);
  EXPECT_EQ(copy.bytes[20], 0xFF);
  EXPECT_EQ(copy.bytes[21], 0xE1);  // APP1 right after the JFIF segment
  EXPECT_TRUE(holds(copy.bytes, std::string_view("Exif\0\0", 6)));
  EXPECT_TRUE(holds(copy.bytes, "0232"));
  EXPECT_FALSE(holds(copy.bytes, "ICC_PROFILE"));
  auto info = bfx_formats::jpeg::info(copy.bytes);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->width, 2048u);

  auto none = render(renderer(ex::RenderFormat::Jpeg, 2048, ex::JpegMetadata::None), dir.path / "a.jpg", "jpg");
  EXPECT_FALSE(holds(none.bytes, std::string_view("Exif\0\0", 6)));
  EXPECT_FALSE(holds(none.bytes, "http://ns.adobe.com/xap"));
}

TEST(ExportRender, OrientationSixComesOutUpright) {
  TempDir dir;
  export_test::write_file(dir.path / "o.jpg", export_test::camera_jpeg(export_test::halves(64, 32), {}, 6));
  auto copy = render(renderer(ex::RenderFormat::Png, std::nullopt, ex::JpegMetadata::None), dir.path / "o.jpg", "jpg");
  EXPECT_EQ(copy.width, 32u);
  EXPECT_EQ(copy.height, 64u);
  const auto px = png16_pixels(copy.bytes);
  // Turned clockwise: the red left half is now the top half.
  EXPECT_GT(px[(2 * 32 + 16) * 3], 150);
  EXPECT_LT(px[(60 * 32 + 16) * 3], 80);
}

TEST(ExportRender, SixteenBitsAndDisplayP3) {
  TempDir dir;
  bfx_core::imaging::RgbPicture grey{2, 1, {200, 200, 200, 255, 0, 0}};
  const auto path = png_source(dir, grey);
  auto srgb =
      render(renderer(ex::RenderFormat::Png, std::nullopt, ex::JpegMetadata::None, ex::ExportColorSpace::Srgb, true),
             path, "png");
  auto px = png16_pixels(srgb.bytes);
  EXPECT_EQ(px[0], 51400);
  auto p3 = render(
      renderer(ex::RenderFormat::Png, std::nullopt, ex::JpegMetadata::None, ex::ExportColorSpace::DisplayP3, true),
      path, "png");
  EXPECT_TRUE(holds(p3.bytes, "iCCP"));
  // libpng's simplified reader applies the profile's gamma to linear output,
  // so the stored samples are read from the encoder's own input instead.
  bfx_core::imaging::RgbPicture red{1, 1, {255, 0, 0}};
  auto direct =
      renderer(ex::RenderFormat::Tiff, std::nullopt, ex::JpegMetadata::None, ex::ExportColorSpace::DisplayP3, true)
          .finish({{}, red, std::nullopt, std::nullopt}, jp::kNoLimit, 85);
  ASSERT_TRUE(direct.has_value());
  const Bytes& t = direct->bytes;
  auto sample = [&](std::size_t i) { return (t[t.size() - 6 + 2 * i] << 8) | t[t.size() - 5 + 2 * i]; };
  EXPECT_NEAR(sample(0), 60128, 1);
  EXPECT_NEAR(sample(1), 13126, 1);
  EXPECT_NEAR(sample(2), 9081, 1);
  const auto& profile = jp::p3_profile();
  EXPECT_NE(std::search(t.begin(), t.end(), profile.begin(), profile.end()), t.end());
  EXPECT_EQ(jp::p3_profile(), jp::p3_profile());
}

TEST(ExportRender, WebpContainerCarriesExifAndProfile) {
  TempDir dir;
  export_test::write_file(dir.path / "w.jpg", export_test::camera_jpeg(export_test::halves(64, 48), {}));
  auto flags = [](const Bytes& b) {
    return b.size() > 20 && std::string_view(reinterpret_cast<const char*>(&b[12]), 4) == "VP8X" ? int{b[20]} : -1;
  };
  auto basic = render(renderer(ex::RenderFormat::Webp, 2048, ex::JpegMetadata::Basic), dir.path / "w.jpg", "jpg");
  EXPECT_EQ(flags(basic.bytes), 0x08);
  auto p3 = render(renderer(ex::RenderFormat::Webp, 2048, ex::JpegMetadata::Basic, ex::ExportColorSpace::DisplayP3),
                   dir.path / "w.jpg", "jpg");
  EXPECT_EQ(flags(p3.bytes), 0x28);
  auto p3_bare = render(renderer(ex::RenderFormat::Webp, 2048, ex::JpegMetadata::None, ex::ExportColorSpace::DisplayP3),
                        dir.path / "w.jpg", "jpg");
  EXPECT_EQ(flags(p3_bare.bytes), 0x20);
  auto bare = render(renderer(ex::RenderFormat::Webp, 2048, ex::JpegMetadata::None), dir.path / "w.jpg", "jpg");
  EXPECT_EQ(flags(bare.bytes), -1);
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(bare.bytes.data()), 4), "RIFF");
  const auto le32 = [](const Bytes& b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
  };
  EXPECT_EQ(le32(p3.bytes, 4), p3.bytes.size() - 8);
  EXPECT_EQ(jp::fitted(30000, 20000, 16383), (bfx_core::imaging::Size{16383, 10922}));
  EXPECT_EQ(jp::fitted(30000, 20000, 16000), (bfx_core::imaging::Size{16000, 10667}));
  EXPECT_EQ(jp::fitted(1, 10000, 256), (bfx_core::imaging::Size{1, 256}));
}

TEST(ExportRender, FacesMeasuredOnOtherProportionsAreRefused) {
  bfx_core::imaging::RgbPicture p = export_test::halves(400, 300);
  bfx_core::privacy::blur::Faces faces{{{0.4f, 0.4f, 0.2f, 0.2f}}, 1.5f};
  auto refused = jp::censor(p, faces, 400, 300, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().user_message().starts_with("not exported: the faces could not be placed"));
  faces.aspect = 400.0f / 300.0f * 1.01f;
  const auto before = p;
  auto blurred = jp::censor(p, faces, 400, 300, std::nullopt);
  ASSERT_TRUE(blurred.has_value());
  EXPECT_EQ(*blurred, 1u);
  EXPECT_NE(p, before);
  // Pixels away from the face keep their values.
  EXPECT_EQ(p.pixels[0], before.pixels[0]);
  EXPECT_EQ(p.pixels[p.pixels.size() - 1], before.pixels[before.pixels.size() - 1]);
}

}  // namespace
