// Full-size pictures for the viewer: originals the web view shows by itself
// are served as they are; TIFF, HEIF and RAW originals are rendered once into
// the project's full-size cache (at most two renders at once) and served from
// there until the original changes. Each project's full-size cache is held
// under a byte limit by deleting the least recently used files.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/cache/project_cache.hpp"
#include "core/db/database.hpp"
#include "core/imaging/decode.hpp"
#include "formats/kinds.hpp"
#include "formats/source.hpp"
#include "formats/tagset.hpp"

namespace bfx_core::media {

inline constexpr std::uint64_t kGiB = 1073741824;

// What every operation here reads of a photo and its project.
struct PhotoRow {
  std::string path;
  std::string extension;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::uint16_t> orientation;
  std::string uuid;

  // A metadata value holding only the catalog's size and orientation.
  bfx_formats::tagset::Metadata hint() const;
};

Result<PhotoRow> photo_row(db::Database& db, std::int64_t photo_id);

struct FullPicture {
  enum class Kind { File, Bytes };
  Kind kind = Kind::File;
  std::string mime;
  std::filesystem::path path;       // File
  std::vector<std::uint8_t> bytes;  // Bytes: a JPEG this request rendered (already cached)
};

// Renders the original at full size as JPEG bytes.
using Renderer = std::function<Result<std::vector<std::uint8_t>>(const PhotoRow&, const bfx_formats::FileKind&)>;

// The byte limit of each project's full-size cache (2 GiB at start).
std::uint64_t full_cache_limit();
void set_full_cache_limit(std::uint64_t bytes);

// The original decoded at full size and encoded as JPEG at quality 92.
Result<std::vector<std::uint8_t>> render(const PhotoRow& row, const bfx_formats::FileKind& kind);

// The full-size picture of a photo, `projects_dir` being <cache>/projects;
// `renderer` makes the pictures that are not cached yet.
Result<FullPicture> full_resolution(db::Database& db, const std::filesystem::path& projects_dir, std::int64_t photo_id,
                                    const Renderer& renderer = render);
// Deletes the least recently used full-size files of the project down to
// three quarters of the limit once the limit is exceeded. Never fails.
void trim_full_cache(const cache::ProjectCache& cache);
// trim_full_cache for every project cache folder under <cache_dir>/projects.
void trim_full_caches(const std::filesystem::path& cache_dir);

// The largest embedded JPEG of a RAW when it is at least 90% of the
// catalog's size on both edges and agrees with the catalog's orientation.
Result<std::optional<std::vector<std::uint8_t>>> full_size_embedded(const bfx_formats::ByteSource& source,
                                                                    const bfx_formats::FileKind& kind,
                                                                    const PhotoRow& row);
// The JPEG with an EXIF orientation segment added after SOI (or after a JFIF
// APP0 segment); anything that is not a JPEG comes back unchanged.
std::vector<std::uint8_t> with_orientation(std::vector<std::uint8_t> bytes, std::uint16_t orientation);

// The original decoded within `max_edge`, upright; the catalog's size stands
// in for a full size the decoder could not tell.
Result<imaging::decode::DecodedPicture> decode_original(db::Database& db, std::int64_t photo_id,
                                                        std::uint32_t max_edge);

struct RawOriginal {
  std::filesystem::path path;
  bfx_formats::RawKind raw_kind;
  bfx_formats::tagset::Metadata hint;
};
// The original of a RAW photo by its extension (the file is not opened), or none.
Result<std::optional<RawOriginal>> raw_original(db::Database& db, std::int64_t photo_id);
// Modification time of the photo's original in ms, none when it cannot be read.
std::optional<std::int64_t> original_mtime(db::Database& db, std::int64_t photo_id);
std::optional<std::int64_t> mtime(const std::filesystem::path& path);
// The same time as (seconds, nanoseconds) since 1970, for exact comparisons.
std::optional<std::pair<std::int64_t, std::int64_t>> original_mtime_ns(db::Database& db, std::int64_t photo_id);

}  // namespace bfx_core::media
