// The one writer of the camera metadata and colour profiles in the pictures
// the program writes: EXIF entries of a rendered picture, their big-endian
// TIFF structure, ICC profiles in JPEG APP2 segments, segments placed into a
// JPEG and an ICC profile read back out of one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "formats/tagset.hpp"

namespace bfx_core::exports::exif {

using Bytes = std::vector<std::uint8_t>;

struct Value {
  enum class Kind : std::uint8_t { Byte, Ascii, Short, Long, Rational, SRational, Undefined };
  Kind kind = Kind::Byte;
  Bytes bytes_data;                                                // Byte, Ascii (no terminator), Undefined
  std::vector<std::uint16_t> shorts;                               // Short
  std::vector<std::uint32_t> longs;                                // Long
  std::vector<std::pair<std::uint32_t, std::uint32_t>> rationals;  // Rational
  std::vector<std::pair<std::int32_t, std::int32_t>> srationals;   // SRational

  static Value byte(Bytes b) { return {Kind::Byte, std::move(b), {}, {}, {}, {}}; }
  static Value undefined(Bytes b) { return {Kind::Undefined, std::move(b), {}, {}, {}, {}}; }
  static Value short_(std::vector<std::uint16_t> v) { return {Kind::Short, {}, std::move(v), {}, {}, {}}; }
  static Value long_(std::vector<std::uint32_t> v) { return {Kind::Long, {}, {}, std::move(v), {}, {}}; }
  static Value rational(std::vector<std::pair<std::uint32_t, std::uint32_t>> v) {
    return {Kind::Rational, {}, {}, {}, std::move(v), {}};
  }
  static Value srational(std::vector<std::pair<std::int32_t, std::int32_t>> v) {
    return {Kind::SRational, {}, {}, {}, {}, std::move(v)};
  }

  std::uint16_t type_code() const;
  std::uint32_t count() const;
  // The value's bytes, big-endian.
  Bytes bytes() const;
};

using Entry = std::pair<std::uint16_t, Value>;
using Entries = std::vector<Entry>;

// An Ascii value of a text with control characters dropped, trimmed and cut
// to 1000 bytes at a character boundary; none when nothing is left.
std::optional<Value> ascii(std::string_view text);

struct BasicEntries {
  Entries ifd0;
  Entries exif;
  Entries gps;
};
// The entries of a rendered picture of width × height from the camera's
// metadata; `srgb` is true exactly when no ICC profile goes into the file.
BasicEntries basic_entries(const bfx_formats::Metadata& metadata, std::uint32_t width, std::uint32_t height,
                           bool include_location, bool srgb);
// "MM", 42, IFD0 at 8, then the Exif and GPS directories when not empty.
Bytes build_tiff(BasicEntries entries);
// Appends one directory starting at `start` with its data area.
void write_ifd(Bytes& out, const Entries& entries, std::uint32_t start);
// The APP1 segment around TIFF bytes, or none when they are over 65527 bytes.
std::optional<Bytes> app1_segment(std::span<const std::uint8_t> tiff);
// The profile as APP2 "ICC_PROFILE" segments; none when empty or over 255 chunks.
std::vector<Bytes> icc_segments(std::span<const std::uint8_t> profile);
// The JPEG with the segments after SOI (after a leading JFIF APP0).
Bytes insert_segments(std::span<const std::uint8_t> jpeg, const std::vector<Bytes>& segments);
// The profile reassembled from a JPEG's APP2 chunks, when they are complete.
std::optional<Bytes> read_icc(std::span<const std::uint8_t> jpeg);

// "%Y:%m:%d %H:%M:%S" of a capture time read without a zone, and its
// milliseconds; none outside the calendar.
struct CivilTime {
  std::int64_t year;
  unsigned month, day, hour, minute, second, millis;
};
std::optional<CivilTime> civil_of(std::int64_t ms);

}  // namespace bfx_core::exports::exif
