#include "core/catalog/counts.hpp"

#include <fmt/format.h>

#include <set>
#include <utility>

#include "core/catalog/query.hpp"
#include "core/db/row.hpp"

namespace bfx_core::catalog::photos {

namespace {
// The library's join without the tables no count reads: each of those is a
// left join on a unique key, so leaving it out keeps every row and every sum
// while the statement stops looking up three rows per photo.
constexpr std::string_view kCountsJoin =
    "FROM photos p\n"
    "JOIN selections s ON s.photo_id = p.id\n"
    "LEFT JOIN photo_analysis a ON a.photo_id = p.id\n"
    "LEFT JOIN group_members gm ON gm.photo_id = p.id\n"
    "LEFT JOIN similarity_groups g ON g.id = gm.group_id";
}  // namespace

json::Json SectionCounts::to_json() const { return json_table().write(*this); }

Result<SectionCounts> section_counts_of(db::Database& db, std::int64_t project_id,
                                        const std::optional<std::string>& media) {
  // count(*) FILTER skips the aggregate step for rows outside a section, a
  // third less work than a sum over a truth value for every row.
  const std::string sql = fmt::format(
      "SELECT count(*),\n"
      "count(*) FILTER (WHERE {}),\n"
      "count(*) FILTER (WHERE s.decision = 4),\n"
      "count(*) FILTER (WHERE s.decision = 1),\n"
      "count(*) FILTER (WHERE g.kind IN ('near', 'burst')),\n"
      "count(*) FILTER (WHERE g.kind IN ('exact', 'visual')),\n"
      "count(*) FILTER (WHERE s.decision = 0 AND s.rating = 0),\n"
      "count(*) FILTER (WHERE s.favorite = 1),\n"
      "count(*) FILTER (WHERE {})\n"
      "{} WHERE p.project_id = ?1{}",
      best_shot_rule(), problem_rule(), kCountsJoin, media ? media_condition(*media) : std::string_view());
  auto counts = db.read([&](db::Connection& c) {
    return db::read_first(c, sql,
                          db::columns(&SectionCounts::all, &SectionCounts::best, &SectionCounts::picks,
                                      &SectionCounts::rejected, &SectionCounts::groups, &SectionCounts::duplicates,
                                      &SectionCounts::unrated, &SectionCounts::favorites, &SectionCounts::problems),
                          project_id);
  });
  if (!counts) return fail(counts.error());
  if (!*counts) return fail(CoreError::missing_row());
  return **counts;
}

Result<FacetValues> facet_values(db::Database& db, std::int64_t project_id) {
  // One pass over the project's metadata for both lists: a second DISTINCT
  // scan of the same rows costs as much again.
  auto pairs = db.read([&](db::Connection& c) {
    return db::read_all(
        c,
        "SELECT DISTINCT m.camera_model, m.lens_model FROM photos p JOIN photo_metadata m ON m.photo_id = p.id "
        "WHERE p.project_id = ?1",
        [](db::RowReader& r) { return r.next<std::pair<std::optional<std::string>, std::optional<std::string>>>(); },
        project_id);
  });
  if (!pairs) return fail(pairs.error());
  // std::set orders by bytes, as SQLite's BINARY collation does.
  std::set<std::string> cameras, lenses;
  for (auto& [camera, lens] : *pairs) {
    if (camera) cameras.insert(std::move(*camera));
    if (lens) lenses.insert(std::move(*lens));
  }
  return FacetValues{{cameras.begin(), cameras.end()}, {lenses.begin(), lenses.end()}};
}

}  // namespace bfx_core::catalog::photos
