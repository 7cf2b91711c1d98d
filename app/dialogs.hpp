// The file dialogs the commands use, over Host::file_dialog: open one file,
// open several files, choose a folder (or several), save a file. Each waits
// for the user and gives none when the dialog was cancelled. Call them from a
// worker thread (a blocking task), never from the main thread's loop jobs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/host.hpp"

namespace brimcott_framesift_lib::dialogs {

Result<std::optional<std::filesystem::path>> open_file(Host& host, std::string title,
                                                       std::vector<FileFilter> filters = {});
Result<std::optional<std::vector<std::filesystem::path>>> open_files(Host& host, std::string title,
                                                                     std::vector<FileFilter> filters = {});
Result<std::optional<std::filesystem::path>> choose_folder(Host& host, std::string title);
Result<std::optional<std::vector<std::filesystem::path>>> choose_folders(Host& host, std::string title);
Result<std::optional<std::filesystem::path>> save_file(Host& host, std::string title, std::string suggested_name,
                                                       std::vector<FileFilter> filters = {},
                                                       std::filesystem::path folder = {});

// Every extension of the filters in both cases ("cube" gives "*.cube" and
// "*.CUBE"), since the desktop's patterns are case-sensitive.
std::vector<std::string> patterns(const FileFilter& filter);

}  // namespace brimcott_framesift_lib::dialogs
