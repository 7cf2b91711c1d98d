// Small DNG files made by the tests themselves: a 16-bit CFA raw image in a
// sub-directory and, optionally, a thumbnail (JPEG or 8-bit RGB) in IFD0.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bfx_test {

// Grows a little-endian TIFF in a single byte vector. An offset that is not yet known is written
// as zero and patched later: add_ifd records where the value field of each tag sits, and add_data
// or a later add_ifd fills it in. Positions are remembered per tag for the directory added last,
// so a caller that needs one after adding another directory with the same tag has to fetch it
// first.
class TiffBuilder {
 public:
  // The numbers are the TIFF field type codes, because add_ifd writes them into the entry
  // unchanged.
  enum Type : std::uint16_t { Byte = 1, Ascii = 2, Short = 3, Long = 4, Rational = 5, Undefined = 7, SRational = 10 };

  struct Entry {
    std::uint16_t tag;
    Type type;
    // Counts values, not bytes: three Shorts have count 3 and six bytes of data.
    std::uint32_t count;
    std::vector<std::uint8_t> data;  // little-endian value bytes
  };

  static Entry shorts(std::uint16_t tag, std::vector<std::uint16_t> values) {
    Entry e{tag, Short, static_cast<std::uint32_t>(values.size()), {}};
    for (auto v : values) append16(e.data, v);
    return e;
  }
  static Entry longs(std::uint16_t tag, std::vector<std::uint32_t> values) {
    Entry e{tag, Long, static_cast<std::uint32_t>(values.size()), {}};
    for (auto v : values) append32(e.data, v);
    return e;
  }
  static Entry bytes(std::uint16_t tag, std::vector<std::uint8_t> values) {
    return Entry{tag, Byte, static_cast<std::uint32_t>(values.size()), std::move(values)};
  }
  // TIFF counts the terminating NUL of a string, so "Testmaker" with its 9 letters gets count 10.
  static Entry ascii(std::uint16_t tag, const std::string& text) {
    Entry e{tag, Ascii, static_cast<std::uint32_t>(text.size() + 1), {}};
    e.data.assign(text.begin(), text.end());
    e.data.push_back(0);
    return e;
  }
  // Each pair is numerator, then denominator, and counts as one value of 8 bytes, so even a single
  // rational is too long to sit inside its entry. The cast to unsigned keeps the two's complement
  // bits of a negative number, which SRational reads back as signed.
  static Entry rationals(std::uint16_t tag, std::vector<std::pair<std::int32_t, std::int32_t>> values, bool is_signed) {
    Entry e{tag, is_signed ? SRational : Rational, static_cast<std::uint32_t>(values.size()), {}};
    for (auto [n, d] : values) {
      append32(e.data, static_cast<std::uint32_t>(n));
      append32(e.data, static_cast<std::uint32_t>(d));
    }
    return e;
  }

  // The 8-byte header: byte order mark, the number 42, and a zero link to the first directory at
  // bytes 4 to 7. That link is what kFirstIfdLink points to.
  TiffBuilder() { out_ = {'I', 'I', 42, 0, 0, 0, 0, 0}; }

  // Writes one directory (entries sorted by tag) and returns its offset.
  // `link_at`, when given, is a position that receives this offset.
  std::uint32_t add_ifd(std::vector<Entry> entries, std::optional<std::size_t> link_at) {
    // TIFF wants ascending tags within a directory. Sorting here lets callers append entries in
    // whatever order suits them.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    // TIFF offsets have to be even, so an odd length gets one filler byte before the position is
    // taken.
    if (out_.size() % 2) out_.push_back(0);
    const auto offset = static_cast<std::uint32_t>(out_.size());
    if (link_at) patch32(*link_at, offset);
    append16(out_, static_cast<std::uint16_t>(entries.size()));
    std::vector<std::size_t> value_at;
    for (const auto& e : entries) {
      append16(out_, e.tag);
      append16(out_, e.type);
      append32(out_, e.count);
      value_at.push_back(out_.size());
      // A value of up to 4 bytes lives in the entry itself, padded with zeros at the end. A longer
      // one leaves four zero bytes here, which the second loop turns into an offset: {2, 2} as
      // Shorts is 4 bytes and stays inline, {8, 8, 8} is 6 bytes and moves out.
      std::vector<std::uint8_t> inline_value = e.data.size() <= 4 ? e.data : std::vector<std::uint8_t>{};
      inline_value.resize(4, 0);
      out_.insert(out_.end(), inline_value.begin(), inline_value.end());
    }
    // The link to the next directory starts as zero, which ends the chain. It stays so unless a
    // later add_ifd receives this position as its link_at.
    next_at_ = out_.size();
    append32(out_, 0);
    // Long values can only follow once all entries and the link are written, because those must
    // lie without gaps. The index matches value_at since both loops run over the same sorted list.
    for (std::size_t i = 0; i < entries.size(); ++i) {
      value_pos_[entries[i].tag] = value_at[i];
      if (entries[i].data.size() > 4) {
        if (out_.size() % 2) out_.push_back(0);
        patch32(value_at[i], static_cast<std::uint32_t>(out_.size()));
        out_.insert(out_.end(), entries[i].data.begin(), entries[i].data.end());
      }
    }
    return offset;
  }

  // Position of the inline value of the last directory's tag (for offsets).
  std::size_t value_position(std::uint16_t tag) const { return value_pos_.at(tag); }
  // Refers to the directory added last, so adding a sub-directory replaces it; make_dng saves the
  // link of IFD0 before it adds the raw directory.
  std::size_t next_link() const { return next_at_; }

  // Appends data and writes its offset at `patch_at`.
  void add_data(const std::vector<std::uint8_t>& data, std::size_t patch_at) {
    if (out_.size() % 2) out_.push_back(0);
    // Has to come before the insert, while the size of the output is still the start of the new
    // data.
    patch32(patch_at, static_cast<std::uint32_t>(out_.size()));
    out_.insert(out_.end(), data.begin(), data.end());
  }

  static constexpr std::size_t kFirstIfdLink = 4;
  const std::vector<std::uint8_t>& bytes() const { return out_; }

  static void append16(std::vector<std::uint8_t>& v, std::uint16_t x) {
    v.push_back(static_cast<std::uint8_t>(x));
    v.push_back(static_cast<std::uint8_t>(x >> 8));
  }
  static void append32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
  }

 private:
  // Overwrites four bytes that already exist and never grows the output, so at + 3 must lie inside
  // it.
  void patch32(std::size_t at, std::uint32_t x) {
    for (int i = 0; i < 4; ++i) out_[at + i] = static_cast<std::uint8_t>(x >> (8 * i));
  }
  std::vector<std::uint8_t> out_;
  // A later directory overwrites the tags it shares with an earlier one, and the rest of the
  // earlier positions remain. Looking up a tag that was never written makes at() throw.
  std::map<std::uint16_t, std::size_t> value_pos_;
  std::size_t next_at_ = 0;
};

// The defaults describe a complete file, an uncompressed 64 x 48 raw of 16 bits without a
// thumbnail, so tests can pass {} and change only what they need.
struct DngOptions {
  std::uint32_t width = 64;
  std::uint32_t height = 48;
  std::uint16_t orientation = 1;
  std::uint16_t compression = 1;    // 8 makes a deflate-compressed raw (with meaningless data)
  std::uint16_t sample_format = 1;  // 3 for floating point
  // 16 stores two bytes per sample; other values take the path that stores one byte, the 12-bit
  // value shifted down by 4.
  std::uint16_t bits = 16;
  // Wins over bitmap_thumbnail when both are set.
  std::optional<std::vector<std::uint8_t>> jpeg_thumbnail;  // JPEG stream in IFD0
  // Written to IFD0 as given and not measured from the JPEG, so the caller keeps it in step with
  // the stream.
  std::uint32_t thumb_width = 0;                            // the JPEG's size, or the bitmap's
  std::uint32_t thumb_height = 0;
  bool bitmap_thumbnail = false;  // an 8-bit RGB thumbnail of thumb_width × thumb_height in IFD0
  bool header_only = false;       // the raw strip is listed at full size but its data is left out
  // A flat raw instead of the ramp: one value per CFA site, in the order
  // red, green (red rows), green (blue rows), blue.
  std::optional<std::array<std::uint16_t, 4>> flat_cfa;
  // ColorMatrix1 (XYZ to camera), row-major, in ten-thousandths; identity when absent.
  std::optional<std::array<std::int32_t, 9>> color_matrix;
  // JPEG streams named by JPEGInterchangeFormat (513/514) in directories
  // chained after IFD0, one directory each.
  std::vector<std::vector<std::uint8_t>> linked_previews;
};

// Turns the ten-thousandths into fractions over 10000, so 10000 becomes 10000/10000, which is 1.
inline std::vector<std::pair<std::int32_t, std::int32_t>> color_matrix(const DngOptions& o) {
  const std::array<std::int32_t, 9> m =
      o.color_matrix.value_or(std::array<std::int32_t, 9>{10000, 0, 0, 0, 10000, 0, 0, 0, 10000});
  std::vector<std::pair<std::int32_t, std::int32_t>> out;
  for (auto v : m) out.emplace_back(v, 10000);
  return out;
}

// A Bayer (RGGB) raw of a smooth colour ramp (or flat), values within 12 bits.
inline std::vector<std::uint8_t> make_dng(const DngOptions& o) {
  using B = TiffBuilder;
  B tiff;
  const bool has_thumb = o.jpeg_thumbnail.has_value() || o.bitmap_thumbnail;
  // These entries belong in IFD0 whichever layout is chosen: they join the raw's own entries when
  // there is no thumbnail, and the thumbnail's entries otherwise.
  std::vector<B::Entry> common{
      B::ascii(271, "Testmaker"),
      B::ascii(272, "Model One"),
      B::shorts(274, {o.orientation}),
      B::bytes(50706, {1, 4, 0, 0}),
      B::bytes(50707, {1, 1, 0, 0}),
      B::ascii(50708, "Testmaker Model One"),
      B::rationals(50721, color_matrix(o), true),
      B::rationals(50728, {{1, 2}, {1, 1}, {2, 3}}, false),
      B::shorts(50778, {21}),
  };

  std::vector<std::uint8_t> raw_data;
  if (o.header_only) {
    // A token strip, just enough for the offset to point at something. The listed byte count is
    // computed from the dimensions instead.
    raw_data.assign(16, 0);
  } else if (o.compression == 1) {
    for (std::uint32_t y = 0; y < o.height; ++y) {
      for (std::uint32_t x = 0; x < o.width; ++x) {
        // The flat index is row parity times 2 plus column parity, so y = 1, x = 0 picks element
        // 2, the green of a blue row. The ramp runs from 256 to below 3756: at the last pixel of a
        // 64 x 48 raw it is 256 + 2953 + 489 = 3698, under the white level of 4095.
        const std::uint32_t v = o.flat_cfa
                                    ? (*o.flat_cfa)[(y % 2) * 2 + x % 2]
                                    : 256 + (3000 * x / (o.width ? o.width : 1) + 500 * y / (o.height ? o.height : 1));
        if (o.bits == 16)
          B::append16(raw_data, static_cast<std::uint16_t>(v));
        else
          raw_data.push_back(static_cast<std::uint8_t>(v >> 4));
      }
    }
  } else {
    // Filler of half a byte per pixel plus 64, so 1600 bytes for 64 x 48. Widening to size_t first
    // keeps the product from wrapping at 32 bits.
    raw_data.assign(static_cast<std::size_t>(o.width) * o.height / 2 + 64, 0x5A);
  }
  // The zero under tag 273 is a placeholder for the strip offset, patched by add_data once the
  // strip is appended.
  std::vector<B::Entry> raw{
      B::longs(254, {0}),
      B::longs(256, {o.width}),
      B::longs(257, {o.height}),
      B::shorts(258, {o.bits}),
      B::shorts(259, {o.compression}),
      B::shorts(262, {32803}),
      B::longs(273, {0}),
      B::shorts(277, {1}),
      B::longs(278, {o.height}),
      B::longs(279, {o.header_only ? o.width * o.height * (o.bits / 8u) : static_cast<std::uint32_t>(raw_data.size())}),
      B::shorts(284, {1}),
      B::shorts(339, {o.sample_format}),
      B::shorts(33421, {2, 2}),
      B::bytes(33422, {0, 1, 1, 2}),
      B::longs(50714, {0}),
      B::longs(50717, {o.sample_format == 3 ? 1u : 4095u}),
  };

  std::size_t ifd0_next = 0;
  if (!has_thumb) {
    for (auto& e : common) raw.push_back(e);
    // Without a thumbnail the raw directory itself is IFD0 and takes the common entries with it.
    tiff.add_ifd(raw, B::kFirstIfdLink);
    ifd0_next = tiff.next_link();
    tiff.add_data(raw_data, tiff.value_position(273));
  } else {
    std::vector<std::uint8_t> thumb;
    std::vector<B::Entry> ifd0 = common;
    ifd0.push_back(B::longs(254, {1}));
    ifd0.push_back(B::longs(256, {o.thumb_width}));
    ifd0.push_back(B::longs(257, {o.thumb_height}));
    ifd0.push_back(B::shorts(258, {8, 8, 8}));
    ifd0.push_back(B::shorts(277, {3}));
    ifd0.push_back(B::longs(278, {o.thumb_height}));
    ifd0.push_back(B::shorts(284, {1}));
    if (o.jpeg_thumbnail) {
      thumb = *o.jpeg_thumbnail;
      ifd0.push_back(B::shorts(259, {7}));
      ifd0.push_back(B::shorts(262, {6}));
    } else {
      for (std::uint32_t y = 0; y < o.thumb_height; ++y)
        for (std::uint32_t x = 0; x < o.thumb_width; ++x) {
          // Dividing by the width rather than width - 1 means the ramp stops short of 255: at
          // width 20 the last column is 19 * 255 / 20 = 242.
          thumb.push_back(static_cast<std::uint8_t>(x * 255 / (o.thumb_width ? o.thumb_width : 1)));
          thumb.push_back(static_cast<std::uint8_t>(y * 255 / (o.thumb_height ? o.thumb_height : 1)));
          thumb.push_back(128);
        }
      ifd0.push_back(B::shorts(259, {1}));
      ifd0.push_back(B::shorts(262, {2}));
    }
    ifd0.push_back(B::longs(273, {0}));
    ifd0.push_back(B::longs(279, {static_cast<std::uint32_t>(thumb.size())}));
    // Placeholder for the offset of the raw sub-directory, filled in when add_ifd receives this
    // position as its link.
    ifd0.push_back(B::longs(330, {0}));
    tiff.add_ifd(ifd0, B::kFirstIfdLink);
    ifd0_next = tiff.next_link();
    // Both directories contain tag 273, so these positions must be read before the raw directory
    // is added; afterwards value_position(273) means the raw's strip.
    const std::size_t strip_at = tiff.value_position(273);
    const std::size_t sub_at = tiff.value_position(330);
    tiff.add_data(thumb, strip_at);
    tiff.add_ifd(raw, sub_at);
    tiff.add_data(raw_data, tiff.value_position(273));
  }
  // Each preview directory is linked from the one before, beginning at IFD0. With no previews the
  // link of IFD0 keeps its zero and the chain ends there.
  std::size_t link = ifd0_next;
  for (const auto& preview : o.linked_previews) {
    tiff.add_ifd({B::longs(254, {1}), B::longs(513, {0}), B::longs(514, {static_cast<std::uint32_t>(preview.size())})},
                 link);
    link = tiff.next_link();
    tiff.add_data(preview, tiff.value_position(513));
  }
  return tiff.bytes();
}

// A JPEG stream whose first frame header is made to claim width × height,
// whatever its scan holds: a thumbnail that is measured, never decoded.
inline std::vector<std::uint8_t> jpeg_claiming(std::vector<std::uint8_t> jpeg, std::uint16_t width,
                                               std::uint16_t height) {
  // Starts after the two-byte start marker and hops from segment to segment. A segment is a marker
  // of 2 bytes followed by a big-endian length that includes its own 2 bytes, hence the step of 2
  // plus length. The bound keeps pos + 8 inside the stream; if no frame header turns up, the
  // stream is returned unchanged.
  for (std::size_t pos = 2; pos + 9 < jpeg.size();) {
    const std::uint8_t code = jpeg[pos + 1];
    if (code >= 0xC0 && code <= 0xC2) {
      // In a frame header the height comes before the width, after marker, length and one
      // precision byte. A width of 20001 is 0x4E21 and is stored as 4E 21.
      jpeg[pos + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[pos + 6] = static_cast<std::uint8_t>(height);
      jpeg[pos + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[pos + 8] = static_cast<std::uint8_t>(width);
      break;
    }
    pos += 2 + ((std::size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3]);
  }
  return jpeg;
}

// An empty vector still creates the file, which is how the tests get an empty one. Binary mode
// prevents newline translation.
inline void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace bfx_test
