// The processing control commands: resume, cancel, steer and poll a
// project's run, and rescan all its folders. Taking a folder out and listing
// the drives live with the photo file commands (files.cpp).
#include <algorithm>

#include "app/commands/library.hpp"
#include "app/commands/modules.hpp"
#include "core/import/folders.hpp"

namespace brimcott_framesift_lib::commands {

void register_processing(ipc::CommandTable& table) {
  using ipc::Arg;
  using ipc::Managed;
  table.add("resume_processing", [](Managed<state::AppState> app, Arg<"projectId", std::int64_t> project) {
    return app->engine->start(*project, {});
  });
  table.add("cancel_processing", [](Managed<state::AppState> app, Arg<"projectId", std::int64_t> project) {
    app->engine->cancel(*project);
  });
  table.add("prioritize_photos", [](Managed<state::AppState> app, Arg<"projectId", std::int64_t> project,
                                    Arg<"ids", std::vector<std::int64_t>> ids) {
    std::vector<std::int64_t> kept = std::move(*ids);
    if (kept.size() > library::kMaxPriorityPhotos) kept.resize(library::kMaxPriorityPhotos);
    app->engine->prioritize(*project, std::move(kept));
  });
  table.add("processing_status", [](Managed<state::AppState> app, Arg<"projectId", std::int64_t> project) {
    return app->engine->status(*project);
  });
  table.add("rescan_project", [](Managed<state::AppState> app, Arg<"projectId", std::int64_t> project) -> Status {
    auto folders = bfx_core::import::folders(*app->db, *project);
    if (!folders) return bfx_core::fail(folders.error());
    std::vector<std::int64_t> ids;
    for (const auto& folder : *folders) ids.push_back(folder.id);
    return app->engine->start(*project, std::move(ids));
  });
}

}  // namespace brimcott_framesift_lib::commands
