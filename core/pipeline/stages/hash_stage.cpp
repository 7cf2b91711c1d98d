/*
 * Feeds the runner with photos that wait for a content hash, hashes their files on worker threads
 * and stores the digests in the runner's write transaction. process looks up the path again for
 * each photo, because the row may have changed or gone since pending listed its id.
 */
#include "core/pipeline/stages/hash_stage.hpp"

#include <fmt/format.h>

#include "core/db/row.hpp"
#include "core/db/stage_states.hpp"
#include "core/hashing/hashing.hpp"

namespace bfx_core::pipeline::stages {

// The outer result fails when the query fails; an empty optional inside a good result means that
// no row has this id.
Result<std::optional<PhotoSource>> photo_source(db::Connection& c, std::int64_t photo_id) {
  return db::read_first(c, "SELECT path, extension FROM photos WHERE id = ?1",
                        db::columns(&PhotoSource::path, &PhotoSource::extension), photo_id);
}

Failure row_gone(std::int64_t photo_id) {
  return Failure::from(CoreError::not_found(fmt::format("photo {} is not in its folder any more.", photo_id)));
}

Result<std::vector<std::int64_t>> HashStage::pending(db::Connection& c, std::int64_t project_id, std::int64_t after_id,
                                                     std::int64_t limit) {
  // The runner's cursor needs both `id > ?2` and the ascending order: it takes the last id of a
  // page as the start of the next.
  static const std::string kPendingSql = db::stage_sql(
      "SELECT id FROM photos WHERE project_id = ?1 AND hash_state = {pending} AND status != 'missing' AND id > ?2 "
      "ORDER BY id LIMIT ?3");
  return db::read_values<std::int64_t>(c, kPendingSql, project_id, after_id, limit);
}

StageResult<std::string> HashStage::process(std::int64_t photo_id) {
  auto source = db_->read([&](db::Connection& c) { return photo_source(c, photo_id); });
  if (!source) return std::unexpected(Failure::from(source.error()));
  if (!*source) return std::unexpected(row_gone(photo_id));
  auto digest = hashing::content_hash((*source)->path, cancel_.get());
  // A digest stopped by the cancel flag comes back as "cancelled", which record_failure does not
  // write, so the photo stays pending.
  if (!digest) return std::unexpected(Failure::from(digest.error()));
  return std::move(*digest);
}

Result<std::vector<std::int64_t>> HashStage::commit(db::Connection& tx, std::vector<ResultPair<std::string>>& results) {
  for (auto& [id, result] : results) {
    if (result) {
      static const std::string kDoneSql =
          db::stage_sql("UPDATE photos SET hash_state = {done}, content_hash = ?2 WHERE id = ?1");
      auto ok = tx.execute(kDoneSql, id, *result);
      if (!ok) return fail(ok.error());
    } else if (auto ok = record_failure(tx, id, StateColumn::Hash, result.error()); !ok) {
      return fail(ok.error());
    }
  }
  // Empty on purpose: the runner then sends no PhotosUpdated for new hashes.
  return std::vector<std::int64_t>{};
}

}  // namespace bfx_core::pipeline::stages
