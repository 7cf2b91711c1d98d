// The taste commands: the status of learning, learning now and forgetting.
// The scores are refreshed at the end of every processing run through this
// module's pipeline step.
#include "core/taste/taste.hpp"

#include "app/commands/modules.hpp"
#include "app/commands/taste.hpp"
#include "app/pipeline_engine.hpp"
#include "app/ui_event_sink.hpp"

namespace brimcott_framesift_lib::commands {

namespace taste = bfx_core::taste;

void announce_taste_changed(const App& app, const state::AppState& state, std::int64_t project_id) {
  bfx_core::events::TasteChanged event{project_id};
  if (auto* pipeline = dynamic_cast<engine::PipelineEngine*>(state.engine.get())) {
    pipeline->core().sink()->emit(event);
    return;
  }
  UiEventSink(app).emit(event);
}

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
            [](App app, Managed<state::AppState> state,
               Opt<"projectId", std::int64_t> project) -> bfx_core::Result<taste::TasteStatus> {
              auto status = taste::train(*state->db);
              if (!status) return bfx_core::fail(status.error());
              if (*project) {
                // A failure here leaves the new models stored.
                if (auto scored = taste::score_project(*state->db, **project); !scored) {
                  return bfx_core::fail(scored.error());
                }
                announce_taste_changed(app, *state, **project);
              }
              return status;
            });
  table.add("forget_taste",
            [](App app, Managed<state::AppState> state,
               Opt<"projectId", std::int64_t> project) -> bfx_core::Result<taste::TasteStatus> {
              if (auto forgotten = taste::forget(*state->db); !forgotten) return bfx_core::fail(forgotten.error());
              if (*project) announce_taste_changed(app, *state, **project);
              auto on = taste::enabled(*state->db);
              if (!on) return bfx_core::fail(on.error());
              return taste::status(*state->db, *on);
            });
}

}  // namespace brimcott_framesift_lib::commands
