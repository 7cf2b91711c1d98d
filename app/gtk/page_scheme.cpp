// The GTK shell's answers to the front end's own files ("movra" scheme).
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

}  // namespace brimcott_framesift_lib::gtk
