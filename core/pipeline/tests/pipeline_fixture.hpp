// Test stages, a recording event sink and a catalog with a project.
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/import/tests/import_fixture.hpp"
#include "core/pipeline/engine.hpp"
#include "core/pipeline/runner.hpp"

namespace bfx_test {

// The names the system shows for this process's threads (at most 15 bytes each).
inline std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "comm");
    std::string name;
    // A thread can end between being listed and being read; its file then fails to open or read
    // and the name is left out.
    if (in && std::getline(in, name)) names.push_back(name);
  }
  return names;
}

// Keeps events in the order they arrive. The mutex lets emit be called from several threads, and
// readers work on a copy that later events do not change.
class RecordingSink : public bfx_core::events::EventSink {
 public:
  void emit(bfx_core::events::EngineEvent event) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<bfx_core::events::EngineEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  template <class T>
  std::vector<T> of() const {
    std::vector<T> out;
    for (const auto& e : events()) {
      if (auto* p = std::get_if<T>(&e)) out.push_back(*p);
    }
    return out;
  }
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& e : events()) out.emplace_back(bfx_core::events::event_type(e));
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<bfx_core::events::EngineEvent> events_;
};

// A stage over one state column of photos: `process` answers the photo id
// doubled, unless `behaviour` says otherwise; `commit` sets the column to 1
// or records the failure.
class ColumnStage : public bfx_core::pipeline::Stage<std::int64_t> {
 public:
  using Out = bfx_core::pipeline::StageResult<std::int64_t>;
  ColumnStage(std::string column, bfx_core::events::StageKind kind) : column_(std::move(column)), kind_(kind) {}

  // An empty function means the default. No lock guards these hooks or announce, so set them
  // before other threads use the stage.
  std::function<Out(std::int64_t)> behaviour;
  // Takes the place of the base class's batch handling, so ids given to it do not show up in
  // processed() unless it calls process itself.
  std::function<std::vector<Out>(const std::vector<std::int64_t>&)> batch_behaviour;
  std::function<bfx_core::Status()> commit_hook;
  std::function<bfx_core::Status()> pending_hook;
  bool announce = true;

  bfx_core::events::StageKind kind() const override { return kind_; }

  // Pages by id, with after excluded: for waiting photos 4, 5 and 9 and a limit of 2, after 0
  // gives 4 and 5, and after 5 gives 9. The column name is formatted in because SQL parameters can
  // only stand for values.
  bfx_core::Result<std::vector<std::int64_t>> pending(bfx_core::db::Connection& c, std::int64_t project,
                                                      std::int64_t after, std::int64_t limit) override {
    if (pending_hook) {
      if (auto ok = pending_hook(); !ok) return bfx_core::fail(ok.error());
    }
    return c.query_all(
        fmt::format("SELECT id FROM photos WHERE project_id = ?1 AND {} = 0 AND status != 'missing' "
                    "AND id > ?2 ORDER BY id LIMIT ?3",
                    column_),
        [](const bfx_core::db::Statement& s) { return s.column_i64(0); }, project, after, limit);
  }

  Out process(std::int64_t id) override {
    {
      // The lock ends before behaviour runs, so one that blocks does not hold up other threads or
      // processed(), which already lists this id.
      std::lock_guard lock(mutex_);
      processed_.push_back(id);
    }
    if (behaviour) return behaviour(id);
    return id * 2;
  }

  std::vector<Out> process_batch(const std::vector<std::int64_t>& ids) override {
    if (batch_behaviour) return batch_behaviour(ids);
    return Stage::process_batch(ids);
  }

  // The result value itself is not stored. Failed photos are returned along with successful ones,
  // and the first SQL error ends the call before the batch is counted.
  bfx_core::Result<std::vector<std::int64_t>> commit(
      bfx_core::db::Connection& tx, std::vector<bfx_core::pipeline::ResultPair<std::int64_t>>& results) override {
    std::vector<std::int64_t> ids;
    for (auto& [id, result] : results) {
      if (result) {
        auto ok = tx.execute(fmt::format("UPDATE photos SET {} = 1 WHERE id = ?1", column_), id);
        if (!ok) return bfx_core::fail(ok.error());
      } else {
        auto ok = bfx_core::pipeline::stages::record_failure(tx, id, bfx_core::pipeline::stages::StateColumn::Thumb,
                                                             result.error());
        if (!ok) return bfx_core::fail(ok.error());
      }
      ids.push_back(id);
    }
    {
      std::lock_guard lock(mutex_);
      // Counted before the hook, so a batch of 3 that commit_hook then fails still adds a 3 to
      // commits().
      commits_.push_back(results.size());
    }
    if (commit_hook) {
      if (auto ok = commit_hook(); !ok) return bfx_core::fail(ok.error());
    }
    // The rows are updated here, but the caller is told of none.
    if (!announce) return std::vector<std::int64_t>{};
    return ids;
  }

  std::vector<std::int64_t> processed() const {
    std::lock_guard lock(mutex_);
    return processed_;
  }
  std::vector<std::size_t> commits() const {
    std::lock_guard lock(mutex_);
    return commits_;
  }

 private:
  std::string column_;
  bfx_core::events::StageKind kind_;
  mutable std::mutex mutex_;
  std::vector<std::int64_t> processed_;
  std::vector<std::size_t> commits_;
};

struct PipelineCatalog : ProjectCatalog {
  std::int64_t folder_id = 0;

  // A folder row and `count` photo rows in it; returns their ids.
  std::vector<std::int64_t> photos(int count) {
    // Zero stands for no folder yet; the first call makes one and later calls add to it.
    if (folder_id == 0) {
      auto id = db->write([&](bfx_core::db::Connection& tx) -> bfx_core::Result<std::int64_t> {
        auto ok = tx.execute(
            "INSERT INTO project_folders (project_id, path, added_at, status) VALUES (?1, '/nowhere', 1, 'ok')",
            project_id);
        if (!ok) return bfx_core::fail(ok.error());
        return tx.last_insert_rowid();
      });
      folder_id = *id;
    }
    std::vector<std::int64_t> ids;
    // Static, so the count runs on over calls and fixtures in the process and no path repeats: a
    // first photos(3) makes 0.jpg to 2.jpg, and the next call starts at 3.jpg.
    static int serial = 0;
    for (int i = 0; i < count; ++i) {
      ids.push_back(insert_photo(folder_id, fmt::format("/nowhere/{}.jpg", serial++), "x.jpg"));
    }
    return ids;
  }
};

}  // namespace bfx_test
