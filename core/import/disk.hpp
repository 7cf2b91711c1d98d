// The two questions the file commands ask of the disk, and the lower-casing
// used to compare file names.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace bfx_core::import {

// A directory is there (links followed); any error counts as no.
bool is_directory(const std::filesystem::path& path);
// Asking for the file's metadata (links followed) succeeds; any error counts as absent.
bool file_exists(const std::filesystem::path& path);
// A regular file is there (links followed).
bool is_regular_file(const std::filesystem::path& path);
// Unicode lower case of the text (invalid UTF-8 replaced first).
std::string lower_case(std::string_view text);

}  // namespace bfx_core::import
