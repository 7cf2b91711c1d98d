/*
 * Runs an application shell with no real display: windows, menu and displays are records in
 * memory, requests arrive as JSON lines on one descriptor, and replies, events and desktop actions
 * leave as JSON lines on another. run() starts a reader thread that cuts the input into lines and
 * posts non-blank ones as jobs, which its loop runs in order on the calling thread through
 * handle_line(). mutex_ guards the window, display and queue state and is free while hooks run;
 * out_mutex_ guards the output. build() must come before run(), and close() after it. A shared_ptr
 * must own the host, since queued jobs and responders hold references to it.
 */
#include "app/headless/headless_host.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "app/ipc/handler.hpp"
#include "core/util/base64.hpp"
#include "core/util/file.hpp"
#include "core/util/thread.hpp"
#include "core/util/unicode.hpp"

namespace brimcott_framesift_lib::headless {

namespace fs = std::filesystem;
using bfx_core::json::Json;

namespace {

Json paths_json(const std::vector<fs::path>& paths) {
  Json out = Json::array();
  for (const auto& p : paths) out.push_back(p.string());
  return out;
}

CoreError no_window(std::string_view label) { return CoreError::other(fmt::format("window `{}` not found", label)); }

// Writes the bytes to a temporary beside the target (the one naming scheme of
// every writer), then renames it into place.
Status save_file(const fs::path& target, const std::vector<std::uint8_t>& bytes) {
  return bfx_core::util::write_file(target, bytes);
}

}  // namespace

// O_CLOEXEC keeps the pipe out of programs the process may start. If the pipe can't be made, both
// ends are -1, and the reader then watches the input alone and ends with it. The two descriptors
// passed in stay the caller's: the destructor closes just the pipe.
HeadlessHost::HeadlessHost(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) stop_pipe_[0] = stop_pipe_[1] = -1;
}

HeadlessHost::~HeadlessHost() {
  // The reader must be joined before the pipe is closed, because it polls the read end. After an
  // earlier close() this call returns at once, as the thread is no longer joinable.
  stop_reader();
  for (int fd : stop_pipe_) {
    if (fd >= 0) ::close(fd);
  }
}

// The reader waits on the input and on the stop pipe, so that the host can
// end it and join it even while the input stays open.
void HeadlessHost::stop_reader() {
  if (!reader_.joinable()) return;
  if (stop_pipe_[1] >= 0) {
    const char byte = 1;
    // Tries again only when a signal interrupts the write. The byte is never read back, so the
    // pipe stays readable and the reader sees it whenever it next polls.
    while (::write(stop_pipe_[1], &byte, 1) < 0 && errno == EINTR) {
    }
  }
  reader_.join();
}

bool HeadlessHost::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

// Hands a job to the loop in run() from whichever thread calls. Jobs run in posting order; once
// close() has set closed_, the job is refused and destroyed with whatever it captured.
Status HeadlessHost::post(std::move_only_function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return bfx_core::fail(CoreError::other("the event loop has ended"));
    jobs_.push_back(std::move(job));
  }
  // Notifies after the lock is released, so the woken loop doesn't have to wait for this thread to
  // let go of the mutex.
  wake_.notify_all();
  return {};
}

bool HeadlessHost::has_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return windows_.find(label) != windows_.end();
}

// An empty optional means no such window, which a caller must tell apart from false, a window that
// exists but is hidden.
std::optional<bool> HeadlessHost::is_visible(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second.visible;
}

// Labels are the keys of the window map, so a duplicate is refused before anything is changed; an
// existing window is never replaced.
Status HeadlessHost::open_window(const WindowSpec& window_spec) {
  std::lock_guard lock(mutex_);
  if (windows_.find(window_spec.label) != windows_.end()) {
    return bfx_core::fail(CoreError::other(fmt::format("a window labelled `{}` already exists", window_spec.label)));
  }
  Window window{window_spec.visible, window_spec.visible, false};
  window.width = window_spec.width;
  window.height = window_spec.height;
  // A position counts only when both coordinates are given. With one alone, the window is centred
  // if that was asked for and a display is known, and otherwise keeps its default position.
  if (window_spec.x && window_spec.y) {
    window.x = *window_spec.x;
    window.y = *window_spec.y;
  } else if (window_spec.centred && !displays_.empty()) {
    // As a window system centres: in the first display's logical area.
    const Display& first = displays_.front();
    const double scale = first.scale > 0 ? first.scale : 1.0;
    // Display geometry is in physical pixels and window geometry in logical ones, hence the
    // division by the scale. For a display at x 0, 2880 wide, scale 2, and a window 800 wide:
    // (2880 / 2 - 800) / 2 = 320.
    window.x = static_cast<int>(first.x / scale + (first.width / scale - window_spec.width) / 2);
    window.y = static_cast<int>(first.y / scale + (first.height / scale - window_spec.height) / 2);
  }
  window.always_on_top = window_spec.always_on_top;
  window.closable = window_spec.closable;
  window.decorations = window_spec.decorations;
  window.may_close = window_spec.may_close;
  window.destroyed = window_spec.destroyed;
  windows_[window_spec.label] = std::move(window);
  return {};
}

Result<std::vector<Display>> HeadlessHost::displays() const {
  std::lock_guard lock(mutex_);
  return displays_;
}

std::optional<Display> HeadlessHost::window_display(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  // The window has to exist even for the main label, so a display set by the driver is not
  // reported for a window that has been closed.
  if (it == windows_.end()) return std::nullopt;
  // The main window is where the driver said; another is on the display
  // holding its top-left corner.
  if (label == "main") {
    // With no display marked as main there is no answer at all; the first display is not used as a
    // fallback.
    if (main_display_ && *main_display_ < displays_.size()) return displays_[*main_display_];
    return std::nullopt;
  }
  for (const Display& display : displays_) {
    const double scale = display.scale > 0 ? display.scale : 1.0;
    const double left = display.x / scale, top = display.y / scale;
    // The right and bottom edges are excluded, so a corner on the border of two adjoining displays
    // belongs to one of them. At scale 2, a display at x 0 and 2880 wide covers logical 0 up to
    // but not including 1440; a window at 1440 is on the neighbour that starts there.
    if (it->second.x >= left && it->second.x < left + display.width / scale && it->second.y >= top &&
        it->second.y < top + display.height / scale) {
      return display;
    }
  }
  return std::nullopt;
}

// Returns the reason for a refusal, or nothing on success. The list is built up in locals and
// swapped in at the end, so one bad entry leaves the earlier displays and main index as they were.
// An empty array is valid and removes all displays.
std::optional<std::string> HeadlessHost::take_displays(const Json& list) {
  if (!list.is_array()) return "`displays` must be an array of displays";
  std::vector<Display> taken;
  std::optional<std::size_t> main;
  for (const Json& one : list) {
    if (!one.is_object()) return "a display must be an object";
    Display display;
    auto name = one.find("name");
    if (name != one.end() && !name->is_null()) {
      if (!name->is_string()) return "a display's `name` must be a string or null";
      display.name = name->get<std::string>();
    }
    for (auto [key, target] : {std::pair<const char*, int*>{"x", &display.x}, {"y", &display.y}}) {
      auto it = one.find(key);
      // Negative values pass, as a display may lie left of or above the origin. A number written
      // with a fraction, such as 1.0, is refused.
      if (it == one.end() || !it->is_number_integer()) return fmt::format("a display's `{}` must be an integer", key);
      *target = it->get<int>();
    }
    for (auto [key, target] :
         {std::pair<const char*, std::uint32_t*>{"width", &display.width}, {"height", &display.height}}) {
      auto it = one.find(key);
      // The unsigned test comes first and rules out negatives and fractions, so the 64-bit reads
      // that follow can't wrap. The accepted range is 1 to 1,000,000, which fits the 32-bit
      // target.
      if (it == one.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() == 0 ||
          it->get<std::uint64_t>() > 1'000'000) {
        return fmt::format("a display's `{}` must be a positive integer", key);
      }
      *target = it->get<std::uint32_t>();
    }
    auto scale = one.find("scale");
    if (scale != one.end()) {
      if (!scale->is_number() || !(scale->get<double>() > 0)) return "a display's `scale` must be a positive number";
      display.scale = scale->get<double>();
    }
    auto is_main = one.find("main");
    if (is_main != one.end() && !is_main->is_boolean()) return "a display's `main` must be a boolean";
    // The size of the list before the push is the index this display is about to get. When several
    // displays are marked as main, the first one wins.
    if (is_main != one.end() && is_main->get<bool>() && !main) main = taken.size();
    taken.push_back(std::move(display));
  }
  // The lock is taken only now, so parsing doesn't hold up other threads, and the list and its
  // main index change together for anyone who reads them.
  std::lock_guard lock(mutex_);
  displays_ = std::move(taken);
  main_display_ = main;
  return std::nullopt;
}

Status HeadlessHost::show_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return bfx_core::fail(no_window(label));
  it->second.visible = true;
  return {};
}

Status HeadlessHost::focus_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return bfx_core::fail(no_window(label));
  // Focus is exclusive, so it is taken from all windows before the chosen one gets it. The label
  // is looked up first: an unknown one leaves the focus where it was.
  for (auto& [_, w] : windows_) w.focused = false;
  it->second.focused = true;
  return {};
}

Status HeadlessHost::hide_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return bfx_core::fail(no_window(label));
  it->second.visible = false;
  // A hidden window gives up its focus, and no other window receives it. show_window() doesn't
  // bring it back; that takes a call to focus_window().
  it->second.focused = false;
  return {};
}

Status HeadlessHost::unminimize_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return bfx_core::fail(no_window(label));
  it->second.minimized = false;
  return {};
}

Status HeadlessHost::close_window(std::string_view label) {
  // Closing happens on the main thread, as a window system would do it.
  if (!on_main_thread()) {
    // The label is copied because the view may be gone by the time the job runs. Success here
    // means only that the close was queued: an unknown label shows up later, inside the job, and
    // not in this result.
    return post([self = shared_from_this(), label = std::string(label)] {
      best_effort(self->close_window(label), "close a window");
    });
  }
  std::function<void()> destroyed;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return bfx_core::fail(no_window(label));
    // The callback is moved out before the erase destroys its window. It then runs after the lock
    // is released, so it may call back into the host, and by that time the label is no longer
    // found.
    destroyed = std::move(it->second.destroyed);
    windows_.erase(it);
  }
  if (destroyed) destroyed();
  if (hooks_.window_destroyed) hooks_.window_destroyed(label);
  return {};
}

Status HeadlessHost::emit_all(std::string_view event, const std::string& payload) {
  // The payload must already be JSON text: it is spliced in as it stands, while the event name is
  // escaped by dump(). It must hold no line break, since a reader takes one line as one message.
  // Event `a` with payload `1` gives {"event":"a","payload":1}.
  write_line(fmt::format("{{\"event\":{},\"payload\":{}}}", bfx_core::json::dump(Json(std::string(event))), payload));
  return {};
}

Status HeadlessHost::emit_to(std::string_view label, std::string_view event, const std::string& payload) {
  // The lookup takes and frees mutex_ before the line is written, so slow output doesn't block the
  // window state. A window closed in between can still get this last event.
  if (!has_window(label)) return bfx_core::fail(no_window(label));
  write_line(fmt::format("{{\"event\":{},\"window\":{},\"payload\":{}}}",
                         bfx_core::json::dump(Json(std::string(event))), bfx_core::json::dump(Json(std::string(label))),
                         payload));
  return {};
}

Status HeadlessHost::install_menu(const menu::Menu& menu) {
  std::lock_guard lock(mutex_);
  menu_ = menu;
  return {};
}

Status HeadlessHost::remove_menu() {
  std::lock_guard lock(mutex_);
  menu_.reset();
  return {};
}

std::uint32_t HeadlessHost::presentation() const {
  std::lock_guard lock(mutex_);
  return presentation_;
}

Status HeadlessHost::set_presentation(std::uint32_t options) {
  std::lock_guard lock(mutex_);
  presentation_ = options;
  return {};
}

Status HeadlessHost::open_path(const fs::path& path) {
  Json line = Json::object();
  line["desktop"] = "open";
  line["paths"] = paths_json({path});
  write_line(bfx_core::json::dump(line));
  return {};
}

Status HeadlessHost::reveal(const std::vector<fs::path>& paths) {
  Json line = Json::object();
  line["desktop"] = "reveal";
  line["paths"] = paths_json(paths);
  write_line(bfx_core::json::dump(line));
  return {};
}

// Nothing is really shared: the request is written out as a line for the driver to observe, as
// open_path(), reveal() and open_url() do. Here the window is checked first, so an unknown label
// writes no line.
Status HeadlessHost::share(std::string_view label, const std::vector<fs::path>& paths, double x, double y) {
  if (!has_window(label)) return bfx_core::fail(no_window(label));
  Json line = Json::object();
  line["desktop"] = "share";
  line["window"] = std::string(label);
  line["paths"] = paths_json(paths);
  line["x"] = x;
  line["y"] = y;
  write_line(bfx_core::json::dump(line));
  return {};
}

Status HeadlessHost::open_url(const std::string& url) {
  Json line = Json::object();
  line["desktop"] = "openUrl";
  line["url"] = url;
  write_line(bfx_core::json::dump(line));
  return {};
}

// Fails for a known window as well as for an unknown one, with different texts. The callback is
// never called, so a caller must go by the returned status.
Status HeadlessHost::clear_web_cache(std::string_view label, std::function<void()>) {
  if (!has_window(label)) return bfx_core::fail(no_window(label));
  return bfx_core::fail(CoreError::other(fmt::format("window `{}` has no web view in the headless shell", label)));
}

std::optional<fs::path> HeadlessHost::resource_dir() const {
  std::error_code ec;
  // On Linux this link names the running executable, so the result doesn't depend on the working
  // directory. Without a readable /proc there is no directory to report.
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path();
}

// Answers at once from the queue filled by `fileDialog` requests, one entry per dialog, oldest
// first. An empty queue gives the same result as a queued null: the dialog counts as cancelled.
// The dialog and its answer are also written out, so the driver can see what was asked.
Result<DialogAnswer> HeadlessHost::file_dialog(const DialogRequest& request) {
  DialogAnswer chosen;
  {
    std::lock_guard lock(mutex_);
    if (!dialog_answers_.empty()) {
      chosen = std::move(dialog_answers_.front());
      dialog_answers_.pop_front();
    }
  }
  Json filters = Json::array();
  for (const auto& filter : request.filters) {
    Json f = Json::object();
    f["name"] = filter.name;
    f["extensions"] = filter.extensions;
    filters.push_back(std::move(f));
  }
  Json dialog = Json::object();
  dialog["kind"] = std::string(dialog_kind_name(request.kind));
  dialog["title"] = request.title;
  dialog["filters"] = std::move(filters);
  if (request.kind == DialogKind::SaveFile) {
    dialog["name"] = request.suggested_name;
    dialog["folder"] = bfx_core::util::to_valid_utf8(request.folder.native());
  }
  if (chosen) {
    Json paths = Json::array();
    for (const auto& path : *chosen) paths.push_back(bfx_core::util::to_valid_utf8(path.native()));
    dialog["answer"] = std::move(paths);
  } else {
    dialog["answer"] = nullptr;
  }
  Json line = Json::object();
  line["dialog"] = std::move(dialog);
  write_line(bfx_core::json::dump(line));
  return chosen;
}

void HeadlessHost::quit() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so that the loop can't miss it between testing its condition and going to
    // sleep. The loop sees it after the current job, and jobs still queued are not run.
    quit_ = true;
  }
  wake_.notify_all();
}

Status HeadlessHost::build(const ShellConfig& config, ShellHooks hooks) {
  config_ = config;
  hooks_ = std::move(hooks);
  return {};
}

// Returns false when the setup hook fails, before the reader has started, and true once the input
// has ended or quit() was called. Windows and menu are in place before setup runs, so that hook
// can already use them.
bool HeadlessHost::run() {
  // Must be set before anything can close a window: close_window() compares against it to choose
  // between acting at once and posting a job.
  main_thread_ = std::this_thread::get_id();
  for (const auto& window_spec : config_.windows) best_effort(open_window(window_spec), "open a start-up window");
  if (hooks_.menu) {
    if (auto built = hooks_.menu()) best_effort(install_menu(*built), "install the menu bar");
  }
  if (hooks_.setup) {
    if (auto ready = hooks_.setup(); !ready) {
      std::fprintf(stderr, "Failed to setup app: %s\n", ready.error().to_string().c_str());
      return false;
    }
  }
  // Started only after setup, so no request is read before the application is ready. Jobs that
  // setup itself posted wait in the queue until the loop below begins.
  reader_ = std::thread([this] { read_input(); });

  // The end of input is the window's Quit: the loop ends at once, without
  // waiting for the requests still running, and the exit that follows
  // cancels the jobs they wait on (an answer may still come meanwhile).
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return !jobs_.empty() || input_ended_ || quit_; });
    if (input_ended_ || quit_) break;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    // The job runs without the lock, as it may post further jobs or use the window methods, which
    // take the same mutex.
    lock.unlock();
    job();
    // Destroys the job's captures while the lock is still free; releasing them may run code that
    // needs the mutex.
    job = nullptr;
    lock.lock();
  }
  return true;
}

// Ends the queue for good. Leaving run() alone does not: jobs posted between the two are still
// accepted, and are dropped here unrun.
void HeadlessHost::close() {
  // Declared outside the locked block so that the dropped jobs, and the references to the host
  // they hold, are destroyed when the function returns, with mutex_ free and the reader joined.
  std::deque<std::move_only_function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(jobs_);
  }
  stop_reader();
}

void HeadlessHost::restart(const fs::path& program) {
  Json line = Json::object();
  line["desktop"] = "restart";
  line["path"] = bfx_core::util::to_valid_utf8(program.native());
  write_line(bfx_core::json::dump(line));
}

// Holds its own lock for the whole line, so lines from different threads never mix. The line end
// is added to the text first and goes out under that same lock.
void HeadlessHost::write_line(const std::string& line) {
  std::lock_guard lock(out_mutex_);
  std::string text = line;
  text.push_back('\n');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(out_fd_, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the reader has gone; nothing else to tell
    }
    // A pipe may take just part of the text. If 4 of 10 bytes were written, the next round starts
    // at offset 4 with 6 left.
    done += static_cast<std::size_t>(n);
  }
}

// Body of the reader thread. It touches no window state and parses no JSON: it cuts lines and
// posts them, so replies keep the order of the input. An end of input is posted too, whereas a
// stop request returns without posting anything.
void HeadlessHost::read_input() {
  bfx_core::util::set_thread_name("bfx-headless-in");
  auto refuse_long_line = [this] {
    // Posting fails only once the loop has ended: nothing is left to answer.
    (void)post([self = shared_from_this()] {
      Json reply = Json::object();
      reply["id"] = nullptr;
      reply["error"] = fmt::format("invalid request line: longer than {} bytes", kMaxLineBytes);
      self->write_line(bfx_core::json::dump(reply));
    });
  };
  auto take_line = [this](std::string line) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) return;
    // Posting fails only once the loop has ended: the line has no one to answer.
    (void)post([self = shared_from_this(), line = std::move(line)] { self->handle_line(line); });
  };
  std::string pending;
  // Bytes of `pending` already searched for a line end: each byte is looked
  // at once, so a long line costs time in proportion to its length.
  std::size_t searched = 0;
  // The rest of a line that was too long is dropped up to its line end.
  bool dropping = false;
  char buffer[65536];
  for (;;) {
    pollfd watched[2] = {{in_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    // Without a stop pipe only the first entry is watched, and the second keeps its zero revents,
    // so the test below stays false.
    const int ready = ::poll(watched, stop_pipe_[0] >= 0 ? 2 : 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready > 0 && (watched[1].revents & POLLIN)) return;  // the host is closing
    const ssize_t n = ::read(in_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // End of input and a read error are treated alike: both end the session after the last line.
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    // With `ab` and a line end followed by `cd` in the buffer, the line end is at 2, so `ab` is
    // taken and start and searched become 3. The erase below leaves `cd` with searched at 2, and
    // the next search begins at the newly read bytes.
    for (auto nl = pending.find('\n', searched); nl != std::string::npos; nl = pending.find('\n', searched)) {
      if (dropping) {
        // This line end closes a line that was refused when it grew too long, so it gets no second
        // reply. The next line is read normally.
        dropping = false;
      } else if (nl - start > kMaxLineBytes) {
        refuse_long_line();
      } else {
        take_line(pending.substr(start, nl - start));
      }
      start = nl + 1;
      searched = start;
    }
    pending.erase(0, start);
    searched = pending.size();
    // Refuses an overlong line before its end has arrived, so that the buffer can't grow without
    // limit: it holds at most the allowed length plus one read.
    if (!dropping && pending.size() > kMaxLineBytes) {
      refuse_long_line();
      dropping = true;
    }
    if (dropping) {
      pending.clear();
      searched = 0;
    }
  }
  // A last line without a line end still counts. It is within the limit here, since a longer one
  // would have set dropping.
  if (!dropping) take_line(std::move(pending));
  // The end of input is queued behind the last line (a loop that has ended
  // already needs no telling).
  (void)post([self = shared_from_this()] {
    std::lock_guard lock(self->mutex_);
    self->input_ended_ = true;
  });
}

Json HeadlessHost::describe() const {
  std::lock_guard lock(mutex_);
  Json windows = Json::object();
  for (const auto& [label, w] : windows_) {
    Json j = Json::object();
    j["visible"] = w.visible;
    j["focused"] = w.focused;
    j["minimized"] = w.minimized;
    j["x"] = w.x;
    j["y"] = w.y;
    j["width"] = w.width;
    j["height"] = w.height;
    j["alwaysOnTop"] = w.always_on_top;
    j["closable"] = w.closable;
    j["decorations"] = w.decorations;
    windows[label] = std::move(j);
  }
  Json out = Json::object();
  out["windows"] = std::move(windows);
  out["menu"] = menu_ ? menu_->to_json() : Json(nullptr);
  out["presentation"] = presentation_;
  out["mediaBase"] = media_base_.empty() ? Json(nullptr) : Json(media_base_);
  return out;
}

void HeadlessHost::set_media_base(const std::string& base) {
  std::lock_guard lock(mutex_);
  media_base_ = base;
}

// Handles one request on the loop's thread. The keys are tested in a fixed order and the first one
// present decides, so a line with both `command` and `shell` is a command. A missing id is
// answered as null.
void HeadlessHost::handle_line(std::string_view line) {
  auto parsed = bfx_core::json::parse(line);
  if (!parsed || !parsed->is_object()) {
    Json reply = Json::object();
    reply["id"] = nullptr;
    reply["error"] = "invalid request line: " + (parsed ? std::string("expected an object") : parsed.error());
    write_line(bfx_core::json::dump(reply));
    return;
  }
  Json& request = *parsed;
  // Copied out of the request, because the replies to commands and media may come long after the
  // parsed line is gone.
  const Json id = request.contains("id") ? request["id"] : Json(nullptr);
  auto answer = [this, id](std::string_view key, Json value) {
    Json reply = Json::object();
    reply["id"] = id;
    reply[std::string(key)] = std::move(value);
    write_line(bfx_core::json::dump(reply));
  };
  auto text_of = [&](std::string_view key) -> std::optional<std::string> {
    auto it = request.find(key);
    if (it == request.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };

  if (request.contains("command")) {
    auto command = text_of("command");
    // Only an absent `window` means the main one; a null or a number yields no text and is refused
    // below.
    auto window = request.contains("window") ? text_of("window") : std::optional<std::string>("main");
    if (!command || !window) {
      answer("error", "invalid request line: `command` and `window` must be strings");
      return;
    }
    ipc::Request call;
    call.command = *command;
    call.window = *window;
    // Moved, not copied: the arguments may be large.
    if (auto args = request.find("args"); args != request.end() && !args->is_null()) call.args = std::move(*args);
    // A raw body, as a window's request body with its headers: the bytes in
    // base64, the headers as an object of texts.
    if (auto raw = request.find("bodyBase64"); raw != request.end()) {
      auto bytes = raw->is_string() ? bfx_core::util::base64_decode(raw->get<std::string>()) : std::nullopt;
      if (!bytes) {
        answer("error", "invalid request line: `bodyBase64` must be base64 text");
        return;
      }
      ipc::RawBody body;
      body.bytes = std::move(*bytes);
      if (auto headers = request.find("headers"); headers != request.end() && headers->is_object()) {
        for (const auto& [name, value] : headers->items()) {
          if (value.is_string()) body.headers.emplace_back(name, value.get<std::string>());
        }
      }
      call.body = std::move(body);
    }
    // The host lives as long as an answer may come: one can be given
    // during the exit, after the loop has ended.
    call.responder = ipc::Responder([self = shared_from_this(), id](ipc::Reply reply) {
      Json out = Json::object();
      out["id"] = id;
      out[reply.ok ? "ok" : "error"] = std::move(reply.value);
      self->write_line(bfx_core::json::dump(out));
    });
    if (!hooks_.command || !hooks_.command(std::move(call))) {
      call.responder.reject(Json(ipc::unknown_command_text(*command)));
    }
    return;
  }

  if (request.contains("media")) {
    auto uri = text_of("media");
    if (!uri) {
      answer("error", "invalid request line: `media` must be a string");
      return;
    }
    protocol::MediaRequest media;
    media.uri = *uri;
    if (auto headers = request.find("headers"); headers != request.end() && headers->is_object()) {
      for (const auto& [name, value] : headers->items()) {
        if (value.is_string()) media.headers.emplace_back(name, value.get<std::string>());
      }
    }
    // Chooses the form of the reply: with a path, the body goes to that file and the reply names
    // it; without one, the body travels in the reply as base64. A failed save is reported beside
    // the status and headers.
    const auto save_to = text_of("saveTo");
    hooks_.media(std::move(media), [self = shared_from_this(), id, save_to](protocol::Response response) {
      Json out = Json::object();
      out["id"] = id;
      out["status"] = response.status;
      Json headers = Json::object();
      for (const auto& [name, value] : response.headers) headers[name] = value;
      out["headers"] = std::move(headers);
      if (save_to) {
        if (auto saved = save_file(*save_to, response.body); !saved) {
          out["error"] = saved.error().to_string();
        } else {
          out["bodyFile"] = *save_to;
        }
      } else {
        out["bodyBase64"] = bfx_core::util::base64_encode(response.body);
      }
      self->write_line(bfx_core::json::dump(out));
    });
    return;
  }

  if (request.contains("shell")) {
    answer("shell", describe());
    return;
  }
  if (request.contains("fileDialog")) {
    // The answers of the coming file dialogs, in order: paths, or null for a cancel.
    const Json& answers = request["fileDialog"];
    std::vector<DialogAnswer> queued;
    bool valid = answers.is_array();
    for (std::size_t i = 0; valid && i < answers.size(); ++i) {
      const Json& one = answers[i];
      if (one.is_null()) {
        queued.emplace_back(std::nullopt);
        continue;
      }
      if (!one.is_array()) {
        valid = false;
        break;
      }
      std::vector<fs::path> paths;
      for (const Json& path : one) {
        if (!path.is_string()) {
          valid = false;
          break;
        }
        paths.emplace_back(path.get<std::string>());
      }
      queued.emplace_back(std::move(paths));
    }
    if (!valid) {
      answer("error", "invalid request line: `fileDialog` must be an array of answers (arrays of paths, or null)");
      return;
    }
    {
      std::lock_guard lock(mutex_);
      for (auto& one : queued) dialog_answers_.push_back(std::move(one));
    }
    answer("ok", nullptr);
    return;
  }
  if (request.contains("menuItem")) {
    auto item = text_of("menuItem");
    if (!item) {
      answer("error", "invalid request line: `menuItem` must be a string");
      return;
    }
    if (hooks_.menu_event) hooks_.menu_event(*item);
    answer("ok", nullptr);
    return;
  }
  if (request.contains("closeWindow")) {
    auto label = text_of("closeWindow");
    if (!label) {
      answer("error", "invalid request line: `closeWindow` must be a string");
      return;
    }
    // The user's request: the window's own handler may keep it open.
    std::function<bool()> may_close;
    {
      std::lock_guard lock(mutex_);
      // The handler is copied, not moved, since the window keeps it if it refuses. It is called
      // after the lock is released. An unknown label leaves it empty, and close_window() then
      // supplies the error.
      if (auto it = windows_.find(*label); it != windows_.end()) may_close = it->second.may_close;
    }
    if (may_close && !may_close()) {
      answer("error", fmt::format("window `{}` refused to close", *label));
      return;
    }
    // Requests run on the loop's thread, so this closes the window at once instead of posting, and
    // the reply follows the destroyed callbacks.
    auto closed = close_window(*label);
    if (!closed) {
      answer("error", closed.error().to_string());
    } else {
      answer("ok", nullptr);
    }
    return;
  }
  if (request.contains("displays")) {
    if (auto refused = take_displays(request["displays"])) {
      answer("error", "invalid request line: " + *refused);
    } else {
      answer("ok", nullptr);
    }
    return;
  }
  answer("error",
         "invalid request line: expected `command`, `media`, `shell`, `menuItem`, `closeWindow` or `displays`");
}

}  // namespace brimcott_framesift_lib::headless
