// Camera maker notes: body serial, lens and embedded preview locations from
// the Canon, Nikon, Olympus/OM System and Panasonic layouts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "formats/source.hpp"
#include "formats/tiff.hpp"

namespace bfx_formats::makernote {

struct MakerNote {
  // Offsets count from the start of the source given to parse.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> previews;
  std::optional<std::string> serial;
  std::optional<std::string> lens;
  bool operator==(const MakerNote&) const = default;
};

// Recognises the maker from the block's first bytes (Canon from the make) and
// reads it; structural faults give an empty or partial result, only Io
// errors come back. byte_order: 0 little-endian, 1 big-endian.
FormatResult<MakerNote> parse(const ByteSource& source, std::uint64_t offset, std::uint64_t count,
                              std::uint8_t byte_order, const std::optional<std::string>& make,
                              const std::optional<std::string>& model);

FormatResult<MakerNote> canon(const tiff::Tiff& reader, std::uint64_t ifd_offset,
                              const std::optional<std::string>& model);
FormatResult<MakerNote> olympus(const tiff::Tiff& reader, std::uint64_t ifd_offset);
FormatResult<MakerNote> panasonic(const tiff::Tiff& reader, std::uint64_t ifd_offset);

// The first entry's text when it holds an alphanumeric character.
FormatResult<std::optional<std::string>> text(const tiff::Tiff& reader, const std::vector<tiff::IfdEntry>& entries,
                                              std::uint16_t tag);

}  // namespace bfx_formats::makernote
