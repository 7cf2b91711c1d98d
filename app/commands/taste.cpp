// The taste commands: the status of learning, learning now and forgetting.
// The scores are refreshed at the end of every processing run through this
// module's pipeline step.
#include "core/taste/taste.hpp"

#include "app/commands/modules.hpp"
#include "app/state.hpp"

namespace brimcott_framesift_lib::commands {

namespace taste = bfx_core::taste;

void register_taste(Registry& registry) {
  registry.library_filters(bfx_core::taste::library_filters());
  registry.step("taste", [](bfx_core::pipeline::Services& services) {
    services.refresh_taste = [](bfx_core::db::Database& db, std::int64_t project) {
      return taste::refresh(db, project);
    };
  });
  ipc::CommandTable& table = registry.commands();
  using ipc::Managed;
  using ipc::Opt;

  table.add("taste_status", [](Managed<state::AppState> state) -> bfx_core::Result<taste::TasteStatus> {
    auto on = taste::enabled(*state->db);
    if (!on) return bfx_core::fail(on.error());
    return taste::status(*state->db, *on);
  });
  // On the blocking pool (the catalogue's mode): training fits two models.
  table.add("learn_taste",
            [](Managed<state::AppState> state,
               Opt<"projectId", std::int64_t> project) -> bfx_core::Result<taste::TasteStatus> {
              auto status = taste::train(*state->db);
              if (!status) return bfx_core::fail(status.error());
              if (*project) {
                // A failure here leaves the new models stored.
                if (auto scored = taste::score_project(*state->db, **project); !scored) {
                  return bfx_core::fail(scored.error());
                }
                state->engine->announce(bfx_core::events::TasteChanged{**project});
              }
              return status;
            });
  table.add("forget_taste",
            [](Managed<state::AppState> state,
               Opt<"projectId", std::int64_t> project) -> bfx_core::Result<taste::TasteStatus> {
              if (auto forgotten = taste::forget(*state->db); !forgotten) return bfx_core::fail(forgotten.error());
              if (*project) state->engine->announce(bfx_core::events::TasteChanged{**project});
              auto on = taste::enabled(*state->db);
              if (!on) return bfx_core::fail(on.error());
              return taste::status(*state->db, *on);
            });
}

}  // namespace brimcott_framesift_lib::commands
