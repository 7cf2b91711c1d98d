/*
 * Answers yes-or-no questions about paths through stat and lower-cases text through GLib.
 */
#include "core/import/disk.hpp"

#include <glib.h>
#include <sys/stat.h>

#include "core/util/unicode.hpp"

namespace bfx_core::import {

bool is_directory(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A link whose target is gone counts as absent, because stat looks at the target.
bool file_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_regular_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string lower_case(std::string_view text) {
  const std::string valid = util::to_valid_utf8(text);
  // GLib expects valid UTF-8 and returns a new buffer, which g_free must release.
  gchar* lowered = g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size()));
  std::string out(lowered);
  g_free(lowered);
  return out;
}

}  // namespace bfx_core::import
