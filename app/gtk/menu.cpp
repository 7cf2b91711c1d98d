// The GTK shell's menu bar on the main window.
#include "app/menu/menu.hpp"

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

// --- Menu --------------------------------------------------------------------

namespace {

// Builds the main window's menu bar from the program's menu model and carries out what the user
// picks from it. install_menu makes the accelerator group first and then the bar; fill_menu adds
// the entries level by level, reading impl_->accel and recording program items in
// impl_->menu_items. A program item passes its id to the menu_event hook, while a predefined item
// brings its PredefinedAction to run_predefined, which acts on the active window. remove_menu
// takes down the bar, the group and the recorded items together, since the items belong to the
// bar.
struct PredefinedAction {
  GtkHost* host;
  menu::Predefined kind;
};

// Null means the kind has no place in this menu: fill_menu then makes no item, even when the model
// gives a label of its own.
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

// Null here only means no shortcut: Zoom has a label but no accelerator, so it still gets an item.
// GTK reads <Primary> as Ctrl on Linux.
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
  // Text that GTK cannot parse leaves key at 0, and the item then works without a shortcut.
  // "<Primary><Shift>z" gives the key z with Ctrl and Shift.
  gtk_accelerator_parse(gtk_form.c_str(), &key, &modifiers);
  if (key != 0) gtk_widget_add_accelerator(item, "activate", accel, key, modifiers, GTK_ACCEL_VISIBLE);
}

}  // namespace

void GtkHost::run_predefined(menu::Predefined kind) {
  View* active = nullptr;
  for (const auto& [_, view] : impl_->views) {
    if (gtk_window_is_active(GTK_WINDOW(view->window))) active = view;
  }
  // With no window of ours active the main window takes the action. It may be missing too, so the
  // cases below that use active check it for null.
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
      // The last alternative stands for SelectAll, the one kind left in this group; a kind added
      // to the case labels needs its own branch here or it would select all.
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
      // Undo in the main window thus runs the editing command and also sends the page a menu
      // event; Copy, or Undo in another window, runs the editing command alone.
      if (page_action && active->label == windows::kMain) {
        run_script(active->web, event_script(menu::kMenuEvent.name,
                                             menu::kMenuEvent.text(std::string(menu::predefined_name(kind)))));
      }
      return;
    }
    case menu::Predefined::Fullscreen: {
      if (!active) return;
      GdkWindow* gdk = gtk_widget_get_window(active->window);
      // The state is read from the desktop's window, so a change made outside this menu counts. A
      // window not yet realized has no GdkWindow and is taken as not in full screen.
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
      // Asks for the close as the title bar's button does, so the window's close handler can still
      // refuse it.
      if (active) gtk_window_close(GTK_WINDOW(active->window));
      return;
    default:
      return;
  }
}

// Appends one level of entries and calls itself for submenus, each level with separator state of
// its own. A separator is held back until the next shown item: separator, A, separator, separator,
// B, separator comes out as A, line, B.
void GtkHost::fill_menu(GtkWidget* shell_menu, const std::vector<menu::Entry>& entries) {
  bool after_item = false;  // separators only between shown items
  bool separator_pending = false;
  auto append = [&](GtkWidget* widget) {
    if (separator_pending && after_item)
      gtk_menu_shell_append(GTK_MENU_SHELL(shell_menu), gtk_separator_menu_item_new());
    // Cleared even when no line was drawn, which is what drops a separator at the head of the
    // menu.
    separator_pending = false;
    after_item = true;
    gtk_menu_shell_append(GTK_MENU_SHELL(shell_menu), widget);
  };
  for (const auto& entry : entries) {
    if (std::holds_alternative<menu::Separator>(entry.value)) {
      separator_pending = true;
    } else if (const auto* item = std::get_if<menu::Item>(&entry.value)) {
      // Whether checked holds a value picks the kind of widget, and the value picks the mark: one
      // holding false is a check item without its mark.
      GtkWidget* widget = item->checked ? gtk_check_menu_item_new_with_label(item->label.c_str())
                                        : gtk_menu_item_new_with_label(item->label.c_str());
      // Has to come before the handler is connected: changing the mark emits "activate", which
      // would report a click while the menu is still being built.
      if (item->checked) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), *item->checked);
      gtk_widget_set_sensitive(widget, item->enabled);
      if (item->accelerator) add_accelerator(widget, impl_->accel, item->accelerator->gtk_form());
      // The handler owns a copy of the id, deleted with the signal connection, so it does not
      // depend on the model's lifetime.
      g_signal_connect_data(
          widget, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer data) {
            auto* id = static_cast<std::string*>(data);
            // The handler's data slot already carries the id, so the host travels as object data
            // on the widget.
            auto* host = static_cast<GtkHost*>(g_object_get_data(G_OBJECT(self), "bfx-host"));
            if (host && host->hooks().menu_event) host->hooks().menu_event(*id);
          }),
          new std::string(item->id), [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); },
          GConnectFlags(0));
      g_object_set_data(G_OBJECT(widget), "bfx-host", this);
      // Should two items share an id, the later one is found by activate_menu_item; a click still
      // works on both.
      impl_->menu_items[item->id] = widget;
      append(widget);
    } else if (const auto* predefined = std::get_if<menu::PredefinedItem>(&entry.value)) {
      const char* standard = standard_label(predefined->kind);
      // Leaves separator_pending as it was, so the separators on both sides of a skipped item
      // become one line.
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
  // Kept before the window is looked up, so the model is stored even when there is no main window
  // yet.
  impl_->menu = model;
  impl_->menu_removed = false;
  View* main = impl_->view(windows::kMain);
  if (!main) return {};  // shown when the main window is made
  if (impl_->menubar) gtk_widget_destroy(impl_->menubar);
  if (impl_->accel) {
    gtk_window_remove_accel_group(GTK_WINDOW(main->window), impl_->accel);
    g_object_unref(impl_->accel);
  }
  // These pointers went stale when the old bar was destroyed with its items.
  impl_->menu_items.clear();
  // fill_menu adds shortcuts to impl_->accel, so the new group must be in place before the first
  // submenu is filled.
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
  // Packing puts the bar after the box's present children; moving it to position 0 sets it above
  // them.
  gtk_box_reorder_child(GTK_BOX(main->box), bar, 0);
  gtk_widget_show_all(bar);
  impl_->menubar = bar;
  return {};
}

// Works without a main window and when no bar is shown. The model in impl_->menu stays;
// menu_removed records that it was taken down.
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
    // Null keeps the next install_menu from releasing the same group again.
    impl_->accel = nullptr;
  }
  return {};
}

// Finds program items alone, as predefined ones are not recorded by id. True means the item
// exists, not that a menu_event hook was there to hear it.
bool GtkHost::activate_menu_item(std::string_view id) {
  auto it = impl_->menu_items.find(id);
  if (it == impl_->menu_items.end()) return false;
  gtk_menu_item_activate(GTK_MENU_ITEM(it->second));
  return true;
}

}  // namespace brimcott_framesift_lib::gtk
