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

  bfx_core::json::Json to_json() const;
};

struct NewProjectImport {
  bfx_core::catalog::projects::Project project;
  std::vector<ImportOutcome> outcomes;

  bfx_core::json::Json to_json() const;
};

// 1 to 64 entries; an entry naming a file becomes its folder.
Result<std::vector<std::filesystem::path>> dropped_folders(std::vector<std::string> entries);
// Records each folder (recursive) and starts the project's run over the
// recorded ones; a folder that fails is an outcome, not a failure.
Result<std::vector<ImportOutcome>> import_paths(const state::AppState& app, std::int64_t project_id,
                                                std::vector<std::filesystem::path> paths);
// A new project named after the first usable folder, with all the folders imported.
Result<NewProjectImport> create_project_from_folders(const state::AppState& app, std::vector<std::string> paths);

}  // namespace brimcott_framesift_lib::commands::library
