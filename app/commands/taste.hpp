// What the taste and auto-cull commands share: telling the views that a
// project's taste scores changed.
#pragma once

#include <cstdint>

#include "app/app.hpp"
#include "app/state.hpp"

namespace brimcott_framesift_lib::commands {

// tasteChanged for the project, through the engine's own sink when it runs
// (behind the events its run has already sent), else straight to the views.
void announce_taste_changed(const App& app, const state::AppState& state, std::int64_t project_id);

}  // namespace brimcott_framesift_lib::commands
