// The camera clock commands: a project's camera bodies with their offsets, the
// offset two photos of one instant imply, suggested offsets, and storing
// offsets. A sync that moved photos tells the views, marks grouping stale and
// starts the project's run, which regroups on the corrected times.
#include "core/catalog/clocks.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

#include "app/commands/modules.hpp"
#include "app/state.hpp"
#include "core/log.hpp"
#include "core/pipeline/fingerprint.hpp"

namespace brimcott_framesift_lib::commands {

namespace {

namespace clocks = bfx_core::catalog::clocks;

constexpr std::string_view kTarget = "brimcott_framesift_lib::commands::clocks";

}  // namespace

void register_clocks(ipc::CommandTable& table) {
  using ipc::Arg;
  using ipc::Managed;

  table.add("list_camera_clocks", [](Managed<state::AppState> state, Arg<"projectId", std::int64_t> project) {
    return clocks::list_clocks(*state->db, *project);
  });

  table.add("clock_offset_from_pair",
            [](Managed<state::AppState> state, Arg<"projectId", std::int64_t> project,
               Arg<"photoIds", std::vector<std::int64_t>> photos) -> bfx_core::Result<clocks::ClockPair> {
              if (photos->size() != 2) {
                return bfx_core::fail(
                    clocks::invalid("Choose two photos of this project.", "Pilih dua foto dari proyek ini."));
              }
              return clocks::pair(*state->db, *project, (*photos)[0], (*photos)[1]);
            });

  // Runs on the blocking pool (the catalogue says so): the correlation is long work.
  table.add("suggest_camera_clocks", [](Managed<state::AppState> state, Arg<"projectId", std::int64_t> project) {
    return clocks::suggest(*state->db, *project);
  });

  table.add("set_camera_clocks",
            [](Managed<state::AppState> state, Arg<"projectId", std::int64_t> project,
               Arg<"offsets", std::vector<clocks::ClockOffset>> offsets) -> bfx_core::Result<clocks::ClockChange> {
              auto change = clocks::set_offsets(*state->db, *project, *offsets);
              if (!change || change->photos == 0) return change;
              state->engine->announce(bfx_core::events::MomentsChanged{*project});
              bfx_core::Status restarted = bfx_core::pipeline::invalidate_grouping(*state->db, *project);
              if (restarted) restarted = state->engine->start(*project, {});
              if (!restarted) {
                bfx_core::log::warn(kTarget, "grouping not started again after a clock sync",
                                    {{"project_id", *project}, {"error", restarted.error()}});
              }
              return change;
            });
}

}  // namespace brimcott_framesift_lib::commands
