// The GTK shell's commands: script messages from the web views and their replies.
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

}  // namespace

void GtkHost::dispatch(ipc::Request& request) {
  if (filter_ && filter_(request)) return;
  const std::string command = request.command;
  if (!hooks_.command || !hooks_.command(std::move(request))) {
    request.responder.reject(Json(ipc::unknown_command_text(command)));
  }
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

}  // namespace brimcott_framesift_lib::gtk
