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

// One byte past the largest raw body a command takes (a 40 MiB camera
// frame): enough for the command to refuse a longer one by its own rule.
constexpr std::size_t kRawBodyCap = (std::size_t{40} << 20) + 1;

}  // namespace

void on_raw_command(View* view, WebKitURISchemeRequest* request, std::string command) {
  GtkHost* host = view->host;
  const gchar* uri = webkit_web_view_get_uri(view->web);
  if (!uri || !std::string_view(uri).starts_with(kOrigin)) {
    static constexpr std::string_view refused = "not available in this window";
    finish(request, 403, {{"Content-Type", "text/plain; charset=utf-8"}}, refused.data(), refused.size());
    return;
  }
  ipc::RawBody body;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        headers,
        +[](const char* name, const char* value, gpointer out) {
          static_cast<ipc::RawBody*>(out)->headers.emplace_back(name, value);
        },
        &body);
  }
  if (GInputStream* stream = webkit_uri_scheme_request_get_http_body(request)) {
    // WebKit hands the page's body over in memory; reading stops one byte
    // past the cap, so an oversized body costs no more than that.
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    while (body.bytes.size() < kRawBodyCap) {
      const std::size_t at = body.bytes.size();
      body.bytes.resize(std::min(at + kChunk, kRawBodyCap));
      const gssize got = g_input_stream_read(stream, body.bytes.data() + at, body.bytes.size() - at, nullptr, nullptr);
      if (got <= 0) {
        body.bytes.resize(at);
        break;
      }
      body.bytes.resize(at + static_cast<std::size_t>(got));
    }
    g_object_unref(stream);
  }
  ipc::Request call;
  call.command = std::move(command);
  call.window = view->label;
  call.body = std::move(body);
  g_object_ref(request);
  std::weak_ptr<GtkHost> weak = host->shared_from_this();
  // As with script messages, a request left unanswered at the end keeps its reference.
  call.responder = ipc::Responder([weak, request](ipc::Reply answer) {
    auto self = weak.lock();
    if (!self) return;
    (void)self->post([request, answer = std::move(answer)] {
      Json out = Json::object();
      out[answer.ok ? "ok" : "error"] = answer.value;
      const std::string text = bfx_core::json::dump(out);
      finish(
          request, 200,
          {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}, {"Access-Control-Allow-Origin", "*"}},
          text.data(), text.size());
      g_object_unref(request);
    });
  });
  host->dispatch(call);
}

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
