// Moments: the parts of a shoot, stored only as the times at which they
// start. A moment runs from its start until the next visible one starts; the
// first also takes every earlier photo. A photo is placed by its photo time,
// COALESCE(capture_time, file_mtime), and ordered by that time, then id.
//
// Boundary origins: `auto` rows are detection's and are replaced when it runs
// again; `user` rows are the photographer's (a split, a name) and detection
// never moves them; `hidden` rows are merged away and keep detection from
// putting a boundary back into their gap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/query.hpp"
#include "core/db/database.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace bfx_core::catalog::moments {

inline constexpr std::int64_t kMinGapMs = 360000;       // smallest gap that can start a moment
inline constexpr std::int64_t kCertainGapMs = 1200000;  // starts a moment without a scene test
inline constexpr std::size_t kSceneWindow = 12;         // photos on each side of a gap
inline constexpr std::size_t kMinWindowVectors = 3;
inline constexpr float kSameScene = 0.9f;
inline constexpr double kClipShare = 0.95;
inline constexpr std::size_t kMinMomentPhotos = 8;
inline constexpr std::size_t kMaxNameChars = 80;

// One boundary row of `moments`.
struct Row {
  std::int64_t id = 0;
  std::int64_t starts_at = 0;
  std::optional<std::string> name;
  std::string origin;  // "auto", "user" or "hidden"
  bool operator==(const Row&) const = default;
};

// The photos of a project in time order with their optional vectors (empty
// when a photo has none), and the photographer's starts.
struct DetectionInput {
  std::vector<std::int64_t> times;
  std::vector<std::vector<float>> vectors;  // empty, or one per photo
  std::vector<std::int64_t> user_starts;
  std::vector<std::int64_t> hidden_starts;
};

// The boundary photo indexes: 0, then the user and automatic boundaries in
// ascending order; empty without photos. Pure; no catalog.
std::vector<std::size_t> propose(const DetectionInput& input);

// The unit vector of the window's vectors, or none (fewer than three, or a
// zero sum). Components past the first vector's length are ignored.
std::optional<std::vector<float>> window_centre(const std::vector<const std::vector<float>*>& vectors);

// A little-endian float32 blob; trailing bytes that do not fill a float are ignored.
std::vector<float> read_vector(const std::vector<std::uint8_t>& blob);

// The fingerprint's sum: shortest decimal that reads back to the double,
// never with an exponent, without a fraction when whole.
std::string format_sum(double sum);

// The project's rows by start, then id; hidden rows included.
Result<std::vector<Row>> rows(db::Connection& c, std::int64_t project_id);
// "1:count:maxid:sum:embeddings".
Result<std::string> fingerprint(db::Database& db, std::int64_t project_id);
// Detects when the stored fingerprint differs; true when rows changed.
Result<bool> ensure_detected(db::Database& db, std::int64_t project_id);
// Reconciles a fresh proposal with the stored rows; true when it wrote anything.
Result<bool> detect(db::Database& db, std::int64_t project_id);
// As detect, then stores the fingerprint.
Result<bool> detect_again(db::Database& db, std::int64_t project_id);
// A photographer's boundary (user or hidden) and the photo that opened its
// moment before the photo times changed; none when its moment had no photo.
struct Anchor {
  std::int64_t moment_id = 0;
  std::optional<std::int64_t> photo_id;
};
// Moves each anchored boundary to its photo's new time, inside the caller's
// write transaction: a clash keeps the named, then unnamed user boundary
// (lower id first), steps the other 1 ms away and drops a hidden one; an
// automatic row at a target goes.
Status follow_anchors(db::Connection& c, std::int64_t project_id, const std::vector<Anchor>& anchors);
// Drops the automatic and hidden boundaries and detects from scratch, in one
// write transaction: a failure leaves the boundaries as they were.
Status redetect(db::Database& db, std::int64_t project_id);

// One moment as the interface shows it.
struct Moment {
  std::int64_t id = 0;
  std::uint64_t index = 0;
  std::optional<std::string> name;
  bool pinned = false;
  std::optional<std::int64_t> first_at, last_at;
  std::uint64_t count = 0, picks = 0, rejected = 0;
  std::optional<std::int64_t> cover_id;
  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto Moment::json_table() {
  using M = Moment;
  using json::field;
  return json::table<M>("Moment", field("id", &M::id), field("index", &M::index), field("name", &M::name),
                        field("pinned", &M::pinned), field("firstAt", &M::first_at), field("lastAt", &M::last_at),
                        field("count", &M::count), field("picks", &M::picks), field("rejected", &M::rejected),
                        field("coverId", &M::cover_id));
}

// Visible moments with their counts; `media` "photo" leaves out clips, "video" takes only clips.
Result<std::vector<Moment>> list_of(db::Database& db, std::int64_t project_id, const std::optional<std::string>& media);
// The visible moment the photo belongs to, or none.
Result<std::optional<std::int64_t>> of_photo(db::Database& db, std::int64_t photo_id);
// Pins a moment starting at the photo; the id of that row.
Result<std::int64_t> split_at(db::Database& db, std::int64_t photo_id);
// Hides the moment's boundary; the id of the moment before it.
Result<std::int64_t> merge_into_previous(db::Database& db, std::int64_t moment_id);
// Names (or, blank, unnames) and pins a moment.
Status rename(db::Database& db, std::int64_t moment_id, std::string_view name);
// The trimmed name, none when blank, or the refusal.
Result<std::optional<std::string>> validate_name(std::string_view name);

// Position of the moment a time falls in over ascending starts; none when empty.
std::optional<std::size_t> index_of(const std::vector<std::int64_t>& starts, std::int64_t time);
// The name, or "Moment N" in the calling thread's language.
std::string display_name(std::size_t position, const std::optional<std::string>& name);

// The photo query's "momentId" key: the photos from the moment's start to the
// next shown moment's.
std::vector<photos::LibraryFilter> library_filters();

}  // namespace bfx_core::catalog::moments
