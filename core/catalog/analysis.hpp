// The analysis view of one photo: everything the analysis stored about it,
// with its texts made again in the current language. Nothing is recomputed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/analysis/ai.hpp"
#include "core/analysis/breakdown.hpp"
#include "core/analysis/measurements.hpp"
#include "core/catalog/query.hpp"
#include "core/db/database.hpp"
#include "core/json.hpp"

namespace bfx_core::catalog::analysis {

struct FocusMap {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::vector<std::uint8_t> values;

  json::Json to_json() const;
  static constexpr auto json_table();
  // cols, rows (u16 little-endian) then cols × rows bytes; any other length gives none.
  static std::optional<FocusMap> decode(const std::vector<std::uint8_t>& blob);
};

constexpr auto FocusMap::json_table() {
  using F = FocusMap;
  return json::table<F>("FocusMap", json::field("cols", &F::cols), json::field("rows", &F::rows),
                        json::field("values", &F::values));
}

// Consecutive little-endian u16 values; a trailing odd byte is ignored.
std::vector<std::uint16_t> decode_histogram(const std::vector<std::uint8_t>& blob);

struct AnalysisView {
  std::int64_t engine_version = 0;
  std::optional<float> score;
  // The stored breakdown with each cap replaced by its text.
  std::optional<json::Json> breakdown;
  std::vector<bfx_core::analysis::scoring::ComponentResult> components;
  std::int64_t technical_flags = 0;
  std::vector<std::string> issues;
  json::Json measurements;
  std::optional<FocusMap> focus_map;
  json::Json faces;
  std::optional<std::vector<std::uint16_t>> histogram;
  std::optional<float> taste;

  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto AnalysisView::json_table() {
  using V = AnalysisView;
  using json::field;
  return json::table<V>(
      "AnalysisView", field("engineVersion", &V::engine_version), field("score", &V::score),
      field<json::As<std::optional<bfx_core::analysis::scoring::ScoreBreakdown>>>("breakdown", &V::breakdown),
      field("components", &V::components), field("technicalFlags", &V::technical_flags), field("issues", &V::issues),
      field("measurements", &V::measurements), field("focusMap", &V::focus_map),
      field<json::As<std::optional<std::vector<bfx_core::analysis::ai::FaceMeasurement>>>>("faces", &V::faces),
      field("histogram", &V::histogram), field("taste", &V::taste));
}

// None when the photo has no analysis row.
Result<std::optional<AnalysisView>> view(db::Database& db, std::int64_t photo_id);

// The stored score and breakdown text of measurements under a preset and weights.
std::pair<std::optional<float>, std::optional<std::string>> score_for(
    const bfx_core::analysis::Measurements& m, bfx_core::analysis::scoring::Preset preset,
    const bfx_core::analysis::scoring::Weights& weights);

// One row of the rescoring statement: photo id, measurements text, technical flags.
struct RescoringRow {
  std::int64_t photo_id = 0;
  std::string measurements_json;
  std::int64_t technical_flags = 0;
};
Result<RescoringRow> rescoring_row(const db::Statement& row);

// The analysis rows as the photo query joins them (alias a).
photos::LibraryJoin library_join();
// The photo query's score keys ("minScore", "maxScore", "hasIssues") and the
// "score" sort.
std::vector<photos::LibraryFilter> library_filters();

}  // namespace bfx_core::catalog::analysis
