/*
 * Turns scanned files into rows of the photos table. commit_batch takes the entries over and runs
 * commit_entry on them inside a single write, so a batch shares one transaction and one timestamp.
 * commit_entry looks a file up by project and path, then inserts it, leaves or restores it, or
 * resets it for processing. Each outcome raises one count, and the photo's id goes into the
 * caller's set; the first error stops the batch.
 */
#include "core/import/commit.hpp"

#include <optional>

#include "core/db/row.hpp"
#include "core/db/stage_states.hpp"
#include "core/import/folders.hpp"
#include "core/util/time.hpp"

namespace bfx_core::import {

namespace {

// The fields follow the column order of the SELECT in commit_entry, which fills them by position.
struct Existing {
  std::int64_t id;
  std::int64_t size;
  std::int64_t mtime;
  std::string status;
  std::optional<std::string> error_code;
};

Status commit_entry(db::Connection& tx, std::int64_t project_id, std::int64_t folder_id, const FileEntry& entry,
                    std::int64_t now, std::unordered_set<std::int64_t>& seen, events::ScanProgress& counts,
                    bool& added_any) {
  const std::string path = path_text(entry.path);
  const bool video = entry.format == "video";
  // Start value of the later stages: videos are marked unavailable for them, pictures wait as
  // pending.
  const std::int64_t later = db::stored_code(video ? db::StageState::Unavailable : db::StageState::Pending);

  auto found = db::read_first(
      tx, "SELECT id, file_size, file_mtime, status, error_code FROM photos WHERE project_id = ?1 AND path = ?2",
      [](db::RowReader& r) {
        Existing e{};
        r.into(e.id, e.size, e.mtime, e.status, e.error_code);
        return e;
      },
      project_id, path);
  // A failed query and a missing row are different things: the outer result holds the error, the
  // inner optional is empty for a new file.
  if (!found) return fail(found.error());
  std::optional<Existing> existing = std::move(*found);

  std::int64_t id = 0;
  if (!existing) {
    auto insert = tx.prepare_cached(
        "INSERT INTO photos (project_id, folder_id, path, rel_path, file_name, extension, format, file_size, "
        "file_mtime, imported_at, hash_state, analysis_state, ai_state, face_state) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?11, ?11, ?11)");
    if (!insert) return fail(insert.error());
    insert->bind_all(project_id, folder_id, path, entry.rel_path, entry.file_name, entry.extension, entry.format,
                     static_cast<std::int64_t>(entry.file_size), entry.file_mtime, now, later);
    if (auto ok = insert->run(); !ok) return ok;
    // Read before the selections insert, which can change the connection's last row id.
    id = tx.last_insert_rowid();
    auto selection = tx.prepare_cached("INSERT INTO selections (photo_id, updated_at) VALUES (?1, ?2)");
    if (!selection) return fail(selection.error());
    selection->bind_all(id, now);
    if (auto ok = selection->run(); !ok) return ok;
    counts.added++;
    added_any = true;
  } else if (existing->size == static_cast<std::int64_t>(entry.file_size) && existing->mtime == entry.file_mtime) {
    id = existing->id;
    // The file is there again after a read error, so only the stages that failed go back to
    // pending and finished ones are kept. This is tested before "missing", so a missing row with
    // this code also becomes ok.
    if (existing->error_code == "io") {
      static const std::string kRetrySql = db::stage_sql(
          "UPDATE photos SET status = 'ok', error_code = NULL, error_message = NULL, "
          "thumb_state = CASE WHEN thumb_state = {failed} THEN {pending} ELSE thumb_state END, "
          "hash_state = CASE WHEN hash_state = {failed} THEN {pending} ELSE hash_state END WHERE id = ?1");
      auto retried = tx.execute(kRetrySql, id);
      if (!retried) return fail(retried.error());
    } else if (existing->status == "missing") {
      // A damaged picture ("damaged") was made all the same: its status was "ok".
      const bool failed = existing->error_code && *existing->error_code != "damaged";
      auto restored = tx.execute("UPDATE photos SET status = ?2 WHERE id = ?1", id, failed ? "error" : "ok");
      if (!restored) return fail(restored.error());
    }
    counts.unchanged++;
  } else {
    // The row keeps its id, so its selections row still belongs to it. Everything derived from the
    // old content is cleared, and thumb_rev rises by one.
    id = existing->id;
    static const std::string kChangedSql = db::stage_sql(
        "UPDATE photos SET file_size = ?2, file_mtime = ?3, status = 'ok', error_code = NULL, error_message = NULL, "
        "content_hash = NULL, phash = NULL, dhash = NULL, meta_state = {pending}, thumb_state = {pending}, "
        "hash_state = ?4, analysis_state = ?4, ai_state = ?4, thumb_rev = thumb_rev + 1 WHERE id = ?1");
    auto reset = tx.execute(kChangedSql, id, static_cast<std::int64_t>(entry.file_size), entry.file_mtime, later);
    if (!reset) return fail(reset.error());
    if (auto gone = tx.execute("DELETE FROM photo_analysis WHERE photo_id = ?1", id); !gone) return fail(gone.error());
    if (auto gone = tx.execute("DELETE FROM photo_embeddings WHERE photo_id = ?1", id); !gone) {
      return fail(gone.error());
    }
    counts.changed++;
  }
  seen.insert(id);
  return {};
}

}  // namespace

Result<bool> commit_batch(db::Database& db, std::int64_t project_id, std::int64_t folder_id,
                          std::vector<FileEntry>& batch, std::unordered_set<std::int64_t>& seen,
                          events::ScanProgress& counts) {
  if (batch.empty()) return false;
  // The caller's vector is empty from here on, whether or not the write succeeds.
  std::vector<FileEntry> entries = std::move(batch);
  batch.clear();
  const std::int64_t now = util::now_ms();
  return db.write([&](db::Connection& tx) -> Result<bool> {
    bool added_any = false;
    for (const FileEntry& entry : entries) {
      if (auto ok = commit_entry(tx, project_id, folder_id, entry, now, seen, counts, added_any); !ok) {
        return fail(ok.error());
      }
    }
    return added_any;
  });
}

}  // namespace bfx_core::import
