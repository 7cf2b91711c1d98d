// The storage page's picture of the cache folder: sizes per project and
// part, photos whose originals cannot be reached, and the catalog backups.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/db/database.hpp"
#include "core/json.hpp"
#include "core/storage/backups.hpp"
#include "core/storage/layout.hpp"

namespace bfx_core::storage {

struct ProjectStorage {
  std::string uuid;
  std::optional<std::int64_t> project_id;  // none for an orphaned cache folder
  std::optional<std::string> name;
  std::uint32_t photos = 0;
  PartSizes sizes;
  std::uint64_t total = 0;
  std::uint32_t unreachable_photos = 0;
  std::uint32_t offline_folders = 0;

  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto ProjectStorage::json_table() {
  using P = ProjectStorage;
  using json::field;
  return json::table<P>("ProjectStorage", field("uuid", &P::uuid), field("projectId", &P::project_id),
                        field("name", &P::name), field("photos", &P::photos), field("sizes", &P::sizes),
                        field("total", &P::total), field("unreachablePhotos", &P::unreachable_photos),
                        field("offlineFolders", &P::offline_folders));
}

struct StorageReport {
  std::string cache_dir;
  std::uint64_t total = 0;
  PartSizes sizes;
  std::vector<ProjectStorage> projects;  // largest first
  std::vector<CatalogBackup> backups;

  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto StorageReport::json_table() {
  using S = StorageReport;
  using json::field;
  return json::table<S>("StorageReport", field("cacheDir", &S::cache_dir), field("total", &S::total),
                        field("sizes", &S::sizes), field("projects", &S::projects), field("backups", &S::backups));
}

// One read-only pass over the cache folder and the catalog. File-system
// errors only leave things out; a catalog error ends the report.
Result<StorageReport> report(db::Database& db, const std::filesystem::path& cache_dir,
                             const std::filesystem::path& data_dir);

}  // namespace bfx_core::storage
