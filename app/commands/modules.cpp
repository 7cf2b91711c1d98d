#include "app/commands/modules.hpp"

namespace brimcott_framesift_lib::commands {

void register_all(ipc::CommandTable& table) {
  register_app_commands(table);
  register_window_commands(table);
  register_projects(table);
  register_folder_import(table);
  register_processing(table);
  register_scoring(table);
  register_library(table);
  register_files(table);
  register_storage(table);
  register_develop(table);
}

}  // namespace brimcott_framesift_lib::commands
