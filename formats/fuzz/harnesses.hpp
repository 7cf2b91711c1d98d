// Fuzz harnesses of the structure readers. Each takes arbitrary bytes and
// must return without crashing, hanging or allocating without bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace bfx_formats::fuzz {

using Harness = void (*)(const std::uint8_t* data, std::size_t size);

struct NamedHarness {
  std::string_view name;
  Harness run;
};

// sniff, TIFF walk and values, tag set and metadata record
void tiff(const std::uint8_t* data, std::size_t size);
// JPEG header scan, info and end search, at several start offsets
void jpeg(const std::uint8_t* data, std::size_t size);
// ISO-BMFF listing, CR3 layout, metadata and candidates, HEIF EXIF item
void bmff(const std::uint8_t* data, std::size_t size);
// maker notes of each maker, both byte orders
void makernote(const std::uint8_t* data, std::size_t size);
// read_metadata for every file kind
void metadata(const std::uint8_t* data, std::size_t size);
// embedded_jpegs for every file kind
void preview(const std::uint8_t* data, std::size_t size);

inline constexpr NamedHarness kHarnesses[] = {
    {"tiff", tiff},           {"jpeg", jpeg},         {"bmff", bmff},
    {"makernote", makernote}, {"metadata", metadata}, {"preview", preview},
};

}  // namespace bfx_formats::fuzz
