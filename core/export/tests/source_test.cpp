// The pixels of raw originals: which embedded preview serves which size, when
// LibRaw decodes the sensor data (and at which size), and the fallback to the
// largest preview with its note. The DNG files are made by the test: a ramp
// on the sensor, and previews of one flat colour each, so the result tells
// where it came from.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/export/jpeg.hpp"
#include "core/export/tests/export_fixture.hpp"
#include "core/i18n.hpp"
#include "raw/tests/dng_fixture.hpp"

namespace {

namespace jp = bfx_core::exports::jpeg;
using bfx_core::imaging::Size;
using export_test::Bytes;
using export_test::TempDir;
using Colour = std::array<int, 3>;

constexpr std::uint32_t kAny = jp::kNoLimit;

struct Preview {
  std::uint32_t width;
  std::uint32_t height;
  Colour colour;
};

Bytes flat_jpeg(const Preview& p) {
  bfx_core::imaging::RgbPicture picture{p.width, p.height, Bytes(std::size_t{p.width} * p.height * 3)};
  for (std::size_t i = 0; i < picture.pixels.size(); i += 3) {
    for (std::size_t k = 0; k < 3; ++k) picture.pixels[i + k] = static_cast<std::uint8_t>(p.colour[k]);
  }
  return *bfx_core::imaging::encode::encode_jpeg(picture, 90);
}

// A 600 × 400 raw (a tenth of a 6000 × 4000 camera's) with these previews,
// chained after its first directory.
Bytes raw_with(const std::vector<Preview>& previews, bool sensor_data = true) {
  bfx_test::DngOptions o;
  o.width = 600;
  o.height = 400;
  o.header_only = !sensor_data;
  for (const auto& p : previews) o.linked_previews.push_back(flat_jpeg(p));
  return bfx_test::make_dng(o);
}

constexpr Colour kRed{220, 30, 30}, kGreen{30, 200, 30}, kBlue{30, 30, 230}, kYellow{220, 220, 30};
// Not a preview: the ramp on the sensor, developed by LibRaw.
constexpr Colour kSensor{-1, -1, -1};

bool flat_in(const bfx_core::imaging::RgbPicture& p, const Colour& c) {
  const std::size_t centre = (std::size_t{p.height / 2} * p.width + p.width / 2) * 3;
  for (std::size_t k = 0; k < 3; ++k)
    if (std::abs(int{p.pixels[centre + k]} - c[k]) > 6) return false;
  return true;
}

int green_spread(const bfx_core::imaging::RgbPicture& p) {
  int lo = 255, hi = 0;
  for (std::size_t i = 1; i < p.pixels.size(); i += 3) {
    lo = std::min<int>(lo, p.pixels[i]);
    hi = std::max<int>(hi, p.pixels[i]);
  }
  return hi - lo;
}

TEST(RawSourcePixels, SizeDecidesBetweenPreviewsAndTheSensor) {
  const std::vector<Preview> three{{16, 12, kRed}, {162, 108, kGreen}, {600, 400, kBlue}};
  struct Case {
    const char* name;
    std::vector<Preview> previews;
    std::optional<Size> full;
    std::uint32_t edge;
    Size size;
    Colour from;
  };
  const Case cases[] = {
      {"the smallest preview that reaches the edge", three, Size{600, 400}, 102, {102, 68}, kGreen},
      {"a larger edge takes the full-size preview", three, Size{600, 400}, 204, {204, 136}, kBlue},
      {"full size from the full-size preview", three, Size{600, 400}, kAny, {600, 400}, kBlue},
      {"90% of each side counts as full size",
       {{16, 12, kRed}, {540, 360, kYellow}},
       Size{600, 400},
       kAny,
       {540, 360},
       kYellow},
      {"below 90%, LibRaw at full resolution",
       {{16, 12, kRed}, {539, 360, kYellow}},
       Size{600, 400},
       kAny,
       {600, 400},
       kSensor},
      {"a small preview only: LibRaw at half size, fitted", {{16, 12, kRed}}, Size{600, 400}, 204, {204, 136}, kSensor},
      {"a small preview only: LibRaw at full resolution", {{16, 12, kRed}}, Size{600, 400}, 301, {301, 201}, kSensor},
      {"the size from the file when the catalog has none", {{16, 12, kRed}}, std::nullopt, kAny, {600, 400}, kSensor},
      {"no previews", {}, Size{600, 400}, 300, {300, 200}, kSensor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir.path / "IMG_1.dng";
    export_test::write_file(path, raw_with(c.previews));
    auto pixels = jp::source_pixels({path, "dng", 0, std::nullopt, c.full}, c.edge);
    ASSERT_TRUE(pixels) << pixels.error().to_string();
    EXPECT_EQ(pixels->image.size(), c.size);
    if (c.from == kSensor) {
      EXPECT_GT(green_spread(pixels->image), 20);
    } else {
      EXPECT_TRUE(flat_in(pixels->image, c.from));
    }
    EXPECT_FALSE(pixels->note);
    EXPECT_FALSE(pixels->icc);
  }
}

TEST(RawSourcePixels, UnreadableSensorDataFallsBackToTheLargestPreview) {
  TempDir dir;
  const auto path = dir.path / "IMG_2.dng";
  // Neither preview reaches the edge nor 90% of the full size.
  export_test::write_file(path, raw_with({{16, 12, kRed}, {32, 24, kGreen}, {24, 16, kBlue}}, false));
  for (const auto lang : {bfx_core::i18n::Lang::English, bfx_core::i18n::Lang::Indonesian}) {
    bfx_core::i18n::ThreadLanguage language(lang);
    auto pixels = jp::source_pixels({path, "dng", 0, std::nullopt, Size{600, 400}}, kAny);
    ASSERT_TRUE(pixels) << pixels.error().to_string();
    EXPECT_EQ(pixels->image.size(), (Size{32, 24}));
    EXPECT_TRUE(flat_in(pixels->image, kGreen));
    EXPECT_EQ(pixels->note,
              lang == bfx_core::i18n::Lang::English
                  ? "exported at 32 \u00D7 24 px: the RAW file could not be rendered at full size, so its largest "
                    "embedded preview was used"
                  : "diekspor pada 32 \u00D7 24 px: berkas RAW tidak dapat dirender pada ukuran penuh, jadi pratinjau "
                    "tertanam terbesarnya yang dipakai");
  }
  // Without a preview the decode's own error is the answer.
  const auto bare = dir.path / "IMG_3.dng";
  export_test::write_file(bare, raw_with({}, false));
  auto failed = jp::source_pixels({bare, "dng", 0, std::nullopt, Size{600, 400}}, kAny);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), bfx_core::error::ErrorKind::Decode);
  EXPECT_TRUE(failed.error().text().starts_with("RAW decode failed: ")) << failed.error().text();
}

}  // namespace
