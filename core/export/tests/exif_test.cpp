// EXIF entries of rendered pictures, their TIFF bytes, and ICC profiles in
// and out of JPEG files.
#include "core/export/exif.hpp"

#include <gtest/gtest.h>

namespace exif = bfx_core::exports::exif;
using exif::Bytes;

namespace {

// Returns a pointer into the given entries, so they must outlive it. The first entry with the tag
// wins, and an absent tag gives null.
const exif::Value* find(const exif::Entries& entries, std::uint16_t tag) {
  for (const auto& [t, v] : entries) {
    if (t == tag) return &v;
  }
  return nullptr;
}

std::string ascii_of(const exif::Value* v) {
  return v ? std::string(v->bytes_data.begin(), v->bytes_data.end()) : "<none>";
}

TEST(ExportExif, EntriesFollowTheCameraMetadata) {
  bfx_formats::Metadata m;
  m.capture_time = 1'700'000'000'005;  // 2023-11-14 22:13:20.005
  m.exposure_time = 1.0f / 250.0f;
  m.aperture = 2.8f;
  // This is above 65535, so it cannot fit a 16-bit entry: below, 34855 holds the cap 65535 and
  // 34867 holds the full 102400 as a long.
  m.iso = 102400;
  m.exposure_bias = -0.7f;
  m.gps = std::pair{-6.2, 106.8};
  m.artist = "     ";
  m.copyright = "A\tB";
  m.camera_make = "Make";
  auto e = exif::basic_entries(m, 4000, 3000, false, true);
  EXPECT_EQ(ascii_of(find(e.exif, 36867)), "2023:11:14 22:13:20");
  EXPECT_EQ(ascii_of(find(e.exif, 37521)), "005");
  EXPECT_EQ(find(e.exif, 33434)->rationals, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 250}}));
  EXPECT_EQ(find(e.exif, 33437)->rationals, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{28, 10}}));
  EXPECT_EQ(find(e.exif, 34855)->shorts, (std::vector<std::uint16_t>{65535}));
  EXPECT_EQ(find(e.exif, 34867)->longs, (std::vector<std::uint32_t>{102400}));
  EXPECT_EQ(find(e.exif, 37380)->srationals, (std::vector<std::pair<std::int32_t, std::int32_t>>{{-70, 100}}));
  EXPECT_EQ(find(e.exif, 40961)->shorts, (std::vector<std::uint16_t>{1}));
  EXPECT_EQ(find(e.exif, 36864)->bytes_data, (Bytes{'0', '2', '3', '2'}));
  EXPECT_EQ(find(e.ifd0, 315), nullptr);
  EXPECT_EQ(ascii_of(find(e.ifd0, 33432)), "AB");
  // The metadata has a position, but the fourth argument is false here, so no location entry may
  // be written. The next call passes true and gets them.
  EXPECT_TRUE(e.gps.empty());

  auto located = exif::basic_entries(m, 10, 10, true, false);
  EXPECT_EQ(find(located.exif, 40961)->shorts, (std::vector<std::uint16_t>{65535}));
  // The sign of the latitude moves into the letter because the rationals are unsigned: -6.2
  // becomes S with 6 degrees, 0.2 × 60 = 12 minutes and 0 seconds, the seconds counted in
  // ten-thousandths.
  EXPECT_EQ(ascii_of(find(located.gps, 1)), "S");
  EXPECT_EQ(find(located.gps, 2)->rationals,
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{6, 1}, {12, 1}, {0, 10000}}));

  struct Exposure {
    float t;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> want;
  } exposures[] = {{0.3f, {{300000, 1000000}}}, {2.5f, {{25, 10}}}, {0.0f, {}}};
  for (const auto& c : exposures) {
    bfx_formats::Metadata one;
    one.exposure_time = c.t;
    const auto entries = exif::basic_entries(one, 1, 1, false, true);
    const auto* v = find(entries.exif, 33434);
    EXPECT_EQ(v ? v->rationals : decltype(c.want){}, c.want) << c.t;
  }
  bfx_formats::Metadata before_1970;
  // One millisecond before the epoch must round down to second -1 with 999 ms left over. Division
  // that truncates towards zero would give second 0 and a negative remainder.
  before_1970.capture_time = -1;
  auto old = exif::basic_entries(before_1970, 1, 1, false, true);
  EXPECT_EQ(ascii_of(find(old.exif, 36867)), "1969:12:31 23:59:59");
  EXPECT_EQ(ascii_of(find(old.exif, 37521)), "999");
}

TEST(ExportExif, TiffBytesPlaceTheDirectories) {
  bfx_formats::Metadata m;
  m.capture_time = 123;
  const Bytes tiff = exif::build_tiff(exif::basic_entries(m, 640, 480, false, true));
  ASSERT_GE(tiff.size(), 8u);
  EXPECT_EQ(Bytes(tiff.begin(), tiff.begin() + 8), (Bytes{0x4D, 0x4D, 0, 0x2A, 0, 0, 0, 8}));
  // IFD0: Orientation and the Exif pointer, then the next-directory offset 0.
  EXPECT_EQ(tiff[9], 2);
  // The directory starts at 8 with a two-byte count, so its 12-byte entries begin at 10 and 22,
  // each opening with its tag.
  EXPECT_EQ((tiff[10] << 8) | tiff[11], 274);
  EXPECT_EQ((tiff[22] << 8) | tiff[23], 34665);
  EXPECT_EQ(Bytes(tiff.begin() + 34, tiff.begin() + 38), (Bytes{0, 0, 0, 0}));
  const std::uint32_t exif_at = (tiff[30] << 24) | (tiff[31] << 16) | (tiff[32] << 8) | tiff[33];
  // The Exif directory follows IFD0 directly: 8 + 2 + 2 × 12 + 4 = 38. The pointer is the value
  // field of the second entry, 8 bytes into it.
  EXPECT_EQ(exif_at, 38u);
  EXPECT_EQ((tiff[exif_at] << 8) | tiff[exif_at + 1], 7);  // version, colour space, sizes, two dates, sub-seconds
}

TEST(ExportExif, IccProfilesTravelInApp2Segments) {
  // A segment's length field ends at 65535 and counts itself (2 bytes), the signature (12) and the
  // chunk number and count (2), which leaves 65519 profile bytes. One byte more forces a second
  // segment.
  const Bytes one(65519, 7), two(65520, 9);
  auto a = exif::icc_segments(one);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ((a[0][2] << 8) | a[0][3], 65535);
  EXPECT_EQ(a[0][16], 1);
  EXPECT_EQ(a[0][17], 1);
  auto b = exif::icc_segments(two);
  ASSERT_EQ(b.size(), 2u);
  // Marker, length, signature and numbering take 18 bytes before the data, so the single leftover
  // byte makes a segment of 19.
  EXPECT_EQ(b[1].size(), 18u + 1);
  EXPECT_TRUE(exif::icc_segments({}).empty());

  const Bytes jfif = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0xFF, 0xD9};
  // Chunks written in the order 2, 1 read back as 1 then 2.
  auto out = exif::insert_segments(jfif, {b[1], b[0]});
  // The first 20 bytes are the start marker and the whole JFIF segment (2 + 2 + 16). It has to
  // stay first, so new segments go in behind it.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 20), Bytes(jfif.begin(), jfif.begin() + 20));
  EXPECT_EQ(out[20], 0xFF);
  EXPECT_EQ(out[21], 0xE2);
  EXPECT_EQ(exif::read_icc(out), two);
  // This chunk says it is number 2 of 2, so the reader must report no profile rather than half of
  // one.
  auto missing = exif::insert_segments(jfif, {b[1]});
  EXPECT_FALSE(exif::read_icc(missing).has_value());
  // With no JFIF segment to keep in front, the insertion point is offset 2, right after the start
  // marker.
  const Bytes bare = {0xFF, 0xD8, 0xFF, 0xDB, 0, 2, 0xFF, 0xD9};
  EXPECT_EQ(exif::insert_segments(bare, {a[0]})[2], 0xFF);
  EXPECT_EQ(exif::insert_segments(bare, {a[0]})[3], 0xE2);
  const Bytes not_jpeg = {1, 2, 3, 4, 5};
  EXPECT_EQ(exif::insert_segments(not_jpeg, {a[0]}), not_jpeg);
}

}  // namespace
