// Whether a project's face work is paused: its face data was removed and
// detection and recognition stay off for it until the photographer resumes.
#pragma once

#include <cstdint>

#include "core/db/sqlite.hpp"
#include "core/error.hpp"

namespace bfx_core::privacy {

// True when the project's face data has been removed (`faces_removed_at` set);
// a project without a row is not paused. Works on a reader or inside a write.
Result<bool> paused_in(db::Connection& connection, std::int64_t project_id);

}  // namespace bfx_core::privacy
