/*
 * Keeps a library of imported fonts in one folder: copies named after the hash of their bytes, and
 * a JSON index of families and faces. An import checks the name and size of the source, takes
 * family name, weights, slant, metrics and coverage from its tables, and then changes the index
 * while it holds WRITES. A copy is written before the index that names it and deleted after the
 * index that dropped it, so a stop halfway leaves a spare file and not a face without one. list
 * and write take no lock themselves; import, remove and register_fonts hold it around them.
 * register_fonts hands the stored faces to the layout, which import and remove leave to their
 * caller.
 */
#include "core/booth/user_fonts/user_fonts.hpp"

#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <set>
#include <utility>

#include "core/booth/fonts/fonts.hpp"
#include "core/hashing/hashing.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/util/file.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::booth::user_fonts {

// Shared by every UserFonts object in the process, whatever its folder. It is not recursive, so a
// function that calls import, remove or register_fonts, as import_files does, must not hold it.
std::mutex WRITES;

namespace fs = std::filesystem;
using i18n::tr;
using json::Json;

namespace {

constexpr std::string_view kUserFontsLog = "bfx_core::booth::user_fonts";

// Big-endian reads that refuse to leave the table: a font is outside input,
// and every offset and count in it may lie.
class Table {
 public:
  // Holds a view and no copy, so the bytes have to outlive the table and whatever from cuts out of
  // it.
  explicit Table(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::size_t size() const { return bytes_.size(); }
  // Compares n with the room left instead of adding it to at, because the sum could wrap round for
  // a huge offset. With 10 bytes, at 8 and n 4, the room is 2 and the answer is no.
  bool has(std::size_t at, std::size_t n) const { return at <= bytes_.size() && n <= bytes_.size() - at; }
  std::optional<std::uint16_t> u16(std::size_t at) const {
    if (!has(at, 2)) return std::nullopt;
    return static_cast<std::uint16_t>(bytes_[at] << 8 | bytes_[at + 1]);
  }
  std::optional<std::uint32_t> u32(std::size_t at) const {
    if (!has(at, 4)) return std::nullopt;
    return std::uint32_t{bytes_[at]} << 24 | std::uint32_t{bytes_[at + 1]} << 16 | std::uint32_t{bytes_[at + 2]} << 8 |
           std::uint32_t{bytes_[at + 3]};
  }
  // The same four bytes read with a sign: FFF40000 is -786432, which is -12 in 16.16 fixed point.
  std::optional<std::int32_t> i32(std::size_t at) const {
    auto v = u32(at);
    if (!v) return std::nullopt;
    return static_cast<std::int32_t>(*v);
  }
  // An offset past the end gives an empty table, whose reads then find nothing; subspan itself
  // must not be called with such an offset. The part runs to the end of the whole table, not to
  // the end of the subtable.
  Table from(std::size_t at) const { return Table(at <= bytes_.size() ? bytes_.subspan(at) : bytes_.subspan(0, 0)); }
  std::span<const std::uint8_t> bytes() const { return bytes_; }

 private:
  std::span<const std::uint8_t> bytes_;
};

// One table of the face, owned while it is read.
class FaceTable {
 public:
  // HarfBuzz answers with an empty blob for a table the face does not have, so a lacking table
  // shows as length 0 and its reads as no value.
  FaceTable(hb_face_t* face, hb_tag_t tag) : blob_(hb_face_reference_table(face, tag)) {
    unsigned length = 0;
    const char* data = hb_blob_get_data(blob_, &length);
    bytes_ = {reinterpret_cast<const std::uint8_t*>(data), length};
  }
  ~FaceTable() { hb_blob_destroy(blob_); }
  // A copy would release the same blob a second time.
  FaceTable(const FaceTable&) = delete;
  FaceTable& operator=(const FaceTable&) = delete;
  // The result points into the blob and is good only as long as this object lives.
  Table table() const { return Table(bytes_); }
  bool empty() const { return bytes_.empty(); }

 private:
  hb_blob_t* blob_;
  std::span<const std::uint8_t> bytes_;
};

using Ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Joins a range to the last one when it follows directly, so that code points added one by one do
// not each take an entry: 41 and then 42 become 41-42. Others are appended as they come, in no
// promised order; coverage sorts and merges them at the end. The check for 0xFFFFFFFF keeps the +
// 1 from wrapping to 0.
void add_range(Ranges& out, std::uint32_t lo, std::uint32_t hi) {
  if (!out.empty() && out.back().second != 0xFFFFFFFFu && out.back().second + 1 == lo) {
    out.back().second = std::max(out.back().second, hi);
    return;
  }
  out.emplace_back(lo, hi);
}

// Glyph 0 is the glyph for characters a font lacks, so a code point mapped to it is not covered.
void add_point(Ranges& out, std::uint32_t c, std::uint32_t glyph) {
  if (glyph != 0) add_range(out, c, c);
}

// One glyph byte for each of 256 codes, behind a header of 6 bytes.
void format0(const Table& t, Ranges& out) {
  for (std::uint32_t c = 0; c < 256; ++c) {
    if (!t.has(6 + c, 1)) return;
    add_point(out, c, t.bytes()[6 + c]);
  }
}

// Codes of one or two bytes: a key for each high byte chooses a sub-header, which tells the range
// of second bytes and where their glyphs are.
void format2(const Table& t, Ranges& out) {
  // The sub-headers start behind the 6 bytes of header and 256 keys of 2 bytes.
  constexpr std::size_t kHeaders = 6 + 512;
  for (std::uint32_t high = 0; high < 256; ++high) {
    auto key = t.u16(6 + 2 * high);
    if (!key) return;
    // A key is the sub-header's number times 8, its size in bytes; dividing and multiplying rounds
    // an odd key down to a whole sub-header. Key 16 leads to 518 + 16 = 534.
    const std::size_t header = kHeaders + (*key / 8) * 8;
    auto first = t.u16(header), count = t.u16(header + 2), delta = t.u16(header + 4), range = t.u16(header + 6);
    // Goes on instead of returning, since a later high byte may point to a sub-header that does
    // lie in the table.
    if (!first || !count || !delta || !range) continue;
    // Sub-header 0 maps the single bytes; the others the second byte of a pair.
    const bool single = *key == 0;
    // The range offset counts from its own position, 6 bytes into the sub-header.
    const std::size_t glyphs = header + 6 + *range;
    auto glyph_at = [&](std::uint32_t i) -> std::optional<std::uint32_t> {
      auto g = t.u16(glyphs + 2 * std::size_t{i});
      if (!g) return std::nullopt;
      // The delta applies to glyphs other than 0, and the sum is kept to 16 bits.
      return *g == 0 ? 0 : (*g + *delta) & 0xFFFFu;
    };
    if (single) {
      if (high < *first || high - *first >= *count) continue;
      if (auto glyph = glyph_at(high - *first)) add_point(out, high, *glyph);
      continue;
    }
    // A second byte ends at 0xFF, whatever count says.
    for (std::uint32_t i = 0; i < *count && *first + i <= 0xFF; ++i) {
      auto glyph = glyph_at(i);
      if (!glyph) break;
      // High byte 0x81 with second byte 0x40 gives the code 0x8140.
      add_point(out, high << 8 | (*first + i), *glyph);
    }
  }
}

// Segments of code points, each with a delta or a way into a glyph array. They are collected and
// sorted before use, so that segments out of order or overlapping are each looked up once and the
// work stays bounded by 65536 code points.
void format4(const Table& t, Ranges& out) {
  auto seg_x2 = t.u16(6);
  if (!seg_x2) return;
  const std::size_t segs = *seg_x2 / 2;
  // Four arrays with one entry per segment, with 2 bytes of padding behind the first. Two segments
  // give ends at 14, starts at 20, deltas at 24 and offsets at 28.
  const std::size_t ends = 14, starts = 16 + 2 * segs, deltas = 16 + 4 * segs, offsets = 16 + 6 * segs;
  struct Segment {
    std::uint32_t start, end;
    std::uint16_t delta, range;
    std::size_t range_at;
  };
  std::vector<Segment> list;
  for (std::size_t i = 0; i < segs; ++i) {
    auto end = t.u16(ends + 2 * i), start = t.u16(starts + 2 * i), delta = t.u16(deltas + 2 * i),
         range = t.u16(offsets + 2 * i);
    // The table ends here; the segments read so far are still used.
    if (!end || !start || !delta || !range) break;
    // The segment from FFFF to FFFF marks the end of the list and maps no character.
    if (*start == 0xFFFF && *end == 0xFFFF) break;
    if (*end < *start) continue;
    // Keeps the position of the range offset as well, because the offset counts from there and
    // sorting would lose it.
    list.push_back({*start, *end, *delta, *range, offsets + 2 * i});
  }
  std::stable_sort(list.begin(), list.end(), [](const Segment& a, const Segment& b) { return a.start < b.start; });
  std::uint32_t next = 0;  // every code point below it was looked up already
  for (const Segment& s : list) {
    // Skips what an earlier segment dealt with. After 40-55, next is 56, so a segment 50-60 is
    // looked up from 56 on; the lower start wins where two overlap.
    const std::uint32_t lo = std::max(s.start, next);
    if (lo > s.end) continue;
    next = s.end + 1;
    if (s.range == 0) {
      // A plain delta maps exactly one code point of the segment to glyph 0.
      const std::uint32_t zero = (0x10000u - s.delta) & 0xFFFFu;
      if (zero < lo || zero > s.end) {
        add_range(out, lo, s.end);
      } else {
        if (zero > lo) add_range(out, lo, zero - 1);
        if (zero < s.end) add_range(out, zero + 1, s.end);
      }
      continue;
    }
    for (std::uint32_t c = lo; c <= s.end; ++c) {
      // Counted from the segment's own start and not from lo, since the glyph array is laid out
      // for the whole segment even when its front was skipped.
      auto g = t.u16(s.range_at + s.range + 2 * std::size_t{c - s.start});
      if (!g) break;  // the rest of the segment lies past the table as well
      add_point(out, c, *g == 0 ? 0 : (*g + s.delta) & 0xFFFFu);
    }
  }
}

// One run of code points from first on, each with its own glyph; a count larger than the table
// ends the run at the last readable glyph.
void format6(const Table& t, Ranges& out) {
  auto first = t.u16(6), count = t.u16(8);
  if (!first || !count) return;
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto g = t.u16(10 + 2 * std::size_t{i});
    if (!g) return;
    add_point(out, *first + i, *g);
  }
}

// Like format 6, with 32-bit numbers for the first code point and the count.
void format10(const Table& t, Ranges& out) {
  auto first = t.u32(12), count = t.u32(16);
  if (!first || !count) return;
  // Counts in 64 bits, so that first plus i cannot wrap. The loop ends at the last Unicode code
  // point or at the end of the table, so an enormous count costs nothing.
  for (std::uint64_t i = 0; i < *count; ++i) {
    const std::uint64_t c = *first + i;
    if (c > 0x10FFFF) return;
    auto g = t.u16(20 + 2 * i);
    if (!g) return;
    add_point(out, static_cast<std::uint32_t>(c), *g);
  }
}

// Groups of start, end and glyph, 12 bytes each from byte 16 on. With constant set, format 13, the
// whole group shares the one glyph; otherwise the glyph goes up by one with each code point.
void format12or13(const Table& t, Ranges& out, bool constant) {
  auto groups = t.u32(12);
  if (!groups) return;
  for (std::uint64_t i = 0; i < *groups; ++i) {
    const std::size_t at = 16 + 12 * i;
    auto start = t.u32(at), end = t.u32(at + 4), glyph = t.u32(at + 8);
    if (!start || !end || !glyph) return;
    // A group that starts past Unicode or runs backwards is skipped alone; the next may be good.
    if (*start > 0x10FFFF || *end < *start) continue;
    if (constant) {
      if (*glyph == 0 || *glyph > 0xFFFF) continue;
      add_range(out, *start, std::min<std::uint32_t>(*end, 0x10FFFF));
      continue;
    }
    if (*glyph > 0xFFFF) continue;
    // When the group starts at glyph 0, its first code point is not covered but the next, with
    // glyph 1, is.
    const std::uint64_t lo = *start + (*glyph == 0 ? 1 : 0);
    // Glyph ids end at FFFF. A group from 100 to 200 that starts at glyph FFF0 is cut at 100 +
    // FFFF - FFF0 = 10F. lo can pass hi when a group of one code point maps to glyph 0.
    const std::uint64_t hi = std::min<std::uint64_t>({*end, std::uint64_t{*start} + 0xFFFF - *glyph, 0x10FFFF});
    if (lo <= hi) add_range(out, static_cast<std::uint32_t>(lo), static_cast<std::uint32_t>(hi));
  }
}

std::string hex(std::uint32_t v) { return fmt::format("{:x}", v); }

// UTF-16BE to UTF-8; unpaired surrogates become U+FFFD.
std::string from_utf16be(std::span<const std::uint8_t> b) {
  std::string out;
  // An odd byte at the end has no partner and is left out.
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
    char32_t u = static_cast<char32_t>(b[i] << 8 | b[i + 1]);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < b.size()) {
      const char32_t low = static_cast<char32_t>(b[i + 2] << 8 | b[i + 3]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // The units D83D and DE00 give 10000 + (3D << 10) + 200 = 1F600, in hex.
        util::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    util::append_utf8(out, u);
  }
  return out;
}

// Looks for the typographic family, id 16, before the plain family, id 1. For each id it tries US
// English on platform 3 first and then the remaining records in table order. A record that points
// outside the table, or whose name cleans to nothing, passes the turn to the next.
std::optional<std::string> family_from_names(hb_face_t* face) {
  FaceTable names(face, HB_TAG('n', 'a', 'm', 'e'));
  const Table t = names.table();
  auto count = t.u16(2), storage = t.u16(4);
  if (!count || !storage) return std::nullopt;
  struct Record {
    std::uint16_t platform, encoding, language, id, length, offset;
  };
  std::vector<Record> records;
  for (std::size_t i = 0; i < *count; ++i) {
    const std::size_t at = 6 + 12 * i;
    auto p = t.u16(at), e = t.u16(at + 2), l = t.u16(at + 4), n = t.u16(at + 6), len = t.u16(at + 8),
         off = t.u16(at + 10);
    if (!p || !e || !l || !n || !len || !off) break;
    // Keeps the records whose text is UTF-16, which is what decoded expects; Macintosh names use
    // other encodings.
    if (*p == 0 || (*p == 3 && (*e == 0 || *e == 1))) records.push_back({*p, *e, *l, *n, *len, *off});
  }
  auto decoded = [&](const Record& r) -> std::optional<std::string> {
    // Offsets in the records count from the string storage, not from the table.
    const std::size_t at = std::size_t{*storage} + r.offset;
    if (!t.has(at, r.length)) return std::nullopt;
    return clean_name(from_utf16be(t.bytes().subspan(at, r.length)));
  };
  for (std::uint16_t id : {std::uint16_t{16}, std::uint16_t{1}}) {
    for (const Record& r : records) {
      if (r.id != id || r.platform != 3 || r.language != 0x0409) continue;
      if (auto name = decoded(r)) return name;
    }
    for (const Record& r : records) {
      if (r.id != id) continue;
      if (auto name = decoded(r)) return name;
    }
  }
  return std::nullopt;
}

// A weight axis in fvar gives a range; without one, the weight class of OS/2 gives the same number
// twice.
std::array<std::uint16_t, 2> weights_of(hb_face_t* face) {
  FaceTable fvar(face, HB_TAG('f', 'v', 'a', 'r'));
  const Table v = fvar.table();
  auto axes = v.u16(4), count = v.u16(8), size = v.u16(10);
  // An axis record has 20 bytes; a smaller size would make the reads below run into the next
  // record. The step uses the size from the table, so longer records work too.
  if (axes && count && size && *size >= 20) {
    for (std::size_t i = 0; i < *count; ++i) {
      const std::size_t at = *axes + std::size_t{*size} * i;
      auto tag = v.u32(at);
      // The default weight lies between the two, at byte 8, and is not needed.
      auto lo = v.i32(at + 4), hi = v.i32(at + 12);
      if (!tag || !lo || !hi) break;
      if (*tag != HB_TAG('w', 'g', 'h', 't')) continue;
      // Turns 16.16 fixed point into a whole weight from 1 to 1000: 300.5 becomes 301, 0 becomes 1
      // and 1200 becomes 1000.
      auto weight = [](std::int32_t fixed) {
        return static_cast<std::uint16_t>(std::clamp(std::round(fixed / 65536.0), 1.0, 1000.0));
      };
      const std::uint16_t a = weight(*lo), b = weight(*hi);
      // Puts the smaller first even when the font has its limits reversed.
      return {std::min(a, b), std::max(a, b)};
    }
  }
  FaceTable os2(face, HB_TAG('O', 'S', '/', '2'));
  // A font without the value counts as regular, 400; a class of 950 becomes 900 and one of 50
  // becomes 100.
  const std::uint16_t w = std::clamp<std::uint16_t>(os2.table().u16(4).value_or(400), 100, 900);
  return {w, w};
}

bool italic_of(hb_face_t* face) {
  FaceTable os2(face, HB_TAG('O', 'S', '/', '2'));
  // Bit 0 of the selection flags at byte 62 means italic. When the table is too short or the bit
  // is clear, a slant angle other than 0 in post still makes the face italic.
  if (os2.table().size() >= 64 && (*os2.table().u16(62) & 1) != 0) return true;
  FaceTable post(face, HB_TAG('p', 'o', 's', 't'));
  auto angle = post.table().i32(4);
  return angle && *angle != 0;
}

// Our own test of a usable sfnt: HarfBuzz makes a face of anything.
bool is_sfnt(std::span<const std::uint8_t> bytes) {
  const Table t(bytes);
  auto version = t.u32(0);
  auto count = t.u16(4);
  if (!version || !count) return false;
  if (*version != 0x00010000u && *version != HB_TAG('O', 'T', 'T', 'O') && *version != HB_TAG('t', 'r', 'u', 'e'))
    return false;
  // Has to come before the loop: it proves that each directory record lies in the file, and the
  // loop takes the values without asking.
  if (!t.has(12, std::size_t{*count} * 16)) return false;
  std::set<std::uint32_t> tags;
  for (std::size_t i = 0; i < *count; ++i) {
    const std::size_t at = 12 + 16 * i;
    const std::uint32_t tag = *t.u32(at), offset = *t.u32(at + 8), length = *t.u32(at + 12);
    // One table that reaches past the end of the file refuses the whole font, even a table nothing
    // here reads.
    if (!t.has(offset, length)) return false;
    tags.insert(tag);
  }
  // Outlines are not asked for here; read_face tests them later and gives that refusal its own
  // text.
  for (hb_tag_t needed : {HB_TAG('h', 'e', 'a', 'd'), HB_TAG('h', 'h', 'e', 'a'), HB_TAG('m', 'a', 'x', 'p'),
                          HB_TAG('c', 'm', 'a', 'p')}) {
    if (!tags.contains(needed)) return false;
  }
  return true;
}

std::int16_t to_i16(hb_position_t v) {
  return static_cast<std::int16_t>(std::clamp<hb_position_t>(v, INT16_MIN, INT16_MAX));
}

// One text for the several checks of content, so the user sees the same message for a broken
// directory, em, glyph count or metrics.
CoreError not_readable(std::string_view display) {
  return CoreError::invalid_input(tr(fmt::format("{} is not a font Movra can read.", display),
                                     fmt::format("{} bukan font yang dapat dibaca Movra.", display)));
}

CoreError unreadable_index(std::string_view why) {
  return CoreError::other(tr(fmt::format("The list of imported fonts cannot be read ({}).", why),
                             fmt::format("Daftar font yang diimpor tidak dapat dibaca ({}).", why)));
}

}  // namespace

// Returns nothing on success and the reason on failure, in which case out is untouched. Values
// with and without a sign are compared apart, so neither is converted wrongly before the test:
// 40000 for a signed 16-bit member is refused instead of turning into -25536.
template <class T>
std::optional<std::string> RangedInt::read(const Json& v, T& out) {
  if (!v.is_number_integer()) return "invalid type: " + json::describe(v) + ", expected an integer";
  const bool is_unsigned = v.is_number_unsigned();
  const auto big = is_unsigned ? 0 : v.get<std::int64_t>();
  const auto ubig = is_unsigned ? v.get<std::uint64_t>() : 0;
  const bool fits = is_unsigned ? ubig <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())
                                : big >= std::numeric_limits<T>::min() && big <= std::numeric_limits<T>::max();
  if (!fits) return "invalid value: " + json::describe(v) + ", out of range";
  out = is_unsigned ? static_cast<T>(ubig) : static_cast<T>(big);
  return std::nullopt;
}

Json WeightRange::write(const std::array<std::uint16_t, 2>& weights) { return Json::array({weights[0], weights[1]}); }

// A pair whose second number is refused has already set out[0], so out counts only when no reason
// is returned.
std::optional<std::string> WeightRange::read(const Json& w, std::array<std::uint16_t, 2>& out) {
  if (!w.is_array() || w.size() != 2) return "invalid type: " + json::describe(w) + ", expected a pair";
  if (auto e = RangedInt::read(w[0], out[0])) return e;
  return RangedInt::read(w[1], out[1]);
}

namespace {

// The index as it stands on disk. Both members are required; a file without one of them is refused
// as unreadable.
struct Index {
  std::uint32_t version = 0;
  std::vector<UserFamily> families;
  static constexpr auto json_table() {
    return json::table<Index>("Index", json::required("version", &Index::version),
                              json::required("families", &Index::families));
  }
};

std::expected<Index, std::string> read_index(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected(parsed.error());
  return Index::json_table().read(*parsed);
}

// Upright faces come before italic ones, then the lighter weight first: 400, 700, 400 italic. A
// stable order keeps equal faces as they were.
void sort_faces(std::vector<UserFace>& faces) {
  std::stable_sort(faces.begin(), faces.end(), [](const UserFace& a, const UserFace& b) {
    return std::tie(a.italic, a.weights[0], a.weights[1]) < std::tie(b.italic, b.weights[0], b.weights[1]);
  });
}

// The extension after the last dot of the last component, when there is one.
std::optional<std::string> extension_of(const fs::path& path) {
  const std::string name = path.filename().native();
  // The last dot of ".." would otherwise count as the start of an empty extension.
  if (name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  // A name whose only dot is in front, such as ".ttf", has no extension.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return util::ascii_lower(std::string_view(name).substr(dot + 1));
}

// Converts the index into the layout's own types and hands over the whole library in one call.
// File names become full paths here, so the names must already have passed the filter in list.
Status install(const std::vector<UserFamily>& families, const fs::path& folder) {
  std::vector<fonts::UserFamilyData> data;
  for (const UserFamily& fam : families) {
    fonts::UserFamilyData d{fam.id, fam.name, {}};
    for (const UserFace& f : fam.faces) {
      auto face = std::make_shared<fonts::UserFaceData>();
      face->file = f.file;
      face->coverage = f.coverage;
      face->weight_min = f.weights[0];
      face->weight_max = f.weights[1];
      face->ascender = f.ascender;
      face->descender = f.descender;
      face->units_per_em = f.units_per_em;
      face->italic = f.italic;
      face->path = folder / f.file;
      d.faces.push_back(std::move(face));
    }
    data.push_back(std::move(d));
  }
  fonts::install_user_fonts(std::move(data));
  return {};
}

}  // namespace

// The form import gives its copies. list and delete_unused rely on it too: a name of hex digits
// with one dot has no slash, so joined to the folder it stays directly inside it.
bool is_font_file_name(std::string_view name) {
  if (name.size() != 28 || name[24] != '.') return false;
  for (char c : name.substr(0, 24)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  const std::string_view ext = name.substr(25);
  return ext == "ttf" || ext == "otf";
}

// The order matters: the bytes are made valid UTF-8 before they are decoded, controls go before
// the trim so that spaces behind them are trimmed as well, and the cut to 60 characters comes
// last.
std::optional<std::string> clean_name(std::string_view raw) {
  const std::string valid = util::to_valid_utf8(raw);
  std::string kept;
  for (std::size_t at = 0; at < valid.size();) {
    const auto d = util::decode_utf8(valid, at);
    // Drops the controls below 0x20 and those from 0x7F to 0x9F.
    if (!(d.scalar < 0x20 || (d.scalar >= 0x7F && d.scalar <= 0x9F))) kept.append(valid, at, d.length);
    at += d.length;
  }
  std::string_view trimmed = util::trim_white_space(kept);
  // at counts bytes and chars counts characters, so the cut cannot fall inside a character.
  std::size_t at = 0, chars = 0;
  while (at < trimmed.size() && chars < 60) {
    at += util::decode_utf8(trimmed, at).length;
    ++chars;
  }
  // The cut can end just behind a space: 59 letters and " bcd" are cut after the space, which goes
  // here.
  std::string cut(util::trim_white_space(trimmed.substr(0, at)));
  // The first trim removed any leading white space, so only the end can change.
  if (cut.empty()) return std::nullopt;
  return cut;
}

// Builds "user-", a readable slug and 6 hash digits. Import finds a family by this id and the
// index stores it, so a change to the slug or the hash would make the families already stored
// unknown.
std::string font_id(std::string_view name) {
  std::string slug;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 'A' && u <= 'Z') {
      slug += static_cast<char>(u - 'A' + 'a');
    } else if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) {
      slug += c;
    } else if (u < 0x80 || u >= 0xC0) {
      // One dash for each character that is not kept; continuation bytes
      // belong to the character already counted.
      if (slug.empty() || slug.back() != '-') slug += '-';
    }
  }
  auto trim_dashes = [](std::string& s, bool front) {
    while (!s.empty() && s.back() == '-') s.pop_back();
    if (front) {
      std::size_t i = 0;
      while (i < s.size() && s[i] == '-') ++i;
      s.erase(0, i);
    }
  };
  trim_dashes(slug, true);
  // The slug is plain ASCII by now, so a cut at 27 bytes splits no character. It may leave a dash
  // at the end, which the next trim removes.
  if (slug.size() > 27) slug.resize(27);
  trim_dashes(slug, false);
  // Names without an ASCII letter or digit all share this slug and differ by the hash.
  if (slug.empty()) slug = "font";
  // The hash takes the whole name, not the slug, so "a-b" and "a b" get different ids while case
  // and outer spaces make no difference.
  const std::string lowered = util::unicode_lower(util::trim_white_space(name));
  const std::string hash =
      hashing::content_hash(std::span(reinterpret_cast<const std::uint8_t*>(lowered.data()), lowered.size()));
  return fmt::format("user-{}-{}", slug, hash.substr(0, 6));
}

// Reads the Unicode subtables into one list of ranges, then sorts and merges it into text such as
// "20-7e a0-ff". A cmap that yields nothing gives an empty string, which is no error.
std::string coverage(hb_face_t* face) {
  FaceTable cmap(face, HB_TAG('c', 'm', 'a', 'p'));
  const Table t = cmap.table();
  Ranges ranges;
  auto count = t.u16(2);
  std::set<std::uint32_t> seen;  // a subtable shared by several records is read once
  for (std::size_t i = 0; count && i < *count; ++i) {
    auto platform = t.u16(4 + 8 * i), encoding = t.u16(6 + 8 * i);
    auto offset = t.u32(8 + 8 * i);
    if (!platform || !encoding || !offset) break;
    const Table sub = t.from(*offset);
    auto format = sub.u16(0);
    if (!format) continue;
    // Platform 0 counts as Unicode with every encoding, and platform 3 with encoding 1; encoding
    // 10 counts only with the 32-bit formats 12 and 13.
    const bool unicode = *platform == 0 || (*platform == 3 && *encoding == 1) ||
                         (*platform == 3 && *encoding == 10 && (*format == 12 || *format == 13));
    // The offset is noted only for a Unicode record, so a Macintosh record that shares the
    // subtable and comes first does not hide it.
    if (!unicode || !seen.insert(*offset).second) continue;
    switch (*format) {
      case 0:
        format0(sub, ranges);
        break;
      case 2:
        format2(sub, ranges);
        break;
      case 4:
        format4(sub, ranges);
        break;
      case 6:
        format6(sub, ranges);
        break;
      case 10:
        format10(sub, ranges);
        break;
      case 12:
        format12or13(sub, ranges, false);
        break;
      case 13:
        format12or13(sub, ranges, true);
        break;
      default:
        break;
    }
  }
  std::sort(ranges.begin(), ranges.end());
  Ranges merged;
  for (const auto& r : ranges) {
    // Touching ranges merge as well as overlapping ones: 20-30 and 31-40 become 20-40. The sum is
    // in 64 bits so that it cannot wrap.
    if (!merged.empty() && r.first <= std::uint64_t{merged.back().second} + 1) {
      // The later range may lie inside the earlier one, so the larger end is kept.
      merged.back().second = std::max(merged.back().second, r.second);
    } else {
      merged.push_back(r);
    }
  }
  std::string out;
  for (const auto& [lo, hi] : merged) {
    if (!out.empty()) out += ' ';
    out += lo == hi ? hex(lo) : hex(lo) + "-" + hex(hi);
  }
  return out;
}

Json UserFace::to_json() const { return json_table().write(*this); }
Json UserFamily::to_json() const { return json_table().write(*this); }
Json FontImportFailure::to_json() const { return json_table().write(*this); }
Json UserFontImport::to_json() const { return json_table().write(*this); }

// The last component of the path, or the whole path when that says nothing, as with a trailing
// slash or "..". It is made valid UTF-8 because it goes into messages.
std::string display_name(const fs::path& path) {
  const fs::path name = path.filename();
  if (!name.empty() && name != "." && name != "..") return util::to_valid_utf8(name.native());
  return util::to_valid_utf8(path.native());
}

// Checks the font and collects what the index stores about it, except the file name, which import
// adds. display names the file in refusals; stem is the family name for a font that has none.
Result<FaceFacts> read_face(std::span<const std::uint8_t> bytes, std::string_view display, std::string_view stem) {
  if (bytes.size() >= 12 && std::equal(bytes.begin(), bytes.begin() + 4, "ttcf")) {
    return fail(CoreError::invalid_input(
        tr(fmt::format("{} is a font collection (.ttc); import its fonts as separate .ttf or .otf files.", display),
           fmt::format("{} adalah koleksi font (.ttc); impor font-fontnya sebagai berkas .ttf atau .otf terpisah.",
                       display))));
  }
  if (!is_sfnt(bytes)) return fail(not_readable(display));
  // The blob points at bytes without copying them, so the caller's buffer has to last until this
  // function returns.
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  // The face holds its own reference to the blob, so giving up this one frees nothing yet.
  hb_blob_destroy(blob);
  hb_font_t* font = hb_font_create(face);
  // Releases font and face on each of the early returns below.
  struct Release {
    hb_face_t* face;
    hb_font_t* font;
    ~Release() {
      hb_font_destroy(font);
      hb_face_destroy(face);
    }
  } release{face, font};

  FaceFacts facts;
  {
    FaceTable head(face, HB_TAG('h', 'e', 'a', 'd'));
    // The em is read from head directly and held to 16 to 16384; a table shorter than 54 bytes is
    // refused like an em outside that range.
    auto upem = head.table().size() >= 54 ? head.table().u16(18) : std::nullopt;
    if (!upem || *upem < 16 || *upem > 16384 || hb_face_get_glyph_count(face) == 0) return fail(not_readable(display));
    facts.face.units_per_em = *upem;
  }
  // With the scale equal to the em, HarfBuzz gives the metrics in font units, as the index stores
  // them: an ascender of 800 stays 800.
  hb_font_set_scale(font, facts.face.units_per_em, facts.face.units_per_em);
  // Both start at 0, and the comparison below refuses two equal values.
  hb_position_t ascender = 0, descender = 0;
  (void)hb_ot_metrics_get_position(font, HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER, &ascender);
  (void)hb_ot_metrics_get_position(font, HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER, &descender);
  facts.face.ascender = to_i16(ascender);
  facts.face.descender = to_i16(descender);
  if (facts.face.ascender <= facts.face.descender) return fail(not_readable(display));

  const bool outlines = !FaceTable(face, HB_TAG('g', 'l', 'y', 'f')).empty() ||
                        !FaceTable(face, HB_TAG('C', 'F', 'F', ' ')).empty() ||
                        !FaceTable(face, HB_TAG('C', 'F', 'F', '2')).empty();
  if (!outlines) {
    return fail(CoreError::invalid_input(tr(
        fmt::format("{}: this font has no outlines Movra can draw (colour emoji and bitmap fonts are not supported).",
                    display),
        fmt::format("{}: font ini tidak memiliki garis bentuk yang dapat digambar Movra (font emoji berwarna dan "
                    "bitmap tidak didukung).",
                    display))));
  }
  // The font's own names come first, then the cleaned stem of the file, and "Font" when the stem
  // is blank, so a family is never without a name.
  facts.family = family_from_names(face).or_else([&] { return clean_name(stem); }).value_or("Font");
  facts.face.weights = weights_of(face);
  facts.face.italic = italic_of(face);
  facts.face.coverage = coverage(face);
  return facts;
}

// Reads the index afresh on each call and takes no lock; a caller that means to write the list
// back has to hold WRITES from before the read.
Result<std::vector<UserFamily>> UserFonts::list() const {
  const fs::path path = folder_ / kIndexName;
  auto text = util::read_regular(path);
  if (!text) {
    // No index, or no folder, is a library not used yet. Other errors are reported, since treating
    // them as empty would let the next import write over the existing list.
    if (text.error().os_code == ENOENT || text.error().os_code == ENOTDIR) return std::vector<UserFamily>{};
    return fail(CoreError::io(path, text.error()));
  }
  if (!util::is_valid_utf8(*text)) return fail(CoreError::io(path, error::SystemError::from_errno(EILSEQ)));
  auto index = read_index(*text);
  if (!index) return fail(unreadable_index(index.error()));
  // import and remove stop on this error before they write, so an index of a later format is left
  // as it is.
  if (index->version > 1) {
    return fail(CoreError::other(
        tr("The imported fonts were saved by a newer version of Movra. Update Movra to use them.",
           "Font yang diimpor disimpan oleh versi Movra yang lebih baru. Perbarui Movra untuk memakainya.")));
  }
  std::vector<UserFamily> out;
  for (UserFamily& fam : index->families) {
    // Faces with other file names are dropped while reading, and a family without faces goes with
    // them; the next write no longer contains them.
    std::erase_if(fam.faces, [](const UserFace& f) { return !is_font_file_name(f.file); });
    if (!fam.faces.empty()) out.push_back(std::move(fam));
  }
  return out;
}

// The caller holds WRITES. The list given replaces the whole index.
Status UserFonts::write(const std::vector<UserFamily>& families) const {
  std::string text;
  try {
    const Json index = Index::json_table().write(Index{1, families});
    // The strict handler throws on text that is not valid UTF-8, which the catch turns into an
    // error value.
    text = index.dump(2, ' ', false, Json::error_handler_t::strict) + "\n";
  } catch (const std::exception& e) {
    return fail(CoreError::other(fmt::format("serialization error: {}", e.what())));
  }
  return util::write_file(folder_ / kIndexName, text);
}

Result<UserFamily> UserFonts::import(const fs::path& source) const {
  const std::string display = display_name(source);
  const auto extension = extension_of(source);
  if (!extension || (*extension != "ttf" && *extension != "otf")) {
    return fail(CoreError::invalid_input(tr(fmt::format("{} is not a font file (.ttf or .otf).", display),
                                            fmt::format("{} bukan berkas font (.ttf atau .otf).", display))));
  }
  const auto too_large = [&] {
    return CoreError::invalid_input(
        tr(fmt::format("{} is not a font file of at most {} MB.", display, 20),
           fmt::format("{} bukan berkas font berukuran paling banyak {} MB.", display, 20)));
  };
  // System calls end a path at the NUL and would open a different file from the one named.
  if (source.native().find('\0') != std::string::npos) {
    return fail(CoreError::io(source, error::SystemError::from_errno(EINVAL)));
  }
  std::error_code ec;
  const auto status = fs::status(source, ec);
  if (ec) return fail(CoreError::io(source, ec));
  // A directory or device gets the same text as a file that is too large.
  if (!fs::is_regular_file(status)) return fail(too_large());
  const auto size = fs::file_size(source, ec);
  if (ec) return fail(CoreError::io(source, ec));
  if (size > kMaxFontBytes) return fail(too_large());
  // The file may have grown since: the read stops one byte past the limit.
  auto bytes = util::read_whole_bytes(source, kMaxFontBytes);
  if (!bytes) {
    if (bytes.error().kind == util::WholeReadError::Kind::System)
      return fail(CoreError::io(source, bytes.error().system));
    return fail(too_large());
  }
  // Takes off the dot and the extension: "my stem.ttf" has 11 characters and 11 - 3 - 1 leaves "my
  // stem". Lower-casing ASCII kept the length of the extension, so it can be used for the count.
  const std::string stem = util::to_valid_utf8(
      source.filename().native().substr(0, source.filename().native().size() - extension->size() - 1));
  // Reading the font comes before the lock, so other changes to the library do not wait for it.
  auto facts = read_face(*bytes, display, stem);
  if (!facts) return fail(facts.error());
  // Named by content: the same bytes get the same name and are stored once, and the result has the
  // form is_font_file_name asks for.
  facts->face.file = hashing::content_hash(*bytes).substr(0, 24) + "." + *extension;

  // Held to the end, over reading, changing and writing the index, so that two imports cannot both
  // start from the same list and lose one of the changes.
  std::lock_guard lock(WRITES);
  auto families = list();
  if (!families) return fail(families.error());
  const std::string id = font_id(facts->family);
  auto fam = std::find_if(families->begin(), families->end(), [&](const UserFamily& f) { return f.id == id; });
  if (fam == families->end()) {
    families->push_back(UserFamily{id, facts->family, {}});
    // Adding to the vector may move its elements, so the iterator is taken anew.
    fam = std::prev(families->end());
  }
  // Within a family the weights and the slant identify a face; a font that matches both is a new
  // version of it.
  auto same = std::find_if(fam->faces.begin(), fam->faces.end(), [&](const UserFace& f) {
    return f.weights == facts->face.weights && f.italic == facts->face.italic;
  });
  if (same == fam->faces.end()) {
    // The limit counts faces over the whole library and applies to additions; a replacement goes
    // through even when the library is full.
    std::size_t faces = 0;
    for (const UserFamily& f : *families) faces += f.faces.size();
    if (faces >= kMaxFaces) {
      return fail(CoreError::invalid_input(
          tr(fmt::format("{} was not imported: Movra keeps at most {} imported fonts. Remove some first.", display,
                         kMaxFaces),
             fmt::format("{} tidak diimpor: Movra menyimpan paling banyak {} font impor. Hapus beberapa terlebih "
                         "dahulu.",
                         display, kMaxFaces))));
    }
  }
  const fs::path copy = folder_ / facts->face.file;
  if (!fs::is_regular_file(copy, ec)) {
    // The copy comes before the index. If the index then cannot be written, a file is left that no
    // face names.
    if (auto written = util::write_file(copy, *bytes); !written) return fail(written.error());
  }
  // The old file name is saved before the face is overwritten. It stays empty when the same font
  // is imported again, whose copy must not be deleted.
  std::optional<std::string> replaced;
  if (same != fam->faces.end()) {
    if (same->file != facts->face.file) replaced = same->file;
    *same = facts->face;
  } else {
    fam->faces.push_back(facts->face);
  }
  sort_faces(fam->faces);
  // Copied after the sort, which may have moved the face, so same is no longer used from here on.
  UserFamily result = *fam;
  if (auto written = write(*families); !written) return fail(written.error());
  if (replaced) delete_unused(*families, *replaced);
  return result;
}

// Imports the sources one by one and goes on after a failure, which is reported with its text.
// Each import takes the lock for itself, so changes by other threads may come in between and show
// in the families returned.
Result<UserFontImport> UserFonts::import_files(const std::vector<fs::path>& sources) const {
  UserFontImport out;
  for (const fs::path& source : sources) {
    auto family = import(source);
    if (family) {
      if (std::find(out.added.begin(), out.added.end(), family->id) == out.added.end()) out.added.push_back(family->id);
    } else {
      out.failed.push_back({display_name(source), family.error().user_message()});
    }
  }
  // Once for the whole batch, after the last import, so the layout is not given a new list for
  // each file.
  if (auto registered = register_fonts(); !registered) return fail(registered.error());
  auto families = list();
  if (!families) return fail(families.error());
  out.families = std::move(*families);
  return out;
}

Status UserFonts::remove(std::string_view id) const {
  std::lock_guard lock(WRITES);
  auto families = list();
  if (!families) return fail(families.error());
  auto fam = std::find_if(families->begin(), families->end(), [&](const UserFamily& f) { return f.id == id; });
  if (fam == families->end()) return {};
  // The files to delete are known only from this family, so it is kept before the erase.
  UserFamily removed = std::move(*fam);
  families->erase(fam);
  if (auto written = write(*families); !written) return fail(written.error());
  // After the write, so a failed write leaves both the index and the copies. The shortened list is
  // passed, because a file that another face still names has to stay.
  for (const UserFace& f : removed.faces) delete_unused(*families, f.file);
  return {};
}

// families has to be the list as just written, and the caller holds WRITES in import and remove.
// The index itself and files of other names do not pass the first check, so they are left alone.
void UserFonts::delete_unused(const std::vector<UserFamily>& families, std::string_view file) const {
  if (!is_font_file_name(file)) return;
  for (const UserFamily& fam : families) {
    for (const UserFace& f : fam.faces) {
      if (f.file == file) return;
    }
  }
  const fs::path path = folder_ / std::string(file);
  std::error_code ec;
  // A failed deletion is logged and not returned: the index is already right without the file. A
  // file already gone is no failure.
  if (!fs::remove(path, ec) && ec && ec != std::errc::no_such_file_or_directory) {
    log::warn(kUserFontsLog, "an imported font file could not be deleted",
              {{"path", path.string()}, {"error", ec.message()}});
  }
}

Status UserFonts::register_fonts() const {
  // Listing and installing under the one lock of the library's writers: a
  // registration that listed before another change could otherwise install
  // its older list after that change's newer one.
  std::lock_guard lock(WRITES);
  (void)util::remove_dead_temporaries(folder_);  // imports a kill stopped before their rename
  auto families = list();
  // On an error nothing is installed, so the layout keeps the fonts registered before.
  if (!families) return fail(families.error());
  return install(*families, folder_);
}

}  // namespace bfx_core::booth::user_fonts
