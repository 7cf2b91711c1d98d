// Withheld photos: which photos must stay out of sharing because they may
// show someone marked "Do not share", either now (live faces and people) or
// frozen in `withheld_photos` when the project's face data was removed.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/database.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace bfx_core::privacy {

// Ids go to the catalog in statements of at most this many.
inline constexpr std::size_t kIdChunk = 500;

// Why a frozen photo is withheld: "marked" (it showed someone marked private)
// or "unrecognised" (its faces were not recognised yet while someone was).
enum class HeldBack : std::uint8_t { Marked, Unrecognised };

json::Json to_json(HeldBack reason);
// The string, or an object whose only key is one of the names with a null value.
std::expected<HeldBack, std::string> held_back_from_json(const json::Json& value);

// The two reasons counted over a set of photos.
struct WithheldCount {
  std::int64_t left_out = 0;  // the marked condition holds
  std::int64_t waiting = 0;   // only the waiting condition holds
  json::Json to_json() const;
  static constexpr auto json_table();
  friend bool operator==(const WithheldCount&, const WithheldCount&) = default;
};

constexpr auto WithheldCount::json_table() {
  using W = WithheldCount;
  using json::field;
  return json::table<W>("WithheldCount", field("leftOut", &W::left_out), field("waiting", &W::waiting));
}

// The live parts of the two conditions for a photo-id expression: someone
// marked private is on the photo; someone in the project is marked and the
// photo's faces are not recognised yet (unless its analysis found no face).
std::string marked_live_sql(std::string_view photo_id);
std::string waiting_live_sql(std::string_view photo_id);
// Each live part or a frozen row of its reason.
std::string marked_sql(std::string_view photo_id);
std::string waiting_sql(std::string_view photo_id);
// The condition that holds exactly for withheld photos. `photo_id` is a fixed
// expression of the caller's query ("p.id"), never outside input; the
// condition's subqueries use the aliases wf, wp, wh, wph, wq, wa and wu.
std::string withheld_sql(std::string_view photo_id);

// The given ids that are photos of the project and withheld.
Result<std::set<std::int64_t>> withheld_ids(db::Database& db, std::int64_t project_id,
                                            std::span<const std::int64_t> photo_ids);
// (marked, waiting only) over the given ids that are photos of the project.
Result<WithheldCount> withheld_count(db::Database& db, std::int64_t project_id,
                                     std::span<const std::int64_t> photo_ids);
// The project's frozen rows as (marked, unrecognised); on a reader or inside a write.
Result<std::pair<std::int64_t, std::int64_t>> held_back_in(db::Connection& connection, std::int64_t project_id);
// Deletes the project's frozen rows of one reason; returns how many went.
// NotFound for a missing project.
Result<std::int64_t> release(db::Database& db, std::int64_t project_id, HeldBack which);

// The NotFound error of a missing project ("project 7" / "proyek 7").
CoreError not_found(std::int64_t project_id);

// The ids without duplicates, in ascending order.
std::vector<std::int64_t> distinct(std::span<const std::int64_t> ids);
// "?,?,?" for n ids.
std::string placeholders(std::size_t n);

}  // namespace bfx_core::privacy
