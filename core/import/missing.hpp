// Photos whose original is gone from a folder that can be reached, told
// apart from photos of folders that are offline (an unplugged drive).
#pragma once

#include <cstdint>
#include <vector>

#include "core/db/database.hpp"
#include "core/json.hpp"

namespace bfx_core::import {

struct MissingPhotos {
  std::vector<std::int64_t> ids;  // ascending
  std::uint32_t offline_folders = 0;

  // The interface's summary {"photos", "offlineFolders"}.
  json::Json summary_json() const;
  static constexpr auto json_table();
};

constexpr auto MissingPhotos::json_table() {
  using M = MissingPhotos;
  // The window is told how many are missing, not which.
  return json::table<M>(
      "MissingSummary",
      json::derived<M>("photos", "number",
                       [](const M& m) { return json::Json(static_cast<std::uint32_t>(m.ids.size())); }),
      json::field("offlineFolders", &M::offline_folders));
}

// Folders that are not directories are offline and their photos never
// missing; in the other folders a photo is missing when its file cannot be
// asked about. Reads only; holds no reader while it touches the disk.
Result<MissingPhotos> find_missing_photos(db::Database& db, std::int64_t project_id);

}  // namespace bfx_core::import
