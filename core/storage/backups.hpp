// Copies of the catalog kept beside it: listing them and deleting one by name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace bfx_core::storage {

struct CatalogBackup {
  std::string name;
  std::uint64_t bytes = 0;  // the file and its -shm, -wal and -journal companions
  std::int64_t modified_at = 0;

  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto CatalogBackup::json_table() {
  using C = CatalogBackup;
  using json::field;
  return json::table<C>("CatalogBackup", field("name", &C::name), field("bytes", &C::bytes),
                        field("modifiedAt", &C::modified_at));
}

// Regular files named "catalog…backup….db" (never "catalog.db" itself),
// newest first, equal times by name. Never fails.
std::vector<CatalogBackup> catalog_backups(const std::filesystem::path& dir);
// Deletes a listed backup and its companions; the name must match a listed
// backup exactly. Returns the bytes listed for it.
Result<std::uint64_t> delete_catalog_backup(const std::filesystem::path& dir, std::string_view name);

}  // namespace bfx_core::storage
