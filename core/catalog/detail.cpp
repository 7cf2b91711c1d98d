/*
 * Loads one photo's full record and writes it as JSON. detail runs two statements on one
 * connection: the first gives the card and settles whether the photo can be found, the second
 * gives the remaining columns, which load_detail reads strictly from left to right. The card is
 * built first and moved into the result.
 */
#include "core/catalog/detail.hpp"

#include <fmt/format.h>

#include "core/db/row.hpp"
#include "core/i18n.hpp"

namespace bfx_core::catalog::photos {

using json::Json;

namespace {
// The column order is a contract with load_detail, which reads by position: a column added or
// moved here must be added or moved there too. The kind test stands in the ON clause because in
// WHERE it would drop each photo without a preview.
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

}  // namespace

Json PhotoMetadata::to_json() const { return json_table().write(*this); }
Json DetailPreview::to_json() const { return json_table().write(*this); }
Json PhotoDetail::to_json() const { return json_table().write(*this); }

Result<PhotoDetail> load_detail(const db::Statement& row, PhotoCard card) {
  db::RowReader r(row);
  PhotoDetail d;
  d.card = std::move(card);
  std::int64_t hash_state = 0, analysis_state = 0, ai_state = 0;
  // The three stage states are stored as integers, so they are read into locals and converted
  // below.
  r.into(d.path, d.folder_path, d.rel_path, d.extension, d.file_size, d.file_mtime, d.orientation, d.content_hash,
         d.error_code, hash_state, analysis_state, ai_state);
  d.hash_state = stage_state_from_stored(hash_state);
  d.analysis_state = stage_state_from_stored(analysis_state);
  d.ai_state = stage_state_from_stored(ai_state);
  PhotoMetadata& m = d.metadata;
  r.into(m.camera_make, m.camera_model, m.camera_serial, m.lens_model, m.iso, m.aperture, m.exposure_time,
         m.focal_length, m.focal_length_35, m.exposure_bias, m.flash_fired, m.metering_mode, m.white_balance, m.gps_lat,
         m.gps_lon, m.artist, m.software, m.offset_time);
  // The preview's columns are NULL for a photo without one.
  if (auto width = r.next<std::optional<std::int64_t>>()) {
    DetailPreview preview{*width, 0, {}};
    r.into(preview.height, preview.source);
    d.preview = std::move(preview);
  } else {
    // Steps over height and source, so that the next read still gets camera_time.
    r.skip(2);
  }
  r.into(d.camera_time);
  // The reads above are not checked one by one; the reader's error is looked at once, before the
  // record is handed out.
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
    // The card was found, so no row here is reported as missing_row and not as an unknown photo.
    if (!*row) return fail(CoreError::missing_row());
    return load_detail(*stmt, std::move(*card));
  });
}

}  // namespace bfx_core::catalog::photos
