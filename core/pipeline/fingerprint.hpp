// The grouping fingerprint: a short text that sums up what regrouping a
// project reads, so a run regroups only when it changed.
#pragma once

#include <cstdint>
#include <string>

#include "core/db/database.hpp"

namespace bfx_core::pipeline {

// "<photos>:<state sum>:<max id>:<embeddings>:<opt-outs>:<faces>:1:3:<BLAKE3 of settings_json>".
Result<std::string> grouping_fingerprint(db::Database& db, std::int64_t project_id);
// True when the stored value is absent or differs from the fingerprint.
Result<bool> grouping_needed(db::Database& db, std::int64_t project_id);
// Stores the current fingerprint.
Status record_grouping(db::Database& db, std::int64_t project_id);
// Stores a mark ("needed:<ms>:<n>") that never equals a fingerprint.
Status invalidate_grouping(db::Database& db, std::int64_t project_id);

}  // namespace bfx_core::pipeline
