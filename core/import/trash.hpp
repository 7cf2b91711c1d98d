// Deleting photos from a project: their files (and the sidecars that belong
// to them alone) into the desktop Trash, or kept on disk and excluded from
// later scans. Nothing here ever deletes a file outright.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/db/database.hpp"
#include "core/import/removal.hpp"
#include "core/json.hpp"

namespace bfx_core::import {

struct DeleteFailure {
  std::int64_t photo_id = 0;
  std::string file_name;
  std::string message;

  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto DeleteFailure::json_table() {
  using F = DeleteFailure;
  using json::field;
  return json::table<F>("DeleteFailure", field("photoId", &F::photo_id), field("fileName", &F::file_name),
                        field("message", &F::message));
}

struct DeleteOutcome {
  std::uint32_t removed = 0;
  std::uint32_t trashed = 0;
  std::vector<DeleteFailure> failed;  // ascending photo id

  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto DeleteOutcome::json_table() {
  using O = DeleteOutcome;
  using json::field;
  return json::table<O>("DeleteOutcome", field("removed", &O::removed), field("trashed", &O::trashed),
                        field("failed", &O::failed));
}

// Moves the file or folder to the freedesktop Trash after resolving its real
// path. Fails with "Error during a `trash` operation: " and the reason; a
// volume without a usable Trash fails too (the file stays where it is).
std::expected<void, std::string> move_to_trash(const std::filesystem::path& path);

// Deletes the project's photos among `photo_ids` (others ignored, duplicates
// once). With `to_trash`, files go to the Trash before their rows go, and a
// photo whose file cannot be moved stays and is reported in `failed`;
// without it, the paths are recorded in excluded_files and the files stay.
// Groups left behind are ranked again with `ranker` (see remove_photos).
Result<DeleteOutcome> delete_photos(db::Database& db, std::int64_t project_id,
                                    const std::vector<std::int64_t>& photo_ids, bool to_trash,
                                    const GroupRanker& ranker = {});

}  // namespace bfx_core::import
