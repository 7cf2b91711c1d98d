#include "app/gtk/gtk_host.hpp"

#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <vector>

#include "app/commands/file_manager.hpp"
#include "app/dialogs.hpp"
#include "app/gtk/dropped_folders.hpp"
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

constexpr std::string_view kTarget = "brimcott_framesift_lib::gtk";
constexpr std::uint32_t kDisableProcessSwitching = 0x20;

CoreError no_window(std::string_view label) { return CoreError::other(fmt::format("window `{}` not found", label)); }

std::string error_text(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

std::string file_uri(const fs::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

}  // namespace

PageSource embedded_pages() {
  return [](std::string_view path) -> std::optional<PageFile> {
    const bfx_web::Asset* asset = bfx_web::find_asset(path);
    if (!asset) return std::nullopt;
    return PageFile{std::string(asset->mime), asset->text()};
  };
}

// What the host keeps of one window.
struct View {
  GtkHost* host = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  WebKitWebView* web = nullptr;
  bool kiosk_fullscreen = false;  // put in full screen by the kiosk lock, not by the user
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

namespace {

// --- The front end's own files ("movra" scheme) ---------------------------

void finish(WebKitURISchemeRequest* request, std::uint16_t status,
            const std::vector<std::pair<std::string, std::string>>& headers, const void* data, std::size_t size) {
  GBytes* bytes = g_bytes_new(data, size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  SoupMessageHeaders* map = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  bool has_range = false;
  bool has_expose = false;
  for (const auto& [name, value] : headers) {
    // fetch() reads the type from the header map, so it goes there too.
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
    has_range = has_range || g_ascii_strcasecmp(name.c_str(), "Content-Range") == 0;
    has_expose = has_expose || g_ascii_strcasecmp(name.c_str(), "Access-Control-Expose-Headers") == 0;
    soup_message_headers_append(map, name.c_str(), value.c_str());
  }
  // A page from another origin (our own, for the web view) reads the range
  // headers only when they are exposed.
  if (has_range && !has_expose) {
    soup_message_headers_append(map, "Access-Control-Expose-Headers", "Content-Range, Accept-Ranges, Content-Length");
  }
  webkit_uri_scheme_response_set_http_headers(response, map);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

GtkHost::GtkHost(PageSource pages) : impl_(std::make_unique<Impl>()), pages_(std::move(pages)) {}

GtkHost::~GtkHost() = default;

void GtkHost::set_command_filter(std::function<bool(ipc::Request&)> filter) { filter_ = std::move(filter); }

bool GtkHost::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

Status GtkHost::post(std::move_only_function<void()> job) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return bfx_core::fail(CoreError::other("the event loop has ended"));
    jobs_.push_back(std::move(job));
    schedule = !drain_scheduled_;
    drain_scheduled_ = true;
  }
  if (schedule) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer self) -> gboolean {
          static_cast<GtkHost*>(self)->drain();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }
  return {};
}

void GtkHost::drain() {
  std::deque<std::move_only_function<void()>> jobs;
  {
    std::lock_guard lock(mutex_);
    jobs.swap(jobs_);
    drain_scheduled_ = false;
  }
  for (auto& job : jobs) {
    job();
    job = nullptr;
  }
}

Status GtkHost::on_main(std::move_only_function<void()> job) {
  if (on_main_thread()) {
    job();
    return {};
  }
  return post(std::move(job));
}

// --- Windows ----------------------------------------------------------------

bool GtkHost::has_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return windows_.find(label) != windows_.end();
}

std::optional<bool> GtkHost::is_visible(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second.visible;
}

namespace {

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data);
gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer data);
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer);

void take_folder_drops(View* view);

std::string media_base_script(const std::string& base) {
  return "window.__bfxMediaBase = " + bfx_core::json::dump(Json(base)) + ";";
}

WebKitUserScript* script_at_start(const std::string& source) {
  return webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
}

}  // namespace

Status GtkHost::open_window(const WindowSpec& window_spec) {
  if (!on_main_thread())
    return post(
        [self = shared_from_this(), window_spec] { best_effort(self->open_window(window_spec), "open a window"); });
  if (impl_->view(window_spec.label)) {
    return bfx_core::fail(CoreError::other(fmt::format("a window labelled `{}` already exists", window_spec.label)));
  }
  auto* view = new View{this, window_spec.label};
  view->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(view->window), window_spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(view->window), window_spec.width, window_spec.height);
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
  Json label(window_spec.label);
  WebKitUserScript* label_script = script_at_start("window.__bfxWindow = " + bfx_core::json::dump(label) + ";");
  webkit_user_content_manager_add_script(content, label_script);
  webkit_user_script_unref(label_script);
  std::string media_base;
  {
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

  view->web =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context, "user-content-manager", content,
                                   "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  const GdkRGBA background{window_spec.background.red / 255.0, window_spec.background.green / 255.0,
                           window_spec.background.blue / 255.0, 1.0};
  webkit_web_view_set_background_color(view->web, &background);
  g_signal_connect(view->web, "permission-request", G_CALLBACK(on_permission), view);
  g_signal_connect(view->web, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  gtk_box_pack_end(GTK_BOX(view->box), GTK_WIDGET(view->web), TRUE, TRUE, 0);
  if (window_spec.label == windows::kMain) take_folder_drops(view);

  g_signal_connect(view->window, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) -> gboolean {
                     auto* v = static_cast<View*>(data);
                     std::lock_guard lock(v->host->mutex_);
                     auto it = v->host->windows_.find(v->label);
                     if (it != v->host->windows_.end()) {
                       it->second.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
                       it->second.kept_above = (event->new_window_state & GDK_WINDOW_STATE_ABOVE) != 0;
                     }
                     return FALSE;
                   }),
                   view);
  g_signal_connect(view->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* v = static_cast<View*>(data);
                     GtkHost* host = v->host;
                     const std::string label = v->label;
                     host->impl_->views.erase(label);
                     g_object_set_data(G_OBJECT(v->web), "bfx-folder-drop", nullptr);
                     {
                       std::lock_guard lock(host->mutex_);
                       host->windows_.erase(label);
                     }
                     if (label == windows::kMain) {
                       host->impl_->menubar = nullptr;
                       host->impl_->menu_items.clear();
                     }
                     delete v;
                     if (host->hooks_.window_destroyed) host->hooks_.window_destroyed(label);
                     // Closing the main window ends the program.
                     if (label == windows::kMain) gtk_main_quit();
                   }),
                   view);

  impl_->views[window_spec.label] = view;
  {
    std::lock_guard lock(mutex_);
    windows_[window_spec.label] = WindowState{window_spec.visible, false, false};
  }
  webkit_web_view_load_uri(view->web, (std::string(kOrigin) + window_spec.page).c_str());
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
    windows_.find(label)->second.visible = true;
  }
  return on_main([this, label = std::string(label)] {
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
    if (View* v = impl_->view(label)) gtk_widget_destroy(v->window);
  });
}

// --- Events -----------------------------------------------------------------

namespace {

std::string event_script(std::string_view event, const std::string& payload) {
  return fmt::format("window.__bfxEvent && window.__bfxEvent({}, {});", bfx_core::json::dump(Json(std::string(event))),
                     payload);
}

void run_script(WebKitWebView* web, const std::string& script) {
  webkit_web_view_evaluate_javascript(web, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace

void GtkHost::set_media_base(const std::string& base) {
  {
    std::lock_guard lock(mutex_);
    media_base_ = base;
  }
  // Views made before the route started get it for their next documents and
  // for the one they show now.
  best_effort(on_main([this, script = media_base_script(base)] {
                for (const auto& [_, view] : impl_->views) {
                  WebKitUserScript* at_start = script_at_start(script);
                  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view->web), at_start);
                  webkit_user_script_unref(at_start);
                  run_script(view->web, script);
                }
              }),
              "give the web views the media address");
}

Status GtkHost::emit_all(std::string_view event, const std::string& payload) {
  return on_main([this, script = event_script(event, payload)] {
    for (const auto& [_, view] : impl_->views) run_script(view->web, script);
  });
}

Status GtkHost::emit_to(std::string_view label, std::string_view event, const std::string& payload) {
  if (!has_window(label)) return bfx_core::fail(no_window(label));
  return on_main([this, label = std::string(label), script = event_script(event, payload)] {
    if (View* v = impl_->view(label)) run_script(v->web, script);
  });
}

// --- Folders dropped on the main window ---------------------------------------
//
// WebKit gives a page the files of a drop but not their paths, so the shell
// takes a drop of a URI list from another program itself and hands the page
// the local folders as the "folders-dropped" event ("folder-drag" tells it
// while such a drag is over the window). WebKit's own drop handlers run first
// and claim every drag; an emission hook, which GLib runs before any handler,
// holds them back for the one emission when the drag is ours. Drags that start
// in the page itself, and text, stay WebKit's.

namespace {

constexpr const char* kDropSignals[2] = {"drag-motion", "drag-drop"};

View* dropping_view(GObject* object) {
  return object ? static_cast<View*>(g_object_get_data(object, "bfx-folder-drop")) : nullptr;
}

bool is_folder_drag(GdkDragContext* context) {
  if (!context || gtk_drag_get_source_widget(context)) return false;  // from the page itself
  const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  return g_list_find(gdk_drag_context_list_targets(context), uri_list) != nullptr;
}

void release_held(View* view) {
  for (gulong id : view->held) g_signal_handler_unblock(view->web, id);
  view->held.clear();
}

gboolean on_drop_signal(GSignalInvocationHint* hint, guint count, const GValue* values, gpointer slot) {
  if (count < 2) return TRUE;
  View* view = dropping_view(G_OBJECT(g_value_get_object(&values[0])));
  if (!view) return TRUE;
  release_held(view);  // never left held past an emission
  auto* context = GDK_DRAG_CONTEXT(g_value_get_object(&values[1]));
  if (!is_folder_drag(context)) return TRUE;
  const gulong ours = view->drop_handlers[GPOINTER_TO_UINT(slot)];
  // Every other handler of this signal on the view, ours left to answer.
  g_signal_handler_block(view->web, ours);
  while (gulong id = g_signal_handler_find(view->web,
                                           static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED),
                                           hint->signal_id, 0, nullptr, nullptr, nullptr)) {
    g_signal_handler_block(view->web, id);
    view->held.push_back(id);
  }
  g_signal_handler_unblock(view->web, ours);
  return TRUE;
}

void emit_drag_state(View* view, bool over) {
  best_effort(view->host->emit_to(view->label, "folder-drag", over ? "true" : "false"), "tell the page of a drag");
}

gboolean on_folder_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* view = static_cast<View*>(data);
  release_held(view);
  if (!is_folder_drag(context)) return FALSE;
  if (view->hovering != context) {
    view->hovering = context;
    emit_drag_state(view, true);
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_folder_leave(GtkWidget*, GdkDragContext* context, guint, gpointer data) {
  auto* view = static_cast<View*>(data);
  if (view->hovering != context) return;
  view->hovering = nullptr;
  emit_drag_state(view, false);
}

gboolean on_folder_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* view = static_cast<View*>(data);
  release_held(view);
  if (!is_folder_drag(context)) return FALSE;
  view->requested = context;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_folder_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
                    gpointer user) {
  auto* view = static_cast<View*>(user);
  if (view->requested != context) return;  // WebKit's own drop
  view->requested = nullptr;
  gint length = 0;
  const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
  const DroppedFolders dropped = bytes && length > 0
                                     ? dropped_folders(std::string_view(reinterpret_cast<const char*>(bytes), length))
                                     : DroppedFolders{};
  gtk_drag_finish(context, !dropped.folders.empty(), FALSE, time);
  Json payload = Json::object();
  payload["paths"] = dropped.folders;
  payload["ignored"] = dropped.ignored;
  log::info(kTarget, "folders dropped", {{"folders", dropped.folders.size()}, {"ignored", dropped.ignored}});
  best_effort(view->host->emit_to(view->label, "folders-dropped", bfx_core::json::dump(payload)),
              "hand the dropped folders to the page");
}

void take_folder_drops(View* view) {
  static const bool hooked = [] {
    for (guint slot = 0; slot < 2; ++slot) {
      g_signal_add_emission_hook(g_signal_lookup(kDropSignals[slot], GTK_TYPE_WIDGET), 0, on_drop_signal,
                                 GUINT_TO_POINTER(slot), nullptr);
    }
    return true;
  }();
  (void)hooked;  // the hooks serve every view; set once
  g_object_set_data(G_OBJECT(view->web), "bfx-folder-drop", view);
  view->drop_handlers[0] = g_signal_connect(view->web, "drag-motion", G_CALLBACK(on_folder_motion), view);
  view->drop_handlers[1] = g_signal_connect(view->web, "drag-drop", G_CALLBACK(on_folder_drop), view);
  g_signal_connect(view->web, "drag-leave", G_CALLBACK(on_folder_leave), view);
  g_signal_connect(view->web, "drag-data-received", G_CALLBACK(on_folder_data), view);
}

}  // namespace

// --- Commands ---------------------------------------------------------------

namespace {

// Answers a script message on the main thread, then lets go of it.
void answer_message(WebKitScriptMessageReply* reply, JSCContext* context, const ipc::Reply& answer) {
  const std::string text = bfx_core::json::dump(answer.value);
  if (answer.ok) {
    // As text, parsed by the page's bridge: the reply keeps its key order.
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  } else {
    // Errors travel as text: the page's bridge reads the JSON back.
    webkit_script_message_reply_return_error_message(reply, text.c_str());
  }
  webkit_script_message_reply_unref(reply);
  g_object_unref(context);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* view = static_cast<View*>(data);
  GtkHost* host = view->host;
  // Only the program's own pages reach the commands.
  const gchar* uri = webkit_web_view_get_uri(view->web);
  if (!uri || !std::string_view(uri).starts_with(kOrigin)) {
    webkit_script_message_reply_return_error_message(reply, "\"not available in this window\"");
    return TRUE;
  }
  // The bridge sends the call as JSON text.
  gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  auto message = bfx_core::json::parse(text ? text : "");
  g_free(text);
  if (!message || !message->is_object() || !message->contains("command") || !(*message)["command"].is_string()) {
    webkit_script_message_reply_return_error_message(reply, "\"invalid command message\"");
    return TRUE;
  }
  ipc::Request request;
  request.command = (*message)["command"].get<std::string>();
  request.window = view->label;
  // Moved, not copied: the arguments may be large.
  if (auto args = message->find("args"); args != message->end() && !args->is_null()) request.args = std::move(*args);

  webkit_script_message_reply_ref(reply);
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  std::weak_ptr<GtkHost> weak = host->shared_from_this();
  // A reply dropped unanswered (the program is ending) keeps its two references:
  // they may only be released on the main thread, which has stopped.
  request.responder = ipc::Responder([weak, reply, context](ipc::Reply answer) {
    auto self = weak.lock();
    if (!self) return;
    // The loop has ended: the reply has no page left to reach.
    (void)self->post([reply, context, answer = std::move(answer)] { answer_message(reply, context, answer); });
  });
  host->dispatch(request);
  return TRUE;
}

}  // namespace

void GtkHost::dispatch(ipc::Request& request) {
  if (filter_ && filter_(request)) return;
  const std::string command = request.command;
  if (!hooks_.command || !hooks_.command(std::move(request))) {
    request.responder.reject(Json(ipc::unknown_command_text(command)));
  }
}

// --- Web view policies --------------------------------------------------------

namespace {

gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
  auto* view = static_cast<View*>(data);
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  const auto& decide = view->host->hooks().permission;
  if (!decide) return FALSE;
  std::vector<Permission> answers;
  if (webkit_user_media_permission_is_for_video_device(media))
    answers.push_back(decide(view->label, MediaKind::Camera));
  if (webkit_user_media_permission_is_for_audio_device(media)) {
    answers.push_back(decide(view->label, MediaKind::Microphone));
  }
  if (answers.empty()) answers.push_back(decide(view->label, MediaKind::Other));
  // Camera and microphone together: one refusal refuses the request.
  bool any_allow = false;
  for (Permission p : answers) {
    if (p == Permission::Deny) {
      webkit_permission_request_deny(request);
      return TRUE;
    }
    any_allow = any_allow || p == Permission::Allow;
  }
  bool all_allow = any_allow;
  for (Permission p : answers) all_allow = all_allow && p == Permission::Allow;
  if (all_allow) {
    webkit_permission_request_allow(request);
    return TRUE;
  }
  return FALSE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // No page of another origin is ever loaded: nothing else can reach the commands.
  if (!uri || !std::string_view(uri).starts_with(kOrigin)) {
    log::warn(kTarget, "refused a navigation away from the program", {{"uri", uri ? uri : ""}});
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

// --- Menu --------------------------------------------------------------------

namespace {

struct PredefinedAction {
  GtkHost* host;
  menu::Predefined kind;
};

const char* standard_label(menu::Predefined kind) {
  switch (kind) {
    case menu::Predefined::Quit:
      return "Quit";
    case menu::Predefined::Undo:
      return "Undo";
    case menu::Predefined::Redo:
      return "Redo";
    case menu::Predefined::Cut:
      return "Cut";
    case menu::Predefined::Copy:
      return "Copy";
    case menu::Predefined::Paste:
      return "Paste";
    case menu::Predefined::SelectAll:
      return "Select All";
    case menu::Predefined::Fullscreen:
      return "Full Screen";
    case menu::Predefined::Minimize:
      return "Minimize";
    case menu::Predefined::Zoom:
      return "Zoom";
    case menu::Predefined::CloseWindow:
      return "Close Window";
    default:
      return nullptr;  // Services, Hide, Hide Others, Show All: none on Linux
  }
}

const char* standard_accelerator(menu::Predefined kind) {
  switch (kind) {
    case menu::Predefined::Quit:
      return "<Primary>q";
    case menu::Predefined::Undo:
      return "<Primary>z";
    case menu::Predefined::Redo:
      return "<Primary><Shift>z";
    case menu::Predefined::Cut:
      return "<Primary>x";
    case menu::Predefined::Copy:
      return "<Primary>c";
    case menu::Predefined::Paste:
      return "<Primary>v";
    case menu::Predefined::SelectAll:
      return "<Primary>a";
    case menu::Predefined::Fullscreen:
      return "F11";
    case menu::Predefined::Minimize:
      return "<Primary>m";
    case menu::Predefined::CloseWindow:
      return "<Primary>w";
    default:
      return nullptr;
  }
}

void add_accelerator(GtkWidget* item, GtkAccelGroup* accel, const std::string& gtk_form) {
  guint key = 0;
  GdkModifierType modifiers{};
  gtk_accelerator_parse(gtk_form.c_str(), &key, &modifiers);
  if (key != 0) gtk_widget_add_accelerator(item, "activate", accel, key, modifiers, GTK_ACCEL_VISIBLE);
}

}  // namespace

void GtkHost::run_predefined(menu::Predefined kind) {
  View* active = nullptr;
  for (const auto& [_, view] : impl_->views) {
    if (gtk_window_is_active(GTK_WINDOW(view->window))) active = view;
  }
  if (!active) active = impl_->view(windows::kMain);
  switch (kind) {
    case menu::Predefined::Quit:
      quit();
      return;
    case menu::Predefined::Undo:
    case menu::Predefined::Redo:
    case menu::Predefined::Cut:
    case menu::Predefined::Copy:
    case menu::Predefined::Paste:
    case menu::Predefined::SelectAll: {
      if (!active) return;
      const char* command = kind == menu::Predefined::Undo    ? WEBKIT_EDITING_COMMAND_UNDO
                            : kind == menu::Predefined::Redo  ? WEBKIT_EDITING_COMMAND_REDO
                            : kind == menu::Predefined::Cut   ? WEBKIT_EDITING_COMMAND_CUT
                            : kind == menu::Predefined::Copy  ? WEBKIT_EDITING_COMMAND_COPY
                            : kind == menu::Predefined::Paste ? WEBKIT_EDITING_COMMAND_PASTE
                                                              : WEBKIT_EDITING_COMMAND_SELECT_ALL;
      webkit_web_view_execute_editing_command(active->web, command);
      // Undo, redo and select-all of the main window's page are its own (culling
      // marks, the grid); the page leaves them to the editing command inside text fields.
      const bool page_action =
          kind == menu::Predefined::Undo || kind == menu::Predefined::Redo || kind == menu::Predefined::SelectAll;
      if (page_action && active->label == windows::kMain) {
        run_script(active->web,
                   event_script("menu", bfx_core::json::dump(Json(std::string(menu::predefined_name(kind))))));
      }
      return;
    }
    case menu::Predefined::Fullscreen: {
      if (!active) return;
      GdkWindow* gdk = gtk_widget_get_window(active->window);
      const bool full = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
      full ? gtk_window_unfullscreen(GTK_WINDOW(active->window)) : gtk_window_fullscreen(GTK_WINDOW(active->window));
      return;
    }
    case menu::Predefined::Minimize:
      if (active) gtk_window_iconify(GTK_WINDOW(active->window));
      return;
    case menu::Predefined::Zoom:
      if (active) {
        gtk_window_is_maximized(GTK_WINDOW(active->window)) ? gtk_window_unmaximize(GTK_WINDOW(active->window))
                                                            : gtk_window_maximize(GTK_WINDOW(active->window));
      }
      return;
    case menu::Predefined::CloseWindow:
      if (active) gtk_window_close(GTK_WINDOW(active->window));
      return;
    default:
      return;
  }
}

void GtkHost::fill_menu(GtkWidget* shell_menu, const std::vector<menu::Entry>& entries) {
  bool after_item = false;  // separators only between shown items
  bool separator_pending = false;
  auto append = [&](GtkWidget* widget) {
    if (separator_pending && after_item)
      gtk_menu_shell_append(GTK_MENU_SHELL(shell_menu), gtk_separator_menu_item_new());
    separator_pending = false;
    after_item = true;
    gtk_menu_shell_append(GTK_MENU_SHELL(shell_menu), widget);
  };
  for (const auto& entry : entries) {
    if (std::holds_alternative<menu::Separator>(entry.value)) {
      separator_pending = true;
    } else if (const auto* item = std::get_if<menu::Item>(&entry.value)) {
      GtkWidget* widget = item->checked ? gtk_check_menu_item_new_with_label(item->label.c_str())
                                        : gtk_menu_item_new_with_label(item->label.c_str());
      if (item->checked) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), *item->checked);
      gtk_widget_set_sensitive(widget, item->enabled);
      if (item->accelerator) add_accelerator(widget, impl_->accel, item->accelerator->gtk_form());
      g_signal_connect_data(
          widget, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer data) {
            auto* id = static_cast<std::string*>(data);
            auto* host = static_cast<GtkHost*>(g_object_get_data(G_OBJECT(self), "bfx-host"));
            if (host && host->hooks().menu_event) host->hooks().menu_event(*id);
          }),
          new std::string(item->id), [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); },
          GConnectFlags(0));
      g_object_set_data(G_OBJECT(widget), "bfx-host", this);
      impl_->menu_items[item->id] = widget;
      append(widget);
    } else if (const auto* predefined = std::get_if<menu::PredefinedItem>(&entry.value)) {
      const char* standard = standard_label(predefined->kind);
      if (!standard) continue;
      GtkWidget* widget = gtk_menu_item_new_with_label(predefined->label ? predefined->label->c_str() : standard);
      if (const char* accel = standard_accelerator(predefined->kind)) add_accelerator(widget, impl_->accel, accel);
      g_signal_connect_data(
          widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto* action = static_cast<PredefinedAction*>(data);
            action->host->run_predefined(action->kind);
          }),
          new PredefinedAction{this, predefined->kind},
          [](gpointer data, GClosure*) { delete static_cast<PredefinedAction*>(data); }, GConnectFlags(0));
      append(widget);
    } else if (const auto* submenu = std::get_if<menu::Submenu>(&entry.value)) {
      GtkWidget* top = gtk_menu_item_new_with_label(submenu->title.c_str());
      GtkWidget* inner = gtk_menu_new();
      gtk_menu_set_accel_group(GTK_MENU(inner), impl_->accel);
      fill_menu(inner, submenu->entries);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), inner);
      gtk_widget_set_sensitive(top, submenu->enabled);
      append(top);
    }
  }
}

Status GtkHost::install_menu(const menu::Menu& model) {
  if (!on_main_thread()) return bfx_core::fail(CoreError::other("the menu can only be installed on the main thread"));
  impl_->menu = model;
  impl_->menu_removed = false;
  View* main = impl_->view(windows::kMain);
  if (!main) return {};  // shown when the main window is made
  if (impl_->menubar) gtk_widget_destroy(impl_->menubar);
  if (impl_->accel) {
    gtk_window_remove_accel_group(GTK_WINDOW(main->window), impl_->accel);
    g_object_unref(impl_->accel);
  }
  impl_->menu_items.clear();
  impl_->accel = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(main->window), impl_->accel);
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& submenu : model.submenus) {
    GtkWidget* top = gtk_menu_item_new_with_label(submenu.title.c_str());
    GtkWidget* inner = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(inner), impl_->accel);
    fill_menu(inner, submenu.entries);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), inner);
    gtk_widget_set_sensitive(top, submenu.enabled);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  gtk_box_pack_start(GTK_BOX(main->box), bar, FALSE, FALSE, 0);
  gtk_box_reorder_child(GTK_BOX(main->box), bar, 0);
  gtk_widget_show_all(bar);
  impl_->menubar = bar;
  return {};
}

Status GtkHost::remove_menu() {
  if (!on_main_thread()) return bfx_core::fail(CoreError::other("the menu can only be removed on the main thread"));
  impl_->menu_removed = true;
  View* main = impl_->view(windows::kMain);
  if (impl_->menubar) gtk_widget_destroy(impl_->menubar);
  impl_->menubar = nullptr;
  impl_->menu_items.clear();
  if (impl_->accel) {
    if (main) gtk_window_remove_accel_group(GTK_WINDOW(main->window), impl_->accel);
    g_object_unref(impl_->accel);
    impl_->accel = nullptr;
  }
  return {};
}

bool GtkHost::activate_menu_item(std::string_view id) {
  auto it = impl_->menu_items.find(id);
  if (it == impl_->menu_items.end()) return false;
  gtk_menu_item_activate(GTK_MENU_ITEM(it->second));
  return true;
}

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
  const std::uint32_t own = options & ~kiosk::kFullScreen;
  if (!target) {
    if (own != 0) return bfx_core::fail(CoreError::other("there is no window to present"));
    impl_->release_kiosk();
    std::lock_guard lock(mutex_);
    presentation_ = 0;
    return {};
  }
  if (own & kDisableProcessSwitching) {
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
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

bool GtkHost::menu_bar_shown() const { return impl_->menubar != nullptr && gtk_widget_get_visible(impl_->menubar); }

// --- Desktop --------------------------------------------------------------------

Status GtkHost::open_path(const fs::path& path) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(file_uri(path).c_str(), nullptr, &error)) {
    return bfx_core::fail(CoreError::other(error_text(error)));
  }
  return {};
}

// The desktop's default handler for the address; no shell runs it.
Status GtkHost::open_url(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    return bfx_core::fail(CoreError::other(error_text(error)));
  }
  return {};
}

Status GtkHost::reveal(const std::vector<fs::path>& paths) { return file_manager::show_items(paths); }

// --- File dialogs -------------------------------------------------------------

namespace {

DialogAnswer run_file_chooser(GtkWindow* parent, const DialogRequest& request) {
  using bfx_core::i18n::tr;
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string accept = tr("Open", "Buka");
  if (request.kind == DialogKind::ChooseFolder || request.kind == DialogKind::ChooseFolders) {
    action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    accept = tr("Choose", "Pilih");
  } else if (request.kind == DialogKind::SaveFile) {
    action = GTK_FILE_CHOOSER_ACTION_SAVE;
    accept = tr("Save", "Simpan");
  }
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(request.title.c_str(), parent, action, accept.c_str(), tr("Cancel", "Batal").c_str());
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(
      chooser, request.kind == DialogKind::OpenFiles || request.kind == DialogKind::ChooseFolders);
  if (request.kind == DialogKind::SaveFile) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!request.folder.empty()) gtk_file_chooser_set_current_folder(chooser, request.folder.c_str());
    if (!request.suggested_name.empty()) gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
  }
  for (const auto& filter : request.filters) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, filter.name.c_str());
    // Patterns are case-sensitive: each extension in both cases.
    for (const auto& pattern : dialogs::patterns(filter)) gtk_file_filter_add_pattern(f, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, f);  // the chooser takes the floating reference
  }
  DialogAnswer answer;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(native)) == GTK_RESPONSE_ACCEPT) {
    std::vector<fs::path> paths;
    GSList* files = gtk_file_chooser_get_files(chooser);
    for (GSList* it = files; it; it = it->next) {
      GFile* file = G_FILE(it->data);
      if (char* path = g_file_get_path(file)) {
        paths.emplace_back(path);
        g_free(path);
      }
    }
    g_slist_free_full(files, g_object_unref);
    answer = std::move(paths);
  }
  g_object_unref(native);
  return answer;
}

}  // namespace

Result<DialogAnswer> GtkHost::file_dialog(const DialogRequest& request) {
  auto run = [self = shared_from_this(), request]() {
    GtkWindow* parent = nullptr;
    if (View* main = self->impl_->view(windows::kMain); main && main->window) parent = GTK_WINDOW(main->window);
    return run_file_chooser(parent, request);
  };
  if (on_main_thread()) return run();
  // The promise travels with the job: a job destroyed unrun (the loop ended)
  // breaks it, and the caller stops waiting.
  auto answered = std::make_shared<std::promise<DialogAnswer>>();
  auto future = answered->get_future();
  if (auto posted = post([run = std::move(run), answered]() mutable { answered->set_value(run()); }); !posted) {
    return bfx_core::fail(posted.error());
  }
  answered.reset();
  try {
    return future.get();
  } catch (const std::future_error&) {
    return bfx_core::fail(CoreError::other("the event loop has ended"));
  }
}

Status GtkHost::share(std::string_view label, const std::vector<fs::path>& paths, double x, double y) {
  if (!has_window(label)) return bfx_core::fail(no_window(label));
  return on_main([self = shared_from_this(), label = std::string(label), paths, x, y] {
    self->show_share_sheet(label, paths, x, y);
  });
}

void GtkHost::show_share_sheet(const std::string& label, const std::vector<fs::path>& paths, double x, double y) {
  using bfx_core::i18n::tr;
  View* view = impl_->view(label);
  if (!view) return;
  if (impl_->share_popover) gtk_widget_destroy(impl_->share_popover);
  GtkWidget* popover = gtk_popover_new(GTK_WIDGET(view->web));
  // GTK's origin is the top-left corner, as the page's.
  const GdkRectangle anchor{
      static_cast<int>(x),
      static_cast<int>(share::anchor_y(y, true, gtk_widget_get_allocated_height(GTK_WIDGET(view->web)))), 1, 1};
  gtk_popover_set_pointing_to(GTK_POPOVER(popover), &anchor);
  gtk_popover_set_position(GTK_POPOVER(popover), GTK_POS_BOTTOM);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_container_set_border_width(GTK_CONTAINER(box), 6);
  struct Files {
    GtkHost* host;
    std::vector<fs::path> paths;
  };
  using Action = std::pair<Files, void (*)(Files&)>;
  auto add_button = [&](const std::string& text, void (*act)(Files&)) {
    GtkWidget* button = gtk_model_button_new();
    g_object_set(button, "text", text.c_str(), nullptr);
    g_signal_connect_data(
        button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
          auto* files = static_cast<Action*>(data);
          files->second(files->first);
        }),
        new Action{Files{this, paths}, act}, [](gpointer data, GClosure*) { delete static_cast<Action*>(data); },
        GConnectFlags(0));
    gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 0);
  };
  add_button(tr("Open With…", "Buka Dengan…"), [](Files& files) {
    if (files.paths.empty()) return;
    GFile* first = g_file_new_for_path(files.paths.front().c_str());
    GtkWidget* chooser = gtk_app_chooser_dialog_new(nullptr, GTK_DIALOG_MODAL, first);
    if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_OK) {
      if (GAppInfo* app = gtk_app_chooser_get_app_info(GTK_APP_CHOOSER(chooser))) {
        GList* list = nullptr;
        for (const auto& p : files.paths) list = g_list_append(list, g_file_new_for_path(p.c_str()));
        GError* error = nullptr;
        if (!g_app_info_launch(app, list, nullptr, &error)) {
          log::warn(kTarget, "could not open the files", {{"error", error_text(error)}});
        }
        g_list_free_full(list, g_object_unref);
        g_object_unref(app);
      }
    }
    gtk_widget_destroy(chooser);
    g_object_unref(first);
  });
  add_button(tr("Show in Files", "Tampilkan di Berkas"), [](Files& files) {
    if (auto shown = files.host->reveal(files.paths); !shown) {
      log::warn(kTarget, "could not show the files", {{"error", shown.error()}});
    }
  });
  add_button(tr("Copy", "Salin"), [](Files& files) {
    std::string uris;
    for (const auto& p : files.paths) uris += file_uri(p) + "\n";
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), uris.c_str(), -1);
  });
  gtk_container_add(GTK_CONTAINER(popover), box);
  gtk_widget_show_all(box);
  gtk_popover_popup(GTK_POPOVER(popover));
  impl_->share_popover = popover;
  g_signal_connect(popover, "destroy", G_CALLBACK(+[](GtkWidget* self, gpointer data) {
                     auto* impl = static_cast<Impl*>(data);
                     if (impl->share_popover == self) impl->share_popover = nullptr;
                   }),
                   impl_.get());
}

Status GtkHost::clear_web_cache(std::string_view label, std::function<void()> done) {
  if (!has_window(label)) return bfx_core::fail(no_window(label));
  return on_main([self = shared_from_this(), done = std::move(done)]() mutable {
    // Every view shares the one context, so its data manager holds the caches of this view.
    WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(self->impl_->context);
    const auto types =
        static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_DISK_CACHE | WEBKIT_WEBSITE_DATA_MEMORY_CACHE);
    webkit_website_data_manager_clear(
        manager, types, 0, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
          GError* error = nullptr;
          if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error)) {
            log::warn(kTarget, "could not clear the web view's cache", {{"error", error_text(error)}});
          }
          (*done)();
        },
        new std::function<void()>(std::move(done)));
  });
}

std::optional<fs::path> GtkHost::resource_dir() const {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path();
}

void GtkHost::quit() {
  // A loop that has already ended is what quitting asks for.
  (void)on_main([] { gtk_main_quit(); });
}

// --- Life ---------------------------------------------------------------------

Status GtkHost::build(const ShellConfig& config, ShellHooks hooks) {
  config_ = config;
  hooks_ = std::move(hooks);
  main_thread_ = std::this_thread::get_id();
  if (!gtk_init_check(nullptr, nullptr)) return bfx_core::fail(CoreError::other("cannot open the display"));
  // The web views keep their caches in the program's cache folder, where the
  // storage page measures and clears them.
  if (auto folders = startup::resolve_folders([](const char* name) { return std::getenv(name); })) {
    const std::string web_cache = (folders->cache / "WebKit").string();
    WebKitWebsiteDataManager* manager =
        webkit_website_data_manager_new("base-cache-directory", web_cache.c_str(), nullptr);
    impl_->context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
  } else {
    impl_->context = webkit_web_context_new();
  }
  if (automation_) {
    // WebDriver's session drives the main window's view (created controlled by automation).
    webkit_web_context_set_automation_allowed(impl_->context, TRUE);
    g_signal_connect(impl_->context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer host) -> WebKitWebView* {
                                          View* main = static_cast<GtkHost*>(host)->impl_->view(windows::kMain);
                                          return main ? main->web : nullptr;
                                        }),
                                        data);
                     }),
                     this);
  }
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl_->context);
  for (const char* scheme : {"movra", "bfx"}) {
    // Both are secure and allow cross-origin reads; otherwise WebKit skips the handler.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(
      impl_->context, "movra",
      +[](WebKitURISchemeRequest* request, gpointer data) {
        auto* host = static_cast<GtkHost*>(data);
        const gchar* path = webkit_uri_scheme_request_get_path(request);
        auto page = host->pages_(path ? path : "/");
        if (!page) {
          static constexpr std::string_view missing = "not found";
          finish(request, 404, {{"Content-Type", "text/plain; charset=utf-8"}}, missing.data(), missing.size());
          return;
        }
        finish(request, 200,
               {{"Content-Type", page->mime}, {"Content-Security-Policy", host->config_.content_security_policy}},
               page->bytes.data(), page->bytes.size());
      },
      this, nullptr);
  webkit_web_context_register_uri_scheme(
      impl_->context, "bfx",
      +[](WebKitURISchemeRequest* request, gpointer data) {
        auto* host = static_cast<GtkHost*>(data);
        protocol::MediaRequest media;
        const gchar* method = webkit_uri_scheme_request_get_http_method(request);
        media.method = method ? method : "GET";
        media.uri = webkit_uri_scheme_request_get_uri(request);
        if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
          soup_message_headers_foreach(
              headers,
              +[](const char* name, const char* value, gpointer out) {
                static_cast<protocol::Headers*>(out)->emplace_back(name, value);
              },
              &media.headers);
        }
        g_object_ref(request);
        std::weak_ptr<GtkHost> weak = host->shared_from_this();
        host->hooks_.media(std::move(media), [weak, request](protocol::Response response) {
          auto self = weak.lock();
          if (!self) return;
          // The loop has ended: the page that asked is gone with it.
          (void)self->post([request, response = std::move(response)] {
            finish(request, response.status, response.headers, response.body.data(), response.body.size());
            g_object_unref(request);
          });
        });
      },
      this, nullptr);
  return {};
}

bool GtkHost::run() {
  main_thread_ = std::this_thread::get_id();
  for (const auto& window_spec : config_.windows) best_effort(open_window(window_spec), "open a start-up window");
  if (hooks_.menu) {
    if (auto built = hooks_.menu()) best_effort(install_menu(*built), "install the menu bar");
  }
  // Setup runs once the loop is ready, right after the windows exist.
  g_idle_add(
      +[](gpointer data) -> gboolean {
        auto* host = static_cast<GtkHost*>(data);
        if (host->hooks_.setup) {
          if (auto ready = host->hooks_.setup(); !ready) {
            std::fprintf(stderr, "Failed to setup app: %s\n", ready.error().to_string().c_str());
            host->impl_->setup_failed = true;
            gtk_main_quit();
          }
        }
        return G_SOURCE_REMOVE;
      },
      this);
  // Being asked to end (a logout, kill, Ctrl+C) ends the loop like Quit, so
  // the exit sequence runs and the log is written out.
  std::vector<guint> signal_sources;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    signal_sources.push_back(g_unix_signal_add(
        signal,
        +[](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_CONTINUE;
        },
        nullptr));
  }
  gtk_main();
  for (guint source : signal_sources) g_source_remove(source);
  return !impl_->setup_failed;
}

void GtkHost::close() {
  std::deque<std::move_only_function<void()>> dropped;
  std::lock_guard lock(mutex_);
  closed_ = true;
  dropped.swap(jobs_);
}

}  // namespace brimcott_framesift_lib::gtk
