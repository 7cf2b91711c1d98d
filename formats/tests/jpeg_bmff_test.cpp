/*
 * Checks the JPEG marker scanner and the box lister on byte strings built in memory. The JPEG
 * tests drive scan_header, which locates the frame header and the EXIF block, info, which
 * summarises them, and find_end, which follows the scans to the end marker. The Bmff tests drive
 * children and find_child over hand-made box sequences. Positions in the results count from the
 * start of the source, not of the embedded image. Broken headers must give a fixed error text,
 * while an end or a box that cannot be found is a successful empty result.
 */
#include <gtest/gtest.h>

#include "formats/bmff.hpp"
#include "formats/jpeg.hpp"
#include "formats/tests/builders.hpp"

namespace {

using namespace bfx_formats;
using bfx_test::JpegSpec;
using bfx_test::make_jpeg;
using bfx_test::TiffBuilder;

// Builds a TIFF whose only entry is the orientation tag 274. Type 3 stores the value as a SHORT;
// any other type argument stores it as the rational value/1, a form the reader must refuse.
Bytes orientation_tiff(std::uint16_t value, std::uint16_t type = 3) {
  TiffBuilder t;
  t.ifd();
  if (type == 3) {
    t.shorts(0, 274, {value});
  } else {
    t.rationals(0, 274, {{value, 1}});
  }
  return t.build();
}

TEST(JpegHeader, FindsFrameAndExif) {
  JpegSpec jpeg_spec;
  jpeg_spec.width = 4000;
  jpeg_spec.height = 3000;
  jpeg_spec.exif_tiff = orientation_tiff(6);
  jpeg_spec.xmp_first = true;
  Bytes j = make_jpeg(jpeg_spec);
  SliceSource src(j);
  auto h = jpeg::scan_header(src, 0);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->frame.width, 4000u);
  EXPECT_EQ(h->frame.height, 3000u);
  EXPECT_EQ(h->frame.marker, 0xC0);
  ASSERT_TRUE(h->exif);
  // The pair is offset and length of the TIFF data alone: the length equals the TIFF's size
  // without the segment's identifier, and the offset lands on the byte-order mark "II".
  EXPECT_EQ(h->exif->second, jpeg_spec.exif_tiff.size());
  EXPECT_EQ(Bytes(j.begin() + h->exif->first, j.begin() + h->exif->first + 2), bfx_test::text("II"));
  auto info = jpeg::info(j);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->orientation, 6);
  EXPECT_FALSE(info->progressive);
  EXPECT_EQ(info->components, 3);
}

TEST(JpegHeader, EmbeddedAtAnOffsetWithFillBytes) {
  Bytes file(100, 0x55);
  Bytes j = make_jpeg({});
  // fill bytes between two segments
  j.insert(j.begin() + 20, {0xFF, 0xFF, 0xFF});
  // The image now starts at offset 100, behind bytes that are no JPEG, so the scan must begin at
  // the offset it is given.
  bfx_test::append(file, j);
  SliceSource src(file);
  auto h = jpeg::scan_header(src, 100);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->frame.width, 64u);
}

TEST(JpegHeader, OrientationAndCodingVariants) {
  JpegSpec lossless;
  lossless.sof = 0xC3;
  auto info = jpeg::info(make_jpeg(lossless));
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->progressive);
  JpegSpec progressive;
  progressive.sof = 0xC2;
  EXPECT_TRUE(jpeg::info(make_jpeg(progressive))->progressive);
  JpegSpec nine;
  // Orientation runs from 1 to 8, so 9 is dropped and the rest of the info still comes back.
  nine.exif_tiff = orientation_tiff(9);
  EXPECT_EQ(jpeg::info(make_jpeg(nine))->orientation, std::nullopt);
  JpegSpec rational;
  rational.exif_tiff = orientation_tiff(3, 5);
  EXPECT_EQ(jpeg::info(make_jpeg(rational))->orientation, std::nullopt);
  // An unreadable EXIF block must not cost the caller the frame size.
  JpegSpec broken_exif;
  broken_exif.exif_tiff = bfx_test::text("not a tiff at all");
  auto b = jpeg::info(make_jpeg(broken_exif));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->width, 64u);
  EXPECT_EQ(jpeg::info(bfx_test::text("nope")), std::nullopt);
}

TEST(JpegHeader, Errors) {
  // Turns the result into text, so that one comparison covers both success ("ok") and the exact
  // error message.
  auto error_of = [](const Bytes& b) {
    SliceSource s(b);
    auto h = jpeg::scan_header(s, 0);
    return h ? std::string("ok") : h.error().to_string();
  };
  EXPECT_EQ(error_of(bfx_test::text("abc")), "invalid data: missing JPEG SOI");
  EXPECT_EQ(error_of(Bytes{0xFF, 0xD8, 0xFF, 0xDA, 0, 8, 0, 0, 0, 0, 0, 0}), "invalid data: JPEG has no frame header");
  EXPECT_EQ(error_of(Bytes{0xFF, 0xD8, 0xFF, 0xD9}), "invalid data: JPEG has no frame header");
  EXPECT_EQ(error_of(Bytes{0xFF, 0xD8, 0xFF, 0x00}), "invalid data: invalid JPEG marker");
  // The length field counts its own two bytes, so 1 is below the smallest legal value, 2.
  EXPECT_EQ(error_of(Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 1}), "invalid data: bad JPEG segment length");
  // Length 4 covers itself and two payload bytes; the next byte, 0x12, is not the 0xFF that must
  // open a marker.
  EXPECT_EQ(error_of(Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0, 0x12, 0x34}), "invalid data: expected JPEG marker");
  // The six payload bytes announce three components, but the 3 * 3 bytes that describe them are
  // absent.
  EXPECT_EQ(error_of(Bytes{0xFF, 0xD8, 0xFF, 0xC0, 0, 8, 8, 0, 1, 0, 1, 3}), "invalid data: short SOF segment");
  EXPECT_EQ(error_of(Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 16}), "file is truncated");
  // 600 empty segments: the marker limit
  Bytes many = {0xFF, 0xD8};
  for (int i = 0; i < 600; ++i) bfx_test::segment(many, 0xE5, {});
  EXPECT_EQ(error_of(many), "invalid data: JPEG frame header not found");
  // segments spanning more than 4 MiB
  Bytes wide = {0xFF, 0xD8};
  // Each segment takes 65000 + 4 bytes, so 70 of them span 4550280 bytes, beyond 4194304. With
  // only 70 markers, the span must be what stops the scan before the valid image behind them.
  for (int i = 0; i < 70; ++i) bfx_test::segment(wide, 0xE5, Bytes(65000, 0));
  bfx_test::append(wide, make_jpeg({}));
  EXPECT_EQ(error_of(wide), "invalid data: JPEG frame header not found");
}

TEST(JpegEnd, FollowsScansAndStopsAtLimits) {
  JpegSpec jpeg_spec;
  jpeg_spec.sof = 0xC2;
  jpeg_spec.scans = 10;
  jpeg_spec.scan_bytes = 3000;
  Bytes j = make_jpeg(jpeg_spec);
  Bytes file(7, 0);
  bfx_test::append(file, j);
  // Trailing bytes show that the end comes from the EOI marker and not from the end of the file.
  bfx_test::append(file, Bytes(50, 0xAB));
  SliceSource src(file);
  auto end = jpeg::find_end(src, 7, 1u << 30);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, 7 + j.size());
  // A limit one byte short of the image gives no end. Calling value() also demands that this is a
  // success without a result, not an error.
  EXPECT_EQ(jpeg::find_end(src, 7, j.size() - 1).value(), std::nullopt);
  // Offset 8 is the second byte of the SOI, so no image starts there.
  EXPECT_EQ(jpeg::find_end(src, 8, 1u << 30).value(), std::nullopt);
  JpegSpec open_ended;
  open_ended.eoi = false;
  Bytes o = make_jpeg(open_ended);
  SliceSource os(o);
  EXPECT_EQ(jpeg::find_end(os, 0, 1u << 30).value(), std::nullopt);
}

TEST(JpegEnd, MarkerSplitAcrossScanChunks) {
  // The scan data ends with 0xFF as the last byte of a 64 KiB chunk.
  Bytes j = {0xFF, 0xD8};
  bfx_test::segment(j, 0xDA, Bytes(6, 0));
  const std::size_t scan_start = j.size();
  // The filler holds no 0xFF, so no marker can turn up early. It fills all but one byte of the
  // chunk that starts at scan_start; the 0xFF takes that byte and 0xD9 opens the next chunk.
  j.resize(scan_start + jpeg::kScanChunk - 1, 0x22);
  j.push_back(0xFF);
  j.push_back(0xD9);
  SliceSource s(j);
  EXPECT_EQ(jpeg::find_end(s, 0, 1u << 30).value(), j.size());
}

TEST(JpegLimits, MarkerCountsAndSpanAtTheirBoundaries) {
  // find_end examines at most 2048 markers: 2047 comments and the EOI fit.
  struct EndCase {
    int comments;
    bool found;
  } ends[] = {{2047, true}, {2048, false}};
  for (const auto& c : ends) {
    Bytes j = {0xFF, 0xD8};
    // An empty segment takes 4 bytes, so 2048 of them stay far below the byte limit and the marker
    // count alone decides.
    for (int i = 0; i < c.comments; ++i) bfx_test::segment(j, 0xFE, {});
    j.push_back(0xFF);
    j.push_back(0xD9);
    SliceSource s(j);
    EXPECT_EQ(jpeg::find_end(s, 0, 1u << 30).value(), c.found ? std::optional<std::uint64_t>(j.size()) : std::nullopt)
        << c.comments;
  }
  // scan_header: the SOI counts as the first of 512 markers, so 511 segments
  // may precede the frame header; the frame header may also start exactly
  // 4 MiB after the SOI but not a byte later.
  const Bytes sof = {8, 0, 16, 0, 16, 3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0};
  const std::vector<std::size_t> small(1, 0);
  // 65533 is the largest payload a segment can carry, because the 16-bit length includes its own
  // two bytes: 65533 + 2 = 65535.
  std::vector<std::size_t> span(63, 65533);
  span.push_back(65467);  // the frame header at 2 + 63 * 65537 + 65471 = 4 MiB
  std::vector<std::size_t> beyond = span;
  beyond.back() += 1;
  struct HeaderCase {
    const char* name;
    std::vector<std::size_t> payloads;
    bool found;
  } headers[] = {
      {"511 segments", std::vector<std::size_t>(511, 0), true},
      {"512 segments", std::vector<std::size_t>(512, 0), false},
      {"frame at 4 MiB", span, true},
      {"frame a byte beyond 4 MiB", beyond, false},
  };
  for (const auto& c : headers) {
    Bytes j = {0xFF, 0xD8};
    for (std::size_t n : c.payloads) bfx_test::segment(j, 0xE5, Bytes(n, 0));
    // Confirms the sum above, so that this case really puts the frame header on the boundary.
    if (c.payloads == span) {
      EXPECT_EQ(j.size(), 4194304u);
    }
    bfx_test::segment(j, 0xC0, sof);
    SliceSource s(j);
    auto h = jpeg::scan_header(s, 0);
    EXPECT_EQ(h.has_value(), c.found) << c.name;
    if (h) {
      EXPECT_EQ(h->frame.width, 16u) << c.name;
    } else {
      EXPECT_EQ(h.error(), FormatError::invalid("JPEG frame header not found")) << c.name;
    }
  }
}

std::array<std::uint8_t, 16> id16(std::uint8_t fill) {
  std::array<std::uint8_t, 16> a;
  a.fill(fill);
  return a;
}

TEST(Bmff, ListsBoxesWithSizesAndUuids) {
  using bfx_test::box;
  Bytes file = bfx_test::cat({box("ftyp", bfx_test::text("heic\0\0\0\0")), bfx_test::uuid_box(id16(7), Bytes(5, 1))});
  // a box with a 64-bit size and a uuid
  Bytes large;
  // A 32-bit size of 1 says that the real size follows the type as 64 bits. The body then starts
  // after 8 + 8 + 16 = 32 bytes, the last 16 being the uuid.
  bfx_test::put32(large, 1, true);
  bfx_test::append(large, "uuid");
  bfx_test::put64(large, 8 + 8 + 16 + 3, true);
  auto id = id16(9);
  large.insert(large.end(), id.begin(), id.end());
  bfx_test::append(large, Bytes(3, 2));
  bfx_test::append(file, large);
  const std::uint64_t last = file.size();
  Bytes tail;
  // Size 0 means that the box runs to the end of the file, so it has to come last.
  bfx_test::put32(tail, 0, true);
  bfx_test::append(tail, "mdat");
  bfx_test::append(tail, Bytes(10, 3));
  bfx_test::append(file, tail);
  SliceSource s(file);
  // An end of UINT64_MAX is allowed: the last box must still end at the file's size.
  auto boxes = bmff::children(s, 0, UINT64_MAX).value();
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_TRUE(boxes[0].is("ftyp"));
  EXPECT_EQ(boxes[1].body, boxes[1].start + 24);
  EXPECT_EQ(boxes[1].uuid, id16(7));
  EXPECT_EQ(boxes[2].body, boxes[2].start + 32);
  EXPECT_EQ(boxes[2].uuid, id16(9));
  EXPECT_EQ(boxes[3].start, last);
  EXPECT_EQ(boxes[3].end, file.size());
  EXPECT_TRUE(bmff::find_child(s, 0, file.size(), "mdat").value());
  EXPECT_FALSE(bmff::find_child(s, 0, file.size(), "moov").value());
}

TEST(Bmff, DamagedSizesStopTheListing) {
  Bytes file = bfx_test::box("free", Bytes(4, 0));
  Bytes bad;
  // The listing keeps the box before this one and does not look for the intact one behind it,
  // since a bad size leaves no way to tell where the next box starts.
  bfx_test::put32(bad, 4, true);  // smaller than its own header
  bfx_test::append(bad, "junk");
  bfx_test::append(file, bad);
  bfx_test::append(file, bfx_test::box("free", Bytes(4, 0)));
  SliceSource s(file);
  EXPECT_EQ(bmff::children(s, 0, file.size()).value().size(), 1u);
  // a box claiming more than the range: recorded, clamped, last
  Bytes over = bfx_test::box("moov", Bytes(20, 0));
  // The box really takes 8 + 20 = 28 bytes but now claims 1000.
  bfx_test::set32(over, 0, 1000, true);
  SliceSource so(over);
  auto boxes = bmff::children(so, 0, over.size()).value();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].end, over.size());
  // 5000 empty boxes: at most 4096 are listed
  Bytes many;
  for (int i = 0; i < 5000; ++i) bfx_test::append(many, bfx_test::box("free", {}));
  SliceSource sm(many);
  EXPECT_EQ(bmff::children(sm, 0, many.size()).value().size(), bmff::kMaxBoxes);
}

}  // namespace
