// People: the faces the face stage found on each photo, the people those
// faces belong to, the photographer's corrections and what the views show.
//
// Recognition and the photographer share the tables through marks instead of
// locks: a pinned face keeps its person, and a person whose origin is not
// `auto` (named, marked, merged or hidden by the photographer) keeps its
// faces. Recognition re-reads those marks inside its writes, so an edit that
// commits while it plans is never overwritten.
//
// Features are 128 little-endian 32-bit floats, L2-normalised; wherever two
// are combined only the first min(lengths) values take part, and every sum
// and dot product runs in single precision in index order, so equal inputs
// give bit-equal scores on every machine.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/catalog/query.hpp"
#include "core/db/database.hpp"
#include "core/db/row.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace bfx_core::catalog::people {

inline constexpr double kMinFaceWidth = 0.035;  // of the photo's width
inline constexpr double kMinFaceScore = 0.7;
inline constexpr double kMissingQuality = 0.6;  // quality of a face without the quality model
inline constexpr float kSamePerson = 0.5f;      // attaching, clustering and merging
inline constexpr float kLookalike = 0.4f;
inline constexpr std::size_t kMinClusterPhotos = 3;
inline constexpr int kMaxPasses = 3;
inline constexpr std::size_t kMaxNameChars = 80;
inline constexpr std::size_t kLookalikeFaces = 4;

// One detection handed to replace_faces; its position in the list is its `idx`.
struct NewFace {
  double x = 0, y = 0, w = 0, h = 0;
  double score = 0;
  std::optional<double> quality;
  std::vector<float> feature;
};

// A stored face as recognition reads it.
struct Face {
  std::int64_t id = 0;
  std::int64_t photo_id = 0;
  std::vector<float> feature;
  std::optional<std::int64_t> person_id;
  bool pinned = false;
  double weight = 0;  // score × quality (0.6 without one)
  bool usable = false;
};

// A kept-apart pair, smaller id first.
using Pair = std::pair<std::int64_t, std::int64_t>;

// The float32 values of a feature blob; trailing bytes short of a float are ignored.
std::vector<float> decode_feature(std::span<const std::uint8_t> blob);
std::vector<std::uint8_t> encode_feature(std::span<const float> feature);
// Over the first min(lengths) values, in index order, in single precision.
float dot(std::span<const float> a, std::span<const float> b);
// Pinned, or wide and sure enough (both bounds inclusive).
bool is_usable(bool pinned, double width, double score);

// --- the face store ---

// Replaces a photo's faces inside the caller's transaction (the writer), each
// new face taking the person and pin of the old face it overlaps most (IoU
// above 0.5; each old face passes on once, the earlier new face first).
Status replace_faces(db::Connection& c, std::int64_t photo_id, const std::vector<NewFace>& faces);
// Every face of the project's photos, by face id.
Result<std::vector<Face>> project_faces(db::Connection& c, std::int64_t project_id);
Result<std::set<Pair>> apart_pairs(db::Connection& c, std::int64_t project_id);
// Streams the rows of `sql` through `visit(db::RowReader&)`, then reads the
// project's kept-apart pairs, in one read so both see the same catalog.
template <class F, class... Args>
Result<std::set<Pair>> read_with_apart(db::Database& database, std::int64_t project_id, std::string_view sql, F&& visit,
                                       const Args&... args) {
  return database.read([&](db::Connection& c) -> Result<std::set<Pair>> {
    if (auto rows = db::for_each(c, sql, visit, args...); !rows) return fail(rows.error());
    return apart_pairs(c, project_id);
  });
}
// Before `from` is deleted in favour of `into`: every person kept apart from
// `from` becomes kept apart from `into` (never `into` from itself).
Status carry_apart(db::Connection& c, std::int64_t from, std::int64_t into);

// --- recognition ---

// "2:{faces}:{largest face id}:{pinned faces}" of the project.
Result<std::string> fingerprint(db::Connection& c, std::int64_t project_id);
std::string fingerprint_key(std::int64_t project_id);
// One pass; true when a face got another person, a person was deleted or
// people were merged. Writes nothing while the project's face work is paused.
Result<bool> recognize(db::Database& db, std::int64_t project_id);
// Called between a pass's reads and each of its writes: tests make the
// photographer's edits there, as a command could while a pass plans.
struct PassHooks {
  std::function<void()> before_assign;
  std::function<void()> before_merge;
};
Result<bool> recognize(db::Database& db, std::int64_t project_id, const PassHooks& hooks);
// The engine's step: recognises (up to three passes) when the faces changed
// since the last time, then stores the fingerprint; true when the first pass
// changed anything.
Result<bool> ensure_recognized(db::Database& db, std::int64_t project_id);

// --- the photographer's edits ---

// NotFound "person {id}" / "orang {id}".
CoreError not_found(std::int64_t person_id);
// NotFound "face {id}" / "wajah {id}".
CoreError face_not_found(std::int64_t face_id);

// The face shows that person (none: nobody to follow) and is pinned. A person
// of another project is refused as not found and nothing is written.
Status assign_face(db::Database& db, std::int64_t face_id, std::optional<std::int64_t> person_id);

// The person marks and what each does to the origin.
enum class Mark : std::uint8_t {
  Vip,      // value: 0 or 1; the person becomes `user`
  Hidden,   // value: "hidden" hides (and clears VIP), "user" shows again
  Private,  // value: 0 or 1; a hidden person stays hidden, others become `user`
  Name,     // value: the name or null; as Private for the origin
};
using MarkValue = std::variant<std::nullptr_t, std::int64_t, std::string>;
Status edit(db::Database& db, std::int64_t person_id, Mark mark, const MarkValue& value);
// Trimmed of White_Space; blank clears the name; more than 80 characters is refused.
Status rename(db::Database& db, std::int64_t person_id, std::string_view name);
// `from` joins `into` (faces moved and pinned, marks combined, kept-apart
// pairs carried) and is deleted; the same person twice changes nothing.
Status merge(db::Database& db, std::int64_t from, std::int64_t into);
Status keep_apart(db::Database& db, std::int64_t a, std::int64_t b);

// --- views ---

struct Person {
  std::int64_t id = 0;
  std::optional<std::string> name;
  bool vip = false;
  bool hidden = false;
  bool is_private = false;
  std::int64_t photo_count = 0;
  std::int64_t pick_count = 0;
  std::optional<std::int64_t> cover_face_id;
  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto Person::json_table() {
  using P = Person;
  using json::field;
  return json::table<P>("Person", field("id", &P::id), field("name", &P::name), field("vip", &P::vip),
                        field("hidden", &P::hidden), field("private", &P::is_private),
                        field("photoCount", &P::photo_count), field("pickCount", &P::pick_count),
                        field("coverFaceId", &P::cover_face_id));
}

struct PhotoFace {
  std::int64_t id = 0;
  double x = 0, y = 0, w = 0, h = 0;
  std::optional<std::int64_t> person_id;  // none also for a hidden person
  std::optional<std::string> person_name;
  bool vip = false;
  bool is_private = false;
  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto PhotoFace::json_table() {
  using F = PhotoFace;
  using json::field;
  return json::table<F>("PhotoFace", field("id", &F::id),
                        json::derived<F>("bbox", "[number, number, number, number]",
                                         [](const F& f) {
                                           return json::Json::array({f.x, f.y, f.w, f.h});
                                         }),
                        field("personId", &F::person_id), field("personName", &F::person_name), field("vip", &F::vip),
                        field("private", &F::is_private));
}

struct Lookalike {
  std::int64_t from = 0;
  std::int64_t into = 0;
  float similarity = 0;
  std::vector<std::int64_t> from_faces, into_faces;  // clearest first, at most four
  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto Lookalike::json_table() {
  using L = Lookalike;
  using json::field;
  return json::table<L>("Lookalike", field("from", &L::from), field("into", &L::into),
                        field<json::Widened>("similarity", &L::similarity), field("fromFaces", &L::from_faces),
                        field("intoFaces", &L::into_faces));
}

// VIPs first, then by photo count (most first), then id.
Result<std::vector<Person>> list(db::Database& db, std::int64_t project_id);
// Left to right.
Result<std::vector<PhotoFace>> faces_of_photo(db::Database& db, std::int64_t photo_id);
// Pairs that may be one person, most similar first.
Result<std::vector<Lookalike>> lookalikes(db::Database& db, std::int64_t project_id);
// "Ana" and " ana " compare equal: White_Space trimmed, full Unicode lower case.
std::string name_key(std::string_view name);

// The photo query's "personId" key: the photos with a face of the person.
std::vector<photos::LibraryFilter> library_filters();

}  // namespace bfx_core::catalog::people
