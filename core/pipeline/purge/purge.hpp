// Removing a project's face data for good: faces with their identity
// features, people with their marks, and the recognition fingerprint go in
// one scrubbed transaction (deleted content overwritten, the log emptied);
// the photos that showed someone marked "Do not share" are frozen first, and
// the project stays paused until face recognition is resumed.
#pragma once

#include <cstdint>
#include <optional>

#include "core/db/database.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace bfx_core::pipeline::purge {

struct PurgeReport {
  std::int64_t faces = 0;
  std::int64_t people = 0;
  std::int64_t held_back = 0;               // frozen as marked, after the removal
  std::int64_t held_back_unrecognised = 0;  // frozen as unrecognised, after the removal
  json::Json to_json() const;
  static constexpr auto json_table();
  friend bool operator==(const PurgeReport&, const PurgeReport&) = default;
};

constexpr auto PurgeReport::json_table() {
  using P = PurgeReport;
  using json::field;
  return json::table<P>("PurgeReport", field("faces", &P::faces), field("people", &P::people),
                        field("heldBack", &P::held_back), field("heldBackUnrecognised", &P::held_back_unrecognised));
}

struct FaceDataSummary {
  std::int64_t people = 0;
  std::int64_t named = 0;
  std::int64_t private_people = 0;
  std::int64_t faces = 0;
  std::int64_t photos_with_faces = 0;
  std::optional<std::int64_t> removed_at;
  std::int64_t held_back = 0;
  std::int64_t held_back_unrecognised = 0;
  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto FaceDataSummary::json_table() {
  using F = FaceDataSummary;
  using json::field;
  return json::table<F>("FaceDataSummary", field("people", &F::people), field("named", &F::named),
                        field("privatePeople", &F::private_people), field("faces", &F::faces),
                        field("photosWithFaces", &F::photos_with_faces), field("removedAt", &F::removed_at),
                        field("heldBack", &F::held_back), field("heldBackUnrecognised", &F::held_back_unrecognised));
}

// Removes the project's face data at time `now` (ms). NotFound for a missing
// project; a failure before the commit changes nothing. A grouping that was up
// to date stays up to date.
Result<PurgeReport> purge(db::Database& db, std::int64_t project_id, std::int64_t now);
Result<PurgeReport> purge(db::Database& db, std::int64_t project_id);

// Clears the removal mark, sets every photo's face work pending and drops the
// recognition fingerprint; frozen photos stay frozen. NotFound for a missing project.
Status resume_recognition(db::Database& db, std::int64_t project_id);

// What the project holds of face data now.
Result<FaceDataSummary> face_data_summary(db::Database& db, std::int64_t project_id);

}  // namespace bfx_core::pipeline::purge
