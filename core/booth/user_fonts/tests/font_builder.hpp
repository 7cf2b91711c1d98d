// Small font files made by the tests: an sfnt with the tables asked for, so
// that each import rule can be met or broken one table at a time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace font_builder {

using Bytes = std::vector<std::uint8_t>;

// Appends big-endian, the byte order of sfnt files, and keeps the low 16 bits: 0x12345 is stored
// as 23 45.
inline void u16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
inline void u32(Bytes& b, std::uint32_t v) {
  u16(b, v >> 16);
  u16(b, v & 0xFFFF);
}
// Overwrites two bytes in place and never grows the buffer, so b must already hold at + 2 bytes.
inline void put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}

// The file: version, then the directory of the tables in tag order.
inline Bytes sfnt(const std::map<std::string, Bytes>& tables, std::uint32_t version = 0x00010000) {
  Bytes out;
  u32(out, version);
  u16(out, static_cast<std::uint32_t>(tables.size()));
  // The three search fields of the header stay zero, as does each table's checksum below.
  u16(out, 0);
  u16(out, 0);
  u16(out, 0);
  // Table data starts after the 12-byte header and one 16-byte entry per table, so with two tables
  // the first lies at 44.
  std::uint32_t offset = static_cast<std::uint32_t>(12 + 16 * tables.size());
  for (const auto& [tag, data] : tables) {
    // The tag's bytes are written as they are, so a tag must have exactly four characters, as "CFF
    // " has with its space. Any other length would shift the rest of the directory.
    for (char c : tag) out.push_back(static_cast<std::uint8_t>(c));
    u32(out, 0);
    u32(out, offset);
    u32(out, static_cast<std::uint32_t>(data.size()));
    // Rounds up to a multiple of four, so 54 bytes take up 56. The loop below must pad in the same
    // way, or the offsets would miss their tables. The directory still records the unpadded size.
    offset += static_cast<std::uint32_t>((data.size() + 3) & ~std::size_t{3});
  }
  for (const auto& [tag, data] : tables) {
    out.insert(out.end(), data.begin(), data.end());
    while (out.size() % 4) out.push_back(0);
  }
  return out;
}

// A cmap subtable of format 4 from segments {start, end, delta}; `glyphs`
// gives a segment that maps through the glyph array instead.
struct Segment {
  // With no glyphs, delta is added to the character code modulo 65536. With glyphs, there should
  // be one per code from start to end, and a delta of 0 leaves their ids as given.
  std::uint16_t start, end, delta;
  std::vector<std::uint16_t> glyphs = {};
};
inline Bytes format4(std::vector<Segment> segs) {
  // Format 4 requires a last segment at 0xFFFF. Its delta of 1 wraps to glyph 0. Callers give
  // their own segments in ascending order, since nothing is sorted here.
  segs.push_back({0xFFFF, 0xFFFF, 1});
  const std::size_t n = segs.size();
  Bytes b;
  u16(b, 4);
  u16(b, 0);  // length, set below
  u16(b, 0);
  u16(b, static_cast<std::uint32_t>(2 * n));
  u16(b, 0);
  u16(b, 0);
  u16(b, 0);
  for (const auto& s : segs) u16(b, s.end);
  u16(b, 0);
  for (const auto& s : segs) u16(b, s.start);
  for (const auto& s : segs) u16(b, s.delta);
  // Range offsets point into the glyph array after them.
  std::size_t array_index = 0;
  std::vector<std::uint16_t> array;
  for (std::size_t i = 0; i < n; ++i) {
    if (segs[i].glyphs.empty()) {
      u16(b, 0);
      continue;
    }
    // The offset counts from this very word: over the remaining n - i offset words, then over the
    // glyphs already stored. With n = 2, i = 0 and an empty array it is 4.
    u16(b, static_cast<std::uint32_t>(2 * (n - i) + 2 * array_index));
    array.insert(array.end(), segs[i].glyphs.begin(), segs[i].glyphs.end());
    array_index += segs[i].glyphs.size();
  }
  for (auto g : array) u16(b, g);
  // The length is known only now, after the glyph array, and goes into the placeholder at byte 2.
  put16(b, 2, static_cast<std::uint32_t>(b.size()));
  return b;
}
// Format 12 (or 13) from groups {start, end, glyph}.
inline Bytes format12(const std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>>& groups,
                      std::uint16_t format = 12) {
  // Both formats share this layout. In 12 the glyph id rises with the code through a group, in 13
  // the whole group maps to the one glyph.
  Bytes b;
  u16(b, format);
  u16(b, 0);
  u32(b, static_cast<std::uint32_t>(16 + 12 * groups.size()));
  u32(b, 0);
  u32(b, static_cast<std::uint32_t>(groups.size()));
  for (const auto& [s, e, g] : groups) {
    u32(b, s);
    u32(b, e);
    u32(b, g);
  }
  return b;
}
inline Bytes format0(const std::map<std::uint8_t, std::uint8_t>& glyphs) {
  Bytes b;
  u16(b, 0);
  // 6 bytes of header plus one glyph byte for each of the 256 codes. Codes not in the map get
  // glyph 0.
  u16(b, 262);
  u16(b, 0);
  for (int c = 0; c < 256; ++c) b.push_back(glyphs.count(static_cast<std::uint8_t>(c)) ? glyphs.at(c) : 0);
  return b;
}
// Covers consecutive codes from `first`, so glyphs[i] belongs to code first + i and gaps need an
// explicit 0.
inline Bytes format6(std::uint16_t first, const std::vector<std::uint16_t>& glyphs) {
  Bytes b;
  u16(b, 6);
  u16(b, static_cast<std::uint32_t>(10 + 2 * glyphs.size()));
  u16(b, 0);
  u16(b, first);
  u16(b, static_cast<std::uint32_t>(glyphs.size()));
  for (auto g : glyphs) u16(b, g);
  return b;
}
struct Sub {
  std::uint16_t platform, encoding;
  Bytes table;
};
inline Bytes cmap(const std::vector<Sub>& subs) {
  Bytes b;
  u16(b, 0);
  u16(b, static_cast<std::uint32_t>(subs.size()));
  // Offsets count from the start of the cmap table: 4 bytes of header and 8 per record, so a
  // single subtable starts at 12. Subtables follow one another without padding.
  std::uint32_t offset = static_cast<std::uint32_t>(4 + 8 * subs.size());
  for (const auto& s : subs) {
    u16(b, s.platform);
    u16(b, s.encoding);
    u32(b, offset);
    offset += static_cast<std::uint32_t>(s.table.size());
  }
  for (const auto& s : subs) b.insert(b.end(), s.table.begin(), s.table.end());
  return b;
}

struct NameRecord {
  std::uint16_t platform, encoding, language, id;
  std::u16string text;
};
// Text is stored as big-endian UTF-16 whatever platform the record names. Its length is in bytes,
// so "Test Sans" with 9 units gives 18.
inline Bytes name_table(const std::vector<NameRecord>& records) {
  Bytes b, storage;
  u16(b, 0);
  u16(b, static_cast<std::uint32_t>(records.size()));
  u16(b, static_cast<std::uint32_t>(6 + 12 * records.size()));
  for (const auto& r : records) {
    u16(b, r.platform);
    u16(b, r.encoding);
    u16(b, r.language);
    u16(b, r.id);
    u16(b, static_cast<std::uint32_t>(2 * r.text.size()));
    // The offset is relative to the storage area, so it must be taken before this record's text is
    // appended.
    u16(b, static_cast<std::uint32_t>(storage.size()));
    for (char16_t c : r.text) u16(storage, c);
  }
  b.insert(b.end(), storage.begin(), storage.end());
  return b;
}

struct Options {
  std::uint32_t upem = 1000;
  int ascender = 800, descender = -200;
  std::uint16_t glyphs = 4;
  std::string outlines = "glyf";  // "" for none
  std::vector<NameRecord> names = {{3, 1, 0x0409, 1, u"Test Sans"}};
  // When unset, the whole OS/2 table is left out, and fs_selection and os2_size have no effect.
  std::optional<std::uint16_t> weight_class = 400;
  std::uint16_t fs_selection = 0;
  std::size_t os2_size = 96;
  std::optional<std::int32_t> italic_angle;                   // 16.16
  std::optional<std::pair<std::int32_t, std::int32_t>> wght;  // 16.16 minimum and maximum
  // The function needs its namespace here because the member of the same name hides it.
  Bytes cmap = font_builder::cmap({{3, 1, format4({{0x20, 0x7E, 1}})}});
  std::uint32_t salt = 0;  // changes the bytes, not the face
};

inline Bytes font(const Options& o) {
  std::map<std::string, Bytes> t;
  Bytes head(54, 0);
  put16(head, 0, 1);
  // The magic number 0x5F0F3CF5 that the format requires in every head table.
  head[12] = 0x5F, head[13] = 0x0F, head[14] = 0x3C, head[15] = 0xF5;
  put16(head, 18, o.upem);
  // Salt goes into the checksum adjustment field, so files can differ in bytes while their names
  // and metrics stay equal.
  put16(head, 8, o.salt >> 16);
  put16(head, 10, o.salt & 0xFFFF);
  t["head"] = head;
  Bytes hhea(36, 0);
  put16(hhea, 0, 1);
  // Negative values are stored in two's complement: -200 becomes 0xFF38.
  put16(hhea, 4, static_cast<std::uint16_t>(o.ascender));
  put16(hhea, 6, static_cast<std::uint16_t>(o.descender));
  put16(hhea, 34, 1);
  t["hhea"] = hhea;
  Bytes maxp;
  u32(maxp, 0x00005000);
  u16(maxp, o.glyphs);
  t["maxp"] = maxp;
  t["cmap"] = o.cmap;
  // Sixteen zero bytes make the outline table present but give it no real outlines.
  if (!o.outlines.empty()) t[o.outlines] = Bytes(16, 0);
  if (!o.names.empty()) t["name"] = name_table(o.names);
  if (o.weight_class) {
    Bytes os2(o.os2_size, 0);
    // The size checks let a test shorten OS/2: below 6 bytes the weight is not written, below 64
    // the selection flags are not.
    if (os2.size() >= 6) put16(os2, 4, *o.weight_class);
    if (os2.size() >= 64) put16(os2, 62, o.fs_selection);
    t["OS/2"] = os2;
  }
  if (o.italic_angle) {
    Bytes post;
    u32(post, 0x00030000);
    // In 16.16, an angle of -12 degrees is -12 * 65536 = -786432, stored as FFF40000.
    u32(post, static_cast<std::uint32_t>(*o.italic_angle));
    post.resize(32, 0);
    t["post"] = post;
  }
  if (o.wght) {
    Bytes fvar;
    u32(fvar, 0x00010000);
    u16(fvar, 16);
    u16(fvar, 2);
    u16(fvar, 1);
    u16(fvar, 20);
    u16(fvar, 0);
    u16(fvar, 4);
    for (char c : std::string("wght")) fvar.push_back(static_cast<std::uint8_t>(c));
    u32(fvar, static_cast<std::uint32_t>(o.wght->first));
    // The axis record holds minimum, default and maximum in that order, and the default is set to
    // the minimum.
    u32(fvar, static_cast<std::uint32_t>(o.wght->first));
    u32(fvar, static_cast<std::uint32_t>(o.wght->second));
    u16(fvar, 0);
    u16(fvar, 256);
    t["fvar"] = fvar;
  }
  // CFF outlines need the version tag OTTO instead of 1.0. The match is exact, including the
  // trailing space.
  return sfnt(t, o.outlines == "CFF " ? 0x4F54544Fu : 0x00010000u);
}

}  // namespace font_builder
