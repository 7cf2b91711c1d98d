// The modules of the application layer and their order. Each module has one
// registration function that adds everything it brings to the Registry (or,
// for a module that brings only commands, to the command table); a module is
// added with its declaration here and one line in the module list
// (modules.cpp).
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "app/ipc/command_table.hpp"
#include "app/registry.hpp"

namespace brimcott_framesift_lib::commands {

void register_app_commands(ipc::CommandTable& table);     // app_commands.cpp
void register_window_commands(ipc::CommandTable& table);  // window_commands.cpp
void register_projects(ipc::CommandTable& table);         // projects.cpp
void register_folder_import(ipc::CommandTable& table);    // folder_import.cpp
void register_processing(ipc::CommandTable& table);       // processing.cpp
void register_scoring(Registry& registry);                // scoring.cpp
void register_moments(Registry& registry);                // moments.cpp
void register_people(Registry& registry);                 // people.cpp
void register_clocks(ipc::CommandTable& table);           // clocks.cpp
void register_ingest(Registry& registry);                 // ingest.cpp
void register_library(Registry& registry);                // library.cpp
void register_files(ipc::CommandTable& table);            // files.cpp
void register_storage(Registry& registry);                // storage.cpp
void register_groups(Registry& registry);                 // groups.cpp
void register_develop(Registry& registry);                // develop.cpp
void register_luts(ipc::CommandTable& table);             // luts.cpp
void register_presets(ipc::CommandTable& table);          // presets.cpp
void register_privacy(Registry& registry);                // privacy.cpp
void register_ai(Registry& registry);                     // ai.cpp
void register_taste(Registry& registry);                  // taste.cpp
void register_autocull(ipc::CommandTable& table);         // autocull.cpp
void register_export(Registry& registry);                 // export.cpp
void register_videos(Registry& registry);                 // videos.cpp
void register_galleries(Registry& registry);              // galleries.cpp
void register_booth(ipc::CommandTable& table);            // booth.cpp
void register_posts(Registry& registry);                  // posts.cpp
void register_post_render(Registry& registry);            // post_render.cpp
void register_fonts(Registry& registry);                  // fonts.cpp
// A failure of the window shell (a dialog, a background task) as the command
// error: `Other` with the shell's text, so the reply's code is "internal".
bfx_core::CoreError other(std::string_view shell_error);  // posts.cpp

namespace booth {
void register_booth_events(Registry& registry);  // booth_shell.cpp
}

}  // namespace brimcott_framesift_lib::commands

namespace brimcott_framesift_lib::modules {

struct Module {
  std::string_view name;
  void (*install)(Registry&);
};

// A module that brings only commands.
template <void (*Register)(ipc::CommandTable&)>
void commands_only(Registry& registry) {
  Register(registry.commands());
}

// The modules in start-up order.
std::span<const Module> list();

// Runs the modules, in order, into a new registry and completes its command
// table; refusals are left in the registry for the caller.
std::shared_ptr<Registry> build_registry(std::span<const Module> modules);
// The program's registry: every module of the list. A refusal is a mistake in
// the program: it is printed and the program stops.
std::shared_ptr<Registry> build_registry();

}  // namespace brimcott_framesift_lib::modules
