// A project's scoring choice and grouping settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/analysis/scoring.hpp"
#include "core/db/database.hpp"
#include "core/json.hpp"

namespace bfx_core::catalog::project_settings {

using bfx_core::analysis::scoring::Preset;
using bfx_core::analysis::scoring::Weights;

// Defaults apply to a project with no readable settings and to any key absent from the JSON.
// from_json checks types only, so code that takes values from a caller relies on save to apply
// in_range.
struct GroupingSettings {
  // A save accepts 0.1 to 60.
  float burst_gap_seconds = 2.0f;
  float time_window_seconds = 120.0f;
  // A save accepts 0 to 16.
  std::uint32_t visual_duplicate_distance = 6;
  // A save accepts 0.5 to 0.999.
  float near_duplicate_similarity = 0.9f;
  bool cross_camera = true;

  bool operator==(const GroupingSettings&) const = default;
  json::Json to_json() const;
  // Every field optional (defaults), types strict, no ranges.
  static std::expected<GroupingSettings, std::string> from_json(const json::Json& value);
  // The return type is deduced, so the table can be used only after its definition below.
  static constexpr auto json_table();
  // The ranges a save accepts.
  bool in_range() const;
};

constexpr auto GroupingSettings::json_table() {
  using G = GroupingSettings;
  using json::field;
  // These keys are also the stored form in settings_json; after a rename, rows already saved would
  // hold a key that no field reads.
  return json::table<G>("GroupingSettings", field("burstGapSeconds", &G::burst_gap_seconds),
                        field("timeWindowSeconds", &G::time_window_seconds),
                        field("visualDuplicateDistance", &G::visual_duplicate_distance),
                        field("nearDuplicateSimilarity", &G::near_duplicate_similarity),
                        field("crossCamera", &G::cross_camera));
}

struct ProjectSettings {
  // Empty means the preset's weights apply.
  std::optional<Weights> custom_weights;
  GroupingSettings grouping;

  json::Json to_json() const;
  static std::expected<ProjectSettings, std::string> from_json(const json::Json& value);
  static constexpr auto json_table();
};

// Must follow the definition of GroupingSettings::json_table, since the grouping field is itself
// written and read as a record.
constexpr auto ProjectSettings::json_table() {
  using S = ProjectSettings;
  return json::table<S>("ProjectSettings", json::field("customWeights", &S::custom_weights),
                        json::field("grouping", &S::grouping));
}

// A result for display, built by scoring_config; it is written to JSON but has no from_json.
struct ScoringConfig {
  Preset preset;
  Weights preset_weights;
  std::optional<Weights> custom_weights;
  // The custom weights when present, else preset_weights.
  Weights effective;

  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto ScoringConfig::json_table() {
  using C = ScoringConfig;
  using json::field;
  return json::table<C>("ScoringConfig", field("preset", &C::preset), field("presetWeights", &C::preset_weights),
                        field("customWeights", &C::custom_weights), field("effective", &C::effective));
}

// The project's preset and settings; unreadable settings give the defaults.
Result<std::pair<Preset, ProjectSettings>> load_in(db::Connection& c, std::int64_t project_id);
// InvalidInput for unusable weights or ranges, NotFound for an unknown project; in both cases no
// row changes.
Status save(db::Database& db, std::int64_t project_id, Preset preset, const ProjectSettings& settings);
Result<ScoringConfig> scoring_config(db::Database& db, std::int64_t project_id);

}  // namespace bfx_core::catalog::project_settings
