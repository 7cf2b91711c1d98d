// Photo cards: what the grid draws for one photo or clip, read in batches.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/marks.hpp"
#include "core/db/database.hpp"
#include "core/db/row.hpp"
#include "core/db/stage_states.hpp"
#include "core/json.hpp"
#include "core/video/look.hpp"

namespace bfx_core::catalog::photos {

// The state of one pipeline stage for one photo (owned with its stored codes
// by the catalog's stage-state module); unknown numbers read as pending.
using db::stage_state_from_stored;
using db::stage_state_word;
using db::StageState;

struct GroupBadge {
  std::int64_t id = 0;
  std::int64_t label = 0;
  std::string kind;
  std::string role;
  std::int64_t size = 0;
  bool is_best = false;

  json::Json to_json() const;
  static constexpr auto json_table();
};

struct PhotoCard {
  std::int64_t id = 0;
  std::string file_name;
  std::string format;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  std::string status;
  std::optional<std::string> error_message;
  StageState thumb_state = StageState::Pending;
  std::int64_t thumb_rev = 0;
  std::optional<std::int64_t> capture_time;
  Decision decision;
  std::int64_t rating = 0;
  bool favorite = false;
  std::optional<std::string> color_label;
  std::optional<double> score;
  std::int64_t technical_flags = 0;
  bool eyes_partial = false;  // a face with half-closed eyes
  std::optional<GroupBadge> group;
  std::int64_t file_size = 0;
  std::optional<std::string> camera;
  std::optional<std::string> lens;
  std::optional<std::int64_t> iso;
  std::optional<double> aperture;
  std::optional<double> exposure_time;
  std::optional<double> focal_length;
  bool edited = false;
  bool cropped = false;
  std::optional<std::int64_t> original_width;
  std::optional<std::int64_t> original_height;
  std::optional<std::int64_t> duration_ms;
  std::int64_t scrub_frames = 0;
  std::optional<double> fps;
  std::optional<std::string> codec_name;
  std::optional<std::string> timecode;
  std::optional<video::LogProfile> look_profile;
  bool look_lut = false;
  bool marked = false;

  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto GroupBadge::json_table() {
  using G = GroupBadge;
  return json::table<G>("GroupBadge", json::field("id", &G::id), json::field("label", &G::label),
                        json::field("kind", &G::kind), json::field("role", &G::role), json::field("size", &G::size),
                        json::field("isBest", &G::is_best));
}

constexpr auto PhotoCard::json_table() {
  using C = PhotoCard;
  using json::field;
  return json::table<C>(
      "PhotoCard", field("id", &C::id), field("fileName", &C::file_name), field("format", &C::format),
      field("width", &C::width), field("height", &C::height), field("status", &C::status),
      field("errorMessage", &C::error_message), field<db::StageStateWord>("thumbState", &C::thumb_state),
      field("thumbRev", &C::thumb_rev), field("captureTime", &C::capture_time), field("decision", &C::decision),
      field("rating", &C::rating), field("favorite", &C::favorite),
      field<ColorLabelShown>("colorLabel", &C::color_label), field("score", &C::score),
      field("technicalFlags", &C::technical_flags), field("eyesPartial", &C::eyes_partial), field("group", &C::group),
      field("fileSize", &C::file_size), field("camera", &C::camera), field("lens", &C::lens), field("iso", &C::iso),
      field("aperture", &C::aperture), field("exposureTime", &C::exposure_time), field("focalLength", &C::focal_length),
      field("edited", &C::edited), field("cropped", &C::cropped), field("originalWidth", &C::original_width),
      field("originalHeight", &C::original_height), field("durationMs", &C::duration_ms),
      field("scrubFrames", &C::scrub_frames), field("fps", &C::fps), field("codecName", &C::codec_name),
      field("timecode", &C::timecode), field<json::OrNull<video::LogProfileWord>>("lookProfile", &C::look_profile),
      field("lookLut", &C::look_lut), field("marked", &C::marked));
}

// The 50 result columns of the card statement.
extern const std::string_view CARD_COLUMNS;
// The library join plus the camera look of clips.
extern const std::string_view CARD_FROM;

inline constexpr std::size_t kMaxCardsPerRequest = 2000;
inline constexpr std::size_t kCardBatch = 500;

// `luts` says which LUTs the looks library holds (none without it).
Result<PhotoCard> card_from_row(const db::Statement& row, const video::LutLookup& luts = {});
// Reads one row of the card statement, column by column.
PhotoCard read_card(db::RowReader& row, const video::LutLookup& luts = {});
// The cards of the ids that exist and have marks; batches follow the order asked.
Result<std::vector<PhotoCard>> cards(db::Database& db, std::span<const std::int64_t> ids,
                                     const video::LutLookup& luts = {});
// cards, refusing more than 2000 ids (the interface's request limit).
Result<std::vector<PhotoCard>> get_photo_cards(db::Database& db, std::span<const std::int64_t> ids,
                                               const video::LutLookup& luts = {});
// The stored failure message in the current language.
std::optional<std::string> error_text(const std::optional<std::string>& code,
                                      const std::optional<std::string>& message);
Result<std::int64_t> clip_count(db::Database& db, std::int64_t project_id);

}  // namespace bfx_core::catalog::photos
