// The JPEG previews embedded in TIFF and camera RAW files.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/kinds.hpp"
#include "formats/source.hpp"

namespace bfx_formats::preview {

struct EmbeddedPreview {
  std::uint64_t offset = 0;  // of the SOI marker
  std::uint64_t length = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const EmbeddedPreview&) const = default;
};

inline constexpr std::size_t kMaxCandidates = 64;
inline constexpr std::uint64_t kMaxStream = 134217728;
inline constexpr std::size_t kScanChunk = 1048576;
inline constexpr std::size_t kMaxScanned = 16;

// Every usable embedded baseline or progressive 8-bit JPEG of a TIFF or RAW
// file, largest first; empty for JPEG, PNG, WebP and HEIF. Only Io errors
// come back.
FormatResult<std::vector<EmbeddedPreview>> embedded_jpegs(const ByteSource& source, FileKind kind);

}  // namespace bfx_formats::preview

namespace bfx_formats {
using preview::embedded_jpegs;
using preview::EmbeddedPreview;
}  // namespace bfx_formats
