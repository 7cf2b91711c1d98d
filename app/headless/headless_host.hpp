// The headless host: the program without a display. It keeps its windows as
// plain records, reads one JSON request per line and writes one JSON answer
// or event per line:
//
//   {"id":1,"window":"main","command":"list_projects","args":{}}
//       -> {"id":1,"ok":REPLY} or {"id":1,"error":ERROR_PAYLOAD_OR_TEXT}
//   {"id":1,"window":"booth","command":"booth_frame","bodyBase64":"...","headers":{"x-booth-request":"7"}}
//       -> the command gets that raw body and its headers, as a window's request body
//   {"id":2,"media":"bfx://localhost/thumb/P/12","headers":{"Range":"bytes=0-"},"saveTo":"/tmp/x"}
//       -> {"id":2,"status":N,"headers":{...},"bodyBase64":"..."} (or "bodyFile" with saveTo)
//   {"id":3,"shell":null}        -> {"id":3,"shell":{"windows":{...},"menu":[...],"presentation":N}}
//   {"id":4,"menuItem":"rate3"}  -> the menu item is chosen; {"id":4,"ok":null}
//   {"id":5,"closeWindow":"splash"} -> the user asks to close a window; {"id":5,"ok":null},
//       or an error when the window refuses to close
//   {"id":6,"displays":[{"name":"A","x":0,"y":0,"width":1920,"height":1080,"scale":1.0,"main":true}]}
//       -> the displays from now on (physical pixels; "main": the one showing the main window;
//       at first one "HEADLESS-1" of 1920 x 1080 showing it); {"id":6,"ok":null}
//
// Events are written as they happen: {"event":NAME,"payload":...}, with
// "window" for an event sent to one window. What the desktop would do (open,
// reveal, share, open a web address) is written as {"desktop":"open","paths":[...]} and so on.
// The end of input is the window's Quit: the lines before it are handled,
// then the loop ends at once and the exit runs, cancelling every job; a
// request still running is answered only if it ends meanwhile (a driver that
// needs an answer waits for it before closing the input).
//
// Threading: the thread that calls run() is the main thread; a reader thread
// hands each line to it. Output lines are written whole under one lock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/shell.hpp"

namespace brimcott_framesift_lib::headless {

// A request line may be at most this long; a longer one is answered with an
// error and dropped up to its line end.
inline constexpr std::size_t kMaxLineBytes = std::size_t{64} << 20;

class HeadlessHost final : public LoopHost, public std::enable_shared_from_this<HeadlessHost> {
 public:
  // in_fd: where requests are read; out_fd: where answers and events go.
  HeadlessHost(int in_fd, int out_fd);
  ~HeadlessHost() override;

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
  Status reveal(const std::vector<std::filesystem::path>& paths) override;
  Status share(std::string_view label, const std::vector<std::filesystem::path>& paths, double x, double y) override;
  Status open_url(const std::string& url) override;
  Status clear_web_cache(std::string_view label, std::function<void()> done) override;
  void set_media_base(const std::string& base) override;
  std::optional<std::filesystem::path> resource_dir() const override;
  void quit() override;
  // Takes the next queued answer (none queued: cancelled) and writes
  // {"dialog":{"kind","title","filters","answer"}} so a driver sees what was asked.
  Result<DialogAnswer> file_dialog(const DialogRequest& request) override;

  Status build(const ShellConfig& config, ShellHooks hooks) override;
  bool run() override;
  void close() override;
  // Writes {"desktop":"restart","path":...}: the test checks what would run.
  void restart(const std::filesystem::path& program) override;

  // Handles one request line (on the main thread). Public for tests.
  void handle_line(std::string_view line);

 private:
  struct Window {
    bool visible = false;
    bool focused = false;
    bool minimized = false;
    int x = 0, y = 0, width = 0, height = 0;  // logical units
    bool always_on_top = false;
    bool closable = true;
    bool decorations = true;
    std::function<bool()> may_close{};
    std::function<void()> destroyed{};
  };

  void write_line(const std::string& line);
  void read_input();
  void stop_reader();
  bfx_core::json::Json describe() const;
  // Takes a "displays" request; false with the reason for a malformed one.
  std::optional<std::string> take_displays(const bfx_core::json::Json& list);

  const int in_fd_;
  const int out_fd_;
  std::thread::id main_thread_;
  std::thread reader_;           // reads the input lines; joined by close()
  int stop_pipe_[2] = {-1, -1};  // a byte here ends the reader
  ShellConfig config_;
  ShellHooks hooks_;

  std::mutex out_mutex_;  // whole lines

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::move_only_function<void()>> jobs_;                             // guarded by mutex_
  bool closed_ = false;                                                          // guarded by mutex_
  bool input_ended_ = false;                                                     // guarded by mutex_
  bool quit_ = false;                                                            // guarded by mutex_
  std::map<std::string, Window, std::less<>> windows_;                           // guarded by mutex_
  std::optional<menu::Menu> menu_;                                               // guarded by mutex_
  std::uint32_t presentation_ = 0;                                               // guarded by mutex_
  std::string media_base_;                                                       // guarded by mutex_
  std::deque<DialogAnswer> dialog_answers_;                                      // guarded by mutex_
  std::vector<Display> displays_{Display{"HEADLESS-1", 0, 0, 1920, 1080, 1.0}};  // guarded by mutex_
  std::optional<std::size_t> main_display_ = 0;                                  // guarded by mutex_
};

}  // namespace brimcott_framesift_lib::headless
