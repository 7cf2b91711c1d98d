/*
 * Turns stored analysis rows into what the panel shows and what the library can filter and sort
 * by. view() loads one photo's row, words its results for display, decodes the blobs and adds a
 * taste score from a second table. A failed query or unreadable measurements are errors there,
 * while an unreadable breakdown or focus map only leaves its field empty. Rescoring reads a row
 * with one function and computes the new total and its JSON with another. The library part
 * supplies SQL pieces that all lean on the join alias "a".
 */
#include "core/catalog/analysis.hpp"

#include "core/analysis/explain.hpp"
#include "core/db/row.hpp"

namespace bfx_core::catalog::analysis {

using json::Json;
namespace scoring = bfx_core::analysis::scoring;

Json FocusMap::to_json() const { return json_table().write(*this); }

// The blob holds columns and rows as 16-bit numbers, low byte first, then one byte per cell. A map
// of 4 by 3 starts 4, 0, 3, 0 and is 16 bytes long; any other length for those sizes gives no map.
std::optional<FocusMap> FocusMap::decode(const std::vector<std::uint8_t>& blob) {
  if (blob.size() < 4) return std::nullopt;
  FocusMap m;
  m.cols = static_cast<std::uint16_t>(blob[0] | (blob[1] << 8));
  m.rows = static_cast<std::uint16_t>(blob[2] | (blob[3] << 8));
  // One factor is widened first, because 65535 * 65535 would overflow an int.
  if (blob.size() - 4 != static_cast<std::size_t>(m.cols) * m.rows) return std::nullopt;
  m.values.assign(blob.begin() + 4, blob.end());
  return m;
}

// Pairs of bytes, low byte first: 0x34, 0x12 becomes 0x1234. An odd last byte is dropped, and an
// empty blob gives an empty list.
std::vector<std::uint16_t> decode_histogram(const std::vector<std::uint8_t>& blob) {
  std::vector<std::uint16_t> out;
  out.reserve(blob.size() / 2);
  for (std::size_t i = 0; i + 1 < blob.size(); i += 2) {
    out.push_back(static_cast<std::uint16_t>(blob[i] | (blob[i + 1] << 8)));
  }
  return out;
}

Json AnalysisView::to_json() const { return json_table().write(*this); }

Result<std::optional<AnalysisView>> view(db::Database& db, std::int64_t photo_id) {
  struct Row {
    std::int64_t engine_version = 0;
    std::string measurements;
    std::optional<std::vector<std::uint8_t>> histogram, focus_map;
    std::int64_t flags = 0;
    std::optional<double> score;
    std::optional<std::string> score_json;
  };
  // The member list follows the order of the selected columns; change the two together.
  auto row = db.read([&](db::Connection& c) {
    return db::read_first(
        c,
        "SELECT engine_version, measurements_json, histogram, focus_map, technical_flags, score, score_json "
        "FROM photo_analysis WHERE photo_id = ?1",
        db::columns(&Row::engine_version, &Row::measurements, &Row::histogram, &Row::focus_map, &Row::flags,
                    &Row::score, &Row::score_json),
        photo_id);
  });
  if (!row) return fail(row.error());
  // No row is a normal answer, an empty optional, and not an error.
  if (!*row) return std::optional<AnalysisView>();
  Row& stored = **row;

  auto measurements = bfx_core::analysis::Measurements::from_text(stored.measurements);
  if (!measurements) return fail(CoreError::json(measurements.error()));
  // Each unavailable result's reason, stored or read from an older summary.
  std::vector<std::optional<scoring::Unavailable>> reasons;
  // Every component adds one entry, empty if it is available, so the index matches in the loop
  // further down.
  for (const auto& c : measurements->components) {
    if (c.status != scoring::ComponentStatus::Unavailable) {
      reasons.emplace_back();
    } else if (c.reason) {
      reasons.push_back(*c.reason);
    } else {
      reasons.push_back(scoring::Unavailable::from_legacy(c.summary));
    }
  }
  // Runs after the reasons are gathered, because from_legacy needs the summary as it was stored.
  bfx_core::analysis::explain::localize(*measurements);
  // The panel lists the results one under another: an unavailable one names
  // its component, or the three AI components that share one reason (no
  // runtime, AI off) would read as three identical lines.
  for (std::size_t i = 0; i < measurements->components.size() && i < reasons.size(); ++i) {
    auto& c = measurements->components[i];
    if (c.status == scoring::ComponentStatus::Unavailable && reasons[i]) {
      c.summary = fmt::format("{}: {}", bfx_core::analysis::explain::component_title(c.component), reasons[i]->text());
    }
  }

  AnalysisView v;
  v.engine_version = stored.engine_version;
  if (stored.score) v.score = static_cast<float>(*stored.score);
  if (stored.score_json) {
    auto parsed = json::parse(*stored.score_json);
    // If the text does not parse, the breakdown stays empty and the stored score is still shown.
    if (parsed) {
      if (auto breakdown = scoring::ScoreBreakdown::from_json(*parsed)) {
        for (auto& cap : breakdown->caps) cap = scoring::cap_text(cap);
        v.breakdown = breakdown->to_json();
      }
    }
  }
  // Copied after the rewording above, so the view carries the summaries with their titles.
  v.components = measurements->components;
  v.technical_flags = stored.flags;
  v.issues = scoring::flags::describe(stored.flags);
  v.measurements = measurements->to_value();
  if (stored.histogram) v.histogram = decode_histogram(*stored.histogram);
  if (stored.focus_map) v.focus_map = FocusMap::decode(*stored.focus_map);
  if (measurements->ai.is_object()) {
    auto it = measurements->ai.find("faces");
    if (it != measurements->ai.end() && !it->is_null()) v.faces = *it;
  }

  auto taste = db.read([&](db::Connection& c) {
    return db::read_first(
        c, "SELECT score FROM photo_taste WHERE photo_id = ?1", [](db::RowReader& r) { return r.next<double>(); },
        photo_id);
  });
  if (!taste) return fail(taste.error());
  if (*taste) v.taste = static_cast<float>(**taste);
  return std::optional<AnalysisView>(std::move(v));
}

// Returns the total and its JSON from the same breakdown, or neither.
std::pair<std::optional<float>, std::optional<std::string>> score_for(const bfx_core::analysis::Measurements& m,
                                                                      scoring::Preset preset,
                                                                      const scoring::Weights& weights) {
  auto breakdown = scoring::combine(m.components, m.flags, preset, weights);
  if (!breakdown) return {std::nullopt, std::nullopt};
  return {breakdown->total, json::dump(breakdown->to_json())};
}

// The query has to select the id, the measurements and the flags in this order. One error check
// after the reads covers all three.
Result<RescoringRow> rescoring_row(const db::Statement& row) {
  db::RowReader r(row);
  RescoringRow out;
  r.into(out.photo_id, out.measurements_json, out.technical_flags);
  if (r.error()) return fail(*r.error());
  return out;
}

// The left join keeps photos that have no analysis; their "a" columns are then NULL.
photos::LibraryJoin library_join() { return {"a", "LEFT JOIN photo_analysis a ON a.photo_id = p.id", {}}; }

std::vector<photos::LibraryFilter> library_filters() {
  using photos::FilterCondition;
  using photos::FilterInput;
  using Kind = photos::LibraryFilter::Kind;
  const std::vector<photos::LibraryJoin> a = {library_join()};
  return {
      {Kind::Key,
       "minScore",
       a,
       [](const FilterInput& in) -> Result<FilterCondition> {
         // The optional is read untested, so this may run only when the query sets a minimum. A
         // NULL score satisfies no comparison, so photos without a score drop out here and under
         // maxScore.
         return FilterCondition{"a.score >= ?", {*in.query.filter.min_score}};
       },
       {}},
      {Kind::Key,
       "maxScore",
       a,
       [](const FilterInput& in) -> Result<FilterCondition> {
         return FilterCondition{"a.score <= ?", {*in.query.filter.max_score}};
       },
       {}},
      {Kind::Key,
       "hasIssues",
       a,
       [](const FilterInput& in) -> Result<FilterCondition> {
         // A photo without analysis counts as having no flags, so it appears among those without
         // issues.
         return FilterCondition{
             *in.query.filter.has_issues ? "COALESCE(a.technical_flags, 0) != 0" : "COALESCE(a.technical_flags, 0) = 0",
             {}};
       },
       {}},
      {Kind::Sort, "score", a, {}, "a.score IS NULL, a.score {dir}"},
  };
}

}  // namespace bfx_core::catalog::analysis
