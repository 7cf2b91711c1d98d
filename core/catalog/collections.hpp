// Collections: named, hand-picked sets of photos inside one project.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/query.hpp"
#include "core/db/database.hpp"
#include "core/json.hpp"

namespace bfx_core::catalog::collections {

inline constexpr std::size_t kMaxNameChars = 80;

struct Collection {
  std::string name;
  std::int64_t id = 0;
  std::int64_t count = 0;
  std::int64_t created_at = 0;

  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto Collection::json_table() {
  using C = Collection;
  return json::table<C>("Collection", json::field("id", &C::id), json::field("name", &C::name),
                        json::field("count", &C::count), json::field("createdAt", &C::created_at));
}

// The trimmed name of 1 to 80 code points, or InvalidInput.
Result<std::string> validate(std::string_view name);
// Refuses a name already used in the project, ignoring ASCII case.
Result<Collection> create(db::Database& db, std::int64_t project_id, std::string_view name);
Status rename(db::Database& db, std::int64_t collection_id, std::string_view name);
// An unknown id is no error.
Status delete_collection(db::Database& db, std::int64_t collection_id);
// Ordered by name, ASCII case ignored.
Result<std::vector<Collection>> list(db::Database& db, std::int64_t project_id);
// Photos of the collection's project only; returns the ids actually added, in the order given.
Result<std::vector<std::int64_t>> add(db::Database& db, std::int64_t collection_id,
                                      std::span<const std::int64_t> photo_ids);
// Returns the ids actually removed, in the order given.
Result<std::vector<std::int64_t>> remove(db::Database& db, std::int64_t collection_id,
                                         std::span<const std::int64_t> photo_ids);

// The photo query's "collection" section (its "collectionId" is required).
std::vector<photos::LibraryFilter> library_filters();

}  // namespace bfx_core::catalog::collections
