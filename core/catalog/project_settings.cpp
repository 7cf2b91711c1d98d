/*
 * Stores and reads the settings kept in a project's row: the preset name in its own column, and
 * custom weights plus grouping settings as JSON text in settings_json. Validation happens only in
 * save, before the write begins; load_in checks no ranges, so values read back have passed the
 * type checks alone. scoring_config builds on load_in and works out which weights apply. The JSON
 * methods all run through the tables declared in the header.
 */
#include "core/catalog/project_settings.hpp"

#include "core/catalog/projects.hpp"
#include "core/db/row.hpp"
#include "core/i18n.hpp"
#include "core/util/time.hpp"

namespace bfx_core::catalog::project_settings {

using json::Json;

Json GroupingSettings::to_json() const { return json_table().write(*this); }

std::expected<GroupingSettings, std::string> GroupingSettings::from_json(const Json& value) {
  return json_table().read(value, json::RecordReader::Form::ObjectOrArray);
}

// The f suffixes matter at the edges: 0.999f is slightly above 0.999, so against a double bound
// the float read from 0.999 would be refused. The distance is unsigned and needs no lower bound; 0
// and 16 pass, 17 does not.
bool GroupingSettings::in_range() const {
  // Comparisons as 32-bit floats; NaN fails every range.
  return burst_gap_seconds >= 0.1f && burst_gap_seconds <= 60.0f && near_duplicate_similarity >= 0.5f &&
         near_duplicate_similarity <= 0.999f && visual_duplicate_distance <= 16;
}

Json ProjectSettings::to_json() const { return json_table().write(*this); }

std::expected<ProjectSettings, std::string> ProjectSettings::from_json(const Json& value) {
  return json_table().read(value, json::RecordReader::Form::ObjectOrArray);
}

Json ScoringConfig::to_json() const { return json_table().write(*this); }

Result<std::pair<Preset, ProjectSettings>> load_in(db::Connection& c, std::int64_t project_id) {
  auto row = db::read_value<std::pair<std::string, std::string>>(
      c, "SELECT scoring_preset, settings_json FROM projects WHERE id = ?1", project_id);
  // No row for the id comes back as the error of read_value, not as default settings.
  if (!row) return fail(row.error());
  ProjectSettings settings;
  // Reading is all or nothing: one field of the wrong type, say in grouping, also drops the custom
  // weights and leaves the defaults for both.
  if (auto parsed = json::parse(row->second)) {
    if (auto read = ProjectSettings::from_json(*parsed)) settings = std::move(*read);
  }
  return std::pair{Preset::parse(row->first), std::move(settings)};
}

Status save(db::Database& db, std::int64_t project_id, Preset preset, const ProjectSettings& settings) {
  if (settings.custom_weights && !analysis::scoring::weights_valid(*settings.custom_weights)) {
    return fail(CoreError::invalid_input(i18n::tr("weights must be non-negative and not all zero",
                                                  "bobot tidak boleh negatif dan tidak boleh nol semua")));
  }
  if (!settings.grouping.in_range()) {
    return fail(CoreError::invalid_input(
        i18n::tr("grouping settings out of range", "pengaturan pengelompokan di luar rentang")));
  }
  const std::string text = json::dump(settings.to_json());
  return db.write([&](db::Connection& c) -> Status {
    auto changed =
        c.execute("UPDATE projects SET scoring_preset = ?1, settings_json = ?2, updated_at = ?3 WHERE id = ?4",
                  std::string(preset.name()), text, util::now_ms(), project_id);
    if (!changed) return fail(changed.error());
    // An UPDATE that matches no row succeeds in SQL, so the row count is what reveals an unknown
    // project.
    if (*changed == 0) return fail(projects::not_found_error(project_id));
    return {};
  });
}

Result<ScoringConfig> scoring_config(db::Database& db, std::int64_t project_id) {
  auto loaded = db.read([&](db::Connection& c) { return load_in(c, project_id); });
  if (!loaded) return fail(loaded.error());
  ScoringConfig config;
  config.preset = loaded->first;
  config.preset_weights = loaded->first.weights();
  config.custom_weights = loaded->second.custom_weights;
  // Custom weights replace the preset's as a whole; nothing is merged weight by weight. Both sets
  // stay in the result beside the chosen one.
  config.effective = config.custom_weights ? *config.custom_weights : config.preset_weights;
  return config;
}

}  // namespace bfx_core::catalog::project_settings
