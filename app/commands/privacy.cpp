// The privacy commands: withheld photos counted and released, a project's
// face data removed, summarised and its recognition resumed, the last
// face-data expiry shown; and the start hook that expires face data of
// projects not opened within the retention period.
#include "app/commands/modules.hpp"
#include "app/state.hpp"
#include "core/catalog/preferences.hpp"
#include "core/log.hpp"
#include "core/pipeline/purge/purge.hpp"
#include "core/pipeline/purge/retention.hpp"
#include "core/privacy/withheld.hpp"
#include "core/util/time.hpp"

namespace brimcott_framesift_lib::commands {

namespace {

namespace privacy = bfx_core::privacy;
namespace purge = bfx_core::pipeline::purge;

constexpr std::string_view kTarget = "brimcott_framesift_lib::commands::privacy";

// The `which` argument of a release.
struct Which {
  // The type text the window sees. The reading itself is done by held_back_from_json, so the two
  // must be kept in step.
  static constexpr std::string_view ts_name = R"("marked" | "unrecognised")";
  // The default only gives the member a defined value; from_json always sets the reason it has
  // read.
  privacy::HeldBack reason = privacy::HeldBack::Marked;
  static std::expected<Which, std::string> from_json(const bfx_core::json::Json& value) {
    auto read = privacy::held_back_from_json(value);
    if (!read) return std::unexpected(read.error());
    return Which{*read};
  }
};

// Expiry never stops the start: its outcome is only logged.
void expire_face_data(const state::AppState& state) {
  // The retention period and the last project come from the preferences. If they cannot be loaded,
  // the function returns before anything is removed, rather than working with a guessed period.
  auto prefs = bfx_core::catalog::preferences::load(*state.db);
  if (!prefs) {
    bfx_core::log::warn(kTarget, "could not remove old face data", {{"error", prefs.error().to_string()}});
    return;
  }
  auto run = purge::at_start(*state.db, prefs->last_project_id, prefs->face_retention_days, bfx_core::util::now_ms());
  if (!run) {
    // The result has two layers: an error is logged as a warning, a run with an empty report logs
    // nothing, and a run with a report logs its counts. Removing 340 faces from 2 projects logs
    // projects 2 and faces 340.
    bfx_core::log::warn(kTarget, "could not remove old face data", {{"error", run.error().to_string()}});
  } else if (*run) {
    bfx_core::log::info(kTarget, "removed the face data of projects not opened for a while",
                        {{"projects", static_cast<std::int64_t>((*run)->projects.size())}, {"faces", (*run)->faces}});
  }
}

}  // namespace

void register_privacy(Registry& registry) {
  registry.on_start("face-retention", [](const App& shell) -> Status {
    auto app = shell.state<state::AppState>();
    if (!app) return bfx_core::fail(bfx_core::CoreError::other("the application state is not set up"));
    // Runs within the hook itself, not as a background job like the posts tidy, so it has finished
    // when the hook returns. Its failures do not reach the status; only a missing application
    // state does.
    expire_face_data(*app);
    return {};
  });

  ipc::CommandTable& table = registry.commands();
  using ipc::Arg;
  using ipc::Managed;

  table.add("release_withheld_photos",
            [](Managed<state::AppState> state, Arg<"projectId", std::int64_t> project, Arg<"which", Which> which) {
              // The result of the store goes back unchanged, and no event is announced here.
              return privacy::release(*state->db, *project, which->reason);
            });
  table.add("count_withheld_photos", [](Managed<state::AppState> state, Arg<"projectId", std::int64_t> project,
                                        Arg<"photoIds", std::vector<std::int64_t>> photos) {
    return privacy::withheld_count(*state->db, *project, *photos);
  });
  table.add("remove_face_data",
            [](Managed<state::AppState> state,
               Arg<"projectId", std::int64_t> project) -> bfx_core::Result<bfx_core::pipeline::purge::PurgeReport> {
              auto report = bfx_core::pipeline::purge::purge(*state->db, *project);
              // Announced only after the purge succeeded, so listeners are not told of a change
              // that did not happen. The report or the error is returned either way.
              if (report) state->engine->announce(bfx_core::events::PeopleChanged{*project});
              return report;
            });
  table.add("resume_face_recognition",
            [](Managed<state::AppState> state, Arg<"projectId", std::int64_t> project) -> bfx_core::Status {
              // The order matters: recognition is resumed first, so that the run started next
              // already finds it allowed. A failure in either step returns before the
              // announcement.
              if (auto resumed = bfx_core::pipeline::purge::resume_recognition(*state->db, *project); !resumed)
                return resumed;
              // The folder list is empty, as in resume_processing, whereas rescan_project passes
              // the id of every folder.
              if (auto started = state->engine->start(*project, {}); !started) return started;
              state->engine->announce(bfx_core::events::PeopleChanged{*project});
              return {};
            });
  table.add("face_data_summary", [](Managed<state::AppState> state, Arg<"projectId", std::int64_t> project) {
    return bfx_core::pipeline::purge::face_data_summary(*state->db, *project);
  });
  table.add("face_retention_status", [](Managed<state::AppState> state) { return purge::last_run(*state->db); });
}

}  // namespace brimcott_framesift_lib::commands
