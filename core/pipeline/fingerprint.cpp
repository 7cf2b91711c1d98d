/*
 * Boils a project's photo counts, stage states, embeddings, faces and settings down to one text
 * and compares it with the text kept under the project's settings key. After record_grouping
 * stores the current text, grouping_needed answers false until a counted value or the settings
 * change. invalidate_grouping writes a mark over the same key, so the next comparison differs even
 * when the data has not moved.
 */
#include "core/pipeline/fingerprint.hpp"

#include <blake3.h>
#include <fmt/format.h>

#include <array>
#include <atomic>

#include "core/catalog/settings.hpp"
#include "core/db/row.hpp"
#include "core/util/time.hpp"

namespace bfx_core::pipeline {

namespace {

std::string key_of(std::int64_t project_id) { return fmt::format("grouping_fingerprint:{}", project_id); }

std::string blake3_hex(std::string_view text) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, text.data(), text.size());
  std::uint8_t digest[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, digest, BLAKE3_OUT_LEN);
  std::string hex;
  hex.reserve(2 * BLAKE3_OUT_LEN);
  for (std::uint8_t b : digest) hex += fmt::format("{:02x}", b);
  return hex;
}

// Shared by all projects; it keeps two marks made in the same millisecond different.
std::atomic<std::uint64_t> g_marks{0};

}  // namespace

Result<std::string> grouping_fingerprint(db::Database& db, std::int64_t project_id) {
  return db.read([&](db::Connection& c) -> Result<std::string> {
    // The four states are weighted 1, 3, 9 and 27 before summing, so a photo with each state at 1
    // adds 40. COALESCE turns the NULL that a project without photos yields into 0.
    auto counts = db::read_first(
        c,
        "SELECT count(*), COALESCE(sum(thumb_state + hash_state * 3 + analysis_state * 9 + ai_state * 27), 0), "
        "COALESCE(max(id), 0), "
        "(SELECT count(*) FROM photo_embeddings e JOIN photos q ON q.id = e.photo_id WHERE q.project_id = ?1), "
        "COALESCE(sum(group_opt_out), 0), "
        "(SELECT count(*) FROM photo_faces f JOIN photos q ON q.id = f.photo_id WHERE q.project_id = ?1) "
        "FROM photos WHERE project_id = ?1",
        [](db::RowReader& r) {
          std::array<std::int64_t, 6> n{};
          r.into(n[0], n[1], n[2], n[3], n[4], n[5]);
          return fmt::format("{}:{}:{}:{}:{}:{}", n[0], n[1], n[2], n[3], n[4], n[5]);
        },
        project_id);
    if (!counts) return fail(counts.error());
    if (!*counts) return fail(CoreError::missing_row());
    auto settings = db::read_value<std::string>(c, "SELECT settings_json FROM projects WHERE id = ?1", project_id);
    if (!settings) return fail(settings.error());
    // Only a hash of the settings goes in, which keeps the text short; an edit of the JSON, even
    // of its spacing, changes it.
    return fmt::format("{}:1:3:{}", **counts, blake3_hex(*settings));
  });
}

Result<bool> grouping_needed(db::Database& db, std::int64_t project_id) {
  auto current = grouping_fingerprint(db, project_id);
  if (!current) return fail(current.error());
  auto stored = catalog::settings::get<std::string>(db, key_of(project_id));
  if (!stored) return fail(stored.error());
  return !*stored || **stored != *current;
}

Status record_grouping(db::Database& db, std::int64_t project_id) {
  auto current = grouping_fingerprint(db, project_id);
  if (!current) return fail(current.error());
  return catalog::settings::set(db, key_of(project_id), *current);
}

Status invalidate_grouping(db::Database& db, std::int64_t project_id) {
  // A fingerprint begins with the photo count, a digit, so a text that begins with a letter cannot
  // match one.
  const std::string mark = fmt::format("needed:{}:{}", util::now_ms(), g_marks.fetch_add(1));
  return catalog::settings::set(db, key_of(project_id), mark);
}

}  // namespace bfx_core::pipeline
