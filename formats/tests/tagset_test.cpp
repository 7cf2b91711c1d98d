#include "formats/tagset.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "formats/makernote.hpp"
#include "formats/tests/builders.hpp"

namespace {

using namespace bfx_formats;
using bfx_test::TiffBuilder;

// IFD0 and an EXIF IFD filled by the callers; GPS on request.
struct Exif {
  TiffBuilder t;
  int ifd0, exif, gps = -1;
  explicit Exif(bool be = false) : t(be) {
    ifd0 = t.ifd();
    exif = t.ifd();
    t.pointer(ifd0, 34665, exif);
  }
  int with_gps() {
    gps = t.ifd();
    t.pointer(ifd0, 34853, gps);
    return gps;
  }
  Metadata metadata() {
    Bytes b = t.build();
    SliceSource s(b);
    auto set = TagSet::from_tiff(s);
    EXPECT_TRUE(set);
    auto m = set->to_metadata_with_maker_note(s);
    EXPECT_TRUE(m);
    return m.value_or(Metadata{});
  }
};

TEST(TagSetTime, CaptureTimeTriples) {
  struct Case {
    const char* original;  // 36867 ("" = absent)
    const char* sub;
    const char* offset;
    const char* datetime;  // 306
    std::optional<std::int64_t> want;
    std::optional<std::string> want_offset;
  } cases[] = {
      {"2024:03:05 14:07:09", "42", "+01:00", "", 1709647629420, "+01:00"},
      {"0000:00:00 00:00:00", "7", "+02:00", "2024:03:05 14:07:09", 1709647629500, std::nullopt},
      {"2024-03-05T14:07", "", "", "", 1709647620000, std::nullopt},
      {"2024:03:05 14:07:6", "", "", "", std::nullopt, std::nullopt},
      {"2024:02:30 10:00:00", "", "", "", std::nullopt, std::nullopt},
      {"2024:03:05 24:00:00", "", "", "", std::nullopt, std::nullopt},
      {"2024:03:05 23:59:60", "", "", "", 1709683199000, std::nullopt},
      {"2024:03:05 14:07:09", "123456", "+0100", "", 1709647629123, std::nullopt},
      {"2024:03:05 14:07:09", "05", "+01:00:00", "", 1709647629050, std::nullopt},
      {"1969:12:31 23:59:59.5Z", "x", "-00:30", "", -1000, "-00:30"},
  };
  for (const auto& c : cases) {
    Exif e;
    if (*c.original) e.t.ascii(e.exif, 36867, c.original);
    if (*c.sub) e.t.ascii(e.exif, 37521, c.sub);
    if (*c.offset) e.t.ascii(e.exif, 36881, c.offset);
    if (*c.datetime) {
      e.t.ascii(e.ifd0, 306, c.datetime);
      e.t.ascii(e.exif, 37520, "5");
    }
    auto m = e.metadata();
    EXPECT_EQ(m.capture_time, c.want) << c.original;
    EXPECT_EQ(m.offset_time, c.want_offset) << c.original;
  }
  EXPECT_EQ(tagset::parse_datetime("0001:01:01 00:00"), -62135596800000);
  EXPECT_EQ(tagset::parse_datetime("2024:13:01 00:00"), std::nullopt);
  EXPECT_EQ(tagset::parse_datetime("2024:01:01 00:0"), std::nullopt);
}

TEST(TagSetValues, ExposureFacts) {
  Exif e;
  e.t.shorts(e.exif, 34855, {65535});
  e.t.longs(e.exif, 34867, {800});
  e.t.rationals(e.exif, 33437, {{0, 0}});
  e.t.rationals(e.exif, 37378, {{5, 1}});
  e.t.rationals(e.exif, 37377, {{664, 100}}, 10);
  e.t.rationals(e.exif, 37386, {{50, 1}});
  e.t.shorts(e.exif, 41989, {28});
  e.t.rationals(e.exif, 37380, {{static_cast<std::uint32_t>(-2), 3}}, 10);
  e.t.shorts(e.exif, 37385, {0x19});
  e.t.shorts(e.exif, 37383, {255});
  e.t.shorts(e.exif, 41987, {1});
  e.t.shorts(e.ifd0, 274, {6});
  e.t.ascii(e.ifd0, 271, "  Canon ");
  e.t.ascii(e.ifd0, 315, "Ann");
  e.t.ascii(e.ifd0, 33432, "(c) Ann");
  e.t.ascii(e.ifd0, 305, "fw 1.0");
  auto m = e.metadata();
  EXPECT_EQ(m.iso, 800u);
  EXPECT_NEAR(m.aperture.value(), 5.6569f, 1e-3);
  EXPECT_NEAR(1.0 / m.exposure_time.value(), 99.7, 0.1);
  EXPECT_EQ(m.focal_length, 50.0f);
  EXPECT_EQ(m.focal_length_35, 28.0f);
  EXPECT_NEAR(m.exposure_bias.value(), -0.6667f, 1e-3);
  EXPECT_EQ(m.flash_fired, true);
  EXPECT_EQ(m.metering_mode, "Other");
  EXPECT_EQ(m.white_balance, "Manual");
  EXPECT_EQ(m.orientation, 6);
  EXPECT_EQ(m.camera_make, "Canon");
  EXPECT_EQ(m.artist, "Ann");
  EXPECT_EQ(m.copyright, "(c) Ann");
  EXPECT_EQ(m.software, "fw 1.0");
  EXPECT_EQ(m.width, std::nullopt);
}

TEST(TagSetValues, RejectedValues) {
  Exif e;
  e.t.shorts(e.exif, 34855, {0});
  e.t.shorts(e.exif, 34867, {0});
  e.t.rationals(e.exif, 33437, {{2000, 1}});
  e.t.rationals(e.exif, 37378, {{4, 1}});  // not consulted
  e.t.rationals(e.exif, 33434, {{2000000, 1}});
  e.t.shorts(e.exif, 41989, {0});
  e.t.rationals(e.exif, 37380, {{65, 1}}, 10);
  e.t.shorts(e.exif, 37383, {0});
  e.t.shorts(e.exif, 41987, {2});
  e.t.shorts(e.ifd0, 274, {9});
  e.t.ascii(e.ifd0, 271, "   ");
  auto m = e.metadata();
  EXPECT_EQ(m, Metadata{});
}

TEST(TagSetValues, PriorityBetweenIfd0AndExif) {
  Exif e;
  e.t.rationals(e.ifd0, 33434, {{1, 10}});
  e.t.rationals(e.exif, 33434, {{1, 200}});
  e.t.ascii(e.ifd0, 271, "FromIfd0");
  e.t.ascii(e.exif, 271, "FromExif");
  e.t.ascii(e.exif, 42033, "   ");
  e.t.ascii(e.ifd0, 50735, "DNG123");
  auto m = e.metadata();
  EXPECT_EQ(m.exposure_time, 1.0f / 200);
  EXPECT_EQ(m.camera_make, "FromIfd0");
  EXPECT_EQ(m.camera_serial, "DNG123");
}

TEST(TagSetValues, LensRules) {
  struct Case {
    const char* model;
    const char* make;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> lens_spec;
    std::optional<std::string> want;
  } cases[] = {
      {"70-200mm", "Canon", {}, "Canon 70-200mm"},
      {"Canon EF 50mm", "CANON", {}, "Canon EF 50mm"},
      {"----", "Canon", {{24, 1}, {105, 1}, {4, 1}, {4, 1}}, "24-105mm f/4"},
      {"0000", "", {{18, 1}, {55, 1}, {35, 10}, {56, 10}}, "18-55mm f/3.5-5.6"},
      {"", "", {{50, 1}, {50, 1}, {0, 1}, {0, 1}}, "50mm"},
      {"", "", {{0, 1}, {50, 1}, {18, 10}, {0, 0}}, std::nullopt},
      {"", "", {{24, 1}, {70, 1}, {28, 10}, {28, 10}}, "24-70mm f/2.8"},
      {"EF50mm", "0000", {}, "EF50mm"},
  };
  for (const auto& c : cases) {
    Exif e;
    if (*c.model) e.t.ascii(e.exif, 42036, c.model);
    if (*c.make) e.t.ascii(e.exif, 42035, c.make);
    if (!c.lens_spec.empty()) {
      Bytes d;
      for (auto [n, den] : c.lens_spec) {
        bfx_test::put32(d, n, false);
        bfx_test::put32(d, den, false);
      }
      e.t.raw(e.exif, 42034, 5, static_cast<std::uint32_t>(c.lens_spec.size()), d);
    }
    EXPECT_EQ(e.metadata().lens_model, c.want) << c.model;
  }
  EXPECT_FALSE(tagset::is_meaningful("----"));
  EXPECT_TRUE(tagset::is_meaningful("Ω"));
  EXPECT_TRUE(tagset::is_meaningful("٣"));  // an Arabic-Indic digit
}

Bytes dms(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> values) {
  Bytes d;
  for (auto [n, den] : values) {
    bfx_test::put32(d, n, false);
    bfx_test::put32(d, den, false);
  }
  return d;
}

TEST(TagSetValues, GpsPositions) {
  struct Case {
    Bytes lat, lon;
    const char *lat_ref, *lon_ref;
    std::optional<std::pair<double, double>> want;
  } cases[] = {
      {dms({{48, 1}, {51, 1}, {295, 10}}), dms({{2, 1}, {17, 1}, {402, 10}}), "N", "W", std::pair{48.8582, -2.2945}},
      {dms({{0, 1}, {0, 1}, {0, 1}}), dms({{0, 1}, {0, 1}, {0, 1}}), "N", "E", std::nullopt},
      {dms({{91, 1}}), dms({{10, 1}}), "N", "E", std::nullopt},
      {dms({{10, 1}, {30, 0}}), dms({{20, 1}}), "s", "", std::pair{-10.0, 20.0}},
      {dms({{0, 0}}), dms({{20, 1}}), "N", "E", std::nullopt},
  };
  for (const auto& c : cases) {
    Exif e;
    int g = e.with_gps();
    e.t.raw(g, 2, 5, static_cast<std::uint32_t>(c.lat.size() / 8), c.lat);
    e.t.raw(g, 4, 5, static_cast<std::uint32_t>(c.lon.size() / 8), c.lon);
    if (*c.lat_ref) e.t.ascii(g, 1, c.lat_ref);
    if (*c.lon_ref) e.t.ascii(g, 3, c.lon_ref);
    auto got = e.metadata().gps;
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_NEAR(got->first, c.want->first, 1e-4);
      EXPECT_NEAR(got->second, c.want->second, 1e-4);
    }
  }
}

TEST(TagSetBuild, NonTiffIsEmptyAndDimensions) {
  Bytes junk = bfx_test::text("definitely not tiff");
  SliceSource s(junk);
  auto set = TagSet::from_tiff(s);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->to_metadata(), Metadata{});
  Exif e;
  e.t.longs(e.exif, 40962, {4000});
  e.t.shorts(e.exif, 40963, {3000});
  e.t.shorts(e.ifd0, 256, {160});
  e.t.shorts(e.ifd0, 257, {0});
  Bytes b = e.t.build();
  SliceSource bs(b);
  auto full = TagSet::from_tiff(bs).value();
  EXPECT_EQ(full.pixel_dims(), (std::pair<std::uint32_t, std::uint32_t>{4000, 3000}));
  EXPECT_EQ(full.ifd0_dims(), std::nullopt);
}

TEST(TagSetBuild, OnlyFirstExifAndOutOfLineMakerNotes) {
  TiffBuilder t;
  int ifd0 = t.ifd(), sub = t.ifd(), exif = t.ifd(), exif2 = t.ifd();
  t.pointer(ifd0, 34665, exif);
  t.pointer(ifd0, 330, sub);
  t.pointer(sub, 34665, exif2);
  t.ascii(exif, 42036, "First");
  t.ascii(exif2, 42036, "Second");
  t.ascii(exif2, 42033, "S2");
  t.undefined(exif, 37500, Bytes{1, 2, 3, 4});  // inline: not recorded
  t.undefined(exif2, 37500, Bytes(20, 0));
  Bytes b = t.build();
  SliceSource s(b);
  auto set = TagSet::from_tiff(s).value();
  EXPECT_EQ(set.to_metadata().lens_model, "First");
  EXPECT_EQ(set.to_metadata().camera_serial, std::nullopt);
  EXPECT_FALSE(set.maker_note);  // inline in the first EXIF IFD, and the second one is not read
}

}  // namespace
