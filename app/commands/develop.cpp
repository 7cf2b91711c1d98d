// The develop commands: read, save and restore photos' develop settings, and
// propose automatic settings. The edits store does the catalog work; the
// edited renders of every photo whose settings changed are removed so the
// render cache makes them again. No event is sent: replies carry the ids.
#include "app/commands/modules.hpp"
#include "core/cache/project_cache.hpp"
#include "core/catalog/projects.hpp"
#include "core/develop/render/edits.hpp"
#include "core/develop/render/render.hpp"

namespace brimcott_framesift_lib::commands {

using namespace ipc;
namespace edits = bfx_core::catalog::edits;
namespace projects = bfx_core::catalog::projects;
namespace render = bfx_core::develop::render;
using bfx_core::develop::Develop;

namespace {

Result<bfx_core::cache::ProjectCache> project_cache(const state::AppState& app, std::int64_t project_id) {
  auto project = projects::get(*app.db, project_id);
  if (!project) return bfx_core::fail(project.error());
  return bfx_core::cache::ProjectCache::for_project(app.cache_dir, project->uuid);
}

}  // namespace

void register_develop(CommandTable& table) {
  table.add(
      "get_develops",
      [](Managed<state::AppState> app, Arg<"photoIds", std::vector<std::int64_t>> ids) -> Result<bfx_core::json::Json> {
        bfx_core::json::Json out = bfx_core::json::Json::array();
        for (std::int64_t id : *ids) {
          auto d = edits::get(*app->db, id);
          if (!d) return bfx_core::fail(d.error());
          out.push_back(*d ? (*d)->to_json() : bfx_core::json::Json(nullptr));
        }
        return out;
      });

  table.add("save_develop",
            [](Managed<state::AppState> app, Arg<"projectId", std::int64_t> project_id,
               Arg<"photoIds", std::vector<std::int64_t>> ids, Arg<"develop", Develop> develop,
               Arg<"keepCrop", bool> keep_crop) -> Result<std::vector<std::int64_t>> {
              auto cache = project_cache(*app, *project_id);
              if (!cache) return bfx_core::fail(cache.error());
              auto changed = edits::set(*app->db, *ids, *develop, *keep_crop);
              if (!changed) return changed;
              for (std::int64_t id : *changed) cache->remove_edited(id);
              return changed;
            });

  table.add("restore_develops",
            [](Managed<state::AppState> app, Arg<"projectId", std::int64_t> project_id,
               Arg<"photoIds", std::vector<std::int64_t>> ids,
               Arg<"develops", std::vector<std::optional<Develop>>> develops) -> Result<std::vector<std::int64_t>> {
              auto cache = project_cache(*app, *project_id);
              if (!cache) return bfx_core::fail(cache.error());
              std::vector<std::int64_t> restored;
              const std::size_t pairs = std::min(ids->size(), develops->size());
              for (std::size_t i = 0; i < pairs; ++i) {
                // Each pair is its own transaction: a failure keeps the pairs before it.
                auto changed = edits::set(*app->db, {(*ids)[i]}, (*develops)[i].value_or(Develop{}), false);
                if (!changed) return bfx_core::fail(changed.error());
                for (std::int64_t id : *changed) {
                  cache->remove_edited(id);
                  restored.push_back(id);
                }
              }
              return restored;
            });

  table.add("auto_develop",
            [](Managed<state::AppState> app, Arg<"projectId", std::int64_t> project_id,
               Arg<"photoId", std::int64_t> photo_id) -> Result<bfx_core::json::Json> {
              auto project = projects::get(*app->db, *project_id);
              if (!project) return bfx_core::fail(project.error());
              auto proposal = render::auto_develop(*app->db, app->projects_dir(), project->uuid, *photo_id);
              if (!proposal) return bfx_core::fail(proposal.error());
              bfx_core::json::Json out = bfx_core::json::Json::object();
              out["develop"] = proposal->first.to_json();
              out["straighten"] =
                  proposal->second ? bfx_core::json::f32(*proposal->second) : bfx_core::json::Json(nullptr);
              return out;
            });
}

}  // namespace brimcott_framesift_lib::commands
