// The GTK shell's file dialogs, the share sheet, the web cache, the resource folder and quitting.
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

// --- File dialogs -------------------------------------------------------------

namespace {

// Blocks until the user answers, so it must run on the main thread. Anything but acceptance
// returns the default-constructed answer.
DialogAnswer run_file_chooser(GtkWindow* parent, const DialogRequest& request) {
  using bfx_core::i18n::tr;
  // The open action stays in force for the kinds not named below, with one or several files.
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string accept = tr("Open", "Buka");
  if (request.kind == DialogKind::ChooseFolder || request.kind == DialogKind::ChooseFolders) {
    action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    accept = tr("Choose", "Pilih");
  } else if (request.kind == DialogKind::SaveFile) {
    action = GTK_FILE_CHOOSER_ACTION_SAVE;
    accept = tr("Save", "Simpan");
  }
  // A native chooser is not a widget with a floating reference: the one returned belongs to this
  // function and is released at the end.
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(request.title.c_str(), parent, action, accept.c_str(), tr("Cancel", "Batal").c_str());
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(
      chooser, request.kind == DialogKind::OpenFiles || request.kind == DialogKind::ChooseFolders);
  if (request.kind == DialogKind::SaveFile) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // The starting folder and the name are used for saving only; the other kinds ignore them even
    // when the request carries them.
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
  // This runs a nested loop, so queued jobs and other events are still handled while the dialog is
  // open.
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(native)) == GTK_RESPONSE_ACCEPT) {
    std::vector<fs::path> paths;
    GSList* files = gtk_file_chooser_get_files(chooser);
    for (GSList* it = files; it; it = it->next) {
      GFile* file = G_FILE(it->data);
      // A chosen file without a local path, such as one on some remote mounts, yields null and is
      // skipped. An accepted answer can therefore hold fewer paths than were chosen, or none.
      if (char* path = g_file_get_path(file)) {
        paths.emplace_back(path);
        g_free(path);
      }
    }
    // The list and the files in it both belong to the caller, so both are freed here.
    g_slist_free_full(files, g_object_unref);
    answer = std::move(paths);
  }
  g_object_unref(native);
  return answer;
}

}  // namespace

// Safe to call from any thread in the sense that the caller just waits: off the main thread the
// dialog is queued and this blocks for its answer. On the main thread it runs directly, since
// waiting there for a queued job would stop the very loop that has to run it.
Result<DialogAnswer> GtkHost::file_dialog(const DialogRequest& request) {
  // The request is copied and the host kept alive because the job may run later. The parent is
  // looked up only then, and stays null when there is no main window.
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
  // Leaves the queued job as the only owner of the promise. If this reference stayed, destroying
  // the job unrun would not break the promise and the wait below would never end.
  answered.reset();
  try {
    return future.get();
  } catch (const std::future_error&) {
    return bfx_core::fail(CoreError::other("the event loop has ended"));
  }
}

// Success means the sheet was shown or queued, not that the user picked anything.
Status GtkHost::share(std::string_view label, const std::vector<fs::path>& paths, double x, double y) {
  if (!has_window(label)) return bfx_core::fail(no_window(label));
  return on_main([self = shared_from_this(), label = std::string(label), paths, x, y] {
    self->show_share_sheet(label, paths, x, y);
  });
}

// Builds the sheet afresh on every call, so at most one is remembered at a time. The window is
// looked up again because it may have closed while the job was queued.
void GtkHost::show_share_sheet(const std::string& label, const std::vector<fs::path>& paths, double x, double y) {
  using bfx_core::i18n::tr;
  View* view = impl_->view(label);
  if (!view) return;
  // Destroying the previous sheet runs its destroy handler, which clears the stored pointer before
  // the new one is put there.
  if (impl_->share_popover) gtk_widget_destroy(impl_->share_popover);
  GtkWidget* popover = gtk_popover_new(GTK_WIDGET(view->web));
  // GTK's origin is the top-left corner, as the page's.
  const GdkRectangle anchor{
      static_cast<int>(x),
      static_cast<int>(share::anchor_y(y, true, gtk_widget_get_allocated_height(GTK_WIDGET(view->web)))), 1, 1};
  // The anchor is a rectangle of one by one pixel in the web view's own coordinates, so the sheet
  // points at a spot and not at an element.
  gtk_popover_set_pointing_to(GTK_POPOVER(popover), &anchor);
  gtk_popover_set_position(GTK_POPOVER(popover), GTK_POS_BOTTOM);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_container_set_border_width(GTK_CONTAINER(box), 6);
  struct Files {
    GtkHost* host;
    std::vector<fs::path> paths;
  };
  using Action = std::pair<Files, void (*)(Files&)>;
  // Each button gets its own heap copy of the paths and the action. The signal's closure owns that
  // copy and deletes it when the button goes, so the actions may not rely on anything local to
  // this method. They capture nothing, which lets them be stored as plain function pointers.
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
    // Taking the first path of an empty list would be undefined.
    if (files.paths.empty()) return;
    GFile* first = g_file_new_for_path(files.paths.front().c_str());
    // The applications offered are those for the first file alone, but the chosen one receives
    // every path: with a.png and b.mp4, the choice is made for a.png and both are opened.
    GtkWidget* chooser = gtk_app_chooser_dialog_new(nullptr, GTK_DIALOG_MODAL, first);
    if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_OK) {
      // The application info comes with a reference of its own, released below, and is null when
      // nothing is selected.
      if (GAppInfo* app = gtk_app_chooser_get_app_info(GTK_APP_CHOOSER(chooser))) {
        GList* list = nullptr;
        for (const auto& p : files.paths) list = g_list_append(list, g_file_new_for_path(p.c_str()));
        GError* error = nullptr;
        if (!g_app_info_launch(app, list, nullptr, &error)) {
          log::warn(kTarget, "could not open the files", {{"error", error_text(error)}});
        }
        // The list holds the only references to the file objects made for it, so they are released
        // with it whether or not the launch worked.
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
    // One URI per line, each ending in a newline, put on the clipboard as plain text.
    for (const auto& p : files.paths) uris += file_uri(p) + "\n";
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), uris.c_str(), -1);
  });
  gtk_container_add(GTK_CONTAINER(popover), box);
  // The buttons were created hidden, so the box and its contents are shown before the popover pops
  // up.
  gtk_widget_show_all(box);
  gtk_popover_popup(GTK_POPOVER(popover));
  impl_->share_popover = popover;
  // Clears the pointer when GTK destroys the sheet by another route, so the next call does not
  // destroy a dead widget. The comparison keeps an older sheet from clearing the pointer to a
  // newer one.
  g_signal_connect(popover, "destroy", G_CALLBACK(+[](GtkWidget* self, gpointer data) {
                     auto* impl = static_cast<Impl*>(data);
                     if (impl->share_popover == self) impl->share_popover = nullptr;
                   }),
                   impl_.get());
}

// The label only has to name an existing window. Success means the clearing was started or queued;
// its end is told through done, which runs on the main thread even if the clearing failed, but not
// when an error is returned here.
Status GtkHost::clear_web_cache(std::string_view label, std::function<void()> done) {
  if (!has_window(label)) return bfx_core::fail(no_window(label));
  return on_main([self = shared_from_this(), done = std::move(done)]() mutable {
    // Every view shares the one context, so its data manager holds the caches of this view.
    WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(self->impl_->context);
    // Only the two caches are named, so cookies and the pages' local storage stay.
    const auto types =
        static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_DISK_CACHE | WEBKIT_WEBSITE_DATA_MEMORY_CACHE);
    // A time span of 0 clears entries of any age.
    webkit_website_data_manager_clear(
        manager, types, 0, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          // Takes back ownership of the heap copy handed over as user data, so it is freed once
          // done has been called.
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
  // The link names the running executable wherever it was started from: /opt/tool/bin/app gives
  // /opt/tool/bin. If the link cannot be read, there is no answer.
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path();
}

void GtkHost::quit() {
  // A loop that has already ended is what quitting asks for.
  (void)on_main([] { gtk_main_quit(); });
}

}  // namespace brimcott_framesift_lib::gtk
