// The GTK shell's events: scripts run in the web views.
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

// --- Events -----------------------------------------------------------------

namespace {}  // namespace

// The lock ends before on_main is called, because from another thread on_main goes through post,
// which takes the same non-recursive mutex.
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
                  // The content manager keeps its own reference, so the local one is released
                  // straight after. An added script reaches only documents loaded later, hence the
                  // direct run for the current one.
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

// An unknown label fails at once, but the window can close before a queued job runs, so the view
// is looked up again there and a missing one is skipped. The label is copied because the caller's
// view may be gone by then.
Status GtkHost::emit_to(std::string_view label, std::string_view event, const std::string& payload) {
  if (!has_window(label)) return bfx_core::fail(no_window(label));
  return on_main([this, label = std::string(label), script = event_script(event, payload)] {
    if (View* v = impl_->view(label)) run_script(v->web, script);
  });
}

// The name is quoted and escaped as JSON, while the payload is pasted in unchanged and must
// already be JSON. Event "saved" with payload {"n":1} gives window.__bfxEvent("saved", {"n":1})
// behind a guard that does nothing on a page without that function.
std::string event_script(std::string_view event, const std::string& payload) {
  return fmt::format("window.__bfxEvent && window.__bfxEvent({}, {});", bfx_core::json::dump(Json(std::string(event))),
                     payload);
}

// No callback is given, so neither the script's value nor its errors come back to the caller.
void run_script(WebKitWebView* web, const std::string& script) {
  webkit_web_view_evaluate_javascript(web, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace brimcott_framesift_lib::gtk
