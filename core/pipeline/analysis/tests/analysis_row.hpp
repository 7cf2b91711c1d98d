// A photo's stored analysis row as the stage tests compare it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db/database.hpp"

namespace bfx_test {

struct AnalysisRow {
  std::int64_t engine_version = 0;
  std::string measurements;
  std::optional<std::string> faces;
  std::vector<std::uint8_t> histogram, focus_map;
  std::int64_t flags = 0;
  std::optional<double> score;
  std::optional<std::string> score_json;
  std::int64_t analyzed_at = 0;
  // Equality compares every member, so two rows match only if their JSON text, their blobs, the
  // exact score and the time of analysis are all the same.
  bool operator==(const AnalysisRow&) const = default;
};

// The photo's `photo_analysis` row, or none.
inline std::optional<AnalysisRow> analysis_row(bfx_core::db::Database& catalog, std::int64_t id) {
  using bfx_core::Result;
  namespace db = bfx_core::db;
  return *catalog.read([&](db::Connection& c) -> Result<std::optional<AnalysisRow>> {
    auto rows = c.query_all(
        "SELECT engine_version, measurements_json, faces_json, histogram, focus_map, technical_flags, score, "
        "score_json, analyzed_at FROM photo_analysis WHERE photo_id = ?1",
        [](const db::Statement& s) {
          // Columns are read by position: the SELECT list, these indices and the member order of
          // AnalysisRow must change together. Swapping the two blobs, for example, would still
          // compile and only show up as wrong values.
          return AnalysisRow{s.column_i64(0),     s.column_text(1),     s.column_opt_text(2),
                             s.column_blob(3),    s.column_blob(4),     s.column_i64(5),
                             s.column_opt_f64(6), s.column_opt_text(7), s.column_i64(8)};
        },
        id);
    if (!rows) return bfx_core::fail(rows.error());
    // A photo without a row is a successful read holding nothing, kept apart from a failed query.
    if (rows->empty()) return std::optional<AnalysisRow>();
    return std::optional<AnalysisRow>(rows->front());
  });
}

}  // namespace bfx_test
