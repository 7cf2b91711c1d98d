#include "app/commands/modules.hpp"

#include <cstdio>
#include <cstdlib>

#include "app/drive/module.hpp"
#include "app/protocol/serve.hpp"
#include "app/startup.hpp"
#include "app/updates/updates.hpp"

namespace brimcott_framesift_lib::modules {

namespace {

using namespace commands;

// Start-up runs the modules' start hooks in this order, the exit runs their
// exit hooks from the last module to the first.
constexpr Module kModules[] = {
    {"core", startup::register_core},  // folders, log, catalog, engine, preferences, AppState
    {"ai", register_ai},               // the AI runtime handed to the engine, the cut-out segmenter
    {"app", commands_only<register_app_commands>},
    {"windows", commands_only<register_window_commands>},
    {"projects", commands_only<register_projects>},
    {"folder-import", commands_only<register_folder_import>},
    {"processing", commands_only<register_processing>},
    {"scoring", register_scoring},
    // The library's joins come after the analysis rows and before the groups,
    // the order its statements have always had.
    {"library", register_library},
    {"groups", register_groups},
    {"develop", register_develop},
    {"luts", commands_only<register_luts>},
    {"presets", commands_only<register_presets>},
    {"moments", register_moments},
    {"people", register_people},
    {"taste", register_taste},  // the refresh after people recognition
    {"autocull", commands_only<register_autocull>},
    {"clocks", commands_only<register_clocks>},
    {"files", commands_only<register_files>},
    {"ingest", register_ingest},
    {"storage", register_storage},
    {"galleries", register_galleries},
    {"booth", commands_only<register_booth>},        // the template previews
    {"fonts", register_fonts},                       // the user font library, registered at start on its own thread
    {"posts", register_posts},                       // post documents, trays and plans
    {"post-render", register_post_render},           // post photo looks and cut-outs, after the segmenter's provider
    {"export", register_export},                     // export jobs, their storage source
    {"drive", drive::register_drive},                // the Google Drive client and its commands
    {"booth-events", booth::register_booth_events},  // booth events, their pickers and the operator lock
    {"videos", register_videos},                     // clip commands, clip look tables and waveforms
    {"privacy", register_privacy},                   // face-data expiry, after the preferences and the full-size limit
    {"media", protocol::register_media},
    {"updates", updates::register_updates},  // the update loop starts after every other state is managed
    {"shell", startup::register_shell},      // the splash hand-over; the kiosk lock cleared at exit
};

}  // namespace

std::span<const Module> list() { return kModules; }

std::shared_ptr<Registry> build_registry(std::span<const Module> modules) {
  auto registry = std::make_shared<Registry>();
  for (const Module& module : modules) {
    if (!registry->begin_module(module.name)) continue;
    module.install(*registry);
  }
  registry->complete_commands();
  registry->complete_library();
  return registry;
}

std::shared_ptr<Registry> build_registry() {
  auto registry = build_registry(list());
  if (!registry->refusals().empty()) {
    for (const auto& refusal : registry->refusals()) std::fprintf(stderr, "%s\n", refusal.c_str());
    std::abort();
  }
  return registry;
}

}  // namespace brimcott_framesift_lib::modules
