/*
 * Checks the maker note reader on notes built in memory, mostly placed inside a small EXIF file.
 * Outer builds that file, and its read runs the whole metadata path, so the tests see how the
 * note's serial and lens join the ordinary EXIF values; further calls to makernote::parse on the
 * same source expose the preview ranges. The makers differ in what their offsets count from: the
 * enclosing TIFF, the note itself or a TIFF inside the note. Unknown or damaged notes must give an
 * empty MakerNote, while a failed read must surface as an error.
 */
#include "formats/makernote.hpp"

#include <gtest/gtest.h>

#include "formats/tagset.hpp"
#include "formats/tests/builders.hpp"

namespace {

using namespace bfx_formats;
using bfx_test::TiffBuilder;
using makernote::MakerNote;
using namespace std::literals;

// A maker note whose IFD offsets count from the enclosing TIFF's start: the
// block is built as if it stood at `at` in the outer file.
using BlockFill = std::function<void(TiffBuilder&, int)>;
Bytes positioned_block(std::uint32_t at, std::string_view prefix, bool be, const BlockFill& fill) {
  TiffBuilder inner(be);
  // The IFD starts right behind the prefix. With at = 1000 and a 12-byte prefix it stands at 1012,
  // so its offsets are valid in the outer file; cutting off the first 1000 bytes leaves 12 to be
  // overwritten by the prefix.
  inner.set_origin(at + static_cast<std::uint32_t>(prefix.size()));
  int ifd = inner.ifd();
  fill(inner, ifd);
  Bytes all = inner.build();
  Bytes block(all.begin() + at, all.end());
  std::copy(prefix.begin(), prefix.end(), block.begin());
  return block;
}

// An EXIF TIFF with make, model and a maker note made by `make_note`.
struct Outer {
  TiffBuilder t;
  int ifd0, exif;
  explicit Outer(bool be = false) : t(be) {
    ifd0 = t.ifd();
    exif = t.ifd();
    t.pointer(ifd0, 34665, exif);
  }
  // Adds the note as tag 37500, type 7 (UNDEFINED). The size is needed up front to lay out the
  // file; the callback then gets the offset where the note lands and returns its bytes.
  void note(std::size_t size, std::function<Bytes(std::uint32_t)> make) {
    t.deferred(exif, 37500, 7, static_cast<std::uint32_t>(size), size, std::move(make));
  }
  // Keeps the file and its source in members, so that a test can run the parser again at the
  // position given in set.maker_note.
  std::pair<TagSet, Metadata> read() {
    bytes = t.build();
    source = std::make_unique<SliceSource>(bytes);
    return tagset::embedded_tiff_metadata(*source, 0, bytes.size()).value();
  }
  Bytes bytes;
  std::unique_ptr<SliceSource> source;
};

// Measures a block by building it at an arbitrary position. This works because the position
// changes the offsets stored in the block but not its length.
std::size_t block_size(std::string_view prefix, bool be, const BlockFill& fill) {
  return positioned_block(1000, prefix, be, fill).size();
}

// The serial is padded to 6 digits for an EOS-1D model and to 10 otherwise, also when the model is
// missing; 0 counts as no serial. The make is matched without regard to case, and under another
// make the same note yields nothing.
TEST(MakerNote, CanonSerialWidthAndLens) {
  struct Case {
    const char* model;
    std::uint32_t serial;
    const char* make;
    std::optional<std::string> want_serial;
    std::optional<std::string> want_lens;
  } cases[] = {
      {"Canon EOS-1D X", 1234, "Canon", "001234", "EF70-200mm f/2.8L"},
      {"Canon EOS 5D", 1234, "CANON", "0000001234", "EF70-200mm f/2.8L"},
      {"Canon EOS 5D", 0, "Canon", std::nullopt, "EF70-200mm f/2.8L"},
      {"X100", 1234, "Fuji", std::nullopt, std::nullopt},
      {"X", 1234, "Canon", "0000001234", "EF70-200mm f/2.8L"},
  };
  for (const auto& c : cases) {
    BlockFill fill = [&](TiffBuilder& b, int ifd) {
      b.longs(ifd, 0x000C, {c.serial});
      b.ascii(ifd, 0x0095, "EF70-200mm f/2.8L");
    };
    Outer o;
    o.t.ascii(o.ifd0, 271, c.make);
    // The model "X" alone stands for a file without a model tag; "X100" is written as usual.
    if (*c.model != 'X' || c.model[1]) o.t.ascii(o.ifd0, 272, c.model);
    // The callback runs only when read builds the file, so fill and c, which it holds by
    // reference, must live until then.
    o.note(block_size("", false, fill), [&](std::uint32_t at) { return positioned_block(at, "", false, fill); });
    auto [set, m] = o.read();
    EXPECT_EQ(m.camera_serial, c.want_serial) << c.model;
    EXPECT_EQ(m.lens_model, c.want_lens) << c.model;
  }
}

TEST(MakerNote, ExifValuesAreNotReplaced) {
  BlockFill fill = [](TiffBuilder& b, int ifd) {
    b.longs(ifd, 0x000C, {99});
    b.ascii(ifd, 0x0095, "NoteLens");
  };
  Outer o;
  o.t.ascii(o.ifd0, 271, "Canon");
  o.t.ascii(o.exif, 42036, "ExifLens");
  o.note(block_size("", false, fill), [&](std::uint32_t at) { return positioned_block(at, "", false, fill); });
  auto [set, m] = o.read();
  // The lens in the EXIF data wins over the one in the note, while the serial, which EXIF lacks,
  // is still taken from the note.
  EXPECT_EQ(m.lens_model, "ExifLens");
  EXPECT_EQ(m.camera_serial, "0000000099");
}

TEST(MakerNote, NikonSerialLensAndPreview) {
  TiffBuilder nikon(true);
  int main = nikon.ifd();
  int preview = nikon.ifd();
  nikon.ascii(main, 0x001D, "3001234");
  // The four rationals are focal range and aperture range: 24, 70, 2.8 and 2.8. Equal ends are
  // printed once, hence "24-70mm f/2.8".
  nikon.rationals(main, 0x0084, {{24, 1}, {70, 1}, {28, 10}, {28, 10}});
  nikon.pointer(main, 0x0011, preview);
  nikon.longs(preview, 0x0201, {200});
  nikon.longs(preview, 0x0202, {5000});
  // A 10-byte prefix comes before a complete TIFF, whose offsets count from its own header. The
  // preview at 200 therefore lies at the note's start + 10 + 200 in the file, and the block is the
  // same wherever it lands.
  Bytes block = bfx_test::text("Nikon\0\x02\x10\0\0"sv);
  bfx_test::append(block, nikon.build());
  Outer o;
  o.t.ascii(o.ifd0, 271, "NIKON CORPORATION");
  o.note(block.size(), [&](std::uint32_t) { return block; });
  auto [set, m] = o.read();
  EXPECT_EQ(m.camera_serial, "3001234");
  EXPECT_EQ(m.lens_model, "24-70mm f/2.8");
  // No make is passed, so the note's own prefix must be enough to recognise it.
  auto note =
      makernote::parse(*o.source, set.maker_note->first, set.maker_note->second, 0, std::nullopt, std::nullopt).value();
  ASSERT_EQ(note.previews.size(), 1u);
  EXPECT_EQ(note.previews[0], (std::pair<std::uint64_t, std::uint64_t>{set.maker_note->first + 10 + 200, 5000}));
}

TEST(MakerNote, OlympusNewStyleIsReadInItsOwnByteOrder) {
  for (std::string_view prefix : {"OLYMPUS\0MM\x03\0"sv, "OM SYSTEM\0\0\0MM\x03\0"sv}) {
    TiffBuilder ol(true);
    // Offsets in this style count from the start of the note, prefix included, so the IFD origin
    // is the prefix length: 12 for the first form, 16 for the second.
    ol.set_origin(static_cast<std::uint32_t>(prefix.size()));
    int main = ol.ifd(), equipment = ol.ifd(), settings = ol.ifd();
    // The note can give three previews: this embedded blob, the offset and length in 0x0088 and
    // 0x0089, and the pair in the settings IFD.
    ol.undefined(main, 0x0100, Bytes(40, 0xAA));
    ol.longs(main, 0x0088, {300});
    ol.longs(main, 0x0089, {600});
    ol.pointer(main, 0x2010, equipment, 13);
    ol.pointer(main, 0x2020, settings, 13);
    ol.ascii(equipment, 0x0101, "BH1234");
    ol.ascii(equipment, 0x0203, "M.Zuiko 12-40mm");
    ol.shorts(settings, 0x0100, {1});
    ol.longs(settings, 0x0101, {700});
    ol.longs(settings, 0x0102, {800});
    Bytes block = ol.build();
    std::copy(prefix.begin(), prefix.end(), block.begin());
    Outer o(false);  // the enclosing file is little-endian
    o.t.ascii(o.ifd0, 271, "OLYMPUS");
    o.note(block.size(), [&](std::uint32_t) { return block; });
    auto [set, m] = o.read();
    EXPECT_EQ(m.camera_serial, "BH1234");
    EXPECT_EQ(m.lens_model, "M.Zuiko 12-40mm");
    auto note =
        makernote::parse(*o.source, set.maker_note->first, set.maker_note->second, 0, std::nullopt, std::nullopt)
            .value();
    const std::uint64_t base = set.maker_note->first;
    ASSERT_EQ(note.previews.size(), 3u);
    // Only the length is compared, as the builder chooses where the blob goes.
    EXPECT_EQ(note.previews[0].second, 40u);
    EXPECT_EQ(note.previews[1], (std::pair<std::uint64_t, std::uint64_t>{base + 300, 600}));
    EXPECT_EQ(note.previews[2], (std::pair<std::uint64_t, std::uint64_t>{base + 700, 800}));
  }
}

TEST(MakerNote, OlympusSmallThumbnailAndInvalidSettings) {
  TiffBuilder ol(false);
  ol.set_origin(12);
  int main = ol.ifd(), settings = ol.ifd();
  // Four bytes fit into the IFD entry itself and are too few for a preview. The zero in the
  // settings tag 0x0100 likewise rules out the range that follows it.
  ol.undefined(main, 0x0100, Bytes(4, 0xAA));
  ol.pointer(main, 0x2020, settings);
  ol.shorts(settings, 0x0100, {0});
  ol.longs(settings, 0x0101, {700});
  ol.longs(settings, 0x0102, {800});
  Bytes block = ol.build();
  std::string_view prefix = "OLYMPUS\0II\x03\0"sv;
  std::copy(prefix.begin(), prefix.end(), block.begin());
  SliceSource s(block);
  auto note = makernote::parse(s, 0, block.size(), 1, std::nullopt, std::nullopt).value();
  EXPECT_TRUE(note.previews.empty());
  // a bad byte-order mark, and a block too short for its mark
  block[8] = 'X';
  EXPECT_EQ(makernote::parse(s, 0, block.size(), 1, std::nullopt, std::nullopt).value(), MakerNote{});
  // Nine bytes reach only the first letter of the byte-order mark at offsets 8 and 9.
  EXPECT_EQ(makernote::parse(s, 0, 9, 1, std::nullopt, std::nullopt).value(), MakerNote{});
}

TEST(MakerNote, PanasonicAndOldOlympus) {
  BlockFill pana = [](TiffBuilder& b, int ifd) {
    // A lens name of only dashes and blanks is a placeholder and must be dropped.
    b.ascii(ifd, 0x0051, " - -- ");
    b.ascii(ifd, 0x0025, "PAN0001");
  };
  Outer o;
  o.t.ascii(o.ifd0, 271, "Panasonic");
  const std::string_view prefix = "Panasonic\0\0\0"sv;
  o.note(block_size(prefix, false, pana), [&](std::uint32_t at) { return positioned_block(at, prefix, false, pana); });
  auto [set, m] = o.read();
  EXPECT_EQ(m.camera_serial, "PAN0001");
  EXPECT_EQ(m.lens_model, std::nullopt);

  BlockFill old = [](TiffBuilder& b, int ifd) { b.longs(ifd, 0x0088, {10}), b.longs(ifd, 0x0089, {20}); };
  Outer o2;
  const std::string_view old_prefix = "OLYMP\0\x01\0"sv;
  o2.note(block_size(old_prefix, false, old),
          [&](std::uint32_t at) { return positioned_block(at, old_prefix, false, old); });
  auto [set2, m2] = o2.read();
  auto note =
      makernote::parse(*o2.source, set2.maker_note->first, set2.maker_note->second, 0, std::nullopt, std::nullopt)
          .value();
  ASSERT_EQ(note.previews.size(), 1u);
  // Here the offset is reported as stored, without the note's start added, because this older
  // style counts from the enclosing TIFF, which begins at 0.
  EXPECT_EQ(note.previews[0], (std::pair<std::uint64_t, std::uint64_t>{10, 20}));
}

TEST(MakerNote, UnknownMakersAndIoErrors) {
  Bytes block(40, 0x11);
  SliceSource s(block);
  EXPECT_EQ(makernote::parse(s, 0, 40, 0, std::string("Sony"), std::nullopt).value(), MakerNote{});
  EXPECT_EQ(makernote::parse(s, 0, 40, 0, std::nullopt, std::nullopt).value(), MakerNote{});
  // Read as an IFD, the block claims 0x1111 = 4369 entries, far more than 40 bytes can hold.
  EXPECT_EQ(makernote::parse(s, 0, 40, 0, std::string("Canon"), std::nullopt).value(), MakerNote{});  // bad IFD
  // A note that starts beyond the end of the source is empty, not an error.
  EXPECT_EQ(makernote::parse(s, 100, 40, 0, std::string("Canon"), std::nullopt).value(), MakerNote{});

  // Claims a length of 1000 so that the note lies within the source and the failure comes from the
  // read itself. Such an error must not be mistaken for a damaged note.
  struct FailingSource : ByteSource {
    std::uint64_t len() const override { return 1000; }
    FormatResult<Bytes> read_at(std::uint64_t, std::size_t) const override { return fail(FormatError::io_errno(EIO)); }
  } failing;
  auto e = makernote::parse(failing, 0, 40, 0, std::string("Canon"), std::nullopt);
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().is_io());
}

}  // namespace
