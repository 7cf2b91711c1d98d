/*
 * Runs the GTK main loop and brings work from other threads onto it. Building comes first: it
 * records the calling thread, opens the display and registers the two URI schemes; running then
 * opens the windows, queues the setup hook and stays in the loop until it is told to quit. Jobs
 * from elsewhere are queued under the mutex and run in order by a single idle callback, until
 * closing refuses new ones and drops those still waiting. Media answers come back by that same
 * queue, so the hook may reply from another thread.
 */
#include "app/gtk/gtk_host.hpp"

#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "core/booth/fonts/fonts.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "web/assets.hpp"

namespace brimcott_framesift_lib::gtk {

namespace fs = std::filesystem;
namespace log = bfx_core::log;
using bfx_core::json::Json;

// Looks among the embedded assets first and falls back to the font faces. The result holds a view
// of the bytes, not a copy, so whatever a page source returns must outlive the answer to the
// request.
PageSource embedded_pages() {
  return [](std::string_view path) -> std::optional<PageFile> {
    if (const bfx_web::Asset* asset = bfx_web::find_asset(path)) {
      return PageFile{std::string(asset->mime), asset->text()};
    }
    // The booth families' TrueType faces: the compositor's compiled-in files.
    constexpr std::string_view kAssets = "/assets/";
    if (path.starts_with(kAssets) && path.ends_with(".ttf")) {
      // The face is looked up by bare file name: "/assets/Sans.ttf" asks for "Sans.ttf".
      if (const auto* face = bfx_core::booth::fonts::built_in_face(path.substr(kAssets.size()))) {
        return PageFile{"font/ttf", std::string_view(reinterpret_cast<const char*>(face->begin), face->data().size())};
      }
    }
    return std::nullopt;
  };
}

GtkHost::GtkHost(PageSource pages) : impl_(std::make_unique<Impl>()), pages_(std::move(pages)) {}

// Defined here because the header only declares Impl, and the unique_ptr needs the complete type
// to delete it.
GtkHost::~GtkHost() = default;

void GtkHost::set_command_filter(std::function<bool(ipc::Request&)> filter) { filter_ = std::move(filter); }

// Before build the stored id belongs to no thread, so this is false everywhere and on_main would
// queue its job.
bool GtkHost::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

// Jobs run in the order they were posted. Only the post that finds no drain pending adds an idle
// source: three posts in a row before the loop gets to them make one source and one drain. The
// source is added after the lock is released.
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
    // The default priority is higher than the usual idle one, so jobs are not held back behind
    // redrawing.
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

// Takes the whole queue and releases the lock before running anything, so a job may itself post.
// Such a job lands in the fresh queue and, with the flag already cleared, schedules another drain
// instead of extending this one.
void GtkHost::drain() {
  std::deque<std::move_only_function<void()>> jobs;
  {
    std::lock_guard lock(mutex_);
    jobs.swap(jobs_);
    drain_scheduled_ = false;
  }
  for (auto& job : jobs) {
    job();
    // Destroys each job as soon as it has run, so what it captured is released before the next one
    // starts and not at the end of the batch.
    job = nullptr;
  }
}

// On the main thread the job runs at once, ahead of any already queued. The status tells only
// whether it ran or was queued; what the job did is not reported.
Status GtkHost::on_main(std::move_only_function<void()> job) {
  if (on_main_thread()) {
    job();
    return {};
  }
  return post(std::move(job));
}

// --- Life ---------------------------------------------------------------------

Status GtkHost::build(const ShellConfig& config, ShellHooks hooks) {
  config_ = config;
  hooks_ = std::move(hooks);
  // Recorded before any other step, so that on_main already works for calls made from this thread
  // during the build.
  main_thread_ = std::this_thread::get_id();
  // Unlike gtk_init, this returns false when there is no display instead of ending the process.
  if (!gtk_init_check(nullptr, nullptr)) return bfx_core::fail(CoreError::other("cannot open the display"));
  // The web views keep their caches in the program's cache folder, where the
  // storage page measures and clears them.
  if (auto folders = startup::resolve_folders([](const char* name) { return std::getenv(name); })) {
    const std::string web_cache = (folders->cache / "WebKit").string();
    WebKitWebsiteDataManager* manager =
        webkit_website_data_manager_new("base-cache-directory", web_cache.c_str(), nullptr);
    impl_->context = webkit_web_context_new_with_website_data_manager(manager);
    // The context holds its own reference to the manager.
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
                                          // Gives the session the existing main view instead of a
                                          // new one, or null while there is no main window.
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
        // A request without a path is treated as one for "/".
        const gchar* path = webkit_uri_scheme_request_get_path(request);
        auto page = host->pages_(path ? path : "/");
        if (!page) {
          static constexpr std::string_view missing = "not found";
          finish(request, 404, {{"Content-Type", "text/plain; charset=utf-8"}}, missing.data(), missing.size());
          return;
        }
        // The content security policy travels as a header with each page that is found, so it
        // comes from the configuration and not from the page's markup.
        finish(request, 200,
               {{"Content-Type", page->mime}, {"Content-Security-Policy", host->config_.content_security_policy}},
               page->bytes.data(), page->bytes.size());
      },
      this, nullptr);
  webkit_web_context_register_uri_scheme(
      impl_->context, "bfx",
      +[](WebKitURISchemeRequest* request, gpointer data) {
        // Three kinds of request share this scheme, tested in this order: a preflight for a
        // command, a command sent by POST, and everything else, which is taken as media. A GET on
        // a command path thus goes to the media hook.
        auto* host = static_cast<GtkHost*>(data);
        const gchar* method = webkit_uri_scheme_request_get_http_method(request);
        const gchar* path = webkit_uri_scheme_request_get_path(request);
        constexpr std::string_view kCommandPath = "/command/";
        // The pages' origin differs from the scheme's: a raw command's
        // header is allowed by a preflight first.
        if (method && std::string_view(method) == "OPTIONS" && path &&
            std::string_view(path).starts_with(kCommandPath)) {
          finish(request, 204,
                 {{"Access-Control-Allow-Origin", "*"},
                  {"Access-Control-Allow-Methods", "POST"},
                  {"Access-Control-Allow-Headers", "content-type, x-booth-request"}},
                 nullptr, 0);
          return;
        }
        if (method && std::string_view(method) == "POST" && path && std::string_view(path).starts_with(kCommandPath)) {
          WebKitWebView* web = webkit_uri_scheme_request_get_web_view(request);
          View* caller = nullptr;
          // The caller is found by comparing web views, so its label comes from the host's own
          // records and not from anything the page sends. A request from a view that is not
          // recorded gets 403.
          for (const auto& [label, view] : host->impl_->views) {
            if (view->web == web) caller = view;
          }
          if (!caller) {
            static constexpr std::string_view unknown = "no such window";
            finish(request, 403, {{"Content-Type", "text/plain; charset=utf-8"}}, unknown.data(), unknown.size());
            return;
          }
          // Only the part after the prefix is passed on: "/command/save" becomes "save".
          on_raw_command(caller, request, std::string(std::string_view(path).substr(kCommandPath.size())));
          return;
        }
        protocol::MediaRequest media;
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
        // The hook may answer after this callback has returned, so the request is kept alive until
        // finish has answered it.
        g_object_ref(request);
        // A weak reference, so that an outstanding media answer does not keep the host alive.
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
  // A window or menu that cannot be made does not stop the start; only a failing setup hook does.
  for (const auto& window_spec : config_.windows) best_effort(open_window(window_spec), "open a start-up window");
  if (hooks_.menu) {
    if (auto built = hooks_.menu()) best_effort(install_menu(*built), "install the menu bar");
  }
  // Setup runs once the loop is ready, right after the windows exist.
  g_idle_add(
      +[](gpointer data) -> gboolean {
        auto* host = static_cast<GtkHost*>(data);
        if (host->hooks_.setup) {
          // The quit works because this runs inside the loop; the flag then makes run return
          // false, which tells the caller that start-up failed.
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
    // GLib calls this from the loop and not from within the signal handler, so calling GTK here is
    // allowed. The source is kept after firing, so a repeated signal is handled too and the
    // removal below still finds it.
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

// On success execv replaces the process and does not return, so anything that must be finished has
// to be done before this call.
void GtkHost::restart(const std::filesystem::path& program) {
  std::vector<std::string> arguments = arguments_;
  if (arguments.empty()) arguments.push_back(program.native());
  // Only the first argument changes: "old --kiosk" becomes "new --kiosk". An empty list was given
  // one entry above so that this index exists.
  arguments[0] = program.native();
  std::vector<char*> argv;
  // The pointers reach into the strings of the local copy, so that list must not change from here
  // on. execv needs the closing null to find the end.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  // Still here: the new build could not be started; this one ends as after a quit.
  std::fprintf(stderr, "could not restart into %s: %s\n", program.c_str(), std::strerror(errno));
}

void GtkHost::close() {
  // Declared before the lock, so it is destroyed after the mutex is released. Destroying a job can
  // run other code, such as breaking the promise a file dialog's caller waits on, and that must
  // not happen with the mutex held.
  std::deque<std::move_only_function<void()>> dropped;
  std::lock_guard lock(mutex_);
  closed_ = true;
  dropped.swap(jobs_);
}

}  // namespace brimcott_framesift_lib::gtk
