// Photos whose originals cannot be reached at all: every photo of a folder
// that is gone or holds none of its first three photos, and every photo the
// last scan marked missing.
#pragma once

#include <cstdint>
#include <unordered_set>

#include "core/db/database.hpp"

namespace bfx_core::storage {

struct Unreachable {
  std::unordered_set<std::int64_t> photo_ids;
  std::uint32_t folders = 0;
};

// Touches at most three originals per folder; reads only.
Result<Unreachable> unreachable(db::Database& db, std::int64_t project_id);

}  // namespace bfx_core::storage
