// The processing stage columns of `photos` and their stored codes. This
// module owns them: other modules move photos between stage states through
// the helpers below, or name the codes in their SQL through `stage_sql`,
// never as bare numbers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/db/sqlite.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace bfx_core::db {

// The state of one stage for one photo, as stored in every stage column.
enum class StageState : std::uint8_t {
  Pending = 0,  // the stage's pending work
  Done = 1,
  Failed = 2,
  Unavailable = 3,  // the work does not apply (clips) or cannot run
};

// The stage columns of `photos`.
enum class StageColumn : std::uint8_t { Meta, Thumb, Hash, Analysis, Ai, Face };

constexpr std::int64_t stored_code(StageState s) { return static_cast<std::int64_t>(s); }
// Codes 0 to 3 as listed; any other stored value reads as Pending.
constexpr StageState stage_state_from_stored(std::int64_t code) {
  return code >= 0 && code <= 3 ? static_cast<StageState>(code) : StageState::Pending;
}
// The words of the states, in the order of their codes.
inline constexpr std::array<std::string_view, 4> kStageStateWords = {"pending", "done", "failed", "unavailable"};
// "pending", "done", "failed", "unavailable".
inline std::string_view stage_state_word(StageState s) { return kStageStateWords[static_cast<std::size_t>(s)]; }
// The JSON codec of a stage state field: the word, and back.
struct StageStateWord {
  using ts_of = json::NamedWords<kStageStateWords, "StageState">;
  static json::Json write(StageState s) { return std::string(stage_state_word(s)); }
  static std::optional<std::string> read(const json::Json& value, StageState& out);
};
// "meta_state", "thumb_state", ...
std::string_view column_name(StageColumn column);

// SQL text with the stage codes named: {pending}, {done}, {failed} and
// {unavailable} are replaced by the stored codes, e.g.
// stage_sql("... WHERE ai_state IN ({failed}, {unavailable})"). Statements
// that run often keep the result in a static.
std::string stage_sql(std::string_view text);

// UPDATE one photo's column to `to`; returns the changed row count (0 for an
// unknown photo).
Result<std::int64_t> set_stage(Connection& writer, StageColumn column, StageState to, std::int64_t photo_id);
// Done back to pending for one photo (a photo in another state is left as it
// is), so the stage's next run does its work again; returns the changed row count.
Result<std::int64_t> reset_done(Connection& writer, StageColumn column, std::int64_t photo_id);

}  // namespace bfx_core::db
