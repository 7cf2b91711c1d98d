// The window shell of the program: GTK 3 windows, each with one WebKitGTK web
// view and its own content manager (so a command knows its caller's label),
// commands through a script message handler with reply, events by script,
// the front end from the program's own "movra" origin and the media through
// the "bfx" scheme, and a GtkMenuBar on the main window. Each part has its
// own file (windows.cpp, events.cpp, commands.cpp, menu.cpp, ...), sharing
// the window records and the host's state through host_parts.hpp.
//
// Threading: every GTK and WebKit call runs on the main thread (the one that
// calls run()). Calls from other threads are queued for it; window existence
// and visibility are mirrored under `mutex_` for readers on any thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/shell.hpp"

struct _GtkWidget;

namespace brimcott_framesift_lib::gtk {

// The program's own origin; pages are served from it and only its pages reach the commands.
inline constexpr std::string_view kOrigin = "movra://localhost/";

// A file of the front end.
struct PageFile {
  std::string mime;
  std::string_view bytes;
};
using PageSource = std::function<std::optional<PageFile>(std::string_view path)>;
// The files built into the program.
PageSource embedded_pages();

class GtkHost final : public LoopHost, public std::enable_shared_from_this<GtkHost> {
 public:
  explicit GtkHost(PageSource pages);
  ~GtkHost() override;

  // Sees every command before the program's handler; true when it answered it (tests).
  void set_command_filter(std::function<bool(ipc::Request&)> filter);
  // Lets WebKit's WebDriver drive the main window (end-to-end tests); call before build.
  void set_automation(bool allowed) { automation_ = allowed; }
  // The command line a restart starts the new build with.
  void set_arguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }
  // Chooses the menu item with the id as a click would (main thread; tests).
  bool activate_menu_item(std::string_view id);

  // A window as the desktop reports it (any thread; tests).
  struct WindowState {
    bool visible = false;
    bool fullscreen = false;
    bool kept_above = false;
  };
  std::optional<WindowState> window_state(std::string_view label) const;
  // Whether the main window shows the menu bar (main thread; tests).
  bool menu_bar_shown() const;

  const ShellHooks& hooks() const { return hooks_; }
  // Hands a command from a web view to the filter, then to the program's handler.
  void dispatch(ipc::Request& request);

  bool on_main_thread() const override;
  Status post(std::move_only_function<void()> job) override;

  bool has_window(std::string_view label) const override;
  std::optional<bool> is_visible(std::string_view label) const override;
  Status open_window(const WindowSpec& window_spec) override;
  Status show_window(std::string_view label) override;
  Status focus_window(std::string_view label) override;
  Status hide_window(std::string_view label) override;
  Status unminimize_window(std::string_view label) override;
  Status close_window(std::string_view label) override;
  Result<std::vector<Display>> displays() const override;
  std::optional<Display> window_display(std::string_view label) const override;

  Status emit_all(std::string_view event, const std::string& payload) override;
  Status emit_to(std::string_view label, std::string_view event, const std::string& payload) override;

  Status install_menu(const menu::Menu& menu) override;
  Status remove_menu() override;
  std::uint32_t presentation() const override;
  Status set_presentation(std::uint32_t options) override;

  Status open_path(const std::filesystem::path& path) override;
  Status open_url(const std::string& url) override;
  Status reveal(const std::vector<std::filesystem::path>& paths) override;
  Status share(std::string_view label, const std::vector<std::filesystem::path>& paths, double x, double y) override;
  Status clear_web_cache(std::string_view label, std::function<void()> done) override;
  void set_media_base(const std::string& base) override;
  // A GtkFileChooserNative run on the main thread while the caller waits.
  Result<DialogAnswer> file_dialog(const DialogRequest& request) override;
  std::optional<std::filesystem::path> resource_dir() const override;
  void quit() override;

  Status build(const ShellConfig& config, ShellHooks hooks) override;
  bool run() override;
  void close() override;
  // execv of the program with this process's arguments.
  void restart(const std::filesystem::path& program) override;

  struct Impl;

 private:
  // Runs the job here when on the main thread, else queues it.
  Status on_main(std::move_only_function<void()> job);
  void drain();
  void fill_menu(_GtkWidget* shell_menu, const std::vector<menu::Entry>& entries);
  void run_predefined(menu::Predefined kind);
  void show_share_sheet(const std::string& label, const std::vector<std::filesystem::path>& paths, double x, double y);

  std::unique_ptr<Impl> impl_;
  PageSource pages_;
  bool automation_ = false;
  std::vector<std::string> arguments_;
  ShellConfig config_;
  ShellHooks hooks_;
  std::function<bool(ipc::Request&)> filter_;
  std::thread::id main_thread_;

  mutable std::mutex mutex_;
  std::deque<std::move_only_function<void()>> jobs_;         // guarded by mutex_
  bool drain_scheduled_ = false;                             // guarded by mutex_
  bool closed_ = false;                                      // guarded by mutex_
  std::map<std::string, WindowState, std::less<>> windows_;  // guarded by mutex_
  std::uint32_t presentation_ = 0;                           // guarded by mutex_
  std::string media_base_;                                   // guarded by mutex_
};

}  // namespace brimcott_framesift_lib::gtk
