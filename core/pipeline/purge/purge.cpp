/*
 * Deletes a project's face data, lifts the pause that this leaves behind, and counts what face
 * data is held. purge first notes whether the grouping is up to date, then freezes photos, counts,
 * deletes and sets faces_removed_at in one transaction, and last renews the grouping fingerprint
 * if it was current. resume_recognition clears that mark and queues the photos' face work again.
 * Rows in withheld_photos are left alone by both the deletes and the resume, so held-back photos
 * outlast the faces that caused them.
 */
#include "core/pipeline/purge/purge.hpp"

#include "core/db/row.hpp"
#include "core/db/stage_states.hpp"
#include "core/log.hpp"
#include "core/pipeline/fingerprint.hpp"
#include "core/privacy/withheld.hpp"
#include "core/util/time.hpp"

namespace bfx_core::pipeline::purge {

using privacy::held_back_in;
using privacy::marked_live_sql;
using privacy::not_found;
using privacy::waiting_live_sql;

namespace {

constexpr std::string_view kTarget = "bfx_core::privacy";

// Selects a constant because only the presence of a row matters; a missing project becomes a
// not-found error, distinct from a failed query.
Status exists(db::Connection& c, std::int64_t project_id) {
  auto found = c.query_all(
      "SELECT 1 FROM projects WHERE id = ?1", [](const db::Statement&) { return 1; }, project_id);
  if (!found) return fail(found.error());
  if (found->empty()) return fail(not_found(project_id));
  return {};
}

// Drops the count of changed rows for callers that need only success or the error.
Status run(Result<std::int64_t> changed) {
  if (!changed) return fail(changed.error());
  return {};
}

}  // namespace

json::Json PurgeReport::to_json() const { return json_table().write(*this); }

json::Json FaceDataSummary::to_json() const { return json_table().write(*this); }

Result<PurgeReport> purge(db::Database& db, std::int64_t project_id) { return purge(db, project_id, util::now_ms()); }

Result<PurgeReport> purge(db::Database& db, std::int64_t project_id, std::int64_t now) {
  // A missing project is named as such, not as the fingerprint's missing row.
  if (auto ok = db.read([&](db::Connection& c) { return exists(c, project_id); }); !ok) return fail(ok.error());
  // The grouping fingerprint counts faces: deleting them must not by itself
  // make an up-to-date grouping look stale.
  auto stale = pipeline::grouping_needed(db, project_id);
  // Without this answer it would be unknown afterwards whether a mismatch came from the deletion
  // or was there before, so nothing is deleted.
  if (!stale) return fail(stale.error());
  // Both freezes must run before the deletes, which take away the people and their marks. A photo
  // already withheld as unrecognised is turned into a marked one here and keeps its earlier since
  // value.
  static const std::string freeze_marked =
      "INSERT INTO withheld_photos (photo_id, since, unrecognised) SELECT p.id, ?2, 0 FROM photos p "
      "WHERE p.project_id = ?1 AND " +
      marked_live_sql("p.id") + " ON CONFLICT (photo_id) DO UPDATE SET unrecognised = 0";
  // OR IGNORE leaves existing rows untouched: a photo that the first statement stored with
  // unrecognised = 0 is not set back to 1.
  static const std::string freeze_waiting =
      "INSERT OR IGNORE INTO withheld_photos (photo_id, since, unrecognised) SELECT p.id, ?2, 1 FROM photos p "
      "WHERE p.project_id = ?1 AND " +
      waiting_live_sql("p.id");
  static const std::string reset_faces =
      db::stage_sql("UPDATE photos SET face_state = {pending} WHERE project_id = ?1");
  auto report = db.write_scrubbed([&](db::Connection& c) -> Result<PurgeReport> {
    // Checked again because the project may have been deleted since the check above, which ran in
    // a separate read.
    if (auto ok = exists(c, project_id); !ok) return fail(ok.error());
    if (auto ok = run(c.execute(freeze_marked, project_id, now)); !ok) return fail(ok.error());
    if (auto ok = run(c.execute(freeze_waiting, project_id, now)); !ok) return fail(ok.error());
    auto held = held_back_in(c, project_id);
    if (!held) return fail(held.error());
    PurgeReport out;
    out.held_back = held->first;
    out.held_back_unrecognised = held->second;
    // These totals have to be taken before the deletes below; afterwards they would be 0.
    auto count = [&](const char* sql) { return db::read_value<std::int64_t>(c, sql, project_id); };
    auto faces = count("SELECT count(*) FROM photo_faces f JOIN photos p ON p.id = f.photo_id WHERE p.project_id = ?1");
    if (!faces) return fail(faces.error());
    auto people = count("SELECT count(*) FROM people WHERE project_id = ?1");
    if (!people) return fail(people.error());
    out.faces = *faces;
    out.people = *people;
    // These statements share the project id as their one parameter. For project 7 the last one
    // removes the key people_fingerprint:7. An error at any of them leaves the lambda with a
    // failure, and no report is returned.
    for (const std::string_view sql : {
             std::string_view(
                 "DELETE FROM photo_faces WHERE photo_id IN (SELECT id FROM photos WHERE project_id = ?1)"),
             std::string_view("DELETE FROM people WHERE project_id = ?1"),
             std::string_view(reset_faces),
             std::string_view("DELETE FROM app_settings WHERE key = 'people_fingerprint:' || ?1"),
         }) {
      if (auto ok = run(c.execute(sql, project_id)); !ok) return fail(ok.error());
    }
    // Kept out of the loop because it binds a second value. The mark also makes purge_expired pass
    // over the project from now on.
    if (auto ok = run(c.execute("UPDATE projects SET faces_removed_at = ?2 WHERE id = ?1", project_id, now)); !ok) {
      return fail(ok.error());
    }
    return out;
  });
  if (!report) return report;
  // Read before and recorded after the transaction: photos committed in
  // between can miss the next regroup.
  if (!*stale) {
    // If 12 faces were deleted, the faces part of the fingerprint fell from 12 to 0 and the stored
    // text no longer matches. A grouping that was stale before keeps its old value and still
    // counts as stale. An error here is returned although the removal is already committed.
    if (auto recorded = pipeline::record_grouping(db, project_id); !recorded) return fail(recorded.error());
  }
  log::info(kTarget, "removed the project's face data",
            {{"project_id", project_id},
             {"faces", report->faces},
             {"people", report->people},
             {"held_back", report->held_back},
             {"held_back_unrecognised", report->held_back_unrecognised}});
  return report;
}

Status resume_recognition(db::Database& db, std::int64_t project_id) {
  // Photos already pending are skipped to spare needless writes; after a purge that is usually
  // most of them.
  static const std::string reset_faces =
      db::stage_sql("UPDATE photos SET face_state = {pending} WHERE project_id = ?1 AND face_state != {pending}");
  return db.write([&](db::Connection& c) -> Status {
    auto cleared = c.execute("UPDATE projects SET faces_removed_at = NULL WHERE id = ?1", project_id);
    if (!cleared) return fail(cleared.error());
    // The update matches the row even when the mark is already NULL, so 0 changed rows means that
    // the project does not exist, and resuming a project that is not paused succeeds.
    if (*cleared == 0) return fail(not_found(project_id));
    if (auto ok = run(c.execute(reset_faces, project_id)); !ok) return ok;
    return run(c.execute("DELETE FROM app_settings WHERE key = 'people_fingerprint:' || ?1", project_id));
  });
}

Result<FaceDataSummary> face_data_summary(db::Database& db, std::int64_t project_id) {
  return db.read([&](db::Connection& c) -> Result<FaceDataSummary> {
    // Read as a list to tell two cases apart: no row is a missing project, while one row holding
    // NULL is a project whose face data was not removed.
    auto removed = db::read_values<std::optional<std::int64_t>>(
        c, "SELECT faces_removed_at FROM projects WHERE id = ?1", project_id);
    if (!removed) return fail(removed.error());
    if (removed->empty()) return fail(not_found(project_id));
    FaceDataSummary out;
    out.removed_at = removed->front();
    auto people = db::read_value<std::tuple<std::int64_t, std::int64_t, std::int64_t>>(
        c,
        "SELECT count(*), COALESCE(sum(name IS NOT NULL), 0), COALESCE(sum(private = 1), 0) FROM people "
        "WHERE project_id = ?1",
        project_id);
    if (!people) return fail(people.error());
    // The targets follow the order of the selected columns; swapping either side would mix up the
    // counts without a compile error, as all are integers.
    std::tie(out.people, out.named, out.private_people) = *people;
    auto faces = db::read_value<std::pair<std::int64_t, std::int64_t>>(
        c,
        "SELECT count(*), count(DISTINCT f.photo_id) FROM photo_faces f JOIN photos p ON p.id = f.photo_id "
        "WHERE p.project_id = ?1",
        project_id);
    if (!faces) return fail(faces.error());
    // A photo with three faces adds 3 to the first number and 1 to the second.
    std::tie(out.faces, out.photos_with_faces) = *faces;
    auto held = held_back_in(c, project_id);
    if (!held) return fail(held.error());
    out.held_back = held->first;
    out.held_back_unrecognised = held->second;
    return out;
  });
}

}  // namespace bfx_core::pipeline::purge
