/*
 * Locates the home folder and the desktop's user folders. user_folder needs the home folder first,
 * because the default config path, "$HOME" values and the fallback are all built on it. It then
 * scans the settings for the key; a file that can't be opened yields no lines and so the fallback.
 */
#include "core/util/user_dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace bfx_core::util {

namespace fs = std::filesystem;

std::optional<fs::path> home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && *entry->pw_dir) {
    return fs::path(entry->pw_dir);
  }
  return std::nullopt;
}

std::optional<fs::path> user_folder(std::string_view key, std::string_view fallback) {
  const auto home = home_folder();
  if (!home) return std::nullopt;
  fs::path config;
  // A relative XDG_CONFIG_HOME is ignored as if it were unset.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    config = xdg;
  } else {
    config = *home / ".config";
  }
  // Lines read XDG_<KEY>_DIR="$HOME/Folder" or an absolute path in quotes;
  // a value that is the home folder itself means the desktop turned it off.
  std::ifstream in(config / "user-dirs.dirs");
  const std::string prefix = "XDG_" + std::string(key) + "_DIR=\"";
  for (std::string line; std::getline(in, line);) {
    // The length check keeps the opening quote, the last character of the prefix, from passing as
    // the closing one.
    if (!line.starts_with(prefix) || line.size() < prefix.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    fs::path folder;
    if (value.starts_with("$HOME")) {
      // relative_path() drops the leading slash; joining an absolute "/Music" would replace the
      // home folder instead of extending it.
      folder = *home / fs::path(value.substr(5)).relative_path();
    } else if (value.starts_with('/')) {
      folder = value;
    } else {
      continue;
    }
    if (folder.lexically_normal() == home->lexically_normal()) break;
    return folder;
  }
  return *home / fallback;
}

}  // namespace bfx_core::util
