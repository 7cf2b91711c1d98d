// The GTK shell's presentation (full screen, keep-above) and a window as the desktop reports it.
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

namespace {

// Applies the kiosk's presentation options to a window and tells how the windows stand.
// set_presentation locks or releases through GTK on the main thread and then stores the options,
// while presentation adds the full-screen bit from the recorded window states. windows_ and
// presentation_ are read and written under mutex_; the lock's own record, kiosk_window and
// kiosk_fullscreen, lives in impl_.
constexpr std::uint32_t kDisableProcessSwitching = 0x20;

}  // namespace

// --- Presentation --------------------------------------------------------------

std::uint32_t GtkHost::presentation() const {
  std::lock_guard lock(mutex_);
  bool full = false;
  for (const auto& [_, w] : windows_) full = full || w.fullscreen;
  return presentation_ | (full ? kiosk::kFullScreen : 0);
}

Status GtkHost::set_presentation(std::uint32_t options) {
  if (!on_main_thread())
    return bfx_core::fail(CoreError::other("presentation options can only be changed on the main thread"));
  // The guest screen when it is open, else the main window.
  View* target = impl_->view(windows::kGuest);
  if (!target) target = impl_->view(windows::kMain);
  // The full-screen bit is not stored, since presentation() works it out from the windows. Options
  // holding that bit alone therefore come to 0 and release the lock.
  const std::uint32_t own = options & ~kiosk::kFullScreen;
  if (!target) {
    if (own != 0) return bfx_core::fail(CoreError::other("there is no window to present"));
    impl_->release_kiosk();
    std::lock_guard lock(mutex_);
    presentation_ = 0;
    return {};
  }
  if (own & kDisableProcessSwitching) {
    // Asking again for the window already locked must not read its state anew: it is in full
    // screen through the lock by then, and would be taken for the user's choice.
    if (impl_->kiosk_window != target->label) {
      impl_->release_kiosk();
      // Whether the user had it in full screen decides what leaving the lock does.
      GdkWindow* gdk = gtk_widget_get_window(target->window);
      target->kiosk_fullscreen = !(gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN));
      impl_->kiosk_window = target->label;
    }
    gtk_window_fullscreen(GTK_WINDOW(target->window));
    gtk_window_set_keep_above(GTK_WINDOW(target->window), TRUE);
    gtk_window_present(GTK_WINDOW(target->window));
  } else {
    impl_->release_kiosk();
  }
  std::lock_guard lock(mutex_);
  presentation_ = own;
  return {};
}

std::optional<GtkHost::WindowState> GtkHost::window_state(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  // An unknown label gives no state; a known one gives a copy, usable after the mutex is released.
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

bool GtkHost::menu_bar_shown() const { return impl_->menubar != nullptr && gtk_widget_get_visible(impl_->menubar); }

}  // namespace brimcott_framesift_lib::gtk
