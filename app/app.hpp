// The application handle: a cheap shared reference to the running shell (its
// host, managed states and runtime), handed to commands, the media scheme,
// the menu and the threads that report back.
#pragma once

#include <chrono>
#include <concepts>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/event.hpp"
#include "app/host.hpp"
#include "app/jobs.hpp"
#include "app/runtime.hpp"
#include "app/state.hpp"
#include "core/json.hpp"

namespace brimcott_framesift_lib {

class App {
 public:
  struct Core;

  App(std::shared_ptr<Host> host, std::shared_ptr<Runtime> runtime);
  explicit App(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  Host& host() const;
  StateStore& states() const;
  Runtime& runtime() const;
  // Long work started by commands; cancelled and joined at exit.
  Jobs& jobs() const;
  template <class T>
  std::shared_ptr<T> state() const {
    return states().get<T>();
  }

  // Sends an event to every web view, then to the listeners inside the back
  // end; when the web views cannot be reached the listeners are not called.
  // Only the payload its declaration names is taken. A record with a writer
  // of text of its own (a large one) is sent as that text; the listeners get
  // it parsed, only when any listens.
  template <class P, class C, std::same_as<P> T>
  Status emit_all(const Event<P, C>& event, const T& payload) const {
    if constexpr (requires {
                    { payload.to_json_text() } -> std::same_as<std::string>;
                  }) {
      return emit_all_text(event.name, payload.to_json_text());
    } else {
      return emit_all(event.name, event.json(payload));
    }
  }
  template <class P, class C, std::same_as<P> T>
  Status emit_to(std::string_view window, const Event<P, C>& event, const T& payload) const {
    return emit_to(window, event.name, event.json(payload));
  }
  // A listener of an event inside the back end (called on the emitting thread).
  void listen(std::string event, std::function<void(const bfx_core::json::Json&)> listener) const;

  // The exit has begun: jobs are asked to stop and waits give up.
  void begin_exit() const;
  bool exiting() const;
  // Waits for the delay; false when the exit began first.
  bool sleep_unless_exiting(std::chrono::milliseconds delay) const;

  std::weak_ptr<Core> weak() const { return core_; }

 private:
  // By name: only for the declarations above and the jobs' reporters.
  Status emit_all(std::string_view event, const bfx_core::json::Json& payload) const;
  Status emit_all_text(std::string_view event, const std::string& payload) const;
  Status emit_to(std::string_view window, std::string_view event, const bfx_core::json::Json& payload) const;

  std::shared_ptr<Core> core_;
};

// Runs the job on the main thread and waits for it (at once when called there).
// Fails when the event loop has ended before the job could run.
Status run_on_main(const App& app, std::move_only_function<void()> job);

}  // namespace brimcott_framesift_lib
