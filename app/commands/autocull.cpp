// The auto-cull commands: a plan with counts and reasons, and the apply that
// writes the picks and rejects and returns the states for undo.
#include "app/commands/modules.hpp"
#include "app/state.hpp"
#include "core/autocull/plan.hpp"
#include "core/taste/taste.hpp"

namespace brimcott_framesift_lib::commands {

namespace autocull = bfx_core::autocull;

void register_autocull(ipc::CommandTable& table) {
  using ipc::Arg;
  using ipc::Managed;

  // On the blocking pool (the catalogue's mode), so the taste refresh runs inline.
  table.add("plan_auto_cull",
            [](App app, Managed<state::AppState> state, Arg<"projectId", std::int64_t> project,
               Arg<"scope", autocull::AutoCullScope> scope,
               Arg<"rules", autocull::AutoCullRules> rules) -> bfx_core::Result<autocull::AutoCullPlan> {
              // Refused before the refresh writes any score.
              if (auto valid = rules->validate(); !valid) return bfx_core::fail(valid.error());
              if (rules->taste_weight > 0) {
                auto changed = bfx_core::taste::refresh(*state->db, *project);
                if (!changed) return bfx_core::fail(changed.error());
                if (*changed) state->engine->announce(bfx_core::events::TasteChanged{*project});
              }
              return autocull::plan(*state->db, registry_of(app)->library(), *project, scope->query, *rules);
            });
  table.add(
      "apply_auto_cull",
      [](App app, Managed<state::AppState> state, Arg<"projectId", std::int64_t> project,
         Arg<"scope", autocull::AutoCullScope> scope,
         Arg<"rules", autocull::AutoCullRules> rules) -> bfx_core::Result<bfx_core::catalog::photos::SelectionChange> {
        return autocull::apply(*state->db, registry_of(app)->library(), *project, scope->query, *rules);
      });
  // The cards' reasons, read again whenever the library opens.
  table.add("auto_cull_reasons", [](Managed<state::AppState> state, Arg<"projectId", std::int64_t> project) {
    return autocull::marked_reasons(*state->db, *project);
  });
}

}  // namespace brimcott_framesift_lib::commands
