// Damaged RAW files: every decode path either refuses them with an error value
// or returns a well-formed picture; none may bring the process down.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/imaging/decode.hpp"
#include "core/imaging/encode.hpp"
#include "core/imaging/tests/picture_support.hpp"
#include "core/tests/test_support.hpp"
#include "raw/native.hpp"
#include "raw/tests/dng_fixture.hpp"

namespace damaged_raw_test {

using bfx_core::ErrorKind;
using bfx_core::imaging::decode::decode_for_display;
using bfx_core::imaging::decode::PictureSource;
using bfx_formats::FileKind;
using bfx_libraw::LibRawError;
using Bytes = std::vector<std::uint8_t>;
namespace native = bfx_libraw::native;

constexpr FileKind kDng = FileKind::raw_of(bfx_formats::RawKind::TiffBased);

// What the four paths gave for one file; counted so that the table is known
// to reach both outcomes.
struct Tally {
  int ok = 0;
  int refused = 0;
};

void expect_raw_error(const LibRawError& e, const char* call, Tally& tally) {
  ++tally.refused;
  EXPECT_NE(e.kind(), LibRawError::Kind::Unavailable) << call;
  if (e.kind() != LibRawError::Kind::OutOfMemory) {
    EXPECT_FALSE(e.text().empty()) << call;
  }
  EXPECT_FALSE(e.to_string().empty()) << call;
}

void run_all(const std::filesystem::path& path, Tally& tally) {
  if (const auto d = native::decode(path, true, true, true)) {
    ++tally.ok;
    EXPECT_GT(d->width, 0u);
    EXPECT_GT(d->height, 0u);
    EXPECT_EQ(d->pixels.size(), std::size_t{d->width} * d->height * 3);
  } else {
    expect_raw_error(d.error(), "decode", tally);
  }

  if (const auto l = native::decode_linear(path, false)) {
    ++tally.ok;
    EXPECT_GT(l->width, 0u);
    EXPECT_GT(l->height, 0u);
    EXPECT_EQ(l->pixels.size(), std::size_t{l->width} * l->height * 3);
  } else {
    expect_raw_error(l.error(), "decode_linear", tally);
  }

  if (const auto t = native::thumbnail(path)) {
    ++tally.ok;
    if (*t) {
      const native::RawThumb& thumb = **t;
      EXPECT_GT(thumb.width, 0u);
      EXPECT_GT(thumb.height, 0u);
      if (thumb.is_bitmap) {
        EXPECT_EQ(thumb.bytes.size(), std::size_t{thumb.width} * thumb.height * 3);
      } else {
        ASSERT_GE(thumb.bytes.size(), 6u);
        EXPECT_EQ(thumb.bytes[0], 0xFF);
        EXPECT_EQ(thumb.bytes[1], 0xD8);
      }
    }
  } else {
    expect_raw_error(t.error(), "thumbnail", tally);
  }

  if (const auto p = decode_for_display(path, kDng, {}, 2048)) {
    ++tally.ok;
    EXPECT_GT(p->picture.width, 0u);
    EXPECT_GT(p->picture.height, 0u);
    EXPECT_TRUE(p->picture.well_formed());
    if (p->source == PictureSource::RawDecode) {
      EXPECT_TRUE(p->full_size.has_value());
    }
  } else {
    ++tally.refused;
    // When every source fails, the LibRaw decode's error is the one returned.
    EXPECT_EQ(p.error().kind(), ErrorKind::Decode) << p.error().to_string();
    const std::string& text = p.error().text();
    EXPECT_TRUE(text.starts_with("RAW decode failed: ") || text == "LibRaw returned a malformed buffer") << text;
    EXPECT_GT(text.size(), std::string("RAW decode failed: ").size()) << text;
  }
}

std::uint32_t le(const Bytes& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

// The header and the entry tables of the first directory and of the raw's
// sub-directory (named by tag 330): where a damaged byte changes what the
// readers believe about the file.
std::vector<std::size_t> structure(const Bytes& dng) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < 8; ++i) at.push_back(i);
  std::vector<std::size_t> tables = {le(dng, 4, 4)};
  for (std::size_t t = 0; t < tables.size(); ++t) {
    const std::size_t ifd = tables[t];
    const std::size_t count = le(dng, ifd, 2);
    for (std::size_t i = ifd; i < ifd + 2 + count * 12 + 4; ++i) at.push_back(i);
    for (std::size_t e = 0; e < count; ++e) {
      if (le(dng, ifd + 2 + e * 12, 2) == 330) tables.push_back(le(dng, ifd + 2 + e * 12 + 8, 4));
    }
  }
  return at;
}

struct Damage {
  std::size_t at;
  bool zero;  // else every bit flipped
};

// Dense damage over the structure (the bytes at `flip_step` intervals
// flipped, those at `zero_step` intervals from the second zeroed), then every
// 97th byte of the rest, flipped and zeroed in turn.
std::vector<Damage> damages(const Bytes& dng, std::size_t flip_step, std::size_t zero_step) {
  std::vector<Damage> out;
  const std::vector<std::size_t> dense = structure(dng);
  for (std::size_t i = 0; i < dense.size(); ++i) {
    if (i % flip_step == 0) out.push_back({dense[i], false});
    if (i % zero_step == 1) out.push_back({dense[i], true});
  }
  bool zero = false;
  for (std::size_t i = 0; i < dng.size(); i += 97) {
    if (std::find(dense.begin(), dense.end(), i) != dense.end()) continue;
    out.push_back({i, zero});
    zero = !zero;
  }
  return out;
}

TEST(DamagedRaw, EveryPathReturnsAnErrorOrAWellFormedPicture) {
  bfx_test::TempDir dir;
  const auto path = dir / "damaged.dng";

  // A small raw with a bitmap thumbnail, and one with a JPEG thumbnail that
  // the display decode also finds as an embedded preview.
  bfx_test::DngOptions bitmap;
  bitmap.width = 32;  // LibRaw refuses raws narrower or lower than 22
  bitmap.height = 24;
  bitmap.bitmap_thumbnail = true;
  bitmap.thumb_width = 8;
  bitmap.thumb_height = 6;
  bfx_test::DngOptions jpeg = bitmap;
  jpeg.bitmap_thumbnail = false;
  jpeg.jpeg_thumbnail = *bfx_core::imaging::encode::encode_jpeg(bfx_test::busy_picture(16, 12), 80);
  jpeg.thumb_width = 16;
  jpeg.thumb_height = 12;
  const std::size_t strip_bytes = 32 * 24 * 2;

  // Every other byte of the JPEG file's structure is flipped (the low bytes
  // of every field: the file is little-endian and the fields are aligned) and
  // every third one zeroed; the bitmap file's structure is sampled more thinly.
  struct Subject {
    bfx_test::DngOptions options;
    std::size_t flip_step;
    std::size_t zero_step;
  };
  for (const auto& [options, flip_step, zero_step] : {Subject{jpeg, 2, 3}, Subject{bitmap, 5, 7}}) {
    const Bytes good = bfx_test::make_dng(options);
    SCOPED_TRACE(options.bitmap_thumbnail ? "bitmap thumbnail" : "JPEG thumbnail");

    // The intact file works on every path.
    bfx_test::write_file(path, good);
    Tally intact;
    run_all(path, intact);
    EXPECT_EQ(intact.ok, 4);

    Tally tally;
    for (const Damage& d : damages(good, flip_step, zero_step)) {
      Bytes damaged = good;
      damaged[d.at] = d.zero ? 0 : static_cast<std::uint8_t>(damaged[d.at] ^ 0xFF);
      if (damaged == good) continue;
      SCOPED_TRACE(::testing::Message() << (d.zero ? "zeroed" : "flipped") << " byte " << d.at);
      bfx_test::write_file(path, damaged);
      run_all(path, tally);
    }
    std::vector<std::size_t> cuts = {
        0, 1, 4, 8, 9, 64, good.size() / 4, good.size() / 2, good.size() - strip_bytes, good.size() - 1};
    for (std::size_t cut = 293; cut < good.size(); cut += 293) cuts.push_back(cut);
    for (const std::size_t cut : cuts) {
      SCOPED_TRACE(::testing::Message() << "cut at " << cut);
      bfx_test::write_file(path, Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)));
      run_all(path, tally);
    }
    // The table reaches both outcomes.
    EXPECT_GT(tally.ok, 0);
    EXPECT_GT(tally.refused, 0);
  }
}

}  // namespace damaged_raw_test
