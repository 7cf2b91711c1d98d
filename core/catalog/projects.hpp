// Projects and the folder list shown for each project.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db/database.hpp"
#include "core/json.hpp"

namespace bfx_core::catalog::projects {

// Counted in Unicode scalars after trimming; a name of exactly this length is accepted.
inline constexpr std::size_t kMaxNameChars = 120;

// One row of project_folders as the front end sees it: the detail and the photo count are worked
// out when it is read.
struct ProjectFolder {
  std::int64_t id = 0;
  std::string path;
  bool recursive = true;
  std::int64_t added_at = 0;
  std::optional<std::int64_t> last_scan_at;
  std::string status;
  // The result of folder_detail, so it can differ from the stored text.
  std::optional<std::string> status_detail;
  // Counted by each query from the photos that point to this folder.
  std::int64_t photo_count = 0;

  json::Json to_json() const;
  static constexpr auto json_table();
};

// The front end calls it Folder.
constexpr auto ProjectFolder::json_table() {
  using F = ProjectFolder;
  using json::field;
  return json::table<F>("Folder", field("id", &F::id), field("path", &F::path), field("recursive", &F::recursive),
                        field("addedAt", &F::added_at), field("lastScanAt", &F::last_scan_at),
                        field("status", &F::status), field("statusDetail", &F::status_detail),
                        field("photoCount", &F::photo_count));
}

// A full project as load returns it. The row fills every field but folders, which a second query
// adds.
struct Project {
  std::int64_t id = 0;
  std::string uuid;
  std::string name;
  std::optional<std::string> description;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  // When empty, list sorts the project by updated_at instead.
  std::optional<std::int64_t> last_opened_at;
  std::string scoring_preset;
  // Counted by project id over the photos table, not summed from the folders.
  std::int64_t photo_count = 0;
  // Ordered by path.
  std::vector<ProjectFolder> folders;

  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto Project::json_table() {
  using P = Project;
  using json::field;
  return json::table<P>("Project", field("id", &P::id), field("uuid", &P::uuid), field("name", &P::name),
                        field("description", &P::description), field("createdAt", &P::created_at),
                        field("updatedAt", &P::updated_at), field("lastOpenedAt", &P::last_opened_at),
                        field("scoringPreset", &P::scoring_preset), field("photoCount", &P::photo_count),
                        field("folders", &P::folders));
}

// The trimmed name, or InvalidInput.
Result<std::string> validate_name(std::string_view name);
// "project {id}" / "proyek {id}".
std::string not_found(std::int64_t project_id);
// Shared with other catalog code, such as project_settings::save, so that an unknown project reads
// the same everywhere it is used.
CoreError not_found_error(std::int64_t project_id);
// The detail shown for a folder: the not-reachable text for "missing", else the stored one.
std::optional<std::string> folder_detail(std::string_view status, const std::optional<std::string>& stored);

// Takes an open connection, so it can run inside a caller's read; the same holds for load.
Result<std::vector<ProjectFolder>> folders(db::Connection& c, std::int64_t project_id);
// nullopt when there is no such project; an error means the query itself failed.
Result<std::optional<Project>> load(db::Connection& c, std::int64_t project_id);
// Like load, but an unknown id is NotFound.
Result<Project> get(db::Database& db, std::int64_t project_id);
Result<std::vector<Project>> list(db::Database& db);
// A blank description is stored as none; the new project already counts as opened.
Result<Project> create(db::Database& db, std::string_view name, std::optional<std::string_view> description);
Result<Project> rename(db::Database& db, std::int64_t project_id, std::string_view name);
// Sets the opened time to now and returns NotFound for an unknown id.
Result<Project> mark_opened(db::Database& db, std::int64_t project_id);
// Keeps the later of the stored time and time_ms, and returns success even if no row matched.
Status raise_last_opened(db::Database& db, std::int64_t project_id, std::int64_t time_ms);
// Removes the row (and everything under it) with secure delete; returns the uuid.
Result<std::string> remove(db::Database& db, std::int64_t project_id);

}  // namespace bfx_core::catalog::projects
