// The camera metadata record of one image, and the set of TIFF/EXIF/GPS tags
// it is made from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "formats/source.hpp"
#include "formats/tiff.hpp"

namespace bfx_formats::tagset {

// Every member is optional; a text member is never present and empty.
struct Metadata {
  // The camera clock's wall-clock reading in milliseconds since 1970, with
  // sub-seconds; no time-zone offset applied.
  std::optional<std::int64_t> capture_time;
  std::optional<std::string> offset_time;  // "+09:00"
  std::optional<std::string> camera_make;
  std::optional<std::string> camera_model;
  std::optional<std::string> camera_serial;
  std::optional<std::string> lens_model;
  std::optional<std::uint32_t> iso;
  std::optional<float> aperture;
  std::optional<float> exposure_time;
  std::optional<float> focal_length;
  std::optional<float> focal_length_35;
  std::optional<float> exposure_bias;
  std::optional<bool> flash_fired;
  std::optional<std::string> metering_mode;
  std::optional<std::string> white_balance;
  std::optional<std::pair<double, double>> gps;  // latitude, longitude
  std::optional<std::string> artist;
  std::optional<std::string> copyright;
  std::optional<std::string> software;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::uint16_t> orientation;  // 1 to 8

  bool operator==(const Metadata&) const = default;
};

enum class MapKind : std::uint8_t { Ifd0 = 0, Exif = 1, Gps = 2 };

using TagMap = std::unordered_map<std::uint16_t, tiff::Value>;

// Byte order of the structure that held the maker note.
inline constexpr std::uint8_t kLittleEndian = 0;
inline constexpr std::uint8_t kBigEndian = 1;
inline constexpr std::uint8_t kNoOrder = 2;

struct TagSet {
  // Offset from the TIFF header and the entry's element count.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> maker_note;
  std::uint8_t maker_note_order = kNoOrder;
  TagMap ifd0;
  TagMap exif;
  TagMap gps;

  // Header and walk of a TIFF structure at offset 0; a source that is not
  // TIFF gives the empty set, only Io errors come back.
  static FormatResult<TagSet> from_tiff(const ByteSource& source);
  FormatStatus add_walked(const std::vector<tiff::Walked>& walked, const tiff::Tiff& reader);
  FormatStatus add_ifd(const tiff::Tiff& reader, const std::vector<tiff::IfdEntry>& entries, MapKind kind);
  // Only the IFD the header names, into the given map.
  FormatStatus add_tiff_ifd0(const ByteSource& source, MapKind kind);

  // Tags from 0x8000 look in the EXIF map first, others in IFD0 first.
  const tiff::Value* get(std::uint16_t tag) const;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> pixel_dims() const;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> ifd0_dims() const;

  Metadata to_metadata() const;
  // to_metadata, with the serial and lens completed from the maker note; the
  // source is the TIFF structure's own.
  FormatResult<Metadata> to_metadata_with_maker_note(const ByteSource& source) const;
};

// The metadata of a TIFF structure inside a larger file (cut at its end).
FormatResult<std::pair<TagSet, Metadata>> embedded_tiff_metadata(const ByteSource& source, std::uint64_t offset,
                                                                 std::uint64_t length);

// A date-time text "YYYY:MM:DD HH:MM[:SS]" (":" or "-", "T" or space) as
// milliseconds since 1970 without sub-seconds; none when it does not parse.
std::optional<std::int64_t> parse_datetime(std::string_view text);
// "24-70mm f/2.8" from (min focal, max focal, widest, narrowest aperture).
std::optional<std::string> format_lens_spec(const tiff::Value& value);
// Holds an alphanumeric character and is not only zero digits.
bool is_meaningful(std::string_view text);
bool has_alphanumeric(std::string_view text);

}  // namespace bfx_formats::tagset

namespace bfx_formats {
using tagset::Metadata;
using tagset::TagSet;
}  // namespace bfx_formats
