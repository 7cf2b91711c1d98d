/*
 * Turns a dropped URI list into local folder paths. Each line is trimmed, decoded to an absolute
 * UTF-8 path and then looked up on disk. A folder is added once; any other entry raises the
 * ignored count, and a regular file among those is also kept in its own list. Blank and comment
 * lines count for nothing.
 */
#include "app/gtk/dropped_folders.hpp"

#include <glib.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

namespace brimcott_framesift_lib::gtk {

namespace {

std::string_view trimmed(std::string_view line) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!line.empty() && blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && blank(line.back())) line.remove_suffix(1);
  return line;
}

// This computer's own file URIs: no host, "localhost" or this host's name.
bool local_host(const gchar* host) {
  if (!host || !*host) return true;
  return g_ascii_strcasecmp(host, "localhost") == 0 || g_ascii_strcasecmp(host, g_get_host_name()) == 0;
}

std::optional<std::string> local_path(std::string_view uri) {
  // The view need not end in NUL, and GLib reads a C string, so the line is copied first.
  const std::string text(uri);
  gchar* host = nullptr;
  // NULL for anything but a well-formed "file:" URI (bad escapes, an escaped
  // "/" or NUL included).
  gchar* file = g_filename_from_uri(text.c_str(), &host, nullptr);
  std::optional<std::string> path;
  if (file && local_host(host) && g_path_is_absolute(file) && g_utf8_validate(file, -1, nullptr)) {
    path = file;
    // "/a/b/" and "/a/b" are one folder.
    while (path->size() > 1 && path->back() == '/') path->pop_back();
  }
  g_free(file);
  g_free(host);
  return path;
}

}  // namespace

DroppedFolders dropped_folders(std::string_view uri_list) {
  DroppedFolders out;
  while (!uri_list.empty()) {
    const auto end = uri_list.find('\n');
    const std::string_view line = trimmed(uri_list.substr(0, end));
    // A last line without a newline takes all that is left: npos + 1 would wrap to 0, remove
    // nothing and loop forever.
    uri_list.remove_prefix(end == std::string_view::npos ? uri_list.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    const auto path = local_path(line);
    std::error_code ec;
    // The error_code overloads answer false for a missing or unreadable path instead of throwing,
    // so such an entry is counted as ignored.
    if (!path || !std::filesystem::is_directory(*path, ec)) {
      out.ignored += 1;
      if (path && std::filesystem::is_regular_file(*path, ec)) out.files.push_back(*path);
      continue;
    }
    if (std::find(out.folders.begin(), out.folders.end(), *path) == out.folders.end()) out.folders.push_back(*path);
  }
  return out;
}

}  // namespace brimcott_framesift_lib::gtk
