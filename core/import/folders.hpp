// A project's folders: validating a chosen folder, recording it without
// duplicates or nesting under a recursive folder, and listing them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/db/database.hpp"

namespace bfx_core::import {

struct FolderRow {
  std::int64_t id = 0;
  std::string path;
  bool recursive = true;
  std::string status;
};

// The canonical path of an existing folder that can be listed, or
// InvalidInput (not absolute, not a folder) / Io (cannot be resolved or listed).
Result<std::filesystem::path> validate_folder(const std::filesystem::path& path);

// Records the folder for the project in one write and returns the id of the
// row that stands for it: an equal row (upgraded to recursive when asked), a
// recursive row that covers it, or a new row. A new or upgraded recursive row
// adopts the project's folders inside it with their photos.
Result<std::int64_t> add_folder(db::Database& db, std::int64_t project_id, const std::filesystem::path& path,
                                bool recursive);

// Inside the caller's transaction: moves the photos of every listed folder
// below `root` into `new_folder_id` and deletes those folder rows.
Status adopt_covered(db::Connection& tx, std::int64_t project_id, std::int64_t new_folder_id,
                     const std::filesystem::path& root, const std::vector<FolderRow>& folders);

// Inside the caller's transaction: re-homes the photos of `from` under `to`,
// prefixing their rel_path with `relative` and "/".
Status move_photos(db::Connection& tx, std::int64_t project_id, std::int64_t from, std::int64_t to,
                   const std::filesystem::path& relative);

// The project's folders ordered by id.
Result<std::vector<FolderRow>> folders(db::Database& db, std::int64_t project_id);

// The path's text as stored: invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);
// `path` without the leading components of `root` (whole components only), or
// none when root is not an ancestor-or-self of path.
std::optional<std::filesystem::path> strip_root(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace bfx_core::import
