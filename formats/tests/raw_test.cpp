// Metadata and embedded previews of TIFF-based, CR3 and RAF camera files.
#include <gtest/gtest.h>

#include <algorithm>

#include "formats/cr3.hpp"
#include "formats/metadata.hpp"
#include "formats/preview.hpp"
#include "formats/raf.hpp"
#include "formats/sniff.hpp"
#include "formats/tests/raw_files.hpp"

namespace {

using namespace bfx_formats;
using bfx_test::Bytes;

const FileKind kTiffRaw = FileKind::raw_of(RawKind::TiffBased);

std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes(const std::vector<EmbeddedPreview>& previews) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (const auto& p : previews) out.emplace_back(p.width, p.height);
  return out;
}
using Sizes = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

TEST(Dng, MetadataAndPreviews) {
  auto dng = bfx_test::make_dng();
  SliceSource s(dng.bytes);
  EXPECT_EQ(sniff::sniff(s, "dng"), kTiffRaw);
  auto m = metadata::read_metadata(s, kTiffRaw).value();
  EXPECT_EQ(m.width, 6000u);
  EXPECT_EQ(m.height, 4001u);  // 4000.5 rounds away from zero
  EXPECT_EQ(m.camera_model, "Testcam D1");
  EXPECT_EQ(m.camera_serial, "SN-DNG-1");
  EXPECT_EQ(m.lens_model, "Testlens 35mm");
  EXPECT_EQ(m.orientation, 8);
  auto previews = preview::embedded_jpegs(s, kTiffRaw).value();
  ASSERT_EQ(previews.size(), 2u);
  EXPECT_EQ(previews[0], (EmbeddedPreview{dng.preview_offset, dng.preview_length, 1024, 683}));
  EXPECT_EQ(previews[1], (EmbeddedPreview{dng.thumb_offset, dng.thumb_length, 160, 120}));
  // As a plain TIFF (not RAW): IFD0's own size only.
  auto plain = metadata::read_metadata(s, FileKind::tiff()).value();
  EXPECT_EQ(plain.width, 160u);
  EXPECT_EQ(plain.height, 120u);
}

TEST(Dng, DamagedHeaderFailsInsteadOfGivingAnEmptyRecord) {
  auto dng = bfx_test::make_dng();
  dng.bytes[0] = 'X';
  SliceSource s(dng.bytes);
  EXPECT_EQ(metadata::read_metadata(s, kTiffRaw).error(), FormatError::invalid("not a TIFF header"));
  EXPECT_EQ(metadata::read_metadata(s, FileKind::raw_of(RawKind::Other)).error(),
            FormatError::unsupported("no metadata parser for this RAW format"));
  // no TIFF candidates, and the byte scan still finds both JPEG streams
  EXPECT_EQ(sizes(preview::embedded_jpegs(s, kTiffRaw).value()), (Sizes{{1024, 683}, {160, 120}}));
}

TEST(Dng, WithoutCropSizeTheFirstFullResolutionImageCounts) {
  bfx_test::TiffBuilder t;
  int ifd0 = t.ifd(), raw = t.ifd(), big = t.ifd();
  t.longs(ifd0, 254, {1});
  t.shorts(ifd0, 256, {160});
  t.shorts(ifd0, 257, {120});
  t.raw(ifd0, 50706, 1, 4, Bytes{1, 4, 0, 0});
  t.pointers(ifd0, 330, {raw, big});
  t.longs(raw, 256, {6016});
  t.longs(raw, 257, {4016});
  t.longs(big, 256, {9000});
  t.longs(big, 257, {9000});
  Bytes b = t.build();
  SliceSource s(b);
  auto m = metadata::read_metadata(s, kTiffRaw).value();
  EXPECT_EQ(m.width, 6016u);
  EXPECT_EQ(m.height, 4016u);
}

TEST(TiffRaw, LargestImageDirectoryWithoutOtherSizes) {
  bfx_test::TiffBuilder t;
  int ifd0 = t.ifd(), sub = t.ifd();
  t.shorts(ifd0, 256, {160});
  t.shorts(ifd0, 257, {120});
  t.pointer(ifd0, 330, sub);
  t.shorts(sub, 256, {6048});
  t.shorts(sub, 257, {4024});
  Bytes b = t.build();
  SliceSource s(b);
  auto m = metadata::read_metadata(s, kTiffRaw).value();
  EXPECT_EQ(m.width, 6048u);
  EXPECT_EQ(m.height, 4024u);
  // a plain TIFF keeps IFD0's size
  EXPECT_EQ(metadata::read_metadata(s, FileKind::tiff()).value().width, 160u);
}

TEST(Rw2, BordersEmbeddedExifAndPreview) {
  Bytes b = bfx_test::make_rw2();
  SliceSource s(b);
  EXPECT_EQ(sniff::sniff(s, ""), kTiffRaw);
  auto m = metadata::read_metadata(s, kTiffRaw).value();
  EXPECT_EQ(m.width, 5496u);
  EXPECT_EQ(m.height, 3680u);
  EXPECT_EQ(m.lens_model, "LUMIX G 25/F1.7");
  EXPECT_EQ(m.capture_time, 1709647629420);
  EXPECT_EQ(m.iso, 400u);
  auto previews = preview::embedded_jpegs(s, kTiffRaw).value();
  EXPECT_EQ(sizes(previews), (Sizes{{1920, 1080}}));
}

TEST(Nef, MakerNotePreviewSerialAndLens) {
  Bytes b = bfx_test::make_nef();
  SliceSource s(b);
  auto m = metadata::read_metadata(s, kTiffRaw).value();
  EXPECT_EQ(m.camera_serial, "6012345");
  EXPECT_EQ(m.lens_model, "24-70mm f/2.8");
  EXPECT_EQ(m.width, 8288u);
  EXPECT_EQ(sizes(preview::embedded_jpegs(s, kTiffRaw).value()), (Sizes{{640, 424}}));
}

TEST(Cr3, LayoutMetadataAndPreviews) {
  auto f = bfx_test::make_cr3();
  SliceSource s(f.bytes);
  const FileKind kind = FileKind::raw_of(RawKind::Cr3);
  EXPECT_EQ(sniff::sniff(s, "cr3"), kind);
  auto layout = cr3::layout(s).value();
  ASSERT_EQ(layout.samples.size(), 3u);
  EXPECT_EQ(layout.samples[0], (std::pair<std::uint64_t, std::uint64_t>{f.full_offset, f.full_length}));
  EXPECT_TRUE(layout.cmt1 && layout.cmt2 && layout.cmt3 && layout.cmt4 && layout.thmb && layout.prvw);
  auto m = cr3::read_metadata(s).value();
  EXPECT_EQ(m.camera_model, "Canon EOS R5");
  EXPECT_EQ(m.camera_serial, "0000012345");
  EXPECT_EQ(m.lens_model, "RF24-70mm F2.8 L IS USM");
  EXPECT_EQ(m.offset_time, "+09:00");
  EXPECT_EQ(m.iso, 100u);
  EXPECT_EQ(m.orientation, 6);
  EXPECT_EQ(m.width, 8192u);
  EXPECT_EQ(m.height, 5464u);
  ASSERT_TRUE(m.gps);
  EXPECT_NEAR(m.gps->first, 35.65, 1e-9);
  EXPECT_EQ(metadata::read_metadata(s, kind).value(), m);
  // the raw track samples fail the JPEG check and are dropped
  auto previews = preview::embedded_jpegs(s, kind).value();
  EXPECT_EQ(sizes(previews), (Sizes{{8192, 5464}, {1620, 1080}, {160, 120}}));
  EXPECT_EQ(previews[0].length, f.full_length);
}

TEST(Cr3, OversizedMetadataBoxesAreNotRead) {
  // CMT1 of 5 MiB: no IFD0 tags
  bfx_test::TiffBuilder cmt1;
  int i0 = cmt1.ifd();
  cmt1.ascii(i0, 271, "Canon");
  Bytes body = cmt1.build();
  body.resize(5 * 1048576, 0);
  Bytes file =
      bfx_test::cat({bfx_test::box("ftyp", bfx_test::text("crx \0\0\0\1")),
                     bfx_test::box("moov", bfx_test::uuid_box(cr3::kMetadataUuid, bfx_test::box("CMT1", body)))});
  SliceSource s(file);
  auto m = cr3::read_metadata(s).value();
  EXPECT_EQ(m.camera_make, std::nullopt);
}

TEST(Cr3, ThumbnailLengthsAndPreviewMarkerPosition) {
  const Bytes jpeg = bfx_test::jpeg_of(160, 120);
  struct Case {
    std::uint32_t stated;
    std::uint64_t want;
  } cases[] = {{static_cast<std::uint32_t>(jpeg.size()), jpeg.size()},
               {static_cast<std::uint32_t>(jpeg.size() + 1000), jpeg.size()}};
  for (const auto& c : cases) {
    Bytes body(12, 0);
    bfx_test::put32(body, c.stated, true);
    bfx_test::append(body, jpeg);
    Bytes file = bfx_test::box("moov", bfx_test::uuid_box(cr3::kMetadataUuid, bfx_test::box("THMB", body)));
    SliceSource s(file);
    std::vector<PreviewCandidate> found;
    ASSERT_TRUE(cr3::candidates(s, found));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].length, c.want);
  }
  // "PRVW" within the first 4 bytes of the container's body is not used
  Bytes early = bfx_test::uuid_box(cr3::kPreviewUuid, bfx_test::cat({bfx_test::text("PRVW"), jpeg}));
  SliceSource s(early);
  EXPECT_FALSE(cr3::layout(s).value().prvw);
}

TEST(Raf, HeaderMetadataAndPreview) {
  Bytes b = bfx_test::make_raf();
  SliceSource s(b);
  const FileKind kind = FileKind::raw_of(RawKind::Raf);
  EXPECT_EQ(sniff::sniff(s, ""), kind);
  auto m = metadata::read_metadata(s, kind).value();
  EXPECT_EQ(m.camera_make, "FUJIFILM");
  EXPECT_EQ(m.lens_model, "XF16-55mmF2.8 R LM WR");
  EXPECT_EQ(m.width, 7008u);
  EXPECT_EQ(m.height, 4672u);
  EXPECT_EQ(sizes(preview::embedded_jpegs(s, kind).value()), (Sizes{{1920, 1280}}));
  Bytes full_only = bfx_test::make_raf(false);
  SliceSource fs(full_only);
  auto fm = raf::read_metadata(fs).value();
  EXPECT_EQ(fm.width, 7752u);
  EXPECT_EQ(fm.height, 4992u);
  Bytes short_file = bfx_test::text("FUJIFILMCCD-RAW");
  SliceSource ss(short_file);
  EXPECT_EQ(raf::header(ss).error(), FormatError::truncated());
  Bytes not_raf(200, 0);
  SliceSource ns(not_raf);
  EXPECT_EQ(raf::header(ns).error(), FormatError::invalid("not a RAF file"));
}

TEST(Raf, SizeRecordsAndMissingExif) {
  // a 0x111 record with width 0 and no 0x100 record: no size; no EXIF in the JPEG
  Bytes b = bfx_test::make_raf(false);
  SliceSource s0(b);
  auto header = raf::header(s0).value();
  Bytes meta;
  bfx_test::put32(meta, 1, true);
  bfx_test::put16(meta, 0x111, true);
  bfx_test::put16(meta, 4, true);
  bfx_test::put16(meta, 4672, true);
  bfx_test::put16(meta, 0, true);
  std::copy(meta.begin(), meta.end(), b.begin() + header.meta_offset);
  bfx_test::set32(b, 96, static_cast<std::uint32_t>(meta.size()), true);
  SliceSource s(b);
  auto m = raf::read_metadata(s).value();
  EXPECT_EQ(m.width, std::nullopt);
  EXPECT_EQ(m.camera_make, "FUJIFILM");

  Bytes plain = bfx_test::make_raf();
  const Bytes no_exif = bfx_test::jpeg_of(1920, 1280, {}, 300);
  SliceSource ps(plain);
  auto h = raf::header(ps).value();
  std::fill(plain.begin() + h.jpeg_offset, plain.begin() + h.jpeg_offset + h.jpeg_length, 0);
  std::copy(no_exif.begin(), no_exif.end(), plain.begin() + h.jpeg_offset);
  SliceSource ps2(plain);
  auto pm = raf::read_metadata(ps2).value();
  EXPECT_EQ(pm.camera_make, std::nullopt);
  EXPECT_EQ(pm.width, 7008u);
}

TEST(Previews, OrderDedupLengthsAndKinds) {
  bfx_test::TiffBuilder t;
  int ifd0 = t.ifd(), ifd1 = t.ifd();
  const Bytes a = bfx_test::jpeg_of(300, 200), b = bfx_test::jpeg_of(300, 200, {}, 500);
  const int blob_a = t.blob(a), blob_b = t.blob(b);
  t.link(ifd0, ifd1);
  // IFD0 names A with a length of 5000 (beyond the file), IFD1 names A too
  // without a length, and B by its strip.
  t.blob_pointer(ifd0, 513, blob_a);
  t.longs(ifd0, 514, {5000000});
  t.blob_pointer(ifd1, 513, blob_a);
  t.shorts(ifd1, 259, {7});
  t.blob_pointer(ifd1, 273, blob_b);
  Bytes bytes = t.build();
  SliceSource s(bytes);
  auto previews = preview::embedded_jpegs(s, FileKind::tiff()).value();
  ASSERT_EQ(previews.size(), 2u);
  // equal sizes: the longer first; A's stated length is cut at the file's end
  EXPECT_EQ(previews[0].offset, t.blob_offset(blob_a));
  EXPECT_EQ(previews[0].length, bytes.size() - t.blob_offset(blob_a));
  EXPECT_EQ(previews[1].offset, t.blob_offset(blob_b));
  EXPECT_EQ(previews[1].length, b.size());
  for (FileKind k : {FileKind::jpeg(), FileKind::png(), FileKind::webp(), FileKind::heif()}) {
    EXPECT_TRUE(preview::embedded_jpegs(s, k).value().empty());
  }
}

TEST(Previews, UnusableJpegsAreDropped) {
  bfx_test::JpegSpec lossless16;
  lossless16.sof = 0xC3;
  lossless16.precision = 16;
  bfx_test::JpegSpec cmyk;
  cmyk.components = 4;
  for (const auto& jpeg_spec : {lossless16, cmyk}) {
    bfx_test::TiffBuilder t;
    int ifd0 = t.ifd();
    const int blob = t.blob(bfx_test::make_jpeg(jpeg_spec));
    t.shorts(ifd0, 259, {7});
    t.blob_pointer(ifd0, 273, blob);
    Bytes bytes = t.build();
    SliceSource s(bytes);
    EXPECT_TRUE(preview::embedded_jpegs(s, FileKind::tiff()).value().empty());
    EXPECT_TRUE(preview::embedded_jpegs(s, kTiffRaw).value().empty());
  }
}

TEST(Previews, ByteScanOfOtherRawFindsAtMostSixteen) {
  Bytes file = bfx_test::text("FOVb");  // an X3F-like head
  for (int i = 0; i < 20; ++i) {
    file.resize(file.size() + 777, 0x10);
    bfx_test::append(file, bfx_test::jpeg_of(100 + i, 80));
  }
  SliceSource s(file);
  auto previews = preview::embedded_jpegs(s, FileKind::raw_of(RawKind::Other)).value();
  ASSERT_EQ(previews.size(), preview::kMaxScanned);
  EXPECT_EQ(previews[0].width, 115u);  // largest of the first sixteen
  // a signature split across the 1 MiB chunk boundary is still found
  Bytes split(preview::kScanChunk - 1, 0x10);
  bfx_test::append(split, bfx_test::jpeg_of(64, 64));
  SliceSource ss(split);
  EXPECT_EQ(sizes(preview::embedded_jpegs(ss, FileKind::raw_of(RawKind::Other)).value()), (Sizes{{64, 64}}));
}

TEST(Previews, AtMostSixtyFourCandidatesAreChecked) {
  // n distinct JPEGs, each named once (by tags 513/514 or by a strip of a
  // JPEG-compressed directory) from IFD0, IFD0's 32 SubIFDs and a chain of
  // three more: only the 64 highest offsets are looked at.
  for (int n : {64, 65, 70}) {
    bfx_test::TiffBuilder t;
    std::vector<int> ifds = {t.ifd()};
    std::vector<int> subs;
    for (int i = 0; i < 32; ++i) subs.push_back(t.ifd());
    t.pointers(ifds[0], 330, subs);
    ifds.insert(ifds.end(), subs.begin(), subs.end());
    for (int i = 0; i < 3; ++i) {
      const int next = t.ifd();
      t.link(i == 0 ? ifds[0] : ifds.back(), next);
      ifds.push_back(next);
    }
    std::vector<std::uint32_t> widths;
    for (int k = 0; k < n; ++k) {
      const std::uint32_t width = 100 + static_cast<std::uint32_t>(k);
      const Bytes jpeg = bfx_test::jpeg_of(width, 10);
      const int ifd = ifds[static_cast<std::size_t>(k / 2)];
      const int blob = t.blob(jpeg);  // blobs lie in creation order: offsets grow with k
      if (k % 2 == 0) {
        t.blob_pointer(ifd, 513, blob);
        t.longs(ifd, 514, {static_cast<std::uint32_t>(jpeg.size())});
      } else {
        t.shorts(ifd, 259, {7});
        t.blob_pointer(ifd, 273, blob);
        t.longs(ifd, 279, {static_cast<std::uint32_t>(jpeg.size())});
      }
      widths.push_back(width);
    }
    Bytes file = t.build();
    SliceSource s(file);
    std::vector<std::uint32_t> found;
    const auto previews = preview::embedded_jpegs(s, FileKind::tiff()).value();
    for (const auto& p : previews) found.push_back(p.width);
    std::sort(found.begin(), found.end());
    const std::vector<std::uint32_t> want(widths.end() - std::min(n, 64), widths.end());
    EXPECT_EQ(found, want) << n;
  }
}

TEST(Raf, MetadataBlockLimits) {
  // A RAF without a JPEG whose metadata block holds filler records and then
  // a 0x111 size record: the record counts only within the first 64 KiB of
  // the block and among its first 512 records.
  auto raf = [](const std::vector<std::uint16_t>& filler_sizes) {
    Bytes block;
    bfx_test::put32(block, 100000, true);
    for (std::uint16_t size : filler_sizes) {
      bfx_test::put16(block, 0x200, true);
      bfx_test::put16(block, size, true);
      block.resize(block.size() + size, 0);
    }
    bfx_test::put16(block, 0x111, true);
    bfx_test::put16(block, 4, true);
    bfx_test::put16(block, 4000, true);
    bfx_test::put16(block, 6000, true);
    Bytes file = bfx_test::text("FUJIFILMCCD-RAW");
    file.resize(92, 0);
    bfx_test::put32(file, 100, true);
    bfx_test::put32(file, static_cast<std::uint32_t>(block.size()), true);
    bfx_test::append(file, block);
    return file;
  };
  struct Case {
    const char* name;
    std::vector<std::uint16_t> fillers;
    bool sized;
  } cases[] = {
      {"record ends at 64 KiB", {65520}, true},
      {"record ends a byte beyond 64 KiB", {65521}, false},
      {"record 512", std::vector<std::uint16_t>(511, 0), true},
      {"record 513", std::vector<std::uint16_t>(512, 0), false},
  };
  for (const auto& c : cases) {
    Bytes file = raf(c.fillers);
    SliceSource s(file);
    auto m = raf::read_metadata(s).value();
    EXPECT_EQ(m.width, c.sized ? std::optional<std::uint32_t>(6000) : std::nullopt) << c.name;
    EXPECT_EQ(m.height, c.sized ? std::optional<std::uint32_t>(4000) : std::nullopt) << c.name;
  }
}

TEST(Previews, UnfinishedStreamsAreScannedOnce) {
  // A thousand JPEG starts whose segments all lead to one scan that runs to
  // the end of the file without an end marker: each search for an end would
  // cover the whole scan again.
  constexpr int kStarts = 1000;
  constexpr std::size_t kStartSize = 25;
  Bytes file = bfx_test::text("FOVb");
  const std::size_t first = file.size();
  const std::size_t landing = first + kStarts * kStartSize;
  for (int i = 0; i < kStarts; ++i) {
    const std::size_t at = first + i * kStartSize;
    Bytes start = {0xFF, 0xD8, 0xFF, 0xC0, 0, 17, 8, 0, 16, 0, 16, 3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0, 0xFF, 0xE1};
    bfx_test::put16(start, static_cast<std::uint16_t>(landing - at - 23), true);
    ASSERT_EQ(start.size(), kStartSize);
    bfx_test::append(file, start);
  }
  bfx_test::append(file, Bytes{0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0});
  for (int i = 0; i < 2 * 1048576; ++i) file.push_back(static_cast<std::uint8_t>(0x11 + i % 0x60));
  SliceSource inner(file);
  bfx_test::CountingSource s(inner);
  auto previews = preview::embedded_jpegs(s, FileKind::raw_of(RawKind::Other)).value();
  EXPECT_TRUE(previews.empty());
  EXPECT_LT(s.read, 4 * file.size());
}

}  // namespace
