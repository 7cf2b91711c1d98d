// Scanning one project folder into the catalog.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/database.hpp"
#include "core/events.hpp"
#include "formats/kinds.hpp"

namespace bfx_core::import {

enum class EntryType : std::uint8_t { File, Directory, Symlink, Other };

// True when the walk passes by the entry (and, for a folder, everything below
// it): hidden names, system and tool folders, other tools' catalogs and
// folders holding the export marker. The scanned folder itself (depth 0) never is.
bool is_ignored(const std::filesystem::path& path, int depth, EntryType type);

// The clip extensions the program handles (any ASCII case).
bool is_video_extension(std::string_view extension);
// The stored format of a file kind: "jpeg", "png", "tiff", "webp", "heif" or "raw".
std::string_view format_name(const bfx_formats::FileKind& kind);
// The stored format of a file with this extension ("jpeg" ... "raw", "video"), or none.
std::optional<std::string> format_for_extension(std::string_view extension);

inline constexpr std::string_view kMissingFolderDetail = "Folder is not reachable (disconnected drive or moved?)";

// Called after every committed batch and at the end of the folder with the
// folder's counts so far and whether the batch added photos.
using BatchCallback = std::function<void(const events::ScanProgress& counts, bool added)>;

// Scans one folder: marks it "scanning", walks it, commits its files in
// batches and marks its vanished photos missing, then "ok". A folder that is
// not a directory becomes "missing" with its photos. A folder that exists but
// cannot be listed is an Io error and nothing is marked missing; a subfolder
// that cannot be listed is counted in `unreadable_folders`, its error added to
// `unreadable` (when given), and the photos under it are not marked missing.
// A cancel returns Cancelled after committing what was gathered.
Result<events::ScanProgress> scan_folder(db::Database& db, std::int64_t project_id, std::int64_t folder_id,
                                         const std::atomic<bool>& cancel, const BatchCallback& on_batch,
                                         std::vector<CoreError>* unreadable = nullptr);

}  // namespace bfx_core::import
