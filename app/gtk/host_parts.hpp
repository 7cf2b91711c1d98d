// What the parts of the GTK shell share: a window's record, the host's own
// state, a few helpers, and the callbacks one part installs and another
// defines. Main thread only, like every GTK and WebKit call of the shell.
#pragma once

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/gtk/gtk_host.hpp"

namespace brimcott_framesift_lib::gtk {

inline constexpr std::string_view kTarget = "brimcott_framesift_lib::gtk";

inline CoreError no_window(std::string_view label) {
  return CoreError::other(fmt::format("window `{}` not found", label));
}

// The error's text; the error is freed.
inline std::string error_text(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

inline std::string file_uri(const std::filesystem::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

// What the host keeps of one window.
struct View {
  GtkHost* host = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  WebKitWebView* web = nullptr;
  bool kiosk_fullscreen = false;      // put in full screen by the kiosk lock, not by the user
  std::function<bool()> may_close{};  // asked on the user's close request
  std::function<void()> destroyed{};  // called once the window is gone
  // Folders dropped from another program (the main window only): our
  // handlers, WebKit's handlers held back during one emission, the drag shown
  // to the page and the drop whose list was asked for.
  gulong drop_handlers[2] = {0, 0};  // drag-motion, drag-drop
  std::vector<gulong> held{};
  GdkDragContext* hovering = nullptr;
  GdkDragContext* requested = nullptr;
};

struct GtkHost::Impl {
  WebKitWebContext* context = nullptr;
  std::map<std::string, View*, std::less<>> views;  // main thread only
  GtkWidget* menubar = nullptr;
  GtkAccelGroup* accel = nullptr;
  std::map<std::string, GtkWidget*, std::less<>> menu_items;
  std::optional<menu::Menu> menu;  // the menu to show on "main"
  bool menu_removed = false;
  GtkWidget* share_popover = nullptr;  // the one share picker shown; replaced by the next
  bool setup_failed = false;
  std::string kiosk_window;  // the window the kiosk lock holds; empty: none

  View* view(std::string_view label) {
    auto it = views.find(label);
    return it == views.end() ? nullptr : it->second;
  }

  // Gives the locked window back as the user had it: out of full screen only
  // when the lock put it there. Keep-above goes last, so once the desktop
  // reports it gone, any change of full screen has been reported too.
  void release_kiosk() {
    if (kiosk_window.empty()) return;
    if (View* v = view(kiosk_window)) {
      if (v->kiosk_fullscreen) gtk_window_unfullscreen(GTK_WINDOW(v->window));
      v->kiosk_fullscreen = false;
      gtk_window_set_keep_above(GTK_WINDOW(v->window), FALSE);
    }
    kiosk_window.clear();
  }
};

// The front end's own files ("movra" scheme) (page_scheme.cpp).
void finish(WebKitURISchemeRequest* request, std::uint16_t status,
            const std::vector<std::pair<std::string, std::string>>& headers, const void* data, std::size_t size);

// Windows (windows.cpp).
std::string media_base_script(const std::string& base);
WebKitUserScript* script_at_start(const std::string& source);

// Events (events.cpp).
std::string event_script(std::string_view event, const std::string& payload);
void run_script(WebKitWebView* web, const std::string& script);

// Folders dropped on the main window (window_drops.cpp).
void take_folder_drops(View* view);

// Commands (commands.cpp).
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data);
// A command whose arguments are the request's raw body and headers (a POST to
// "bfx://localhost/command/<name>"), answered {"ok": value} or {"error": rejection}.
void on_raw_command(View* view, WebKitURISchemeRequest* request, std::string command);

// Web view policies (policies.cpp).
gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer data);
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer);

}  // namespace brimcott_framesift_lib::gtk
