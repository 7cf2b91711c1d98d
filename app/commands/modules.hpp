// The command modules. Each file of this folder registers the bodies of one
// part's commands; a module is added with its declaration here and one line
// in register_all (modules.cpp).
#pragma once

#include "app/ipc/command_table.hpp"

namespace brimcott_framesift_lib::commands {

// Registers every module's bodies into the table.
void register_all(ipc::CommandTable& table);

void register_app_commands(ipc::CommandTable& table);     // app_commands.cpp
void register_window_commands(ipc::CommandTable& table);  // window_commands.cpp
void register_projects(ipc::CommandTable& table);         // projects.cpp
void register_folder_import(ipc::CommandTable& table);    // folder_import.cpp
void register_processing(ipc::CommandTable& table);       // processing.cpp
void register_scoring(ipc::CommandTable& table);          // scoring.cpp
void register_library(ipc::CommandTable& table);          // library.cpp
void register_files(ipc::CommandTable& table);            // files.cpp
void register_storage(ipc::CommandTable& table);          // storage.cpp
void register_develop(ipc::CommandTable& table);          // develop.cpp

}  // namespace brimcott_framesift_lib::commands
