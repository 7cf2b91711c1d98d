// The GTK shell's windows: opening, showing, hiding and closing them.
#include "app/windows.hpp"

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
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "web/assets.hpp"

namespace brimcott_framesift_lib::gtk {

namespace fs = std::filesystem;
namespace log = bfx_core::log;
using bfx_core::json::Json;

// --- Windows ----------------------------------------------------------------

bool GtkHost::has_window(std::string_view label) const {
  // The mutex guards `windows_`, which the main thread edits as windows open and close, so a
  // caller on another thread can ask without going through the loop. `impl_->views` has no such
  // lock and is read on the main thread.
  std::lock_guard lock(mutex_);
  return windows_.find(label) != windows_.end();
}

// Three answers are possible: none for an unknown label, otherwise true or false. The value is the
// state last asked for through `open_window`, `show_window` or `hide_window`; GTK itself is not
// consulted.
std::optional<bool> GtkHost::is_visible(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second.visible;
}

namespace {

// The display as GDK reports it: logical geometry, times the scale for pixels.
Display display_of(GdkMonitor* monitor) {
  // GDK gives position and size in logical units, so each is multiplied by the scale. A 1920x1080
  // area at x = 1920 with scale 2 becomes 3840x2160 at x = 3840. A negative width or height is
  // clamped to 0 before the cast to unsigned, which would otherwise turn it into a huge number.
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return Display{model ? model : "",
                 area.x * scale,
                 area.y * scale,
                 static_cast<std::uint32_t>(std::max(area.width, 0) * scale),
                 static_cast<std::uint32_t>(std::max(area.height, 0) * scale),
                 static_cast<double>(scale)};
}

// Runs the GDK question on the main thread and waits for its answer; none
// once the loop has ended.
template <class T>
std::optional<T> ask_main(GtkHost& host, std::function<T()> question) {
  // On the main thread the question is answered directly. Posting it and then waiting would block
  // the very loop that has to run it.
  if (host.on_main_thread()) return question();
  // A promise can be moved but not copied; behind a shared pointer, the closure that holds it
  // stays copyable.
  auto answer = std::make_shared<std::promise<T>>();
  auto future = answer->get_future();
  auto posted = host.post([question = std::move(question), answer]() mutable { answer->set_value(question()); });
  if (!posted) return std::nullopt;
  // From here the posted closure alone keeps the promise alive. If the loop drops the closure
  // without running it, the promise dies unanswered and `get()` throws a broken-promise
  // `future_error`, which becomes the empty answer below. While this function kept its own
  // reference, that wait would not end.
  answer.reset();
  try {
    return future.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

}  // namespace

Result<std::vector<Display>> GtkHost::displays() const {
  // Asking changes nothing of the host: only the hand-over to the loop needs it unqualified.
  auto& self = const_cast<GtkHost&>(*this);
  // The two layers tell failures apart: an empty optional means the question was not run, while a
  // failed `Result` inside it means it ran and found no display.
  auto listed = ask_main<Result<std::vector<Display>>>(self, []() -> Result<std::vector<Display>> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return bfx_core::fail(CoreError::other("there is no display to list"));
    std::vector<Display> out;
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
      // An index that yields no monitor is skipped, so the list can be shorter than `count`.
      if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) out.push_back(display_of(monitor));
    }
    return out;
  });
  if (!listed) return bfx_core::fail(CoreError::other("the event loop has ended"));
  return std::move(*listed);
}

std::optional<Display> GtkHost::window_display(std::string_view label) const {
  auto found = ask_main<std::optional<Display>>(const_cast<GtkHost&>(*this),
                                                [this, label = std::string(label)]() -> std::optional<Display> {
                                                  // The lookup belongs inside the question, because
                                                  // `impl_->views` is main-thread state. Capturing
                                                  // `this` is fine here, since the caller waits for
                                                  // the answer.
                                                  View* v = impl_->view(label);
                                                  // A widget has no `GdkWindow` until it is realized,
                                                  // so a window that was opened hidden and not yet
                                                  // shown can give none here.
                                                  GdkWindow* gdk = v ? gtk_widget_get_window(v->window) : nullptr;
                                                  GdkDisplay* display = gdk_display_get_default();
                                                  if (!gdk || !display) return std::nullopt;
                                                  GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk);
                                                  if (!monitor) return std::nullopt;
                                                  return display_of(monitor);
                                                });
  // Flattens both layers: an ended loop and a window without a monitor look the same to the
  // caller.
  return found ? *found : std::nullopt;
}

// Off the main thread this only queues the work, with its own copy of the spec and a shared
// reference that keeps the host alive. The status returned then covers the hand-over; a failure of
// the opening itself, such as a duplicate label, goes to `best_effort`. On the main thread the
// caller gets that failure directly.
Status GtkHost::open_window(const WindowSpec& window_spec) {
  if (!on_main_thread())
    return post(
        [self = shared_from_this(), window_spec] { best_effort(self->open_window(window_spec), "open a window"); });
  if (impl_->view(window_spec.label)) {
    return bfx_core::fail(CoreError::other(fmt::format("a window labelled `{}` already exists", window_spec.label)));
  }
  // The signal handlers below share this raw pointer. The window's "destroy" handler deletes it,
  // so it lives as long as the window.
  auto* view = new View{this, window_spec.label};
  view->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(view->window), window_spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(view->window), window_spec.width, window_spec.height);
  // A position counts when both coordinates are given, and then it wins over `centred`. With x
  // alone, the window is centred if asked, or else left to the window manager.
  if (window_spec.x && window_spec.y) {
    gtk_window_move(GTK_WINDOW(view->window), *window_spec.x, *window_spec.y);
  } else if (window_spec.centred) {
    gtk_window_set_position(GTK_WINDOW(view->window), GTK_WIN_POS_CENTER);
  }
  gtk_window_set_resizable(GTK_WINDOW(view->window), window_spec.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(GTK_WINDOW(view->window), window_spec.decorations ? TRUE : FALSE);
  gtk_window_set_deletable(GTK_WINDOW(view->window), window_spec.closable ? TRUE : FALSE);
  if (window_spec.always_on_top) gtk_window_set_keep_above(GTK_WINDOW(view->window), TRUE);
  if (!window_spec.resizable) {
    // A window that cannot be resized takes its content's size: ask for the given one.
    gtk_widget_set_size_request(view->window, window_spec.width, window_spec.height);
  }
  {
    // The window's own background, seen before the page paints and around it.
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rule = fmt::format("window {{ background-color: rgb({},{},{}); }}", window_spec.background.red,
                                         window_spec.background.green, window_spec.background.blue);
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(view->window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The style context holds its own reference to the provider, so this one can go.
    g_object_unref(css);
  }
  view->may_close = window_spec.may_close;
  view->destroyed = window_spec.destroyed;
  // As with the position, one value alone sets no minimum.
  if (window_spec.min_width && window_spec.min_height) {
    GdkGeometry geometry{};
    geometry.min_width = *window_spec.min_width;
    geometry.min_height = *window_spec.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(view->window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  view->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(view->window), view->box);

  // One content manager per view: the handler knows which window called.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bfx", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::bfx", G_CALLBACK(on_script_message), view);
  // Dumping the label as JSON quotes and escapes it, so any label makes a valid script literal:
  // `main` gives `window.__bfxWindow = "main";`. This script and the media base are added ahead of
  // the bridge, so both values are set by the time the bridge runs.
  Json label(window_spec.label);
  WebKitUserScript* label_script = script_at_start("window.__bfxWindow = " + bfx_core::json::dump(label) + ";");
  webkit_user_content_manager_add_script(content, label_script);
  webkit_user_script_unref(label_script);
  std::string media_base;
  {
    // Copied under the lock, so that the script is built without holding it. An empty base adds no
    // script and leaves `__bfxMediaBase` undefined in the page.
    std::lock_guard lock(mutex_);
    media_base = media_base_;
  }
  if (!media_base.empty()) {
    WebKitUserScript* media_script = script_at_start(media_base_script(media_base));
    webkit_user_content_manager_add_script(content, media_script);
    webkit_user_script_unref(media_script);
  }
  if (auto bridge = pages_("/assets/bridge.js")) {
    WebKitUserScript* bridge_script = script_at_start(std::string(bridge->bytes));
    webkit_user_content_manager_add_script(content, bridge_script);
    webkit_user_script_unref(bridge_script);
  }

  // The context, content manager and automation flag are fixed at construction, hence
  // `g_object_new` with properties and not setters afterwards. The view takes its own reference to
  // the content manager.
  view->web =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context, "user-content-manager", content,
                                   "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  if (window_spec.label == windows::kMain || window_spec.label == windows::kGuest) {
    // The guest screen takes the booth's photos with the computer's camera;
    // under automation WebKit's own test camera stands in for it.
    WebKitSettings* settings = webkit_web_view_get_settings(view->web);
    webkit_settings_set_enable_media_stream(settings, TRUE);
    if (automation_) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  }
  // GDK wants channels from 0 to 1: 255 becomes 1.0 and 51 becomes 0.2. The colour is the one in
  // the window's CSS rule, so page and surround match before the first paint.
  const GdkRGBA background{window_spec.background.red / 255.0, window_spec.background.green / 255.0,
                           window_spec.background.blue / 255.0, 1.0};
  webkit_web_view_set_background_color(view->web, &background);
  g_signal_connect(view->web, "permission-request", G_CALLBACK(on_permission), view);
  g_signal_connect(view->web, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  gtk_box_pack_end(GTK_BOX(view->box), GTK_WIDGET(view->web), TRUE, TRUE, 0);
  // Has to follow the creation of `view->web`, to which the drop handlers and the view pointer are
  // attached.
  if (window_spec.label == windows::kMain) take_folder_drops(view);

  g_signal_connect(view->window, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
                     auto* v = static_cast<View*>(data);
                     // These flags come from the window manager's reports, so they also follow
                     // changes the user makes outside the program. `visible` is left alone. FALSE
                     // lets other handlers see the event too.
                     std::lock_guard lock(v->host->mutex_);
                     auto it = v->host->windows_.find(v->label);
                     if (it != v->host->windows_.end()) {
                       it->second.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
                       it->second.kept_above = (event->new_window_state & GDK_WINDOW_STATE_ABOVE) != 0;
                     }
                     return FALSE;
                   }),
                   view);
  g_signal_connect(view->window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     // TRUE keeps the window: its own handler refused the user's close.
                     auto* v = static_cast<View*>(data);
                     // Without a `may_close` callback the close goes ahead. FALSE lets GTK's
                     // default handling destroy the window, which leads to the "destroy" handler
                     // below.
                     return v->may_close && !v->may_close() ? TRUE : FALSE;
                   }),
                   view);
  g_signal_connect(view->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* v = static_cast<View*>(data);
                     GtkHost* host = v->host;
                     // The label and the callback are taken out of the view first, because both
                     // are needed after `delete v`.
                     const std::string label = v->label;
                     auto destroyed = std::move(v->destroyed);
                     host->impl_->views.erase(label);
                     // Clears the pointer that the drag emission hook reads from the widget. The
                     // hook then finds no view and lets the signal pass, instead of following a
                     // deleted one.
                     g_object_set_data(G_OBJECT(v->web), "bfx-folder-drop", nullptr);
                     {
                       // The lock covers just the erase. It is released before the callbacks
                       // below, so one that asks the host about its windows does not meet a held
                       // mutex.
                       std::lock_guard lock(host->mutex_);
                       host->windows_.erase(label);
                     }
                     if (label == windows::kMain) {
                       host->impl_->menubar = nullptr;
                       host->impl_->menu_items.clear();
                     }
                     delete v;
                     // By now the label is gone from both maps, so a callback sees the window as
                     // closed and may open another under the same label. Quitting the loop comes
                     // last, after both callbacks have run.
                     if (destroyed) destroyed();
                     if (host->hooks_.window_destroyed) host->hooks_.window_destroyed(label);
                     // Closing the main window ends the program.
                     if (label == windows::kMain) gtk_main_quit();
                   }),
                   view);

  // Both maps are filled before the page starts to load, so lookups by label succeed from its
  // first message on.
  impl_->views[window_spec.label] = view;
  {
    std::lock_guard lock(mutex_);
    // Fullscreen and kept-above start out false; "window-state-event" corrects them once the
    // window manager reports.
    windows_[window_spec.label] = WindowState{window_spec.visible, false, false};
  }
  webkit_web_view_load_uri(view->web, (std::string(kOrigin) + window_spec.page).c_str());
  // Shows the contents but not the window itself, so a window opened with `visible` false stays
  // hidden while its page loads.
  gtk_widget_show_all(view->box);
  if (window_spec.label == windows::kMain && impl_->menu && !impl_->menu_removed)
    best_effort(install_menu(*impl_->menu), "install the menu bar");
  if (window_spec.visible) gtk_widget_show(view->window);
  return {};
}

Status GtkHost::show_window(std::string_view label) {
  if (!has_window(label)) return bfx_core::fail(no_window(label));
  {
    std::lock_guard lock(mutex_);
    // Recorded before GTK acts, so `is_visible` answers true as soon as the request is made.
    windows_.find(label)->second.visible = true;
  }
  return on_main([this, label = std::string(label)] {
    // Looked up again on the main thread, because the window may have closed since the check
    // above; the request then does nothing.
    if (View* v = impl_->view(label)) gtk_widget_show(v->window);
  });
}

Status GtkHost::focus_window(std::string_view label) {
  if (!has_window(label)) return bfx_core::fail(no_window(label));
  return on_main([this, label = std::string(label)] {
    if (View* v = impl_->view(label)) gtk_window_present(GTK_WINDOW(v->window));
  });
}

Status GtkHost::hide_window(std::string_view label) {
  if (!has_window(label)) return bfx_core::fail(no_window(label));
  {
    std::lock_guard lock(mutex_);
    windows_.find(label)->second.visible = false;
  }
  return on_main([this, label = std::string(label)] {
    // Hiding keeps the view and its page, and runs neither `may_close` nor the destroy callbacks.
    // `show_window` brings back the same window.
    if (View* v = impl_->view(label)) gtk_widget_hide(v->window);
  });
}

Status GtkHost::unminimize_window(std::string_view label) {
  if (!has_window(label)) return bfx_core::fail(no_window(label));
  return on_main([this, label = std::string(label)] {
    if (View* v = impl_->view(label)) gtk_window_deiconify(GTK_WINDOW(v->window));
  });
}

Status GtkHost::close_window(std::string_view label) {
  if (!has_window(label)) return bfx_core::fail(no_window(label));
  return on_main([this, label = std::string(label)] {
    // Destroying directly sends no "delete-event", so `may_close` is not asked and cannot refuse.
    // The "destroy" handler still does all the clean-up, and for the main window it ends the loop.
    if (View* v = impl_->view(label)) gtk_widget_destroy(v->window);
  });
}

std::string media_base_script(const std::string& base) {
  // Escaped as JSON for the same reason as the window label.
  return "window.__bfxMediaBase = " + bfx_core::json::dump(Json(base)) + ";";
}

WebKitUserScript* script_at_start(const std::string& source) {
  // Runs in the top frame, not in embedded ones, and before the page's own scripts. The two null
  // lists set no limit on addresses. The caller owns the returned reference and drops it once the
  // content manager has taken its own.
  return webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
}

}  // namespace brimcott_framesift_lib::gtk
