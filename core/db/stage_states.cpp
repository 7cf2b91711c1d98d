/*
 * Maps stage states and columns to their JSON and SQL forms, and builds the UPDATE statements that
 * change one photo's stage. Both updates bind the photo id and codes as parameters and run through
 * the connection's statement cache, so the text varies only by column.
 */
#include "core/db/stage_states.hpp"

#include <fmt/format.h>

namespace bfx_core::db {

// The index of the matching word becomes the state, so "failed" at index 2 reads as Failed.
// Returns nullopt on success; otherwise an error text, with `out` left untouched.
std::optional<std::string> StageStateWord::read(const json::Json& value, StageState& out) {
  const auto& words = kStageStateWords;
  for (std::size_t i = 0; i < std::size(words); ++i) {
    if (value.is_string() && value.get_ref<const std::string&>() == words[i]) {
      out = static_cast<StageState>(i);
      return std::nullopt;
    }
  }
  return json::unknown_variant(value, words);
}

std::string_view column_name(StageColumn column) {
  switch (column) {
    case StageColumn::Meta:
      return "meta_state";
    case StageColumn::Thumb:
      return "thumb_state";
    case StageColumn::Hash:
      return "hash_state";
    case StageColumn::Analysis:
      return "analysis_state";
    case StageColumn::Ai:
      return "ai_state";
    case StageColumn::Face:
      return "face_state";
  }
  // Reached only by a value outside the enum.
  return "thumb_state";
}

// The text is parsed at run time: literal braces must be doubled, and an unknown name makes fmt
// throw.
std::string stage_sql(std::string_view text) {
  return fmt::format(fmt::runtime(text), fmt::arg("pending", stored_code(StageState::Pending)),
                     fmt::arg("done", stored_code(StageState::Done)),
                     fmt::arg("failed", stored_code(StageState::Failed)),
                     fmt::arg("unavailable", stored_code(StageState::Unavailable)));
}

Result<std::int64_t> set_stage(Connection& writer, StageColumn column, StageState to, std::int64_t photo_id) {
  // Column names come from the enum only; the statement text is one per column.
  const std::string sql = fmt::format("UPDATE photos SET {} = ?2 WHERE id = ?1", column_name(column));
  return writer.execute(sql, photo_id, stored_code(to));
}

// The Done test is part of the UPDATE itself, so 0 means an unknown photo or one not Done.
Result<std::int64_t> reset_done(Connection& writer, StageColumn column, std::int64_t photo_id) {
  const auto name = column_name(column);
  const std::string sql = fmt::format("UPDATE photos SET {0} = ?2 WHERE id = ?1 AND {0} = ?3", name);
  return writer.execute(sql, photo_id, stored_code(StageState::Pending), stored_code(StageState::Done));
}

}  // namespace bfx_core::db
