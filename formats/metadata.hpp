// The camera metadata of an image file, read by its kind.
#pragma once

#include <filesystem>
#include <optional>
#include <utility>

#include "formats/kinds.hpp"
#include "formats/source.hpp"
#include "formats/tagset.hpp"

namespace bfx_formats::metadata {

FormatResult<Metadata> read_metadata(const ByteSource& source, FileKind kind);
// TIFF files (raw = false) and TIFF-structured RAW files (raw = true); a
// broken header fails.
FormatResult<Metadata> tiff_metadata(const ByteSource& source, bool raw);
// Absent members of the target take the other's values (never the size).
void merge_missing(Metadata& target, const Metadata& other);

}  // namespace bfx_formats::metadata

namespace bfx_formats {

// Opens the file, sniffs its kind and reads its metadata; a file of no known
// kind gives (none, empty record).
FormatResult<std::pair<std::optional<FileKind>, Metadata>> read_metadata_from_path(const std::filesystem::path& path);

}  // namespace bfx_formats
