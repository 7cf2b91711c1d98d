// What the application needs of a window shell: windows by label, events to
// the web views, work on the main thread, the menu, the presentation and the
// desktop's opener. The GTK/WebKitGTK shell implements it for the program;
// the headless host implements it over standard output; tests use fakes.
//
// Threading: every operation may be called from any thread unless it says
// "main thread"; an implementation hands work to its main thread itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/menu/model.hpp"
#include "core/error.hpp"

namespace brimcott_framesift_lib {

using bfx_core::CoreError;
using bfx_core::Result;
using bfx_core::Status;

// A file dialog: what it is for, its title, the named filters of an open
// dialog (extensions without the dot; a shell matches both letter cases),
// and the name a save dialog suggests.
enum class DialogKind { OpenFile, OpenFiles, ChooseFolder, ChooseFolders, SaveFile };
std::string_view dialog_kind_name(DialogKind kind);  // "openFile", "openFiles", ...

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct DialogRequest {
  DialogKind kind = DialogKind::OpenFile;
  std::string title;
  std::vector<FileFilter> filters;
  std::string suggested_name;    // SaveFile
  std::filesystem::path folder;  // SaveFile: where the dialog starts, when set
};

// The chosen paths (one for a single choice), or none when cancelled.
using DialogAnswer = std::optional<std::vector<std::filesystem::path>>;

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};

// One window with its web view.
struct WindowSpec {
  std::string label;
  std::string page;  // "index.html" or "splash.html"
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  Rgb background;
  bool visible = true;
  // Where the window goes, in logical units; without both the shell places
  // it, in the middle of the first display when `centred`.
  std::optional<int> x{};
  std::optional<int> y{};
  bool centred = false;
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  // Off: the window offers the user no way to close it.
  bool closable = true;
  // Asked on the main thread when the user asks to close the window; false
  // keeps it open. Closing it from the program is never asked.
  std::function<bool()> may_close{};
  // Called on the main thread once the window is gone, however it went.
  std::function<void()> destroyed{};
};

// A display as the window system reports it: its place and size in physical
// pixels (logical units times the scale factor), its name empty when the
// system gives none.
struct Display {
  std::string name;
  int x = 0;
  int y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1.0;
};

class Host {
 public:
  virtual ~Host() = default;

  // True on the thread that runs the event loop.
  virtual bool on_main_thread() const = 0;
  // Queues a job for the main thread. Fails once the loop has ended; a job
  // that is still queued when the loop ends is destroyed without running.
  virtual Status post(std::move_only_function<void()> job) = 0;

  // Windows by label.
  virtual bool has_window(std::string_view label) const = 0;
  // Whether the window is shown; none when there is no such window.
  virtual std::optional<bool> is_visible(std::string_view label) const = 0;
  virtual Status open_window(const WindowSpec& window_spec) = 0;
  virtual Status show_window(std::string_view label) = 0;
  virtual Status focus_window(std::string_view label) = 0;
  virtual Status hide_window(std::string_view label) = 0;
  virtual Status unminimize_window(std::string_view label) = 0;
  virtual Status close_window(std::string_view label) = 0;
  // The displays the window system offers, in its order; fails with its
  // reason. A shell without displays has none.
  virtual Result<std::vector<Display>> displays() const;
  // The display showing the window; none when there is no such window or
  // the system cannot tell.
  virtual std::optional<Display> window_display(std::string_view label) const;

  // Events: the payload is JSON text. emit_all reaches every open web view.
  virtual Status emit_all(std::string_view event, const std::string& payload) = 0;
  virtual Status emit_to(std::string_view label, std::string_view event, const std::string& payload) = 0;

  // Main thread: the application menu.
  virtual Status install_menu(const menu::Menu& menu) = 0;
  virtual Status remove_menu() = 0;

  // Main thread: the presentation options (the bit values of the kiosk
  // modes); set fails when the desktop refuses them.
  virtual std::uint32_t presentation() const = 0;
  virtual Status set_presentation(std::uint32_t options) = 0;

  // The desktop: open a file with its default application, show files in the
  // file manager, offer files to share at a point of a web view.
  virtual Status open_path(const std::filesystem::path& path) = 0;
  virtual Status reveal(const std::vector<std::filesystem::path>& paths) = 0;
  virtual Status share(std::string_view label, const std::vector<std::filesystem::path>& paths, double x, double y) = 0;
  // Opens a web address with the user's default browser (no shell runs it);
  // fails with the desktop's reason. A shell without a desktop refuses.
  virtual Status open_url(const std::string& url);

  // Drops the disk and memory caches of the window's web view, on the main
  // thread; `done` is called once when they are gone (on any thread). Fails
  // with the shell's reason when it cannot reach that web view; a `done`
  // destroyed uncalled means the request was lost.
  virtual Status clear_web_cache(std::string_view label, std::function<void()> done) = 0;

  // Runs a file dialog and waits for the user's answer. Call it from a
  // worker thread (a blocking task): the shell runs the dialog on its main
  // thread while the caller waits. Fails when the shell cannot show one.
  virtual Result<DialogAnswer> file_dialog(const DialogRequest& request);

  // The address the pages play clips from ("http://127.0.0.1:<port>/<token>/"),
  // given to every web view as `window.__bfxMediaBase` from the start of each
  // document. A shell without web views only remembers it.
  virtual void set_media_base(const std::string& base) { (void)base; }

  // Where the program's resources (licences) are, when known.
  virtual std::optional<std::filesystem::path> resource_dir() const = 0;
  // Asks the event loop to end.
  virtual void quit() = 0;
};

// Window and event work whose failure the caller cannot act on (the window was
// closed meanwhile, the loop is ending): the failure is logged at debug level
// so its cause stays findable, and the caller goes on.
void best_effort(const Status& status, std::string_view what);

}  // namespace brimcott_framesift_lib
