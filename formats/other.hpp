// Metadata of PNG, WebP and HEIF files: their chunk and box walks, EXIF
// payloads stored inside them, and the EXIF item of a HEIF file.
#pragma once

#include <cstdint>
#include <optional>

#include "formats/source.hpp"
#include "formats/tagset.hpp"

namespace bfx_formats::other {

inline constexpr std::uint64_t kMaxExifPayload = 16777216;
inline constexpr unsigned kMaxChunks = 10000;
inline constexpr std::size_t kHeifBuffer = 65536;

// The tag set of an EXIF payload (with or without the "Exif\0\0" prefix).
FormatResult<TagSet> tags_from_payload(const ByteSource& source, std::uint64_t offset, std::uint64_t length);

FormatResult<Metadata> read_png(const ByteSource& source);
FormatResult<Metadata> read_webp(const ByteSource& source);
FormatResult<Metadata> read_heif(const ByteSource& source);

// The TIFF block of a HEIF file's EXIF item, read through a 64 KiB buffered
// stream. `block` may hold a partial block when the stream failed.
struct HeifExif {
  std::optional<Bytes> block;
  std::optional<source::StreamError> error;
};
HeifExif extract_heif_exif(const ByteSource& source);

}  // namespace bfx_formats::other
