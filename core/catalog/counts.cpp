#include "core/catalog/counts.hpp"

#include <fmt/format.h>

#include "core/catalog/query.hpp"
#include "core/db/row.hpp"

namespace bfx_core::catalog::photos {

json::Json SectionCounts::to_json() const {
  json::Json j = json::Json::object();
  j["all"] = all;
  j["best"] = best;
  j["picks"] = picks;
  j["rejected"] = rejected;
  j["groups"] = groups;
  j["duplicates"] = duplicates;
  j["unrated"] = unrated;
  j["favorites"] = favorites;
  j["problems"] = problems;
  return j;
}

Result<SectionCounts> section_counts_of(db::Database& db, std::int64_t project_id,
                                        const std::optional<std::string>& media) {
  const std::string sql = fmt::format(
      "SELECT count(*),\n"
      "COALESCE(sum({}), 0),\n"
      "COALESCE(sum(s.decision = 4), 0),\n"
      "COALESCE(sum(s.decision = 1), 0),\n"
      "COALESCE(sum(g.kind IN ('near', 'burst')), 0),\n"
      "COALESCE(sum(g.kind IN ('exact', 'visual')), 0),\n"
      "COALESCE(sum(s.decision = 0 AND s.rating = 0), 0),\n"
      "COALESCE(sum(s.favorite = 1), 0),\n"
      "COALESCE(sum(p.status != 'ok'), 0)\n"
      "{} WHERE p.project_id = ?1{}",
      best_shot_rule(), kLibraryJoin, media ? media_condition(*media) : std::string_view());
  return db.read([&](db::Connection& c) -> Result<SectionCounts> {
    auto stmt = c.prepare(sql);
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, project_id);
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return fail(CoreError::missing_row());
    db::RowReader r(*stmt);
    SectionCounts n;
    n.all = r.i64(0);
    n.best = r.i64(1);
    n.picks = r.i64(2);
    n.rejected = r.i64(3);
    n.groups = r.i64(4);
    n.duplicates = r.i64(5);
    n.unrated = r.i64(6);
    n.favorites = r.i64(7);
    n.problems = r.i64(8);
    if (r.error()) return fail(*r.error());
    return n;
  });
}

namespace {
Result<std::vector<std::string>> distinct_texts(db::Connection& c, std::string_view sql, std::int64_t project_id) {
  auto stmt = c.prepare(sql);
  if (!stmt) return fail(stmt.error());
  stmt->bind(1, project_id);
  std::vector<std::string> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    db::RowReader r(*stmt);
    std::string value = r.text(0);
    if (r.error()) return fail(*r.error());
    out.push_back(std::move(value));
  }
  return out;
}
}  // namespace

Result<FacetValues> facet_values(db::Database& db, std::int64_t project_id) {
  return db.read([&](db::Connection& c) -> Result<FacetValues> {
    auto cameras = distinct_texts(c,
                                  "SELECT DISTINCT m.camera_model FROM photo_metadata m JOIN photos p ON p.id = "
                                  "m.photo_id WHERE p.project_id = ?1 AND m.camera_model IS NOT NULL ORDER BY 1",
                                  project_id);
    if (!cameras) return fail(cameras.error());
    auto lenses = distinct_texts(c,
                                 "SELECT DISTINCT m.lens_model FROM photo_metadata m JOIN photos p ON p.id = "
                                 "m.photo_id WHERE p.project_id = ?1 AND m.lens_model IS NOT NULL ORDER BY 1",
                                 project_id);
    if (!lenses) return fail(lenses.error());
    return FacetValues{std::move(*cameras), std::move(*lenses)};
  });
}

}  // namespace bfx_core::catalog::photos
