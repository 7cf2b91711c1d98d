// The storage commands: the storage report, clearing caches (refused while
// an export runs, with processing stopped and resumed around it and the web
// view's caches emptied), orphaned caches, the cache size, revealing the
// cache folder and deleting a catalog backup.
#include "app/commands/storage.hpp"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/commands/files.hpp"
#include "app/commands/modules.hpp"
#include "core/catalog/preferences.hpp"
#include "core/catalog/projects.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/media/full.hpp"
#include "core/render/render.hpp"
#include "core/storage/backups.hpp"
#include "core/storage/clear.hpp"
#include "core/storage/report.hpp"

namespace brimcott_framesift_lib::commands {

namespace storage {

namespace fs = std::filesystem;
namespace core_storage = bfx_core::storage;
using bfx_core::CoreError;
using bfx_core::fail;
using bfx_core::Result;
using bfx_core::Status;

// Gathers what must survive a clear from the sources other modules register, then runs the clear
// between stopping and restarting the engine. A clear passes through refusal, collection of what
// is in use, cancelling an affected run, deletion, restart, and last the web view's answer. The
// engine is restarted before a failed deletion is reported, so an error does not leave processing
// stopped. The registration at the end binds these functions to command names and sets the
// full-size cache limit at start.
constexpr std::string_view kTarget = "brimcott_framesift_lib::commands::storage";

// Every develop render and every decode of an original waits while a
// project's files go: the pause holds the render stripes and both slots.
core_storage::RenderPause hold_renders() {
  return core_storage::RenderPause(
      std::make_shared<bfx_core::render::RendersPaused>(bfx_core::render::pause_renders()));
}

// Merges the answers of every source into sets, so a project shared through two sources is held
// once. A source may leave either function empty and is then skipped. One failed answer fails the
// whole call, because a partial list would let the clear treat a shared project as free.
Result<core_storage::InUse> in_use(const App& shell) {
  core_storage::InUse out;
  for (const StorageSource& source : registry_of(shell)->storage_sources()) {
    if (source.running_booth_event) {
      if (auto event = source.running_booth_event()) out.booth.insert(*event);
    }
    if (source.shared_projects) {
      auto shared = source.shared_projects();
      if (!shared) return fail(shared.error());
      out.projects.insert(shared->begin(), shared->end());
    }
  }
  return out;
}

// Stops at the first source that reports an export. With no sources, or none that supplies the
// function, the answer is false.
bool exports_running(const App& shell) {
  const auto& sources = registry_of(shell)->storage_sources();
  return std::any_of(sources.begin(), sources.end(),
                     [](const StorageSource& s) { return s.exports_running && s.exports_running(); });
}

// Tells whether the request covers the running project. A request without a project list covers
// all of them, while an empty list covers none. The run carries a row id and the request carries
// uuids, so the project is looked up to compare them.
bool touches(state::AppState& app, const core_storage::ClearRequest& request, std::int64_t project_id) {
  if (!request.projects) return true;
  auto project = bfx_core::catalog::projects::get(*app.db, project_id);
  if (!project) return false;
  for (const auto& uuid : *request.projects) {
    if (uuid == project->uuid) return true;
  }
  return false;
}

// The shell answers through `done` on its main thread; the wait happens here,
// on a blocking worker. A `done` dropped uncalled closes the channel: the
// answer will never come, so the wait ends at once.
Status clear_web_cache(Host& host, std::string_view window, std::chrono::milliseconds timeout) {
  // Shared by the waiter and the callback, so an answer that arrives after the timeout still finds
  // a live mutex and condition variable.
  struct Channel {
    std::mutex mutex;
    std::condition_variable cv;
    bool signalled = false;
    bool closed = false;
  };
  struct Sender {
    std::shared_ptr<Channel> channel;
    void send() const {
      std::lock_guard lock(channel->mutex);
      channel->signalled = true;
      channel->cv.notify_all();
    }
    // Runs when the last copy of the callback is gone, which is how a dropped callback is noticed.
    // After a normal answer both flags may be set.
    ~Sender() {
      std::lock_guard lock(channel->mutex);
      channel->closed = true;
      channel->cv.notify_all();
    }
  };
  auto channel = std::make_shared<Channel>();
  // Built in place: a temporary Sender would close the channel as it was destroyed.
  auto sender = std::make_shared<Sender>(channel);
  auto asked = host.clear_web_cache(window, [sender] { sender->send(); });
  // Gives up this function's own reference so that only the callback keeps the sender alive.
  // Without this, a dropped callback would go unnoticed until the full timeout had passed.
  sender.reset();
  if (!asked) return fail(CoreError::other(asked.error().text()));
  std::unique_lock lock(channel->mutex);
  // The predicate also covers an answer given before the wait began, and it ignores spurious
  // wakeups.
  channel->cv.wait_for(lock, timeout, [&] { return channel->signalled || channel->closed; });
  // Tests only `signalled`, so a timeout and a dropped callback end in the same error.
  if (!channel->signalled) {
    return fail(CoreError::other(bfx_core::i18n::tr("The web cache did not answer.", "Cache web tidak menjawab.")));
  }
  return {};
}

Result<core_storage::ClearOutcome> clear_cache(const App& shell, state::AppState& app, const std::string& window,
                                               const core_storage::ClearRequest& request,
                                               std::chrono::milliseconds web_timeout) {
  using core_storage::CachePart;
  // Only these parts conflict with an export. A request for the web cache alone goes ahead while
  // one runs.
  const bool project_parts = request.has(CachePart::Previews) || request.has(CachePart::Full) ||
                             request.has(CachePart::Edited) || request.has(CachePart::Masks);
  if (project_parts && exports_running(shell)) {
    return fail(CoreError::invalid_input(
        bfx_core::i18n::tr("An export is running. Clear the cache once it has finished.",
                           "Ekspor sedang berjalan. Bersihkan cache setelah ekspor selesai.")));
  }
  auto used = in_use(shell);
  if (!used) return fail(used.error());
  const fs::path web_dir = app.cache_dir / "WebKit";
  const bool web = request.has(CachePart::Web);
  const std::uint64_t web_before = web ? core_storage::dir_size(web_dir) : 0;

  // Loaded before the run is cancelled, so a failure here returns with processing untouched.
  auto preferences = bfx_core::catalog::preferences::load(*app.db);
  if (!preferences) return fail(preferences.error());
  std::optional<std::int64_t> stopped;
  // Only a request that includes previews stops the run, and only if it covers that run's project.
  if (auto run = app.engine->active_run();
      run && !run->finished && request.has(CachePart::Previews) && touches(app, request, run->project_id)) {
    app.engine->cancel(run->project_id);
    // Waits for the cancelled run to wind down, so that it is not still working while the files
    // are deleted.
    app.engine->wait_idle();
    stopped = run->project_id;
  }
  // The pause is passed as a function, so it begins when the clear calls it and not during the
  // checks above.
  auto outcome = core_storage::clear(*app.db, app.cache_dir, request, *used, hold_renders);
  std::optional<std::int64_t> restart;
  // At most one project is started. The last project wins if the clear reset it; otherwise the
  // stopped one resumes. With project 7 stopped and last project 3 reset, 3 is started. A failed
  // clear skips the first branch and resumes 7.
  const auto last = preferences->last_project_id;
  if (outcome && last &&
      std::find(outcome->reset_projects.begin(), outcome->reset_projects.end(), *last) !=
          outcome->reset_projects.end()) {
    restart = *last;
  } else if (stopped) {
    restart = stopped;
  }
  if (restart) {
    // A failed restart is only logged, since the result of the clear still has to reach the
    // caller.
    if (auto started = app.engine->start(*restart, {}); !started) {
      bfx_core::log::warn(kTarget, "could not resume processing after clearing the cache",
                          {{"project", *restart}, {"error", started.error()}});
    }
  }
  if (!outcome) return fail(outcome.error());
  if (web) {
    // Comes after the deletion, so an error here does not undo what was already cleared.
    if (auto cleared = clear_web_cache(shell.host(), window, web_timeout); !cleared) return fail(cleared.error());
    const std::uint64_t web_after = core_storage::dir_size(web_dir);
    // The sizes are unsigned, so the difference is added only if the folder shrank: 500 before and
    // 120 after adds 380, while 100 before and 130 after adds nothing instead of wrapping.
    if (web_after < web_before) outcome->freed += web_before - web_after;
  }
  bfx_core::log::info(kTarget, "cache cleared",
                      {{"freed", outcome->freed},
                       {"regenerated", outcome->reset_projects.size()},
                       {"kept_unreachable", outcome->kept_unreachable}});
  return outcome;
}

}  // namespace storage

using namespace ipc;

void register_storage(Registry& registry) {
  namespace core_storage = bfx_core::storage;
  // The full-size cache's limit comes from the preferences, before any
  // picture is served.
  registry.on_start("full-cache-limit", [](const App& shell) -> Status {
    // The state is fetched by hand here and may be absent, unlike the `Managed` arguments of the
    // commands below.
    auto app = shell.state<state::AppState>();
    if (!app) return fail(CoreError::other("the application state is not set up"));
    auto prefs = bfx_core::catalog::preferences::load(*app->db);
    if (!prefs) return fail(prefs.error());
    bfx_core::media::set_full_cache_limit(bfx_core::catalog::preferences::full_cache_limit_bytes(prefs->full_cache_gb));
    return {};
  });
  CommandTable& table = registry.commands();
  table.add("storage_report",
            [](Managed<state::AppState> app) { return core_storage::report(*app->db, app->cache_dir, app->data_dir); });
  table.add("cache_size", [](Managed<state::AppState> app) { return core_storage::dir_size(app->cache_dir); });
  table.add("remove_orphan_caches", [](Managed<state::AppState> app) {
    return core_storage::remove_orphans(*app->db, app->cache_dir, storage::hold_renders);
  });
  table.add("reveal_cache_folder",
            [](App shell, Managed<state::AppState> app) { return files::reveal(shell.host(), {app->cache_dir}); });
  table.add("delete_catalog_backup",
            [](Managed<state::AppState> app, Arg<"name", std::string> name) -> Result<std::uint64_t> {
              auto freed = core_storage::delete_catalog_backup(app->data_dir, *name);
              if (freed) bfx_core::log::info(storage::kTarget, "deleted a catalog backup", {{"freed", *freed}});
              return freed;
            });
  table.add("clear_cache", [](App shell, CallingWindow window, Managed<state::AppState> app,
                              Arg<"request", core_storage::ClearRequest> request) {
    // Leaves out the timeout, so the default of 15 seconds from the header applies.
    return storage::clear_cache(shell, *app, window.label, *request);
  });
}

}  // namespace brimcott_framesift_lib::commands
