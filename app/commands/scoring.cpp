// The scoring commands: a project's scoring choice, read and changed, and the
// analysis of one photo as the inspector shows it.

// project_settings.hpp names `analysis::scoring` from inside bfx_core::catalog,
// so it comes before anything that declares bfx_core::catalog::analysis.
// clang-format off
#include "core/catalog/project_settings.hpp"
#include "core/catalog/analysis.hpp"
// clang-format on

#include "app/commands/modules.hpp"
#include "app/state.hpp"
#include "core/pipeline/analysis/analysis_stage.hpp"
#include "core/pipeline/analysis/rescore.hpp"
#include "core/similarity/groups.hpp"

namespace brimcott_framesift_lib::commands {

namespace {

namespace project_settings = bfx_core::catalog::project_settings;
namespace scoring = bfx_core::analysis::scoring;

}  // namespace

void register_scoring(Registry& registry) {
  // The analysis step measures and scores the photos the scoring commands read.
  registry.step("analysis", bfx_core::pipeline::analysis::install_analysis);
  registry.library_filters(bfx_core::catalog::analysis::library_filters());
  ipc::CommandTable& table = registry.commands();
  using ipc::Arg;
  using ipc::Managed;
  using ipc::Opt;

  table.add("get_scoring_config", [](Managed<state::AppState> state, Arg<"projectId", std::int64_t> project) {
    return project_settings::scoring_config(*state->db, *project);
  });

  table.add(
      "set_scoring",
      [](Managed<state::AppState> state, Arg<"projectId", std::int64_t> project, Arg<"preset", scoring::Preset> preset,
         Opt<"customWeights", scoring::Weights> custom) -> bfx_core::Result<project_settings::ScoringConfig> {
        auto& db = *state->db;
        // Each step commits on its own: a later failure leaves the earlier ones stored.
        auto current = db.read([&](bfx_core::db::Connection& c) { return project_settings::load_in(c, *project); });
        if (!current) return bfx_core::fail(current.error());
        project_settings::ProjectSettings settings = current->second;
        settings.custom_weights = *custom;
        if (auto saved = project_settings::save(db, *project, *preset, settings); !saved) {
          return bfx_core::fail(saved.error());
        }
        auto rescored = bfx_core::pipeline::analysis::rescore_project(db, *project, *preset,
                                                                      scoring::effective_weights(*preset, *custom));
        if (!rescored) return bfx_core::fail(rescored.error());
        // Groups rank their members by these scores.
        if (auto ranked = bfx_core::similarity::groups::rerank_project(db, *project); !ranked) {
          return bfx_core::fail(ranked.error());
        }
        state->engine->announce(bfx_core::events::GroupsChanged{*project});
        return project_settings::scoring_config(db, *project);
      });

  table.add("get_photo_analysis", [](Managed<state::AppState> state, Arg<"photoId", std::int64_t> photo) {
    return bfx_core::catalog::analysis::view(*state->db, *photo);
  });
}

}  // namespace brimcott_framesift_lib::commands
