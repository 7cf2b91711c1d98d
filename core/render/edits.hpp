// The photo edits store: each photo's develop settings in `photo_edits`.
// A photo without a row is the photo as shot; settings that are the identity
// delete the row. Every write raises the photo's `thumb_rev` so its card and
// thumbnail are fetched again. Many-photo writes are one transaction each,
// take the time once and skip ids that match no photo.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/db/database.hpp"
#include "core/develop/settings.hpp"
#include "core/json.hpp"

namespace bfx_core::render::edits {

using develop::Develop;

// The undo record of one change over many photos.
struct EditsChange {
  std::vector<std::int64_t> photo_ids;
  std::vector<std::optional<develop::Develop>> before;
  std::vector<std::optional<develop::Develop>> after;
  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto EditsChange::json_table() {
  using E = EditsChange;
  using json::field;
  return json::table<E>("EditsChange", field("photoIds", &E::photo_ids), field("before", &E::before),
                        field("after", &E::after));
}

// A photo's width and height in `photos`, each absent when NULL.
struct PhotoSize {
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
};

// The stored settings, sanitised; absent without a row or with unreadable text.
Result<std::optional<develop::Develop>> load(db::Connection& c, std::int64_t photo_id);
Result<std::optional<develop::Develop>> get(db::Database& db, std::int64_t photo_id);
// Absent when no photo (of that project, when given) has the id.
Result<std::optional<PhotoSize>> size_of(db::Connection& c, std::int64_t photo_id,
                                         std::optional<std::int64_t> project_id);
// Inside the caller's write: stores `after` unless it equals `before`; true when it wrote.
Result<bool> save(db::Connection& c, std::int64_t photo_id, const std::optional<develop::Develop>& before,
                  const develop::Develop& after, const PhotoSize& size, std::int64_t now_ms);
// One develop on many photos; the ids whose stored settings changed, in order.
Result<std::vector<std::int64_t>> set(db::Database& db, const std::vector<std::int64_t>& photo_ids,
                                      const develop::Develop& develop, bool keep_crop);

// A photo's new settings from its id, its current settings (or the default) and its size; none leaves it alone.
using Change = std::function<std::optional<develop::Develop>(std::int64_t photo_id, const develop::Develop& base,
                                                             const PhotoSize& size)>;
Result<EditsChange> update_each(db::Database& db, std::int64_t project_id, const std::vector<std::int64_t>& photo_ids,
                                const Change& change);
// The LUT change: the base with its LUT replaced by `lut`, or removed.
Change lut_change(std::optional<develop::LutRef> lut);

// (photo id, project uuid) of rows whose settings text mentions `text` (hex digits only).
Result<std::vector<std::pair<std::int64_t, std::string>>> mentioning(db::Connection& c, std::string_view text);
Result<std::vector<std::pair<std::int64_t, std::string>>> photos_with_lut(db::Database& db, std::string_view lut_id);
// Gives the photos new thumbnail revisions: their look changed while their
// settings did not (the input space of a LUT they use), so the window's
// cached thumbnails of them are stale.
Status redrawn(db::Database& db, std::span<const std::int64_t> photo_ids);
// Removes the LUT from every photo using it; the photos changed.
Result<std::vector<std::pair<std::int64_t, std::string>>> clear_lut(db::Database& db, std::string_view lut_id);

}  // namespace bfx_core::render::edits
