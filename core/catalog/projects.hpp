// Projects and the folder list shown for each project.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db/database.hpp"
#include "core/json.hpp"

namespace bfx_core::catalog::projects {

inline constexpr std::size_t kMaxNameChars = 120;

struct ProjectFolder {
  std::int64_t id = 0;
  std::string path;
  bool recursive = true;
  std::int64_t added_at = 0;
  std::optional<std::int64_t> last_scan_at;
  std::string status;
  std::optional<std::string> status_detail;
  std::int64_t photo_count = 0;

  json::Json to_json() const;
};

struct Project {
  std::int64_t id = 0;
  std::string uuid;
  std::string name;
  std::optional<std::string> description;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> last_opened_at;
  std::string scoring_preset;
  std::int64_t photo_count = 0;
  std::vector<ProjectFolder> folders;

  json::Json to_json() const;
};

// The trimmed name, or InvalidInput.
Result<std::string> validate_name(std::string_view name);
// "project {id}" / "proyek {id}".
std::string not_found(std::int64_t project_id);
CoreError not_found_error(std::int64_t project_id);
// The detail shown for a folder: the not-reachable text for "missing", else the stored one.
std::optional<std::string> folder_detail(std::string_view status, const std::optional<std::string>& stored);
// One row of: id, path, recursive, added_at, last_scan_at, status, status_detail, photo count.
ProjectFolder folder_from_row(const db::Statement& row);

Result<std::vector<ProjectFolder>> folders(db::Connection& c, std::int64_t project_id);
Result<std::optional<Project>> load(db::Connection& c, std::int64_t project_id);
Result<Project> get(db::Database& db, std::int64_t project_id);
Result<std::vector<Project>> list(db::Database& db);
Result<Project> create(db::Database& db, std::string_view name, std::optional<std::string_view> description);
Result<Project> rename(db::Database& db, std::int64_t project_id, std::string_view name);
Result<Project> mark_opened(db::Database& db, std::int64_t project_id);
Status raise_last_opened(db::Database& db, std::int64_t project_id, std::int64_t time_ms);
// Removes the row (and everything under it) with secure delete; returns the uuid.
Result<std::string> remove(db::Database& db, std::int64_t project_id);

}  // namespace bfx_core::catalog::projects
