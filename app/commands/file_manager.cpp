/*
 * Asks the FileManager1 service on the session bus to select files and, when that call fails,
 * opens their enclosing folders through GIO. Resolving paths to canonical form is a separate step
 * that the caller runs first, because show_items uses its paths as given. GLib failures become
 * CoreError::other texts through one helper, which also frees them.
 */
#include "app/commands/file_manager.hpp"

#include <gio/gio.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "core/util/unicode.hpp"

namespace brimcott_framesift_lib::file_manager {

namespace fs = std::filesystem;
using bfx_core::CoreError;
using bfx_core::fail;

namespace {

constexpr int kCallTimeoutMs = 5000;

// Takes over the error and frees it, so the pointer must not be used afterwards; null gives
// "unknown error".
std::string take_message(GError* error) {
  std::string text = error ? bfx_core::util::to_valid_utf8(error->message) : "unknown error";
  if (error) g_error_free(error);
  return text;
}

std::string uri_of(const fs::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

// Opens each enclosing folder with the desktop's default application.
bfx_core::Status open_folders(const std::vector<fs::path>& paths) {
  // A set, so ten photos from one folder open it once.
  std::set<fs::path> folders;
  for (const auto& p : paths) folders.insert(p.parent_path());
  for (const auto& folder : folders) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri_of(folder).c_str(), nullptr, &error)) {
      return fail(CoreError::other(take_message(error)));
    }
  }
  return {};
}

}  // namespace

bfx_core::Result<std::vector<fs::path>> canonical_paths(const std::vector<fs::path>& paths) {
  std::vector<fs::path> out;
  for (const auto& p : paths) {
    // realpath allocates its result with malloc, hence std::free as the deleter.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(p.c_str(), nullptr), &std::free);
    if (!real) return fail(CoreError::other(CoreError::io_errno(p, errno).to_string()));
    out.emplace_back(real.get());
  }
  return out;
}

bfx_core::Status show_items(const std::vector<fs::path>& paths) {
  if (paths.empty()) return {};
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return fail(CoreError::other("no session bus: " + take_message(error)));
  // g_variant_new takes over the builder's contents and the call takes the floating variant, so
  // neither is released here.
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const auto& p : paths) g_variant_builder_add(&uris, "s", uri_of(p).c_str());
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  g_object_unref(bus);
  if (reply) {
    g_variant_unref(reply);
    return {};
  }
  // No file manager answers on the bus: open the folders instead.
  const std::string call_failure = take_message(error);
  // A working fallback hides the call's failure; when both fail, the caller gets both reasons.
  if (auto opened = open_folders(paths); !opened) {
    return fail(CoreError::other(call_failure + "; " + opened.error().text()));
  }
  return {};
}

}  // namespace brimcott_framesift_lib::file_manager
