// The develop module: the commands that read, save and restore photos'
// develop settings and propose automatic settings; the media routes of the
// pictures as shown (thumbnails and previews, full-size pictures, live
// previews of unsaved settings), which go through the render cache; the LUT
// library, set up at start-up and looked up by the clip looks. The edits
// store does the catalog work; the edited renders of every photo whose
// settings changed are removed so the render cache makes them again. No
// event is sent: replies carry the ids.
#include "app/commands/modules.hpp"
#include "app/protocol/serve.hpp"
#include "core/cache/project_cache.hpp"
#include "core/catalog/projects.hpp"
#include "core/develop/lut_library.hpp"
#include "core/render/edits.hpp"
#include "core/render/render.hpp"
#include "core/video/look.hpp"

namespace brimcott_framesift_lib::commands {

using namespace ipc;
namespace edits = bfx_core::render::edits;
namespace projects = bfx_core::catalog::projects;
namespace render = bfx_core::render;
using bfx_core::develop::Develop;

namespace {

// The reply of auto_develop: the proposed settings and the straightening
// angle, when one was found.
struct AutoDevelop {
  Develop develop;
  std::optional<float> straighten;
  static constexpr auto json_table();
};

constexpr auto AutoDevelop::json_table() {
  namespace json = bfx_core::json;
  return json::table<AutoDevelop>("AutoDevelop", json::field("develop", &AutoDevelop::develop),
                                  json::field("straighten", &AutoDevelop::straighten));
}

Result<bfx_core::cache::ProjectCache> project_cache(const state::AppState& app, std::int64_t project_id) {
  auto project = projects::get(*app.db, project_id);
  if (!project) return bfx_core::fail(project.error());
  return bfx_core::cache::ProjectCache::for_project(app.cache_dir, project->uuid);
}

void register_routes(Registry& registry) {
  using C = const protocol::RouteContext&;
  using bfx_core::cache::CacheKind;
  registry.route<protocol::Picture>([](C c, const protocol::Picture& t) {
    return protocol::picture_answer(c.state, t,
                                    render::shown_bytes(*c.state.db, *c.state.luts, c.state.projects_dir(), t.project,
                                                        t.preview ? CacheKind::Preview : CacheKind::Thumb, t.photo));
  });
  registry.route<protocol::Full>([](C c, const protocol::Full& t) {
    return protocol::full_answer(c.services, c.state, t.photo,
                                 render::edited_full(*c.state.db, *c.state.luts, c.state.projects_dir(), t.photo));
  });
  registry.route<protocol::LiveDevelop>([](C c, const protocol::LiveDevelop& t) {
    const auto wanted = Develop::from_query(c.query);
    protocol::Rendered rendered = protocol::BadQuery{};
    if (wanted) {
      auto bytes = render::live(*c.state.db, *c.state.luts, c.state.projects_dir(), t.project, t.photo, wanted->first,
                                wanted->second);
      if (bytes)
        rendered = std::move(*bytes);
      else
        rendered = std::move(bytes.error());
    }
    return protocol::rendered_answer(std::move(rendered), "invalid develop settings", "private, max-age=600",
                                     "image/jpeg", std::nullopt);
  });
}

void register_commands(CommandTable& table) {
  table.add("get_develops",
            [](Managed<state::AppState> app,
               Arg<"photoIds", std::vector<std::int64_t>> ids) -> Result<std::vector<std::optional<Develop>>> {
              std::vector<std::optional<Develop>> out;
              out.reserve(ids->size());
              for (std::int64_t id : *ids) {
                auto d = edits::get(*app->db, id);
                if (!d) return bfx_core::fail(d.error());
                out.push_back(std::move(*d));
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
               Arg<"photoId", std::int64_t> photo_id) -> Result<AutoDevelop> {
              auto project = projects::get(*app->db, *project_id);
              if (!project) return bfx_core::fail(project.error());
              auto proposal = render::auto_develop(*app->db, app->projects_dir(), project->uuid, *photo_id);
              if (!proposal) return bfx_core::fail(proposal.error());
              return AutoDevelop{std::move(proposal->first), proposal->second};
            });
}

}  // namespace

void register_develop(Registry& registry) {
  // A clip's look keeps a LUT only while the library can give it.
  if (auto luts = registry.provided<bfx_core::develop::lut::Library>()) {
    registry.provide(
        std::make_shared<bfx_core::video::LutLookup>([luts](std::string_view id) { return luts->get(id) != nullptr; }));
  }
  register_routes(registry);
  register_commands(registry.commands());
}

}  // namespace brimcott_framesift_lib::commands
