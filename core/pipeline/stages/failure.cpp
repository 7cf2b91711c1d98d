/*
 * Sorts errors into a photo's failure code and writes the outcome to its row. The code steers
 * record_failure: "deferred" and "cancelled" leave the row as it is, `missing` changes the status
 * alone, and other failures mark the stage's column as failed. A full disk also puts the error
 * into stops_run, which the runner's loop passes on to stop the whole run.
 */
#include "core/pipeline/stages/failure.hpp"

#include <cerrno>

#include "core/db/stage_states.hpp"

namespace bfx_core::pipeline::stages {

Failure Failure::from(const CoreError& error) {
  std::string_view code = "internal";
  switch (error.kind()) {
    case ErrorKind::Io:
      if (error.source().os_code == ENOMEM || error.source().is_storage_full()) {
        // Memory or disk space that cannot be had now says nothing about the
        // file: the photo stays pending and is tried again.
        code = "deferred";
      } else if (error.source().is_not_found()) {
        code = "not_found";
      } else if (error.source().is_permission_denied()) {
        code = "permission_denied";
      } else {
        code = "io";
      }
      break;
    case ErrorKind::Unsupported:
      code = "unsupported";
      break;
    case ErrorKind::Decode:
      code = "corrupt";
      break;
    case ErrorKind::Cancelled:
      code = "cancelled";
      break;
    default:
      code = "internal";
      break;
  }
  Failure failure{error.to_string(), code, code == "not_found", std::nullopt};
  // Lack of memory is deferred too but does not stop the run, as other photos may still get
  // through; a full disk does.
  if (error.is(ErrorKind::Io) && error.source().is_storage_full()) failure.stops_run = error;
  return failure;
}

// The code is "deferred" whatever the error's kind, because a cache that cannot be written says
// nothing against the photo.
Failure Failure::cache(const CoreError& error) {
  Failure failure{error.to_string(), "deferred", false, std::nullopt};
  if (error.is(ErrorKind::Io) && error.source().is_storage_full()) failure.stops_run = error;
  return failure;
}

Failure Failure::crash(std::string_view text) {
  return Failure{"decode failed: processing this file crashed (" + std::string(text) + ")", "corrupt", false,
                 std::nullopt};
}

Status record_failure(db::Connection& tx, std::int64_t photo_id, StateColumn column, const Failure& failure) {
  // The row stays pending, so a later loop finds it again; the current loop skips it, since its
  // taken set still holds the id.
  if (failure.code == "deferred" || failure.code == "cancelled") return {};
  if (failure.missing) {
    // The stage column is left alone; the pending queries of both stages pass over the photo by
    // its 'missing' status.
    auto ok = tx.execute("UPDATE photos SET status = 'missing' WHERE id = ?1", photo_id);
    if (!ok) return fail(ok.error());
    return {};
  }
  // The column name comes from a fixed pair, never from outside input.
  static const std::string kThumbSql = db::stage_sql(
      "UPDATE photos SET thumb_state = {failed}, status = 'error', error_code = ?2, error_message = ?3 WHERE id = ?1");
  static const std::string kHashSql = db::stage_sql(
      "UPDATE photos SET hash_state = {failed}, status = 'error', error_code = ?2, error_message = ?3 WHERE id = ?1");
  const std::string& sql = column == StateColumn::Thumb ? kThumbSql : kHashSql;
  auto ok = tx.execute(sql, photo_id, failure.code, failure.message);
  if (!ok) return fail(ok.error());
  return {};
}

}  // namespace bfx_core::pipeline::stages
