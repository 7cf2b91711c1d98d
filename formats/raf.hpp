// Fujifilm RAF: the fixed header, and metadata from the embedded JPEG and the
// RAF metadata block.
#pragma once

#include <cstdint>

#include "formats/source.hpp"
#include "formats/tagset.hpp"

namespace bfx_formats::raf {

struct RafHeader {
  std::uint32_t jpeg_offset = 0;
  std::uint32_t jpeg_length = 0;
  std::uint32_t meta_offset = 0;
  std::uint32_t meta_length = 0;
};

inline constexpr std::size_t kMaxMetaBytes = 65536;
inline constexpr std::uint32_t kMaxMetaRecords = 512;

FormatResult<RafHeader> header(const ByteSource& source);
FormatResult<Metadata> read_metadata(const ByteSource& source);

}  // namespace bfx_formats::raf
