// Taking folders and photos out of a project without touching any original.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/db/database.hpp"

namespace bfx_core::import {

// Ranks one similarity group again inside the caller's open write
// transaction. The owner of the similarity groups provides it; the caller
// passes it in. Without one, a removal that leaves a group with two or more
// members fails (and changes nothing), since its ranking could not be repaired.
using GroupRanker = std::function<Status(db::Connection& tx, std::int64_t group_id)>;

// Removes the folder row in one write. When another recursive folder of the
// project encloses it, its photos move to the nearest such folder (keeping
// everything they carry) and the result is empty; otherwise the photos leave
// with the folder, exclusions inside it are forgotten, and their ids are
// returned for the cache clean-up. NotFound "folder {id}" for a folder that
// is not the project's.
Result<std::vector<std::int64_t>> remove_folder(db::Database& db, std::int64_t project_id, std::int64_t folder_id);

// Deletes the project's photos among `photo_ids` in one write and repairs
// their groups: a group left with fewer than two members is deleted, every
// other one ranked again with `ranker`. Returns the number of rows deleted.
Result<std::uint32_t> remove_photos(db::Database& db, std::int64_t project_id,
                                    const std::vector<std::int64_t>& photo_ids, const GroupRanker& ranker = {});
// The same inside the caller's open write transaction, so the removal commits
// or rolls back with the caller's other changes.
Result<std::uint32_t> remove_photos_in(db::Connection& tx, std::int64_t project_id,
                                       const std::vector<std::int64_t>& photo_ids, const GroupRanker& ranker = {});

}  // namespace bfx_core::import
