// The project commands: list, create, rename, open and delete.
#include "core/catalog/projects.hpp"

#include <filesystem>

#include "app/commands/galleries.hpp"
#include "app/commands/modules.hpp"
#include "core/catalog/preferences.hpp"
#include "core/catalog/settings.hpp"
#include "core/db/row.hpp"
#include "core/i18n.hpp"
#include "core/import/folders.hpp"
#include "core/log.hpp"
#include "core/posts/store.hpp"
#include "core/proofing/proofing.hpp"
#include "core/util/time.hpp"
#include "core/util/uuid.hpp"

namespace brimcott_framesift_lib::commands {

using namespace ipc;
namespace fs = std::filesystem;
namespace log = bfx_core::log;
namespace preferences = bfx_core::catalog::preferences;
namespace projects = bfx_core::catalog::projects;
using projects::Project;

namespace {

constexpr std::string_view kTarget = "brimcott_framesift_lib::commands::projects";

// Stamps the project open before this one, stamps this one, and starts its
// processing over all its folders. The stamps stay when processing cannot start.
Result<Project> open_project(const state::AppState& app, std::int64_t project_id) {
  auto prefs = preferences::load(*app.db);
  if (!prefs) return bfx_core::fail(prefs.error());
  if (prefs->last_project_id && *prefs->last_project_id != project_id) {
    if (auto raised = projects::raise_last_opened(*app.db, *prefs->last_project_id, bfx_core::util::now_ms());
        !raised) {
      return bfx_core::fail(raised.error());
    }
  }
  auto project = projects::mark_opened(*app.db, project_id);
  if (!project) return project;
  auto folders = bfx_core::import::folders(*app.db, project_id);
  if (!folders) return bfx_core::fail(folders.error());
  std::vector<std::int64_t> folder_ids;
  for (const auto& folder : *folders) folder_ids.push_back(folder.id);
  if (auto started = app.engine->start(project_id, std::move(folder_ids)); !started) {
    return bfx_core::fail(started.error());
  }
  return project;
}

// Removes a folder named by a uuid under `root`; a name that is not a uuid
// never reaches the disk (a row could hold anything).
void remove_named_folder(const fs::path& root, const std::string& uuid, std::string_view failure) {
  if (!bfx_core::util::is_uuid_text(uuid)) return;
  const fs::path path = root / uuid;
  std::error_code ec;
  if (!fs::exists(path, ec)) return;
  fs::remove_all(path, ec);
  if (ec) log::warn(kTarget, failure, {{"path", path}, {"error", CoreError::io(path, ec)}});
}

// A shared gallery of the project stops being served before its rows go:
// afterwards nothing would name it to stop, and its site would stay open on
// the network until the program ends.
Status stop_sharing_galleries(const App& shell, const state::AppState& app, std::int64_t project_id) {
  auto sharing = registry_of(shell)->provided<GallerySharing>();
  if (!sharing || !sharing->stop_sharing) return {};
  auto galleries = bfx_core::proofing::list(*app.db, project_id);
  if (!galleries) return bfx_core::fail(galleries.error());
  for (const auto& gallery : *galleries) sharing->stop_sharing(gallery.id);
  return {};
}

Status delete_project(const App& shell, const state::AppState& app, std::int64_t project_id) {
  if (auto stopped = stop_sharing_galleries(shell, app, project_id); !stopped) return stopped;
  if (auto run = app.engine->active_run(); run && run->project_id == project_id && !run->finished) {
    app.engine->cancel(project_id);
    app.engine->wait_idle();
  }
  auto posts = bfx_core::posts::store::uuids_of_project(*app.db, project_id);
  if (!posts) return bfx_core::fail(posts.error());
  auto uuid = projects::remove(*app.db, project_id);
  if (!uuid) return bfx_core::fail(uuid.error());
  const bfx_core::posts::assets::Assets post_images(app.data_dir / "posts");
  for (const auto& post : *posts) post_images.remove(post);
  remove_named_folder(app.projects_dir(), *uuid, "could not remove project cache");
  return {};
}

// Where the grid was left in a project (the photo under focus), kept per
// project in the settings store so that starting again returns there.
std::string grid_place_key(std::int64_t project_id) { return "grid_place." + std::to_string(project_id); }

Result<bool> photo_in_project(bfx_core::db::Database& db, std::int64_t photo_id, std::int64_t project_id) {
  auto found = db.read([&](bfx_core::db::Connection& c) {
    return bfx_core::db::read_value<std::int64_t>(c, "SELECT count(*) FROM photos WHERE id = ?1 AND project_id = ?2",
                                                  photo_id, project_id);
  });
  if (!found) return bfx_core::fail(found.error());
  return *found > 0;
}

// A photo removed since (or a project id used again) reads as no place.
Result<std::optional<std::int64_t>> grid_place(bfx_core::db::Database& db, std::int64_t project_id) {
  auto stored = bfx_core::catalog::settings::get<bfx_core::json::Json>(db, grid_place_key(project_id));
  if (!stored) return bfx_core::fail(stored.error());
  if (!*stored || !(**stored).is_number_integer()) return std::optional<std::int64_t>{};
  const auto photo = (**stored).get<std::int64_t>();
  auto there = photo_in_project(db, photo, project_id);
  if (!there) return bfx_core::fail(there.error());
  return *there ? std::optional<std::int64_t>(photo) : std::nullopt;
}

Status save_grid_place(bfx_core::db::Database& db, std::int64_t project_id, std::int64_t photo_id) {
  auto there = photo_in_project(db, photo_id, project_id);
  if (!there) return bfx_core::fail(there.error());
  if (!*there) {
    return bfx_core::fail(
        CoreError::invalid_input(bfx_core::i18n::tr("photo " + std::to_string(photo_id) + " is not in this project",
                                                    "foto " + std::to_string(photo_id) + " tidak ada di proyek ini")));
  }
  return bfx_core::catalog::settings::set(db, grid_place_key(project_id), bfx_core::json::Json(photo_id));
}

}  // namespace

void register_projects(CommandTable& table) {
  table.add("grid_place",
            [](Managed<state::AppState> app, Arg<"projectId", std::int64_t> id) { return grid_place(*app->db, *id); });
  table.add("save_grid_place",
            [](Managed<state::AppState> app, Arg<"projectId", std::int64_t> id, Arg<"photoId", std::int64_t> photo) {
              return save_grid_place(*app->db, *id, *photo);
            });
  table.add("list_projects", [](Managed<state::AppState> app) { return projects::list(*app->db); });
  table.add("create_project", [](Managed<state::AppState> app, Arg<"name", std::string> name,
                                 Opt<"description", std::string> description) {
    std::optional<std::string_view> text;
    if (*description) text = **description;
    return projects::create(*app->db, *name, text);
  });
  table.add("rename_project", [](Managed<state::AppState> app, Arg<"projectId", std::int64_t> id,
                                 Arg<"name", std::string> name) { return projects::rename(*app->db, *id, *name); });
  table.add("open_project",
            [](Managed<state::AppState> app, Arg<"projectId", std::int64_t> id) { return open_project(*app, *id); });
  table.add("delete_project", [](App shell, Managed<state::AppState> app, Arg<"projectId", std::int64_t> id) {
    return delete_project(shell, *app, *id);
  });
}

}  // namespace brimcott_framesift_lib::commands
