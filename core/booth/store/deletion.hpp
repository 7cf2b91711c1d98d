// Deleting a finished guest session destroys no file: its photos, RAW files,
// composite and print sheet move into a folder of their own below the event
// folder's "deleted" folder (whose marker keeps library scans out), the
// session is marked deleted and the moved photos leave the event's project.
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/db/database.hpp"
#include "core/error.hpp"
#include "core/import/removal.hpp"

namespace bfx_core::booth::store {

inline constexpr std::string_view kDeletedMarkerText = "Movra photobooth: deleted sessions\n";

struct DeletedSession {
  std::filesystem::path folder;
  std::int64_t number = 0;
};

// Files move first, outside any transaction; the catalog changes only in the
// last write, so a failure part-way leaves the row as it was and a second
// call moves the rest into a new session folder. `ranker` ranks again the
// similarity groups the removed photos leave behind.
Result<DeletedSession> delete_session(db::Database& db, std::int64_t session_id,
                                      const import::GroupRanker& ranker = {});

}  // namespace bfx_core::booth::store
