// The GTK shell: folders dropped on the main window from another program.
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
#include "app/drop_events.hpp"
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
  best_effort(view->host->emit_to(view->label, kFolderDrag.name, kFolderDrag.text(over)), "tell the page of a drag");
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
  gtk_drag_finish(context, !dropped.folders.empty() || !dropped.files.empty(), FALSE, time);
  const FoldersDropped payload{dropped.folders, static_cast<std::int64_t>(dropped.ignored), dropped.files};
  log::info(kTarget, "folders dropped", {{"folders", dropped.folders.size()}, {"ignored", dropped.ignored}});
  best_effort(view->host->emit_to(view->label, kFoldersDropped.name, kFoldersDropped.text(payload)),
              "hand the dropped folders to the page");
}

}  // namespace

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

}  // namespace brimcott_framesift_lib::gtk
