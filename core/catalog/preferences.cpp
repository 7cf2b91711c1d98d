#include "core/catalog/preferences.hpp"

#include "core/catalog/settings.hpp"

namespace bfx_core::catalog::preferences {

using json::Json;

Preferences Preferences::sanitized() const {
  Preferences p = *this;
  if (p.thumbnail_size < 96) p.thumbnail_size = 96;
  if (p.thumbnail_size > 480) p.thumbnail_size = 480;
  if (p.theme != "dark" && p.theme != "light" && p.theme != "system") p.theme = "dark";
  if (p.language != "en" && p.language != "id" && p.language != "system") p.language = "system";
  if (p.face_retention_days && *p.face_retention_days != 30 && *p.face_retention_days != 90 &&
      *p.face_retention_days != 180) {
    p.face_retention_days.reset();
  }
  if (p.full_cache_gb != 1 && p.full_cache_gb != 2 && p.full_cache_gb != 5 && p.full_cache_gb != 10) {
    p.full_cache_gb = 2;
  }
  return p;
}

Json Preferences::to_json() const {
  Json j = Json::object();
  j["theme"] = theme;
  j["thumbnailSize"] = thumbnail_size;
  j["inspectorOpen"] = inspector_open;
  j["lastProjectId"] = last_project_id ? Json(*last_project_id) : Json(nullptr);
  j["aiEnabled"] = ai_enabled;
  j["gpuAcceleration"] = gpu_acceleration;
  j["aiRuntimePath"] = ai_runtime_path ? Json(*ai_runtime_path) : Json(nullptr);
  Json keys = Json::object();
  for (const auto& [name, value] : shortcuts) keys[name] = value;  // std::map: ascending byte order
  j["shortcuts"] = std::move(keys);
  j["language"] = language;
  j["autoCheckUpdates"] = auto_check_updates;
  j["faceRetentionDays"] = face_retention_days ? Json(*face_retention_days) : Json(nullptr);
  j["fullCacheGb"] = full_cache_gb;
  return j;
}

std::expected<Preferences, std::string> Preferences::from_json(const Json& value) {
  Preferences p;
  json::RecordReader r(value, "Preferences", json::RecordReader::Form::ObjectOnly);
  r.field("theme", p.theme)
      .field("thumbnailSize", p.thumbnail_size)
      .field("inspectorOpen", p.inspector_open)
      .field("lastProjectId", p.last_project_id)
      .field("aiEnabled", p.ai_enabled)
      .field("gpuAcceleration", p.gpu_acceleration)
      .field("aiRuntimePath", p.ai_runtime_path)
      .field("shortcuts", p.shortcuts)
      .field("language", p.language)
      .field("autoCheckUpdates", p.auto_check_updates)
      .field("faceRetentionDays", p.face_retention_days)
      .field("fullCacheGb", p.full_cache_gb);
  if (auto ok = r.finish(); !ok) return std::unexpected(ok.error());
  return p;
}

Result<Preferences> load(db::Database& db) {
  auto stored = settings::get<Preferences>(db, kKey);
  if (!stored) return fail(stored.error());
  return stored->value_or(Preferences{}).sanitized();
}

Result<Preferences> save(db::Database& db, Preferences preferences) {
  Preferences clean = preferences.sanitized();
  if (auto ok = settings::set(db, kKey, clean); !ok) return fail(ok.error());
  return clean;
}

std::uint64_t full_cache_limit_bytes(std::uint32_t gb) {
  constexpr std::uint64_t kGiB = 1ull << 30;
  switch (gb) {
    case 1:
    case 2:
    case 5:
    case 10:
      return gb * kGiB;
    default:
      return 2 * kGiB;
  }
}

}  // namespace bfx_core::catalog::preferences
