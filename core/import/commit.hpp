// The photos table's one creator: committing the files a folder scan found.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/db/database.hpp"
#include "core/events.hpp"

namespace bfx_core::import {

// The most files one scan transaction commits.
inline constexpr std::size_t kScanBatch = 400;

struct FileEntry {
  std::filesystem::path path;
  std::string rel_path;
  std::string file_name;
  std::string extension;  // ASCII lower case, possibly empty
  std::string format;     // "jpeg", "png", "tiff", "webp", "heif", "raw" or "video"
  std::uint64_t file_size = 0;
  std::int64_t file_mtime = 0;
};

// Writes the batch in one transaction (new rows with their selections row,
// changed files reset for processing, returning missing files restored),
// empties it, adds every matched or created id to `seen` and raises the
// added/changed/unchanged counts. True when a new row was inserted. An empty
// batch returns false without touching the catalog.
Result<bool> commit_batch(db::Database& db, std::int64_t project_id, std::int64_t folder_id,
                          std::vector<FileEntry>& batch, std::unordered_set<std::int64_t>& seen,
                          events::ScanProgress& counts);

}  // namespace bfx_core::import
