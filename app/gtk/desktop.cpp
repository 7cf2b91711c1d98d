// The GTK shell and the desktop: opening and revealing files.
#include <fmt/format.h>
#include <glib-unix.h>
#include <libsoup/soup.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <vector>

#include "app/commands/file_manager.hpp"
#include "app/dialogs.hpp"
#include "app/gtk/dropped_folders.hpp"
#include "app/gtk/host_parts.hpp"
#include "app/ipc/handler.hpp"
#include "app/kiosk.hpp"
#include "app/startup.hpp"
#include "app/windows.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "web/assets.hpp"

namespace brimcott_framesift_lib::gtk {

namespace fs = std::filesystem;
namespace log = bfx_core::log;
using bfx_core::json::Json;

// --- Desktop --------------------------------------------------------------------

Status GtkHost::open_path(const fs::path& path) {
  // GLib wants this null before the call and sets it only on failure, so `error_text` is used on
  // that path alone.
  GError* error = nullptr;
  // The launcher takes a URI, so the path is converted by `file_uri` first. Success means the
  // handler was launched; nothing waits for it to close.
  if (!g_app_info_launch_default_for_uri(file_uri(path).c_str(), nullptr, &error)) {
    return bfx_core::fail(CoreError::other(error_text(error)));
  }
  return {};
}

// The desktop's default handler for the address; no shell runs it.
Status GtkHost::open_url(const std::string& url) {
  GError* error = nullptr;
  // Unlike in `open_path`, the text is already an address and goes to GLib unchanged.
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    return bfx_core::fail(CoreError::other(error_text(error)));
  }
  return {};
}

// All paths go in one call, whose status is returned as it is.
Status GtkHost::reveal(const std::vector<fs::path>& paths) { return file_manager::show_items(paths); }

}  // namespace brimcott_framesift_lib::gtk
