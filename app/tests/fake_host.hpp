// A host for tests: a real main-loop thread, windows as records, and every
// event, menu and desktop request kept for the test to read.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "app/host.hpp"
#include "core/json.hpp"

namespace bfx_test {

using brimcott_framesift_lib::Status;

// Plays the desktop shell without a display: one thread acts as the main loop and runs posted jobs
// in order, while windows, events, menus and file requests become records. One mutex guards the
// queue and most of the state, and it is not recursive, so handlers and jobs run with it released
// and may call back into the host. The refuse_ fields make single operations fail. A test usually
// acts through on_main or user_close, waits with wait_for, and then reads the records.
class FakeHost final : public brimcott_framesift_lib::Host {
 public:
  struct Event {
    std::string window;  // empty: to every view
    std::string name;
    bfx_core::json::Json payload;
  };
  struct WindowRecord {
    bool visible = false;
    bool focused = false;
    bool minimized = false;
  };

  FakeHost() : thread_([this] { loop(); }) {}
  ~FakeHost() override {
    {
      std::lock_guard lock(mutex_);
      // Set under the lock, so the loop cannot check the flag, miss the change and then sleep
      // through the notification.
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  bool on_main_thread() const override { return std::this_thread::get_id() == thread_.get_id(); }
  // Returns before the job has run. A job posted from the main thread runs after the current one,
  // and once the destructor has begun new jobs are refused.
  Status post(std::move_only_function<void()> job) override {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return bfx_core::fail(bfx_core::CoreError::other("the event loop has ended"));
      jobs_.push_back(std::move(job));
    }
    wake_.notify_all();
    return {};
  }

  bool has_window(std::string_view label) const override {
    std::lock_guard lock(mutex_);
    return windows_.count(std::string(label)) > 0;
  }
  // Tells an unknown window (nullopt) from a hidden one (false).
  std::optional<bool> is_visible(std::string_view label) const override {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(std::string(label));
    if (it == windows_.end()) return std::nullopt;
    return it->second.visible;
  }
  Status open_window(const brimcott_framesift_lib::WindowSpec& window_spec) override {
    std::lock_guard lock(mutex_);
    // Checked before anything is recorded, so a refused window leaves no trace in opened or
    // opened_windows.
    if (refuse_windows) return bfx_core::fail(bfx_core::CoreError::other("no display"));
    opened.push_back(window_spec.label);
    // A window opened visible also starts focused. Opening a label again replaces its earlier
    // record.
    windows_[window_spec.label] = WindowRecord{window_spec.visible, window_spec.visible, false};
    opened_windows[window_spec.label] = window_spec;
    return {};
  }
  bfx_core::Result<std::vector<brimcott_framesift_lib::Display>> displays() const override {
    std::lock_guard lock(mutex_);
    if (refuse_displays) return bfx_core::fail(bfx_core::CoreError::other("the displays cannot be listed"));
    return display_list;
  }
  std::optional<brimcott_framesift_lib::Display> window_display(std::string_view label) const override {
    std::lock_guard lock(mutex_);
    // nullopt has two causes: the window is not open, or the test assigned it no display in
    // window_displays.
    if (windows_.count(std::string(label)) == 0) return std::nullopt;
    auto it = window_displays.find(std::string(label));
    return it == window_displays.end() ? std::nullopt : std::optional(it->second);
  }
  // The user asks to close the window: its own handler may keep it.
  bool user_close(std::string_view label) {
    // Copied out under the lock and called without it, because the handler may well call the host.
    std::function<bool()> may_close;
    {
      std::lock_guard lock(mutex_);
      auto it = opened_windows.find(std::string(label));
      if (it != opened_windows.end()) may_close = it->second.may_close;
    }
    bool closed_now = false;
    // The answer is true if this call closed the window, and false if its handler kept it or it
    // was not open. Since on_main waits, this must not be called from the main thread.
    on_main([&] {
      if (may_close && !may_close()) return;
      closed_now = static_cast<bool>(close_window(label));
    });
    return closed_now;
  }
  Status show_window(std::string_view label) override {
    return with_window(label, [](WindowRecord& w) { w.visible = true; });
  }
  Status focus_window(std::string_view label) override {
    return with_window(label, [](WindowRecord& w) { w.focused = true; });
  }
  Status hide_window(std::string_view label) override {
    return with_window(label, [](WindowRecord& w) { w.visible = false; });
  }
  Status unminimize_window(std::string_view label) override {
    return with_window(label, [](WindowRecord& w) { w.minimized = false; });
  }
  Status close_window(std::string_view label) override {
    std::function<void()> destroyed;
    {
      std::lock_guard lock(mutex_);
      // Closing a window twice gives the "not found" error the second time, and closed gets no
      // second entry.
      if (windows_.erase(std::string(label)) == 0) return missing(label);
      closed.push_back(std::string(label));
      // Moved out, so the handler runs once per opening although the entry itself stays in
      // opened_windows.
      if (auto it = opened_windows.find(std::string(label)); it != opened_windows.end())
        destroyed = std::move(it->second.destroyed);
      changed_.notify_all();
    }
    // As a window system does: the window is gone before its handler hears it.
    if (destroyed) {
      // On the main thread the handler has finished when close_window returns; from another thread
      // it is queued and may still be pending.
      if (on_main_thread()) {
        destroyed();
      } else {
        (void)post(std::move(destroyed));
      }
    }
    return {};
  }

  Status emit_all(std::string_view event, const std::string& payload) override {
    if (refuse_events) return bfx_core::fail(bfx_core::CoreError::other("the web views are gone"));
    return record("", event, payload);
  }
  Status emit_to(std::string_view label, std::string_view event, const std::string& payload) override {
    // has_window takes and releases the lock itself before record takes it again. Holding it
    // across both would deadlock.
    if (!has_window(label)) return missing(label);
    return record(label, event, payload);
  }

  Status install_menu(const brimcott_framesift_lib::menu::Menu& menu) override {
    std::lock_guard lock(mutex_);
    // Once one menu is installed off the main thread this stays false, whatever follows.
    installed_on_main = installed_on_main && on_main_thread();
    menus.push_back(menu);
    menu_shown = true;
    return {};
  }
  Status remove_menu() override {
    std::lock_guard lock(mutex_);
    menu_shown = false;
    return {};
  }
  std::uint32_t presentation() const override {
    std::lock_guard lock(mutex_);
    return presentation_;
  }
  Status set_presentation(std::uint32_t options) override {
    std::lock_guard lock(mutex_);
    // Options of 0 are accepted even while refusing, so a presentation set earlier can still be
    // cleared.
    if (refuse_presentation && options != 0) {
      return bfx_core::fail(bfx_core::CoreError::other("the window manager refused the options"));
    }
    presentation_ = options;
    return {};
  }

  Status open_path(const std::filesystem::path& path) override {
    std::lock_guard lock(mutex_);
    if (refuse_open) return bfx_core::fail(bfx_core::CoreError::other("no application opens this file"));
    opened_paths.push_back(path);
    return {};
  }
  Status reveal(const std::vector<std::filesystem::path>& paths) override {
    std::lock_guard lock(mutex_);
    revealed.push_back(paths);
    return {};
  }
  Status share(std::string_view, const std::vector<std::filesystem::path>& paths, double, double) override {
    std::lock_guard lock(mutex_);
    shared.push_back(paths);
    return {};
  }
  Status clear_web_cache(std::string_view label, std::function<void()> done) override {
    // Called without the lock. The function set by the test takes over `done` and decides when to
    // call it.
    if (web_cache) return web_cache(label, std::move(done));
    return bfx_core::fail(bfx_core::CoreError::other("no web view"));
  }
  std::optional<std::filesystem::path> resource_dir() const override { return resources; }
  void quit() override {}

  // Runs the job on the main thread and waits.
  void on_main(std::function<void()> job) {
    // Must not be called on the main thread: the job would queue behind the one that is waiting
    // for it. The wait also keeps the locals captured by reference alive until the job is through.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    (void)post([&] {
      job();
      std::lock_guard lock(m);
      done = true;
      // Notified with m still held, so the waiting thread cannot return and destroy cv during the
      // call.
      cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
  }

  // Waits (up to a generous bound) until the predicate holds over the host.
  bool wait_for(const std::function<bool(FakeHost&)>& predicate) {
    // The predicate runs with the lock released, so it can use methods that lock, such as
    // events_named. The lock is held again before waiting goes on. The result is false if the
    // predicate still fails after 20 seconds.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
      lock.unlock();
      const bool ok = predicate(*this);
      lock.lock();
      return ok;
    });
  }

  std::vector<Event> events_named(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<Event> out;
    for (const auto& e : events) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  // An unknown label gives a record with all flags false, just like a hidden window; has_window
  // tells them apart.
  WindowRecord window(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? WindowRecord{} : it->second;
  }
  // Answers the file dialogs with the queued choices in turn; with none
  // queued it has no dialogs, as a shell without them.
  bfx_core::Result<brimcott_framesift_lib::DialogAnswer> file_dialog(
      const brimcott_framesift_lib::DialogRequest& request) override {
    {
      std::lock_guard lock(mutex_);
      // An empty list in the queue still counts as an answer. With an empty queue the base class
      // answers, called after the lock is released.
      if (!dialog_answers.empty()) {
        std::vector<std::filesystem::path> chosen = std::move(dialog_answers.front());
        dialog_answers.pop_front();
        return brimcott_framesift_lib::DialogAnswer(std::in_place, std::move(chosen));
      }
    }
    return Host::file_dialog(request);
  }

  std::vector<brimcott_framesift_lib::menu::Menu> menus_installed() const {
    std::lock_guard lock(mutex_);
    return menus;
  }

  // Knobs and records (guarded by mutex_ when the loop runs).
  bool refuse_windows = false;
  bool refuse_presentation = false;
  bool refuse_open = false;
  bool refuse_events = false;
  bool refuse_displays = false;
  std::vector<brimcott_framesift_lib::Display> display_list;
  std::map<std::string, brimcott_framesift_lib::Display> window_displays;    // the display showing each window
  // Entries stay after the window is closed, so windows_ and not this map tells what is open.
  std::map<std::string, brimcott_framesift_lib::WindowSpec> opened_windows;  // the last window of each label opened
  // Also true when no menu was installed at all, so it says something only together with menus.
  bool installed_on_main = true;
  bool menu_shown = false;
  std::optional<std::filesystem::path> resources;
  // The web view's side of clearing its cache; unset: there is no web view.
  std::function<Status(std::string_view, std::function<void()>)> web_cache;
  std::vector<std::string> opened;
  std::vector<std::string> closed;
  std::vector<std::filesystem::path> opened_paths;
  std::vector<std::vector<std::filesystem::path>> revealed;
  std::vector<std::vector<std::filesystem::path>> shared;
  std::vector<Event> events;
  std::vector<brimcott_framesift_lib::menu::Menu> menus;
  std::deque<std::vector<std::filesystem::path>> dialog_answers;

 private:
  // Takes no lock, because it is called both with and without mutex_ held.
  Status missing(std::string_view label) const {
    return bfx_core::fail(bfx_core::CoreError::other(fmt::format("window `{}` not found", label)));
  }
  template <class F>
  Status with_window(std::string_view label, F change) {
    // `change` runs under the lock, so it must not call the host.
    std::lock_guard lock(mutex_);
    auto it = windows_.find(std::string(label));
    if (it == windows_.end()) return missing(label);
    change(it->second);
    changed_.notify_all();
    return {};
  }
  Status record(std::string_view window, std::string_view event, const std::string& payload) {
    auto parsed = bfx_core::json::parse(payload);
    std::lock_guard lock(mutex_);
    // A payload that does not parse is kept as null, so the event still counts.
    events.push_back(Event{std::string(window), std::string(event), parsed ? *parsed : bfx_core::json::Json()});
    changed_.notify_all();
    return {};
  }
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      // Checking the queue after this wait, and not the flag, lets jobs accepted before the stop
      // still run before the thread ends.
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      // Destroys the job and what it captured before the lock is taken again, since a captured
      // object's destructor might call the host.
      job = nullptr;
      lock.lock();
      // Each finished job wakes wait_for, so predicates over state outside the host are tried
      // again too.
      changed_.notify_all();
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable_any changed_;
  std::deque<std::move_only_function<void()>> jobs_;
  std::map<std::string, WindowRecord> windows_;
  std::uint32_t presentation_ = 0;
  bool stopping_ = false;
  // Declared last: members are constructed in order, and the loop uses the mutex, the queue and
  // the conditions as soon as the thread starts.
  std::thread thread_;
};

}  // namespace bfx_test
