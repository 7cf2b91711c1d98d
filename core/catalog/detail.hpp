// Photo detail: everything the catalog knows of one photo or clip, for the inspector.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/catalog/cards.hpp"
#include "core/db/database.hpp"
#include "core/json.hpp"

namespace bfx_core::catalog::photos {

// Each field is optional because the detail statement left-joins photo_metadata: a photo without a
// metadata row, or with a NULL column, leaves the field empty.
struct PhotoMetadata {
  std::optional<std::string> camera_make, camera_model, camera_serial, lens_model;
  std::optional<std::int64_t> iso;
  std::optional<double> aperture, exposure_time, focal_length, focal_length_35, exposure_bias;
  std::optional<bool> flash_fired;
  std::optional<std::string> metering_mode, white_balance;
  std::optional<double> gps_lat, gps_lon;
  std::optional<std::string> artist, software, offset_time;

  json::Json to_json() const;
  // The return type is deduced from the body, so the definition must be visible wherever this is
  // called; it therefore follows in this header and not beside to_json in the source file.
  static constexpr auto json_table();
};

// Holds plain values because the whole struct is left out when there is no preview: load_detail
// builds one only when the width column is not NULL.
struct DetailPreview {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::string source;

  json::Json to_json() const;
  static constexpr auto json_table();
};

// A new field needs a column in the detail statement, a read at the same position in load_detail
// and an entry in json_table; the compiler does not check that the three agree.
struct PhotoDetail {
  PhotoCard card;
  std::string path;
  std::string folder_path;
  std::string rel_path;
  std::string extension;
  std::int64_t file_size = 0;
  std::int64_t file_mtime = 0;
  // Empty when the column is NULL, which stays distinct from a stored 0 or an empty string.
  std::optional<std::int64_t> orientation;
  std::optional<std::string> content_hash;
  std::optional<std::string> error_code;
  PhotoMetadata metadata;
  std::optional<DetailPreview> preview;
  // load_detail replaces the three Pending defaults with the converted stored codes.
  StageState hash_state = StageState::Pending;
  StageState analysis_state = StageState::Pending;
  StageState ai_state = StageState::Pending;
  std::optional<std::int64_t> camera_time;

  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto PhotoMetadata::json_table() {
  using M = PhotoMetadata;
  using json::field;
  // The keys are spelled out apart from the member names, so renaming a member leaves the JSON
  // unchanged, while renaming a key changes it for its readers.
  return json::table<M>(
      "PhotoMetadata", field("cameraMake", &M::camera_make), field("cameraModel", &M::camera_model),
      field("cameraSerial", &M::camera_serial), field("lensModel", &M::lens_model), field("iso", &M::iso),
      field("aperture", &M::aperture), field("exposureTime", &M::exposure_time), field("focalLength", &M::focal_length),
      field("focalLength35", &M::focal_length_35), field("exposureBias", &M::exposure_bias),
      field("flashFired", &M::flash_fired), field("meteringMode", &M::metering_mode),
      field("whiteBalance", &M::white_balance), field("gpsLat", &M::gps_lat), field("gpsLon", &M::gps_lon),
      field("artist", &M::artist), field("software", &M::software), field("offsetTime", &M::offset_time));
}

constexpr auto DetailPreview::json_table() {
  using P = DetailPreview;
  return json::table<P>("DetailPreview", json::field("width", &P::width), json::field("height", &P::height),
                        json::field("source", &P::source));
}

constexpr auto PhotoDetail::json_table() {
  using D = PhotoDetail;
  using json::field;
  using Word = db::StageStateWord;
  // The three states name Word explicitly as the type that handles their JSON form; the other
  // fields rely on their own type.
  return json::table<D>(
      "PhotoDetail", field("card", &D::card), field("path", &D::path), field("folderPath", &D::folder_path),
      field("relPath", &D::rel_path), field("extension", &D::extension), field("fileSize", &D::file_size),
      field("fileMtime", &D::file_mtime), field("orientation", &D::orientation), field("contentHash", &D::content_hash),
      field("errorCode", &D::error_code), field("metadata", &D::metadata), field("preview", &D::preview),
      field<Word>("hashState", &D::hash_state), field<Word>("analysisState", &D::analysis_state),
      field<Word>("aiState", &D::ai_state), field("cameraTime", &D::camera_time));
}

// Maps one row of the detail statement, given the photo's card.
Result<PhotoDetail> load_detail(const db::Statement& row, PhotoCard card);
// NotFound "photo {id}" when the photo does not exist or has no marks row.
Result<PhotoDetail> detail(db::Database& db, std::int64_t photo_id);

}  // namespace bfx_core::catalog::photos
