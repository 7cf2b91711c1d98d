// The develop preset commands: list, create, rename and delete presets, apply
// one to photos of a project, import Lightroom or Camera Raw preset files
// chosen in a dialog, and read the Lightroom sidecars next to a project's
// photos. The presets store decides what a preset is and how it lands on a
// photo; the edits store does the many-photo write with its undo record. The
// edited renders of the photos whose settings changed are removed after the
// write has committed.
#include "core/render/presets.hpp"

#include <filesystem>

#include "app/commands/modules.hpp"
#include "app/dialogs.hpp"
#include "core/cache/project_cache.hpp"
#include "core/catalog/projects.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/render/sidecars.hpp"

namespace brimcott_framesift_lib::commands {

using namespace ipc;
namespace fs = std::filesystem;
namespace edits = bfx_core::render::edits;
namespace presets = bfx_core::render::presets;
namespace sidecars = bfx_core::render::sidecars;
using bfx_core::develop::Develop;
using bfx_core::i18n::tr;

namespace {

constexpr std::string_view kPresetsTarget = "brimcott_framesift_lib::commands::presets";

// Drops the project's cached edited renders of the given photos.
Status forget_edited(const state::AppState& app, std::int64_t project_id, const std::vector<std::int64_t>& ids) {
  auto project = bfx_core::catalog::projects::get(*app.db, project_id);
  if (!project) return bfx_core::fail(project.error());
  const auto cache = bfx_core::cache::ProjectCache::for_project(app.cache_dir, project->uuid);
  for (std::int64_t id : ids) cache.remove_edited(id);
  return {};
}

}  // namespace

void register_presets(ipc::CommandTable& table) {
  table.add("list_develop_presets", [](Managed<state::AppState> app) { return presets::list(*app->db); });

  table.add("create_develop_preset", [](Managed<state::AppState> app, Arg<"name", std::string> name,
                                        Arg<"develop", Develop> develop, Arg<"includeCrop", bool> include_crop) {
    return presets::create(*app->db, *name, *develop, *include_crop);
  });

  table.add(
      "rename_develop_preset",
      [](Managed<state::AppState> app, Arg<"presetId", std::int64_t> id, Arg<"name", std::string> name) -> Status {
        auto valid = presets::validate(*name);
        if (!valid) return bfx_core::fail(valid.error());
        return presets::rename(*app->db, *id, *valid);
      });

  table.add("delete_develop_preset", [](Managed<state::AppState> app, Arg<"presetId", std::int64_t> id) -> Status {
    return presets::remove(*app->db, *id);
  });

  table.add("apply_develop_preset",
            [](Managed<state::AppState> app, Arg<"projectId", std::int64_t> project_id,
               Arg<"presetId", std::int64_t> preset_id,
               Arg<"photoIds", std::vector<std::int64_t>> ids) -> Result<edits::EditsChange> {
              // An unknown project fails before the preset is read.
              if (auto project = bfx_core::catalog::projects::get(*app->db, *project_id); !project)
                return bfx_core::fail(project.error());
              auto preset = presets::get(*app->db, *preset_id);
              if (!preset) return bfx_core::fail(preset.error());
              auto change = edits::update_each(*app->db, *project_id, *ids, presets::preset_change(std::move(*preset)));
              if (!change) return change;
              if (auto forgot = forget_edited(*app, *project_id, change->photo_ids); !forgot)
                return bfx_core::fail(forgot.error());
              return change;
            });

  table.add(
      "import_lightroom_presets",
      [](App shell, Managed<state::AppState> app) -> Result<std::optional<std::vector<presets::PresetImportFile>>> {
        using Reply = std::optional<std::vector<presets::PresetImportFile>>;
        auto chosen = dialogs::open_files(shell.host(), tr("Import Lightroom presets", "Impor preset Lightroom"),
                                          {FileFilter{tr("Lightroom presets", "Preset Lightroom"), {"xmp", "XMP"}}});
        if (!chosen) return bfx_core::fail(chosen.error());
        if (!*chosen) return Reply();
        std::vector<fs::path> paths;
        for (auto& path : **chosen)
          if (path.is_absolute()) paths.push_back(std::move(path));
        if (paths.empty()) return Reply();
        auto results = presets::import_lightroom(*app->db, paths);
        if (!results) return bfx_core::fail(results.error());
        bfx_core::log::info(kPresetsTarget, "Lightroom presets imported", {{"files", results->size()}});
        return Reply(std::move(*results));
      });

  table.add("read_lightroom_edits",
            [](Managed<state::AppState> app, Arg<"projectId", std::int64_t> project_id,
               Opt<"photoIds", std::vector<std::int64_t>> ids) -> Result<sidecars::LightroomEditsRead> {
              if (auto project = bfx_core::catalog::projects::get(*app->db, *project_id); !project)
                return bfx_core::fail(project.error());
              auto read = sidecars::read_sidecars(*app->db, *project_id, *ids);
              if (!read) return read;
              if (auto forgot = forget_edited(*app, *project_id, read->change.photo_ids); !forgot)
                return bfx_core::fail(forgot.error());
              return read;
            });
}

}  // namespace brimcott_framesift_lib::commands
