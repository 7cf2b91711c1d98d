// The GTK shell's web view policies: permissions and navigation.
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

// --- Web view policies --------------------------------------------------------

namespace {}  // namespace

// Answers WebKit's questions about camera and microphone use and about where a page may go.
// on_permission leaves the verdict to the host's permission hook, asked with the window's label
// for each device wanted, while on_decide_policy decides from the kind of action and its address.
// In both, TRUE tells WebKit that the matter is settled here and FALSE leaves it to WebKit's
// default handling.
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
  // A media request for neither device is asked about as Other, so the hook has a say in it and
  // the list below is not empty.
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
  // Allowing takes Allow for every device. Camera allowed with a microphone answer that is neither
  // Allow nor Deny returns FALSE and leaves the request undecided here.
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
    // A page's window.open ends here and gets null back.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Response decisions are not about where the page goes and stay with WebKit.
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

}  // namespace brimcott_framesift_lib::gtk
