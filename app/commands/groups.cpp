// The similarity group commands: the views and the one-step group actions,
// the photographer's edits with their undo, and the grouping settings. Each
// body calls the group store; settings changes and fresh regroups mark
// grouping stale and start the project's run, which regroups and then sends
// groupsChanged. The module also brings the engine's regroup step and the
// group ranking that photo removal uses.
#include "core/similarity/groups.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/modules.hpp"
#include "app/state.hpp"
#include "core/catalog/project_settings.hpp"
#include "core/import/removal.hpp"
#include "core/pipeline/fingerprint.hpp"
#include "core/similarity/install.hpp"
#include "core/similarity/rank.hpp"

namespace brimcott_framesift_lib::commands {

namespace {

namespace groups = bfx_core::similarity::groups;
namespace project_settings = bfx_core::catalog::project_settings;

// Grouping is stale for the next run, which starts (or wakes) now.
bfx_core::Status regroup_soon(state::AppState& app, std::int64_t project_id) {
  if (auto ok = bfx_core::pipeline::invalidate_grouping(*app.db, project_id); !ok) return ok;
  return app.engine->start(project_id, {});
}

}  // namespace

void register_groups(Registry& registry) {
  // The engine's regroup step, and the ranking that photo removal repairs
  // the groups it leaves with.
  registry.step("grouping", bfx_core::similarity::install_grouping);
  registry.library_filters(bfx_core::similarity::groups::library_filters());
  registry.provide(std::make_shared<bfx_core::import::GroupRanker>(bfx_core::similarity::grouping::rerank_group));
  ipc::CommandTable& table = registry.commands();
  using ipc::Arg;
  using ipc::Managed;
  using Ids = std::vector<std::int64_t>;

  table.add("list_groups", [](Managed<state::AppState> app, Arg<"projectId", std::int64_t> project,
                              Arg<"filter", std::string> filter) {
    const auto kinds = groups::kinds_for_filter(*filter);
    return groups::list(*app->db, *project, kinds);
  });

  table.add("get_group", [](Managed<state::AppState> app, Arg<"groupId", std::int64_t> group) {
    return groups::get(*app->db, *group);
  });

  table.add("group_of_photo", [](Managed<state::AppState> app, Arg<"photoId", std::int64_t> photo) {
    return groups::group_of_photo(*app->db, *photo);
  });

  table.add("set_group_best",
            [](Managed<state::AppState> app, Arg<"groupId", std::int64_t> group,
               Arg<"photoId", std::int64_t> photo) -> bfx_core::Result<groups::GroupSummary> {
              if (auto ok = groups::set_user_best(*app->db, *group, *photo); !ok) return bfx_core::fail(ok.error());
              return groups::get(*app->db, *group);
            });

  table.add("set_group_reviewed",
            [](Managed<state::AppState> app, Arg<"groupId", std::int64_t> group, Arg<"reviewed", bool> reviewed) {
              return groups::set_reviewed(*app->db, *group, *reviewed);
            });

  table.add("apply_group_action",
            [](Managed<state::AppState> app, Arg<"groupId", std::int64_t> group,
               Arg<"action", groups::GroupAction> action) { return groups::apply_action(*app->db, *group, *action); });

  table.add("create_group",
            [](Managed<state::AppState> app, Arg<"projectId", std::int64_t> project, Arg<"photoIds", Ids> photos) {
              return groups::create_manual(*app->db, *project, *photos);
            });

  table.add("remove_from_group",
            [](Managed<state::AppState> app, Arg<"groupId", std::int64_t> group, Arg<"photoId", std::int64_t> photo) {
              return groups::remove_member(*app->db, *group, *photo);
            });

  table.add("ungroup", [](Managed<state::AppState> app, Arg<"groupId", std::int64_t> group) {
    return groups::ungroup(*app->db, *group);
  });

  // `replace` undoes a removal: the group that lost the photo gives way to its snapshot.
  table.add("restore_group", [](Managed<state::AppState> app, Arg<"snapshot", groups::GroupSnapshot> snapshot,
                                ipc::Opt<"replace", bool> replace) {
    return groups::restore(*app->db, *snapshot, (*replace).value_or(false));
  });

  table.add("get_grouping_settings",
            [](Managed<state::AppState> app,
               Arg<"projectId", std::int64_t> project) -> bfx_core::Result<project_settings::GroupingSettings> {
              auto loaded =
                  app->db->read([&](bfx_core::db::Connection& c) { return project_settings::load_in(c, *project); });
              if (!loaded) return bfx_core::fail(loaded.error());
              return loaded->second.grouping;
            });

  table.add("set_grouping_settings",
            [](Managed<state::AppState> app, Arg<"projectId", std::int64_t> project,
               Arg<"grouping", project_settings::GroupingSettings> grouping) -> bfx_core::Status {
              auto loaded =
                  app->db->read([&](bfx_core::db::Connection& c) { return project_settings::load_in(c, *project); });
              if (!loaded) return bfx_core::fail(loaded.error());
              auto settings = loaded->second;
              settings.grouping = *grouping;
              if (auto saved = project_settings::save(*app->db, *project, loaded->first, settings); !saved)
                return saved;
              return regroup_soon(*app, *project);
            });

  table.add("regroup_project",
            [](Managed<state::AppState> app, Arg<"projectId", std::int64_t> project) -> bfx_core::Status {
              if (auto cleared = groups::reset_opt_outs(*app->db, *project); !cleared) {
                return bfx_core::fail(cleared.error());
              }
              return regroup_soon(*app, *project);
            });
}

}  // namespace brimcott_framesift_lib::commands
