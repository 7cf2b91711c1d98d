// The photo file commands' shared steps: pausing a project's processing
// around a change of its files or rows, and the originals that are on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <unordered_set>
#include <vector>

#include "app/host.hpp"
#include "app/state.hpp"

namespace brimcott_framesift_lib::commands::files {

using bfx_core::Result;
using bfx_core::Status;

// Reads the project (NotFound stops here, the engine untouched), cancels its
// run and waits until the engine is idle.
Status pause(state::AppState& app, std::int64_t project_id);
// Starts the project's processing again, with the folders still waiting.
Status restart(state::AppState& app, std::int64_t project_id);
// Pauses as `pause` does and makes the change. Processing is
// started again unless `restart_after_failure` is false and the change
// failed; a failed restart wins over the change's own outcome.
template <class T>
Result<T> paused(state::AppState& app, std::int64_t project_id, bool restart_after_failure,
                 const std::function<Result<T>()>& change);

// Photo ids of the list that still have a catalog row.
Result<std::unordered_set<std::int64_t>> photos_left(bfx_core::db::Database& db, const std::vector<std::int64_t>& ids);
// The originals of the photos that are on this disk; NotFound with the
// "not on this disk" text when there are none.
Result<std::vector<std::filesystem::path>> files(state::AppState& app, const std::vector<std::int64_t>& ids);
// Shows the files, made canonical first, in the file manager; a failure is
// an internal error with its text.
Status reveal(Host& host, const std::vector<std::filesystem::path>& paths);
// Removes every listed photo's cached pictures from the project's cache.
void remove_cached(state::AppState& app, std::int64_t project_id, const std::vector<std::int64_t>& ids);

}  // namespace brimcott_framesift_lib::commands::files
