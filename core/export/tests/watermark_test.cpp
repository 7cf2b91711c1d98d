// Watermarks: settings within their ranges, what may be prepared, and where
// a mark is drawn.
#include "core/export/watermark.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>

#include "core/export/tests/export_fixture.hpp"

namespace wm = bfx_core::exports::watermark;
using bfx_core::imaging::RgbPicture;
using export_test::TempDir;

namespace {

RgbPicture flat(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
  return {w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3, v)};
}

// The bounding box of the pixels that differ between two pictures.
struct Box {
  // The corners start inverted, so the first differing pixel sets all four; an untouched x0
  // therefore means no pixel differed. Both corners are inclusive.
  std::uint32_t x0 = UINT32_MAX, y0 = UINT32_MAX, x1 = 0, y1 = 0;
  bool empty() const { return x0 == UINT32_MAX; }
};
// Indexes b with a's dimensions, so the two pictures must be the same size.
Box changed(const RgbPicture& a, const RgbPicture& b) {
  Box box;
  for (std::uint32_t y = 0; y < a.height; ++y) {
    for (std::uint32_t x = 0; x < a.width; ++x) {
      const std::size_t i = (std::size_t{y} * a.width + x) * 3;
      if (a.pixels[i] != b.pixels[i] || a.pixels[i + 1] != b.pixels[i + 1] || a.pixels[i + 2] != b.pixels[i + 2]) {
        box.x0 = std::min(box.x0, x);
        box.y0 = std::min(box.y0, y);
        box.x1 = std::max(box.x1, x);
        box.y1 = std::max(box.y1, y);
      }
    }
  }
  return box;
}

// Returns void because ASSERT_TRUE returns from the enclosing function. A failed write ends this
// helper but not the test that called it.
void write_png(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h, std::uint8_t alpha) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = 255;
    px[i + 1] = 0;
    px[i + 2] = 0;
    px[i + 3] = alpha;
  }
  ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, px.data(), 0, nullptr));
}

TEST(ExportWatermark, SanitizingKeepsTheSettingsInRange) {
  wm::WatermarkOptions o;
  // The space is character 200 and the last one kept; trimming after the cut then removes it,
  // which leaves 199. Trimming before the cut would let that space through.
  o.text = std::string(199, 'a');
  o.text += " more";
  o.logo_path = "   ";
  o.size = 150;
  o.margin = -5;
  o.opacity = std::nanf("");
  auto s = o.sanitized();
  EXPECT_EQ(s.text, std::string(199, 'a'));
  EXPECT_FALSE(s.logo_path);
  EXPECT_EQ(s.size, 100);
  EXPECT_EQ(s.margin, 0);
  EXPECT_EQ(s.opacity, 70);
  // Infinity gives the default of 20, as NaN does above, while the finite 150 is clamped to 100.
  o.size = INFINITY;
  EXPECT_EQ(o.sanitized().size, 20);
  EXPECT_FALSE(wm::WatermarkOptions::from_json({{"anchor", "middle"}}).has_value());
  EXPECT_FALSE(wm::WatermarkOptions::from_json({{"color", "red"}}).has_value());
  auto back = wm::WatermarkOptions::from_json(o.sanitized().to_json());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, o.sanitized());
}

TEST(ExportWatermark, PreparingNeedsTextOrALogo) {
  // Two layers are checked: the outer result says nothing failed, the inner optional is empty
  // because the mark is off.
  auto off = wm::Watermarker::create({});
  ASSERT_TRUE(off.has_value());
  EXPECT_FALSE(off->has_value());
  wm::WatermarkOptions blank;
  blank.enabled = true;
  blank.text = "   ";
  auto refused = wm::Watermarker::create(blank);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().user_message(),
            "The watermark needs text or a logo. Add one, or switch the watermark off.");

  TempDir dir;
  // A PNG name over other content: the leading bytes decide, not the extension.
  export_test::write_text(dir.path / "logo.png", "\xFF\xD8\xFF\xE0 not a png");
  EXPECT_EQ(wm::load_logo(dir.path / "logo.png").error().user_message(),
            "logo.png is not a PNG image. Choose a PNG logo (transparency is kept).");
  // A relative path is refused before the file system is asked, so no such file has to exist.
  EXPECT_EQ(wm::load_logo("logo.png").error().user_message(), "The logo path logo.png is not absolute.");
  // A real PNG under a .jpg name gets past the content check and is then refused for being one
  // pixel over 8192.
  write_png(dir.path / "wide.jpg", 8193, 1, 255);
  EXPECT_EQ(wm::load_logo(dir.path / "wide.jpg").error().user_message(),
            "The logo wide.jpg is 8193 \u00d7 1 pixels; use at most 8192 pixels per side.");
}

TEST(ExportWatermark, TheMarkSitsAtItsAnchorAndNowhereElse) {
  wm::WatermarkOptions o;
  o.enabled = true;
  o.text = "Movra";
  auto mark = wm::Watermarker::create(o);
  ASSERT_TRUE(mark.has_value() && mark->has_value());
  // The shadow takes the opposite colour to the text, so on black as on white one of the two must
  // show.
  RgbPicture black = flat(1000, 800, 0), white = flat(1000, 800, 255);
  (*mark)->apply(black);
  (*mark)->apply(white);
  const Box a = changed(black, flat(1000, 800, 0)), b = changed(white, flat(1000, 800, 255));
  ASSERT_FALSE(a.empty());
  // Bottom right with a margin of 30 px; the text is about 200 px wide.
  EXPECT_LE(a.x1, 1000u - 30 + 10);
  // The 10 px of slack leave room for the shadow, which is shifted and blurred beyond the text's
  // own box.
  EXPECT_GE(a.x0, 1000u - 30 - 200 - 10);
  EXPECT_GE(a.y0, 800u / 2);
  EXPECT_LE(b.x1, a.x1 + 10);
  EXPECT_GE(b.x0 + 10, a.x0);
  // With a width of zero, apply() has to return before it divides by the mark's size or touches a
  // pixel.
  RgbPicture empty{0, 100, {}};
  (*mark)->apply(empty);
  EXPECT_TRUE(empty.pixels.empty());
  const auto size = wm::measure("Movra", 100);
  // The height depends on the requested line height alone, not on the letters, so only the width
  // of an empty text is zero.
  EXPECT_NEAR(size.height, 100, 0.01);
  EXPECT_GT(size.width, 150);
  EXPECT_EQ(wm::measure("", 100).width, 0);
}

TEST(ExportWatermark, TransparentLogoPixelsChangeNothing) {
  TempDir dir;
  write_png(dir.path / "clear.png", 40, 20, 0);
  write_png(dir.path / "red.png", 40, 20, 255);
  wm::WatermarkOptions o;
  o.enabled = true;
  o.logo_path = (dir.path / "clear.png").string();
  o.anchor = wm::WatermarkAnchor::TopLeft;
  auto clear = wm::Watermarker::create(o);
  ASSERT_TRUE(clear.has_value());
  RgbPicture p = flat(400, 300, 90);
  (*clear)->apply(p);
  // This also shows that p is still flat, which lets the second half of the test draw on it again.
  EXPECT_TRUE(changed(p, flat(400, 300, 90)).empty());
  o.logo_path = (dir.path / "red.png").string();
  o.opacity = 100;
  auto red = wm::Watermarker::create(o);
  ASSERT_TRUE(red.has_value());
  (*red)->apply(p);
  const Box box = changed(p, flat(400, 300, 90));
  ASSERT_FALSE(box.empty());
  EXPECT_EQ(box.x0, 12u);  // margin 3 % of 400
  EXPECT_EQ(box.y0, 12u);
  // Red of the logo's top left pixel. With alpha 255 and opacity 100 the blend replaces the old 90
  // entirely.
  EXPECT_EQ(p.pixels[(12 * 400 + 12) * 3], 255);
}

}  // namespace
