// Photo detail: everything the catalog knows of one photo or clip, for the inspector.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/catalog/cards.hpp"
#include "core/db/database.hpp"
#include "core/json.hpp"

namespace bfx_core::catalog::photos {

struct PhotoMetadata {
  std::optional<std::string> camera_make, camera_model, camera_serial, lens_model;
  std::optional<std::int64_t> iso;
  std::optional<double> aperture, exposure_time, focal_length, focal_length_35, exposure_bias;
  std::optional<bool> flash_fired;
  std::optional<std::string> metering_mode, white_balance;
  std::optional<double> gps_lat, gps_lon;
  std::optional<std::string> artist, software, offset_time;

  json::Json to_json() const;
};

struct DetailPreview {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::string source;

  json::Json to_json() const;
};

struct PhotoDetail {
  PhotoCard card;
  std::string path;
  std::string folder_path;
  std::string rel_path;
  std::string extension;
  std::int64_t file_size = 0;
  std::int64_t file_mtime = 0;
  std::optional<std::int64_t> orientation;
  std::optional<std::string> content_hash;
  std::optional<std::string> error_code;
  PhotoMetadata metadata;
  std::optional<DetailPreview> preview;
  StageState hash_state = StageState::Pending;
  StageState analysis_state = StageState::Pending;
  StageState ai_state = StageState::Pending;
  std::optional<std::int64_t> camera_time;

  json::Json to_json() const;
};

// Maps one row of the detail statement, given the photo's card.
Result<PhotoDetail> load_detail(const db::Statement& row, PhotoCard card);
// NotFound "photo {id}" when the photo does not exist or has no marks row.
Result<PhotoDetail> detail(db::Database& db, std::int64_t photo_id);

}  // namespace bfx_core::catalog::photos
