/*
 * Keeps at most one run in a slot shared by all copies of Engine, and lets callers start, extend,
 * cancel and await it. Starting either appends to the project's open run or takes the old run out,
 * joins its thread and installs a new one. Joins happen with the slot mutex released, counted in
 * joining so that wait_idle can also wait for threads taken by others. The AI runtime sits beside
 * the slot under its own lock, with a generation counter that marks older results as stale.
 */
#include "core/pipeline/engine.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <shared_mutex>
#include <thread>

#include "core/catalog/photo_files.hpp"
#include "core/catalog/projects.hpp"
#include "core/catalog/settings.hpp"
#include "core/db/row.hpp"
#include "core/db/stage_states.hpp"
#include "core/i18n.hpp"
#include "core/import/folders.hpp"
#include "core/pipeline/async_sink.hpp"
#include "core/util/cpu.hpp"
#include "core/util/thread.hpp"
#include "core/util/time.hpp"

namespace bfx_core::pipeline {

namespace fs = std::filesystem;

// A finished run stays in the slot until a later start takes it out, so its last status can still
// be read.
struct ActiveRun {
  std::shared_ptr<RunShared> run;
  std::thread thread;  // not joinable once wait_idle has taken it
};

struct EngineState {
  fs::path cache_root;
  std::shared_ptr<db::Database> db;
  // This and sink point to the same object. The concrete type is kept for flush_events, while the
  // run gets the plain EventSink.
  std::shared_ptr<AsyncSink> async_sink;
  std::shared_ptr<events::EventSink> sink;
  std::shared_ptr<WorkerPool> cpu;
  std::shared_ptr<WorkerPool> io;
  std::shared_ptr<WorkerPool> ai;
  EngineConfig config;
  Services services;

  mutable std::mutex slot_mutex;
  std::optional<ActiveRun> slot;  // guarded by slot_mutex
  // Run threads being joined by start or wait_idle outside the slot mutex.
  int joining = 0;  // guarded by slot_mutex
  mutable std::condition_variable joined;

  mutable std::shared_mutex ai_mutex;
  std::shared_ptr<AiRuntime> ai_runtime;  // guarded by ai_mutex
  bool ai_enabled = false;                // guarded by ai_mutex
  // Raised under ai_mutex's write side; read without it by stale checks.
  std::shared_ptr<std::atomic<std::uint64_t>> ai_generation = std::make_shared<std::atomic<std::uint64_t>>(0);

  // The run thread holds a copy of Engine and with it this state, so the destructor can run on
  // that very thread, which cannot join itself. Destroying a thread that is still joinable would
  // terminate the process.
  ~EngineState() {
    if (slot && slot->thread.joinable()) {
      if (slot->thread.get_id() == std::this_thread::get_id()) {
        join_later(std::move(slot->thread));  // the run thread held the last handle
      } else {
        slot->thread.join();
      }
    }
  }
};

// Leaves one processor free but never goes below two threads: 8 online gives 7, 2 or 1 gives 2,
// and 0 or a negative count gives 3.
EngineConfig EngineConfig::for_processors(long online) {
  EngineConfig config;
  config.cpu = online >= 1 ? std::max<long>(online - 1, 2) : 3;
  config.io = 2;
  return config;
}

EngineConfig EngineConfig::default_config() { return for_processors(static_cast<long>(util::usable_processors())); }

Result<Engine> Engine::create(std::shared_ptr<db::Database> db, fs::path cache_root,
                              std::shared_ptr<events::EventSink> sink, EngineConfig config, Services services) {
  // Done before a run of this engine can exist, so each row still marked running is a leftover and
  // not live work.
  auto interrupted = db->write([](db::Connection& tx) {
    return tx.execute("UPDATE processing_jobs SET status = 'interrupted', finished_at = ?1 WHERE status = 'running'",
                      util::now_ms());
  });
  if (!interrupted) return fail(interrupted.error());

  auto state = std::make_shared<EngineState>();
  auto cpu = WorkerPool::create("cpu", config.cpu, config.niceness);
  if (!cpu) return fail(cpu.error());
  auto io = WorkerPool::create("io", config.io, config.niceness);
  if (!io) return fail(io.error());
  auto ai = WorkerPool::create("ai", 1, config.niceness);
  if (!ai) return fail(ai.error());
  state->cache_root = std::move(cache_root);
  state->db = std::move(db);
  state->async_sink = std::make_shared<AsyncSink>(std::move(sink));
  state->sink = state->async_sink;
  state->cpu = std::move(*cpu);
  state->io = std::move(*io);
  state->ai = std::move(*ai);
  state->config = config;
  state->services = std::move(services);
  return Engine(std::move(state));
}

namespace {

// Engine::start; a start that must not disturb another project's run
// (`replace_others` false) does nothing while one is in the slot unfinished.
Status start_run(const Engine& engine, EngineState& state, std::int64_t project_id,
                 std::vector<std::int64_t> folder_ids, bool replace_others) {
  auto project = state.db->read([&](db::Connection& c) { return catalog::projects::load(c, project_id); });
  if (!project) return fail(project.error());
  if (!*project) return fail(catalog::projects::not_found_error(project_id));
  auto rows = import::folders(*state.db, project_id);
  if (!rows) return fail(rows.error());
  // The loop below appends to folder_ids, so it searches an unchanging copy. With 4 given and
  // folders 4 and 7 pending, the result is 4, 7.
  const std::vector<std::int64_t> given = folder_ids;
  for (const auto& row : *rows) {
    if ((row.status == "pending" || row.status == "scanning") &&
        std::find(given.begin(), given.end(), row.id) == given.end()) {
      folder_ids.push_back(row.id);
    }
  }

  std::unique_lock lock(state.slot_mutex);
  // Only an unfinished, uncancelled run of the same project can take more folders; otherwise
  // control falls through to the replacement loop with folder_ids intact.
  if (state.slot && state.slot->run->project_id == project_id && !state.slot->run->finished.load() &&
      !state.slot->run->cancel->load()) {
    RunShared& run = *state.slot->run;
    // The check of closed and the appends share one hold of queue_mutex, so a run that closes
    // under that mutex cannot do so between them and strand the new ids.
    std::unique_lock queue(run.queue_mutex);
    if (!run.closed.load()) {
      run.more_queued.store(true);
      for (std::int64_t id : folder_ids) {
        if (std::find(run.scan_queue.begin(), run.scan_queue.end(), id) == run.scan_queue.end()) {
          run.scan_queue.push_back(id);
        }
      }
      queue.unlock();
      run.notify();
      return {};
    }
  }

  // Stop whatever occupies the slot. Another start may install its run while
  // this one waits outside the mutex; that run is stopped the same way, so no
  // run thread is ever left without an owner.
  while (state.slot) {
    // Checked again on each turn, because another project's run may have been installed while the
    // mutex was released for a join.
    if (!replace_others && state.slot->run->project_id != project_id && !state.slot->run->finished.load()) {
      return {};
    }
    // The slot is emptied before the mutex is released, so no other caller can take the same
    // thread and join it twice.
    ActiveRun old = std::move(*state.slot);
    state.slot.reset();
    // A run already closed to new folders is not cancelled, only waited for.
    if (!old.run->closed.load()) old.run->request_cancel();
    old.run->notify();
    if (old.thread.joinable()) {
      state.joining++;
      lock.unlock();
      old.thread.join();
      lock.lock();
      state.joining--;
      state.joined.notify_all();
    }
  }

  // The loop ends with the slot empty and the mutex held. It stays held until the slot is filled
  // below, so two starts cannot both install a run.
  auto run = std::make_shared<RunShared>(project_id, std::move(folder_ids));
  fs::path cache_dir = state.cache_root / (*project)->uuid;
  // The run's loops and monitor are started by its thread and inherit its priority.
  auto thread = spawn_thread(fmt::format("bfx-run-{}", project_id), [engine, run, cache_dir] {
    util::lower_thread_priority(engine.config().niceness);
    coordinate(engine, run, cache_dir);
  });
  if (!thread) {
    const std::string error = thread.error().to_string();
    return fail(
        CoreError::other(i18n::tr("cannot start processing: " + error, "pemrosesan tidak dapat dimulai: " + error)));
  }
  state.slot = ActiveRun{std::move(run), std::move(*thread)};
  return {};
}

}  // namespace

Status Engine::start(std::int64_t project_id, std::vector<std::int64_t> folder_ids) const {
  return start_run(*this, *state_, project_id, std::move(folder_ids), true);
}

// Tries to hand the photos to an open run under the slot mutex and falls back to start_run when
// there is none. Returning success without doing anything is a valid outcome here, as the photos'
// pending state is already stored.
Status Engine::redo_thumbnails(std::int64_t project_id, std::vector<std::int64_t> photo_ids) const {
  {
    std::lock_guard lock(state_->slot_mutex);
    if (state_->slot && !state_->slot->run->finished.load()) {
      RunShared& run = *state_->slot->run;
      // Another project's run, or this project's run being stopped: the photos
      // are picked up when this project runs next.
      if (run.project_id != project_id || run.cancel->load()) return {};
      {
        std::unique_lock queue(run.queue_mutex);
        if (!run.closed.load()) {
          run.more_queued.store(true);  // another pass should the thumbnail loop be over
          // Released before priority_mutex is taken, so that at most one mutex of the run is held
          // beside the slot mutex.
          queue.unlock();
          {
            std::lock_guard priority(run.priority_mutex);
            // Appends and skips ids already waiting, unlike prioritize, which replaces the list.
            for (std::int64_t id : photo_ids) {
              if (std::find(run.priority.begin(), run.priority.end(), id) == run.priority.end()) {
                run.priority.push_back(id);
              }
            }
          }
          run.notify();
          return {};
        }
      }
    }
  }
  // slot_mutex is released by now, as start_run locks it itself. Passing false protects a run of
  // another project that was installed in between.
  return start_run(*this, *state_, project_id, {}, false);
}

// The query ties the photo to the project's uuid, so a photo of another project answers none
// before anything is written.
Result<std::optional<std::int64_t>> reset_missing_thumbnail(db::Database& db, std::string_view project_uuid,
                                                            std::int64_t photo_id) {
  auto owner = db.read([&](db::Connection& c) {
    return db::read_values<std::int64_t>(c,
                                         "SELECT p.project_id FROM photos p JOIN projects r ON r.id = p.project_id "
                                         "WHERE p.id = ?1 AND r.uuid = ?2",
                                         photo_id, std::string(project_uuid));
  });
  if (!owner) return fail(owner.error());
  if (owner->empty()) return std::optional<std::int64_t>();
  auto reset = catalog::photos::reset_thumbnail(db, photo_id);
  if (!reset) return fail(reset.error());
  return std::optional<std::int64_t>(*reset);
}

// Only asks the run to stop and does not wait. The run stays in the slot, where a later start sees
// the cancel flag and replaces it instead of appending.
void Engine::cancel(std::int64_t project_id) const {
  std::lock_guard lock(state_->slot_mutex);
  if (state_->slot && state_->slot->run->project_id == project_id) state_->slot->run->request_cancel();
}

void Engine::prioritize(std::int64_t project_id, std::vector<std::int64_t> photo_ids) const {
  std::lock_guard lock(state_->slot_mutex);
  if (!state_->slot || state_->slot->run->project_id != project_id) return;
  RunShared& run = *state_->slot->run;
  {
    std::lock_guard priority(run.priority_mutex);
    // Replaces the earlier wishes: 5, 6 followed by 9 leaves just 9, and an empty list clears
    // them.
    run.priority.assign(photo_ids.begin(), photo_ids.end());
  }
  run.notify();
}

events::ProcessingStatus Engine::status(std::int64_t project_id) const {
  std::lock_guard lock(state_->slot_mutex);
  // This also answers for a finished run still in the slot; any other project gets a default
  // status carrying its id.
  if (state_->slot && state_->slot->run->project_id == project_id) return state_->slot->run->status_copy();
  events::ProcessingStatus idle;
  idle.project_id = project_id;
  return idle;
}

Status Engine::set_ai(std::shared_ptr<AiRuntime> runtime, bool enabled) const {
  // Built before the runtime is moved away below. A null runtime that is switched off gives
  // "false:", and flipping the switch alone already changes the key.
  std::string key = std::string(enabled ? "true" : "false") + ":" + (runtime ? runtime->results_key() : "");
  {
    std::unique_lock lock(state_->ai_mutex);
    state_->ai_runtime = std::move(runtime);
    state_->ai_enabled = enabled;
    // Raised before the results are set back: a batch that took the older
    // configuration and commits after the reset finds itself stale.
    state_->ai_generation->fetch_add(1);
  }
  auto stored = catalog::settings::get<std::string>(*state_->db, "ai_results_key");
  if (!stored) return fail(stored.error());
  // With no key stored yet this is false, so the first call takes the full redo.
  const bool same = *stored && **stored == key;
  auto reset = state_->db->write([&](db::Connection& tx) {
    // An unchanged key keeps finished results and retries only failed and unavailable photos; a
    // changed key sets finished ones back as well.
    static const std::string kRetrySql =
        db::stage_sql("UPDATE photos SET ai_state = {pending} WHERE ai_state IN ({failed}, {unavailable})");
    static const std::string kRedoSql =
        db::stage_sql("UPDATE photos SET ai_state = {pending} WHERE ai_state IN ({done}, {failed}, {unavailable})");
    return tx.execute(same ? kRetrySql : kRedoSql);
  });
  if (!reset) return fail(reset.error());
  // Stored last: if the reset fails, the old key remains and the next call with this configuration
  // still sees a change.
  return catalog::settings::set(*state_->db, "ai_results_key", key);
}

// Takes only the thread and leaves the run in the slot, so status keeps working during the join. A
// start that meets the slot then finds nothing joinable and moves on.
void Engine::wait_idle() const {
  std::unique_lock lock(state_->slot_mutex);
  if (state_->slot && state_->slot->thread.joinable()) {
    std::thread thread = std::move(state_->slot->thread);
    state_->joining++;
    lock.unlock();
    thread.join();
    lock.lock();
    state_->joining--;
    state_->joined.notify_all();
  }
  // Another caller may have taken the thread first. Waiting for the count to reach zero keeps this
  // call from returning while that join is still going on.
  state_->joined.wait(lock, [this] { return state_->joining == 0; });
}

void Engine::shutdown() const {
  {
    // The order matters: the run has to end before the flush, so that the last events it emits are
    // in the queue by then.
    std::lock_guard lock(state_->slot_mutex);
    if (state_->slot) state_->slot->run->request_cancel();
  }
  wait_idle();
  flush_events();
}

std::optional<std::int64_t> Engine::running_project() const {
  std::lock_guard lock(state_->slot_mutex);
  if (state_->slot && !state_->slot->run->finished.load()) return state_->slot->run->project_id;
  return std::nullopt;
}

void Engine::flush_events() const { state_->async_sink->flush(); }

const std::shared_ptr<db::Database>& Engine::database() const { return state_->db; }
const std::shared_ptr<events::EventSink>& Engine::sink() const { return state_->sink; }
const std::shared_ptr<WorkerPool>& Engine::cpu_pool() const { return state_->cpu; }
const std::shared_ptr<WorkerPool>& Engine::io_pool() const { return state_->io; }
const std::shared_ptr<WorkerPool>& Engine::ai_pool() const { return state_->ai; }
const EngineConfig& Engine::config() const { return state_->config; }
const Services& Engine::services() const { return state_->services; }

std::pair<std::shared_ptr<AiRuntime>, bool> Engine::ai() const {
  std::shared_lock lock(state_->ai_mutex);
  return {state_->ai_runtime, state_->ai_enabled};
}

// All three are read under one lock. Read separately, an old runtime could be paired with a newer
// generation, and its stale results would pass as current.
AiSlot Engine::ai_slot() const {
  std::shared_lock lock(state_->ai_mutex);
  return AiSlot{state_->ai_runtime, state_->ai_enabled, state_->ai_generation->load()};
}

std::uint64_t Engine::ai_generation() const { return state_->ai_generation->load(); }

std::function<std::uint64_t()> Engine::ai_generation_reader() const {
  return
      [counter = std::shared_ptr<const std::atomic<std::uint64_t>>(state_->ai_generation)] { return counter->load(); };
}

}  // namespace bfx_core::pipeline
