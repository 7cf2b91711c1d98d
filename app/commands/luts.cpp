// The LUT commands: the library of imported `.cube` LUTs (list, import from a
// dialog or from paths the web view sends, rename, input space, favourite,
// removal) and assigning a LUT to photos. Whenever a change alters how a
// photo's edited render looks, that photo's cached edited renders are
// removed so the render cache makes them again. One file's failure never
// stops an import: it is listed with its message.
#include <filesystem>

#include "app/commands/modules.hpp"
#include "app/dialogs.hpp"
#include "core/cache/project_cache.hpp"
#include "core/catalog/projects.hpp"
#include "core/develop/lut_library.hpp"
#include "core/i18n.hpp"
#include "core/render/edits.hpp"
#include "core/util/unicode.hpp"

namespace brimcott_framesift_lib::commands {

using namespace ipc;
namespace fs = std::filesystem;
namespace edits = bfx_core::render::edits;
namespace lut = bfx_core::develop::lut;
using bfx_core::i18n::tr;
using bfx_core::json::Json;

namespace {

// The reply of both imports: each refused file as [file name, message].
struct LutImport {
  std::vector<lut::LutInfo> imported;
  std::vector<std::pair<std::string, std::string>> failed;
  static constexpr auto json_table();
};

constexpr auto LutImport::json_table() {
  namespace json = bfx_core::json;
  return json::table<LutImport>("LutImport", json::field("imported", &LutImport::imported),
                                json::derived<LutImport>("failed", "[string, string][]", [](const LutImport& done) {
                                  Json refused = Json::array();
                                  for (const auto& [name, message] : done.failed)
                                    refused.push_back(Json::array({name, message}));
                                  return refused;
                                }));
}

// The last component when it is a plain file name, else none.
std::optional<std::string> plain_name(const fs::path& path) {
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return bfx_core::util::to_valid_utf8(name.native());
}

LutImport import_paths(lut::Library& luts, const std::vector<fs::path>& paths) {
  LutImport out;
  for (const fs::path& path : paths) {
    auto info = luts.import(path);
    if (info)
      out.imported.push_back(std::move(*info));
    else
      out.failed.emplace_back(plain_name(path).value_or(""), info.error().user_message());
  }
  return out;
}

// A name with an extension "cube" in any letter case; ".cube" alone has none.
bool is_cube(const fs::path& path) {
  const auto name = plain_name(path);
  if (!name) return false;
  const std::size_t dot = name->rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return bfx_core::util::equal_ascii_case(std::string_view(*name).substr(dot + 1), "cube");
}

void remove_edited(const state::AppState& app, const std::vector<std::pair<std::int64_t, std::string>>& photos) {
  for (const auto& [photo, uuid] : photos)
    bfx_core::cache::ProjectCache::for_project(app.cache_dir, uuid).remove_edited(photo);
}

// Drops the edited renders of every photo whose settings use the LUT, and
// gives them new thumbnail revisions so the window fetches them again.
Status forget_photos_with(const state::AppState& app, std::string_view id) {
  auto photos = edits::photos_with_lut(*app.db, id);
  if (!photos) return bfx_core::fail(photos.error());
  remove_edited(app, *photos);
  std::vector<std::int64_t> ids;
  ids.reserve(photos->size());
  for (const auto& [photo, uuid] : *photos) ids.push_back(photo);
  return edits::redrawn(*app.db, ids);
}

}  // namespace

void register_luts(ipc::CommandTable& table) {
  table.add("list_luts",
            [](Managed<state::AppState> app) -> Result<std::vector<lut::LutInfo>> { return app->luts->list(); });

  table.add("import_luts", [](App app, Managed<state::AppState> state) -> Result<LutImport> {
    auto chosen = dialogs::open_files(app.host(), tr("Import LUTs (.cube)", "Impor LUT (.cube)"),
                                      {FileFilter{"LUT", {"cube", "CUBE"}}});
    if (!chosen) return bfx_core::fail(chosen.error());
    std::vector<fs::path> paths;
    if (*chosen) {
      for (auto& path : **chosen)
        if (path.is_absolute()) paths.push_back(std::move(path));
    }
    return import_paths(*state->luts, paths);
  });

  table.add("import_lut_files",
            [](Managed<state::AppState> app, Arg<"paths", std::vector<std::string>> paths) -> Result<LutImport> {
              std::vector<fs::path> kept;
              for (const auto& path : *paths)
                if (is_cube(path)) kept.emplace_back(path);
              if (kept.empty())
                return bfx_core::fail(bfx_core::CoreError::invalid_input(
                    tr("Only .cube LUT files can be imported.", "Hanya file LUT .cube yang bisa diimpor.")));
              return import_paths(*app->luts, kept);
            });

  table.add("update_lut",
            [](Managed<state::AppState> app, Arg<"id", std::string> id, Opt<"name", std::string> name,
               Opt<"space", std::string> space, Opt<"favorite", bool> favorite) -> Result<lut::LutInfo> {
              std::optional<lut::LutSpace> new_space;
              if (*space) {
                new_space = lut::parse_space(**space);
                if (!new_space)
                  return bfx_core::fail(bfx_core::CoreError::invalid_input("unknown LUT space \"" + **space + "\""));
              }
              auto info = app->luts->update(*id, *name, new_space, *favorite);
              if (!info) return info;
              // The input encoding changes how the LUT acts on every photo using it.
              if (new_space) {
                if (auto forgot = forget_photos_with(*app, *id); !forgot) return bfx_core::fail(forgot.error());
              }
              return info;
            });

  table.add("remove_lut", [](Managed<state::AppState> app, Arg<"id", std::string> id) -> Result<std::size_t> {
    // The photos let go of the LUT first; they stay cleared when the file removal fails.
    auto cleared = edits::clear_lut(*app->db, *id);
    if (!cleared) return bfx_core::fail(cleared.error());
    remove_edited(*app, *cleared);
    if (auto removed = app->luts->remove(*id); !removed) return bfx_core::fail(removed.error());
    return cleared->size();
  });

  table.add("apply_lut",
            [](Managed<state::AppState> app, Arg<"projectId", std::int64_t> project_id,
               Arg<"photoIds", std::vector<std::int64_t>> ids,
               Opt<"lut", bfx_core::develop::LutRef> chosen) -> Result<edits::EditsChange> {
              auto project = bfx_core::catalog::projects::get(*app->db, *project_id);
              if (!project) return bfx_core::fail(project.error());
              auto change = edits::update_each(*app->db, *project_id, *ids, edits::lut_change(*chosen));
              if (!change) return change;
              const auto cache = bfx_core::cache::ProjectCache::for_project(app->cache_dir, project->uuid);
              for (std::int64_t id : change->photo_ids) cache.remove_edited(id);
              return change;
            });
}

}  // namespace brimcott_framesift_lib::commands
