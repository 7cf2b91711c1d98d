// The application preferences, stored under the settings key "preferences".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/db/database.hpp"
#include "core/json.hpp"

namespace bfx_core::catalog::preferences {

inline constexpr std::string_view kKey = "preferences";

struct Preferences {
  std::string theme = "dark";
  std::uint32_t thumbnail_size = 196;
  bool inspector_open = true;
  std::optional<std::int64_t> last_project_id;
  bool ai_enabled = true;
  bool gpu_acceleration = true;
  std::optional<std::string> ai_runtime_path;
  std::map<std::string, std::string> shortcuts;
  std::string language = "system";
  bool auto_check_updates = true;
  std::optional<std::uint32_t> face_retention_days;
  std::uint32_t full_cache_gb = 2;

  bool operator==(const Preferences&) const = default;

  // Every field brought into its allowed set.
  Preferences sanitized() const;
  // All twelve keys in declaration order; shortcuts by byte order of names.
  json::Json to_json() const;
  // Missing keys take defaults, unknown keys are skipped, types are strict.
  static std::expected<Preferences, std::string> from_json(const json::Json& value);
  static constexpr auto json_table();
};

constexpr auto Preferences::json_table() {
  using P = Preferences;
  using json::field;
  return json::table<P>("Preferences", field("theme", &P::theme), field("thumbnailSize", &P::thumbnail_size),
                        field("inspectorOpen", &P::inspector_open), field("lastProjectId", &P::last_project_id),
                        field("aiEnabled", &P::ai_enabled), field("gpuAcceleration", &P::gpu_acceleration),
                        field("aiRuntimePath", &P::ai_runtime_path), field("shortcuts", &P::shortcuts),
                        field("language", &P::language).ts(R"("en" | "id" | "system")"),
                        field("autoCheckUpdates", &P::auto_check_updates),
                        field("faceRetentionDays", &P::face_retention_days), field("fullCacheGb", &P::full_cache_gb));
}

// The stored preferences (defaults when absent or unreadable), sanitised.
Result<Preferences> load(db::Database& db);
// Sanitises and stores the record; returns what was stored.
Result<Preferences> save(db::Database& db, Preferences preferences);

// The full-size cache limit in bytes for a fullCacheGb value (2 GiB for any other value).
std::uint64_t full_cache_limit_bytes(std::uint32_t full_cache_gb);

}  // namespace bfx_core::catalog::preferences
