/*
 * Implements the application handle over one shared Core, so copies of App see the same host,
 * states, jobs and listeners. An event goes to the web views through the host first and then to
 * the listeners in the back end, on the calling thread. Exit is a one-way flag that wakes sleepers
 * and asks the jobs to stop. Work for the main thread is posted to the host and waited for.
 */
#include "app/app.hpp"

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <vector>

namespace brimcott_framesift_lib {

using bfx_core::json::Json;

// Members are destroyed in reverse order, so the jobs go before the states, runtime and host
// declared above them.
struct App::Core {
  std::shared_ptr<Host> host;
  std::shared_ptr<Runtime> runtime;
  StateStore states;
  std::unique_ptr<Jobs> jobs;

  std::mutex listeners_mutex;
  // The transparent comparison lets a string_view be looked up without building a string.
  // Listeners of one event keep the order in which they were added.
  std::multimap<std::string, std::function<void(const Json&)>, std::less<>> listeners;  // guarded by listeners_mutex

  std::mutex exit_mutex;
  std::condition_variable exit_wake;
  bool exit_begun = false;  // guarded by exit_mutex
};

App::App(std::shared_ptr<Host> host, std::shared_ptr<Runtime> runtime) : core_(std::make_shared<Core>()) {
  core_->host = std::move(host);
  core_->runtime = std::move(runtime);
  // A reporting job's events go to every web view; the service holds the
  // application weakly, since the application owns it.
  core_->jobs =
      std::make_unique<Jobs>([weak = std::weak_ptr<Core>(core_)](std::string_view event, const Json& payload) {
        auto core = weak.lock();
        if (!core) return;
        // A window that cannot be reached misses the event; nothing more can be done for it.
        (void)App(core).emit_all(event, payload);
      });
}

Host& App::host() const { return *core_->host; }
StateStore& App::states() const { return core_->states; }
Runtime& App::runtime() const { return *core_->runtime; }
Jobs& App::jobs() const { return *core_->jobs; }

// The text is parsed only if someone listens. A parse error is therefore returned after the web
// views have already received the event.
Status App::emit_all_text(std::string_view event, const std::string& payload) const {
  if (auto sent = core_->host->emit_all(event, payload); !sent) return sent;
  std::vector<std::function<void(const Json&)>> targets;
  {
    std::lock_guard lock(core_->listeners_mutex);
    auto [first, last] = core_->listeners.equal_range(event);
    for (auto it = first; it != last; ++it) targets.push_back(it->second);
  }
  if (targets.empty()) return {};
  auto parsed = bfx_core::json::parse(payload);
  if (!parsed) return bfx_core::fail(bfx_core::CoreError::other(parsed.error()));
  for (const auto& listener : targets) listener(*parsed);
  return {};
}

Status App::emit_all(std::string_view event, const Json& payload) const {
  const std::string text = bfx_core::json::dump(payload);
  if (auto sent = core_->host->emit_all(event, text); !sent) return sent;
  std::vector<std::function<void(const Json&)>> targets;
  {
    // The listeners are copied under the lock and called after it is released, so a listener may
    // itself call listen or send an event without deadlock.
    std::lock_guard lock(core_->listeners_mutex);
    auto [first, last] = core_->listeners.equal_range(event);
    for (auto it = first; it != last; ++it) targets.push_back(it->second);
  }
  for (const auto& listener : targets) listener(payload);
  return {};
}

Status App::emit_to(std::string_view window, std::string_view event, const Json& payload) const {
  return core_->host->emit_to(window, event, bfx_core::json::dump(payload));
}

// Nothing here removes a listener, so one that captures an App by value would keep the Core alive
// for good; capture the weak handle instead.
void App::listen(std::string event, std::function<void(const Json&)> listener) const {
  std::lock_guard lock(core_->listeners_mutex);
  core_->listeners.emplace(std::move(event), std::move(listener));
}

void App::begin_exit() const {
  {
    // The flag changes under the mutex so that a sleeper cannot check it, miss the wake-up and
    // then wait out its full delay.
    std::lock_guard lock(core_->exit_mutex);
    core_->exit_begun = true;
  }
  core_->exit_wake.notify_all();
  core_->jobs->request_stop_all();
}

bool App::exiting() const {
  std::lock_guard lock(core_->exit_mutex);
  return core_->exit_begun;
}

bool App::sleep_unless_exiting(std::chrono::milliseconds delay) const {
  std::unique_lock lock(core_->exit_mutex);
  // The wait yields the flag's value at its end, so a spurious wake does not cut the delay short,
  // and an exit already begun returns false at once.
  return !core_->exit_wake.wait_for(lock, delay, [&] { return core_->exit_begun; });
}

Status run_on_main(const App& app, std::move_only_function<void()> job) {
  // Posting from the main thread and waiting there would block the very loop that has to run the
  // job.
  if (app.host().on_main_thread()) {
    job();
    return {};
  }
  // The promise travels with the job: a job destroyed unrun breaks it.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  auto posted = app.host().post([job = std::move(job), done]() mutable {
    job();
    done->set_value();
  });
  if (!posted) return posted;
  // Gives up the caller's share of the promise. Otherwise a job destroyed unrun would leave the
  // promise alive here, and the wait below would never end.
  done.reset();
  try {
    finished.get();
  } catch (const std::future_error&) {
    return bfx_core::fail(CoreError::other("the event loop has ended"));
  }
  return {};
}

}  // namespace brimcott_framesift_lib
