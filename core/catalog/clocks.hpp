// Camera clocks: one offset per camera body and project, so that the photos
// of several cameras share one timeline. A photo's `camera_time` is its
// camera's own wall clock (epoch milliseconds, read as if it were UTC) and its
// `capture_time` is that plus the offset stored for its body in
// `camera_clocks` (plus 0 without a row).
//
// A body is named by its key: make, model and serial joined by "|", each
// missing part empty, compared as exact bytes. "||" names no camera. A
// photo's body time is COALESCE(camera_time, capture_time).
//
// The body order (most photos first, then earliest photo, then key; the
// others again by count and display name) makes the first body the
// reference against which the others are synced.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/db/database.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace bfx_core::catalog::clocks {

inline constexpr std::string_view kNoCamera = "||";
inline constexpr std::size_t kMaxOffsets = 64;
inline constexpr std::size_t kMaxBodyChars = 512;
// Capture times of a synced body stay in [1900-01-01, 2200-01-01) UTC.
inline constexpr std::int64_t kEarliestMs = -2208988800000;
inline constexpr std::int64_t kLatestMs = 7258118400000;

// The suggestion's constants: bursts within this gap count as one shot; a
// window of 540 hours on each side of the median shot; lags of up to 12 hours.
inline constexpr std::int64_t kBurstGapMs = 1500;
inline constexpr std::int64_t kWindowMs = 1944000000;
inline constexpr std::int64_t kMaxLagMinutes = 720;
inline constexpr std::size_t kMinShots = 10;

// The key of a metadata record's body.
std::string body_key(const std::optional<std::string>& make, const std::optional<std::string>& model,
                     const std::optional<std::string>& serial);

// The body's name from its make and model: the model alone when it already
// begins with the make's first word (case-insensitively), else both; only
// one of them, or "Camera" / "Kamera". Never fails.
std::string display_name(const std::optional<std::string>& make, const std::optional<std::string>& model);

// Milliseconds to whole seconds, halves away from zero, saturating.
std::int64_t round_to_seconds(std::int64_t ms);

// The InvalidInput of every refusal here, in the current language.
CoreError invalid(const char* english, const char* indonesian);
CoreError invalid(std::string english, std::string indonesian);

// One camera body of a project with timed photos.
struct BodyRow {
  std::string body;
  std::optional<std::string> make, model, serial;
  std::int64_t photos = 0;
  std::int64_t first = 0, last = 0;
  std::string name() const { return display_name(make, model); }
};

// The project's bodies in body order, the reference first. On the caller's connection.
Result<std::vector<BodyRow>> bodies(db::Connection& c, std::int64_t project_id);
// The stored offsets by body key. On the caller's connection.
Result<std::unordered_map<std::string, std::int64_t>> offsets_in(db::Connection& c, std::int64_t project_id);
// The offset from UTC that most photos of the reference body carry.
Result<std::optional<std::string>> reference_zone(db::Connection& c, std::int64_t project_id);

// One entry of the clock list.
struct CameraBody {
  std::string body;
  std::string name;
  std::optional<std::string> serial_tail;
  std::int64_t photos = 0;
  std::int64_t first_at = 0, last_at = 0;
  std::int64_t offset_ms = 0;
  bool reference = false;
  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto CameraBody::json_table() {
  using B = CameraBody;
  using json::field;
  return json::table<B>("CameraBody", field("body", &B::body), field("name", &B::name),
                        field("serialTail", &B::serial_tail), field("photos", &B::photos),
                        field("firstAt", &B::first_at), field("lastAt", &B::last_at), field("offsetMs", &B::offset_ms),
                        field("reference", &B::reference));
}

struct CameraClocks {
  std::vector<CameraBody> bodies;
  std::int64_t without_camera = 0;  // a time but no body
  std::int64_t without_time = 0;
  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto CameraClocks::json_table() {
  using C = CameraClocks;
  return json::table<C>("CameraClocks", json::field("bodies", &C::bodies),
                        json::field("withoutCamera", &C::without_camera), json::field("withoutTime", &C::without_time));
}

Result<CameraClocks> list_clocks(db::Database& db, std::int64_t project_id);

// Two photos of one instant taken with two bodies: what the other body's
// clock needs, relative to the anchor's (the photo whose body comes first).
struct ClockPair {
  std::string anchor_body;
  std::string body;
  std::int64_t relative_ms = 0;
  std::int64_t anchor_photo_id = 0;
  std::int64_t photo_id = 0;
  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto ClockPair::json_table() {
  using P = ClockPair;
  using json::field;
  return json::table<P>("ClockPair", field("anchorBody", &P::anchor_body), field("body", &P::body),
                        field("relativeMs", &P::relative_ms), field("anchorPhotoId", &P::anchor_photo_id),
                        field("photoId", &P::photo_id));
}

Result<ClockPair> pair(db::Database& db, std::int64_t project_id, std::int64_t photo_a, std::int64_t photo_b);

// ---- suggestions ----

enum class ClockVerdict : std::uint8_t { Exact, Approximate, Unclear, TooFew };
inline constexpr std::array<std::string_view, 4> kVerdictNames = {"exact", "approximate", "unclear", "tooFew"};
inline std::string_view verdict_name(ClockVerdict verdict) { return kVerdictNames[static_cast<std::size_t>(verdict)]; }
// The JSON codec of a verdict field: its name, and back.
struct ClockVerdictWord {
  using ts_of = json::NamedWords<kVerdictNames, "ClockVerdict">;
  static json::Json write(ClockVerdict v) { return std::string(verdict_name(v)); }
  static std::optional<std::string> read(const json::Json& value, ClockVerdict& out);
};

struct ClockSuggestion {
  std::string body;
  ClockVerdict verdict = ClockVerdict::TooFew;
  std::optional<std::int64_t> relative_ms;
  float confidence = 0.0f;
  std::int64_t matched = 0;
  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto ClockSuggestion::json_table() {
  using S = ClockSuggestion;
  using json::field;
  return json::table<S>("ClockSuggestion", field("body", &S::body), field<ClockVerdictWord>("verdict", &S::verdict),
                        field("relativeMs", &S::relative_ms), field("confidence", &S::confidence),
                        field("matched", &S::matched));
}

// Per-minute activity: minute s onwards (floor of ms / 60000), each entry
// log(1 + shots) less the mean over the 31 minutes around it.
struct Activity {
  std::int64_t start_minute = 0;
  std::vector<double> values;
};
// `times` ascending and not empty.
Activity activity(const std::vector<std::int64_t>& times);
// The first time, and every time more than 1500 ms after the one before it.
std::vector<std::int64_t> shot_starts(const std::vector<std::int64_t>& times);
// The proposal for one body's ascending camera times against the reference's. Pure.
ClockSuggestion compare(std::string body, const std::vector<std::int64_t>& reference_times,
                        const std::vector<std::int64_t>& body_times);
// One proposal per body after the reference, in body order; one read, then computing.
Result<std::vector<ClockSuggestion>> suggest(db::Database& db, std::int64_t project_id);

// ---- setting offsets ----

struct ClockOffset {
  std::string body;
  std::int64_t offset_ms = 0;
  bool operator==(const ClockOffset&) const = default;
  json::Json to_json() const;
  static std::expected<ClockOffset, std::string> from_json(const json::Json& value);
  static constexpr auto json_table();
};

constexpr auto ClockOffset::json_table() {
  using O = ClockOffset;
  return json::table<O>("ClockOffset", json::required("body", &O::body), json::required("offsetMs", &O::offset_ms));
}

struct ClockChange {
  std::vector<ClockOffset> before;
  std::vector<ClockOffset> after;  // as stored, in whole seconds
  std::int64_t photos = 0;         // capture times that changed
  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto ClockChange::json_table() {
  using C = ClockChange;
  return json::table<C>("ClockChange", json::field("before", &C::before), json::field("after", &C::after),
                        json::field("photos", &C::photos));
}

// Stores the offsets, rewrites the project's capture times, lets the
// photographer's moment boundaries follow their photos (one transaction),
// then detects moments again when any photo moved.
Result<ClockChange> set_offsets(db::Database& db, std::int64_t project_id, const std::vector<ClockOffset>& offsets);

}  // namespace bfx_core::catalog::clocks
