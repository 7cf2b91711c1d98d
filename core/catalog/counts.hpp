// Section counts of the library's side bar and the values of its filter menus.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/db/database.hpp"
#include "core/json.hpp"

namespace bfx_core::catalog::photos {

struct SectionCounts {
  std::int64_t all = 0, best = 0, picks = 0, rejected = 0, groups = 0, duplicates = 0, unrated = 0, favorites = 0,
               problems = 0;
  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto SectionCounts::json_table() {
  using S = SectionCounts;
  using json::field;
  return json::table<S>("SectionCounts", field("all", &S::all), field("best", &S::best), field("picks", &S::picks),
                        field("rejected", &S::rejected), field("groups", &S::groups),
                        field("duplicates", &S::duplicates), field("unrated", &S::unrated),
                        field("favorites", &S::favorites), field("problems", &S::problems));
}

// Each count equals the length of the section's list for a query with the same media.
Result<SectionCounts> section_counts_of(db::Database& db, std::int64_t project_id,
                                        const std::optional<std::string>& media);

struct FacetValues {
  std::vector<std::string> cameras;
  std::vector<std::string> lenses;
};
// The distinct camera and lens models of the project, byte-wise order.
Result<FacetValues> facet_values(db::Database& db, std::int64_t project_id);

}  // namespace bfx_core::catalog::photos
