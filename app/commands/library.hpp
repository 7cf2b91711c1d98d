// The folder import operations shared by the import commands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/state.hpp"
#include "core/catalog/projects.hpp"
#include "core/json.hpp"

namespace brimcott_framesift_lib::commands::library {

using bfx_core::Result;

inline constexpr std::size_t kMaxImportFolders = 64;
inline constexpr std::size_t kMaxPriorityPhotos = 512;

// The outcome of one requested folder: its folder id or its error.
struct ImportOutcome {
  std::string path;
  std::optional<std::int64_t> folder_id;
  std::optional<std::string> error;

  static constexpr auto json_table();
};
constexpr auto ImportOutcome::json_table() {
  namespace json = bfx_core::json;
  using O = ImportOutcome;
  return json::table<O>("ImportOutcome", json::field("path", &O::path), json::field("folderId", &O::folder_id),
                        json::field("error", &O::error));
}

struct NewProjectImport {
  bfx_core::catalog::projects::Project project;
  std::vector<ImportOutcome> outcomes;

  static constexpr auto json_table();
};
constexpr auto NewProjectImport::json_table() {
  namespace json = bfx_core::json;
  using N = NewProjectImport;
  return json::table<N>("NewProjectImport", json::field("project", &N::project), json::field("outcomes", &N::outcomes));
}

// 1 to 64 entries; an entry naming a file becomes its folder.
Result<std::vector<std::filesystem::path>> dropped_folders(std::vector<std::string> entries);
// Records each folder (recursive) and starts the project's run over the
// recorded ones; a folder that fails is an outcome, not a failure.
Result<std::vector<ImportOutcome>> import_paths(const state::AppState& app, std::int64_t project_id,
                                                std::vector<std::filesystem::path> paths);
// A new project named after the first usable folder, with all the folders imported.
Result<NewProjectImport> create_project_from_folders(const state::AppState& app, std::vector<std::string> paths);

}  // namespace brimcott_framesift_lib::commands::library
