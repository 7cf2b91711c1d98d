#include "core/catalog/detail.hpp"

#include <fmt/format.h>

#include <cmath>
#include <type_traits>

#include "core/db/row.hpp"
#include "core/i18n.hpp"

namespace bfx_core::catalog::photos {

using json::Json;

namespace {
constexpr std::string_view kDetailSql =
    "SELECT p.path, f.path, p.rel_path, p.extension, p.file_size, p.file_mtime, p.orientation, p.content_hash,\n"
    "  p.error_code, p.hash_state, p.analysis_state, p.ai_state,\n"
    "  m.camera_make, m.camera_model, m.camera_serial, m.lens_model, m.iso, m.aperture, m.exposure_time,\n"
    "  m.focal_length, m.focal_length_35, m.exposure_bias, m.flash_fired, m.metering_mode, m.white_balance,\n"
    "  m.gps_lat, m.gps_lon, m.artist, m.software, m.offset_time,\n"
    "  t.width, t.height, t.source, p.camera_time\n"
    "FROM photos p\n"
    "JOIN project_folders f ON f.id = p.folder_id\n"
    "LEFT JOIN photo_metadata m ON m.photo_id = p.id\n"
    "LEFT JOIN thumbnails t ON t.photo_id = p.id AND t.kind = 'preview'\n"
    "WHERE p.id = ?1";

template <class T>
Json opt(const std::optional<T>& v) {
  if constexpr (std::is_floating_point_v<T>) {
    if (v && !std::isfinite(*v)) return Json(nullptr);
  }
  return v ? Json(*v) : Json(nullptr);
}
Json state(StageState s) { return std::string(stage_state_word(s)); }
}  // namespace

Json PhotoMetadata::to_json() const {
  Json j = Json::object();
  j["cameraMake"] = opt(camera_make);
  j["cameraModel"] = opt(camera_model);
  j["cameraSerial"] = opt(camera_serial);
  j["lensModel"] = opt(lens_model);
  j["iso"] = opt(iso);
  j["aperture"] = opt(aperture);
  j["exposureTime"] = opt(exposure_time);
  j["focalLength"] = opt(focal_length);
  j["focalLength35"] = opt(focal_length_35);
  j["exposureBias"] = opt(exposure_bias);
  j["flashFired"] = opt(flash_fired);
  j["meteringMode"] = opt(metering_mode);
  j["whiteBalance"] = opt(white_balance);
  j["gpsLat"] = opt(gps_lat);
  j["gpsLon"] = opt(gps_lon);
  j["artist"] = opt(artist);
  j["software"] = opt(software);
  j["offsetTime"] = opt(offset_time);
  return j;
}

Json DetailPreview::to_json() const {
  Json j = Json::object();
  j["width"] = width;
  j["height"] = height;
  j["source"] = source;
  return j;
}

Json PhotoDetail::to_json() const {
  Json j = Json::object();
  j["card"] = card.to_json();
  j["path"] = path;
  j["folderPath"] = folder_path;
  j["relPath"] = rel_path;
  j["extension"] = extension;
  j["fileSize"] = file_size;
  j["fileMtime"] = file_mtime;
  j["orientation"] = opt(orientation);
  j["contentHash"] = opt(content_hash);
  j["errorCode"] = opt(error_code);
  j["metadata"] = metadata.to_json();
  j["preview"] = preview ? preview->to_json() : Json(nullptr);
  j["hashState"] = state(hash_state);
  j["analysisState"] = state(analysis_state);
  j["aiState"] = state(ai_state);
  j["cameraTime"] = opt(camera_time);
  return j;
}

Result<PhotoDetail> load_detail(const db::Statement& row, PhotoCard card) {
  db::RowReader r(row);
  PhotoDetail d;
  if (auto width = r.opt_i64(30)) d.preview = DetailPreview{*width, r.i64(31), r.text(32)};
  d.card = std::move(card);
  d.path = r.text(0);
  d.folder_path = r.text(1);
  d.rel_path = r.text(2);
  d.extension = r.text(3);
  d.file_size = r.i64(4);
  d.file_mtime = r.i64(5);
  d.orientation = r.opt_i64(6);
  d.content_hash = r.opt_text(7);
  d.error_code = r.opt_text(8);
  d.hash_state = stage_state_from_stored(r.i64(9));
  d.analysis_state = stage_state_from_stored(r.i64(10));
  d.ai_state = stage_state_from_stored(r.i64(11));
  PhotoMetadata& m = d.metadata;
  m.camera_make = r.opt_text(12);
  m.camera_model = r.opt_text(13);
  m.camera_serial = r.opt_text(14);
  m.lens_model = r.opt_text(15);
  m.iso = r.opt_i64(16);
  m.aperture = r.opt_f64(17);
  m.exposure_time = r.opt_f64(18);
  m.focal_length = r.opt_f64(19);
  m.focal_length_35 = r.opt_f64(20);
  m.exposure_bias = r.opt_f64(21);
  m.flash_fired = r.opt_boolean(22);
  m.metering_mode = r.opt_text(23);
  m.white_balance = r.opt_text(24);
  m.gps_lat = r.opt_f64(25);
  m.gps_lon = r.opt_f64(26);
  m.artist = r.opt_text(27);
  m.software = r.opt_text(28);
  m.offset_time = r.opt_text(29);
  d.camera_time = r.opt_i64(33);
  if (r.error()) return fail(*r.error());
  return d;
}

Result<PhotoDetail> detail(db::Database& db, std::int64_t photo_id) {
  return db.read([&](db::Connection& c) -> Result<PhotoDetail> {
    auto card_stmt = c.prepare(fmt::format("SELECT {} {} WHERE p.id = ?1", CARD_COLUMNS, CARD_FROM));
    if (!card_stmt) return fail(card_stmt.error());
    card_stmt->bind(1, photo_id);
    auto card_row = card_stmt->step();
    if (!card_row) return fail(card_row.error());
    if (!*card_row) {
      return fail(CoreError::not_found(i18n::tr(fmt::format("photo {}", photo_id), fmt::format("foto {}", photo_id))));
    }
    auto card = card_from_row(*card_stmt);
    if (!card) return fail(card.error());
    auto stmt = c.prepare(kDetailSql);
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, photo_id);
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return fail(CoreError::missing_row());
    return load_detail(*stmt, std::move(*card));
  });
}

}  // namespace bfx_core::catalog::photos
