// The folder import commands: import_folders, pick_and_import_folders and
// create_project_from_folders.
// None scans: folders are recorded and their ids handed to the engine, whose
// run scans them and reports through its events.
#include <sys/stat.h>

#include "app/commands/library.hpp"
#include "app/commands/modules.hpp"
#include "app/dialogs.hpp"
#include "core/i18n.hpp"
#include "core/import/folders.hpp"
#include "core/util/unicode.hpp"

namespace brimcott_framesift_lib::commands {

namespace library {

namespace fs = std::filesystem;
namespace projects = bfx_core::catalog::projects;

// The limit counts the entries as they were dropped, before files are turned into folders. Repeats
// are not merged: three photos from /p/a give /p/a three times, in the order of the entries.
Result<std::vector<fs::path>> dropped_folders(std::vector<std::string> entries) {
  if (entries.empty() || entries.size() > kMaxImportFolders) {
    return bfx_core::fail(bfx_core::CoreError::invalid_input(bfx_core::i18n::tr(
        "between 1 and 64 folders can be imported at once", "sekali impor dapat berisi 1 sampai 64 folder")));
  }
  std::vector<fs::path> paths;
  paths.reserve(entries.size());
  for (std::string& entry : entries) {
    fs::path path(std::move(entry));
    struct stat st {};
    // A dropped photo stands for its folder, so /p/a/1.jpg becomes /p/a. stat follows links, so a
    // link to a photo gives the folder that holds the link. An entry that cannot be examined is
    // kept as it is, which leaves the verdict to the later folder checks.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) path = path.parent_path();
    paths.push_back(std::move(path));
  }
  return paths;
}

// A folder that is refused gets its error in its own outcome and the others go on, one outcome per
// path in the same order. The call as a whole fails only when the project cannot be loaded or the
// engine does not start.
Result<std::vector<ImportOutcome>> import_paths(const state::AppState& app, std::int64_t project_id,
                                                std::vector<fs::path> paths) {
  auto project = app.db->read([&](bfx_core::db::Connection& c) { return projects::load(c, project_id); });
  // Two separate failures: the outer result is the read itself, the inner optional is empty when
  // no such project exists.
  if (!project) return bfx_core::fail(project.error());
  if (!*project) return bfx_core::fail(projects::not_found_error(project_id));
  std::vector<ImportOutcome> outcomes;
  std::vector<std::int64_t> folder_ids;
  for (const fs::path& path : paths) {
    // This text is for display and may differ from the name on disk when that is not valid UTF-8;
    // add_folder gets the untouched path.
    ImportOutcome outcome{bfx_core::util::to_valid_utf8(path.native()), std::nullopt, std::nullopt};
    if (auto id = bfx_core::import::add_folder(*app.db, project_id, path, true)) {
      folder_ids.push_back(*id);
      outcome.folder_id = *id;
    } else {
      outcome.error = id.error().user_message();
    }
    outcomes.push_back(std::move(outcome));
  }
  // When no folder was accepted the engine must be left alone: an empty list is what
  // files::restart passes to resume a project, so it would not mean "do nothing". If the start
  // fails, the folders already recorded are not taken back here.
  if (!folder_ids.empty()) {
    if (auto started = app.engine->start(project_id, std::move(folder_ids)); !started) {
      return bfx_core::fail(started.error());
    }
  }
  return outcomes;
}

namespace {

// The last name of the folder, cut to 120 characters, or the default name.
std::string project_name_for(const fs::path& folder) {
  const std::string name = bfx_core::util::to_valid_utf8(folder.filename().native());
  std::string cut;
  std::size_t chars = 0;
  // chars grows by one per decoded character while at moves by its length in bytes. An "é" adds 1
  // to chars and 2 to at, so the cut never falls inside a character.
  for (std::size_t at = 0; at < name.size() && chars < projects::kMaxNameChars; ++chars) {
    const auto decoded = bfx_core::util::decode_utf8(name, at);
    cut.append(name, at, decoded.length);
    at += decoded.length;
  }
  // Covers a folder without a last name, such as the root, and names made only of white space.
  // Trimming is just for this test; the name is returned untrimmed.
  if (bfx_core::util::trim_white_space(cut).empty()) {
    return bfx_core::i18n::tr("Imported photos", "Foto yang diimpor");
  }
  return cut;
}

}  // namespace

// Looks for a valid folder before creating the project, so a drop without one leaves no empty
// project behind.
Result<NewProjectImport> create_project_from_folders(const state::AppState& app, std::vector<std::string> entries) {
  auto paths = dropped_folders(std::move(entries));
  if (!paths) return bfx_core::fail(paths.error());
  std::optional<fs::path> naming;
  std::optional<bfx_core::CoreError> first_error;
  for (const fs::path& path : *paths) {
    auto canonical = bfx_core::import::validate_folder(path);
    if (canonical) {
      // The first valid folder names the project: a bad entry followed by /p/Trip and /p/Home
      // gives "Trip". The search stops there, so later entries are not checked yet.
      naming = *canonical;
      break;
    }
    if (!first_error) first_error = canonical.error();
  }
  // first_error is set whenever naming is not: dropped_folders never returns an empty list, and
  // each entry that fails to name the project leaves an error if it is the first.
  if (!naming) return bfx_core::fail(*first_error);
  auto project = projects::create(*app.db, project_name_for(*naming), std::nullopt);
  if (!project) return bfx_core::fail(project.error());
  // Every path goes on, including those that failed validation above, so that each has its own
  // outcome in the answer.
  auto outcomes = import_paths(app, project->id, std::move(*paths));
  if (!outcomes) return bfx_core::fail(outcomes.error());
  // Read again so that the answer describes the project after the import, not as it was created.
  auto current = projects::get(*app.db, project->id);
  if (!current) return bfx_core::fail(current.error());
  return NewProjectImport{std::move(*current), std::move(*outcomes)};
}

}  // namespace library

void register_folder_import(ipc::CommandTable& table) {
  using ipc::Arg;
  using ipc::Managed;
  table.add("import_folders",
            [](Managed<state::AppState> app, Arg<"projectId", std::int64_t> project,
               Arg<"paths", std::vector<std::string>> paths) -> Result<std::vector<library::ImportOutcome>> {
              auto folders = library::dropped_folders(std::move(*paths));
              if (!folders) return bfx_core::fail(folders.error());
              return library::import_paths(*app, *project, std::move(*folders));
            });
  // The picker runs on this blocking worker while the shell shows it; a
  // cancel answers an empty list without reading the project.
  table.add("pick_and_import_folders",
            [](App shell, Managed<state::AppState> app,
               Arg<"projectId", std::int64_t> project) -> Result<std::vector<library::ImportOutcome>> {
              auto chosen = dialogs::choose_folders(shell.host(),
                                                    bfx_core::i18n::tr("Import photo folders", "Impor folder foto"));
              if (!chosen) return bfx_core::fail(bfx_core::CoreError::other(chosen.error().to_string()));
              if (!*chosen) return std::vector<library::ImportOutcome>{};
              std::vector<std::filesystem::path> paths;
              for (auto& path : **chosen) {
                if (!path.empty()) paths.push_back(std::move(path));
              }
              // With no path left after the filter, the project is still looked up, and the answer
              // is an empty list.
              return library::import_paths(*app, *project, std::move(paths));
            });
  // The folders a new project is made from, chosen before any project exists.
  table.add("choose_photo_folders", [](App shell) -> Result<std::vector<std::string>> {
    auto chosen =
        dialogs::choose_folders(shell.host(), bfx_core::i18n::tr("Choose photo folders", "Pilih folder foto"));
    if (!chosen) return bfx_core::fail(bfx_core::CoreError::other(chosen.error().to_string()));
    std::vector<std::string> paths;
    // A cancelled dialog is not an error: it answers the same empty list as a choice with no
    // usable path.
    if (*chosen) {
      for (const auto& path : **chosen) {
        if (!path.empty()) paths.push_back(path.string());
      }
    }
    return paths;
  });
  table.add("create_project_from_folders",
            [](Managed<state::AppState> app, Arg<"paths", std::vector<std::string>> paths) {
              return library::create_project_from_folders(*app, std::move(*paths));
            });
}

}  // namespace brimcott_framesift_lib::commands
