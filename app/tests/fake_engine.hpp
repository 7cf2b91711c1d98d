// An engine for tests: records what the shell asks of it.
#pragma once

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/engine.hpp"

namespace bfx_test {

// Stands in for the processing engine without processing anything: the methods that ask for work
// turn each call into a line of text in one shared list, while the plain queries leave no trace.
// One mutex guards that list, so the lines keep their order across methods and threads and a test
// can compare a whole sequence such as "cancel 1", "wait_idle", "start 1". Arguments worth
// checking are kept beside it as pairs of project id and id list. The test sets the failure fields
// before the calls and reads the records after them.
class FakeEngine final : public brimcott_framesift_lib::engine::ProcessingEngine {
 public:
  bfx_core::Status start(std::int64_t project_id, std::vector<std::int64_t> folder_ids) override {
    std::lock_guard lock(mutex_);
    // Recorded before the failure fields are looked at, so a start that throws or fails still
    // shows up in calls and in starts.
    calls.push_back("start " + std::to_string(project_id));
    starts.emplace_back(project_id, std::move(folder_ids));
    // With both fields set the exception wins. Neither is used up, so later starts fail the same
    // way until the test resets them.
    if (start_throws) throw std::runtime_error(*start_throws);
    if (start_error) return bfx_core::fail(*start_error);
    return {};
  }
  void cancel(std::int64_t project_id) override {
    std::lock_guard lock(mutex_);
    calls.push_back("cancel " + std::to_string(project_id));
  }
  void wait_idle() override {
    std::lock_guard lock(mutex_);
    calls.push_back("wait_idle");
    // Idle means no run is left: active_run answers nullopt from here on, even if the test had set
    // one.
    run.reset();
  }
  void shutdown() override {
    std::lock_guard lock(mutex_);
    calls.push_back("shutdown");
  }
  // The id list is dropped here, unlike in redo_thumbnails, which keeps it in redos.
  void prioritize(std::int64_t project_id, std::vector<std::int64_t>) override {
    std::lock_guard lock(mutex_);
    calls.push_back("prioritize " + std::to_string(project_id));
  }
  bfx_core::Status redo_thumbnails(std::int64_t project_id, std::vector<std::int64_t> photo_ids) override {
    std::lock_guard lock(mutex_);
    calls.push_back("redo_thumbnails " + std::to_string(project_id));
    redos.emplace_back(project_id, std::move(photo_ids));
    return {};
  }
  // Reads no member, so it takes no lock. Everything but the project id keeps its default.
  bfx_core::events::ProcessingStatus status(std::int64_t project_id) const override {
    bfx_core::events::ProcessingStatus idle;
    idle.project_id = project_id;
    return idle;
  }
  void announce(bfx_core::events::EngineEvent event) override {
    std::lock_guard lock(mutex_);
    calls.push_back("announce " + std::string(bfx_core::events::event_type(event)));
  }
  bfx_core::Status set_ai(std::shared_ptr<bfx_core::pipeline::AiRuntime> runtime, bool enabled) override {
    std::lock_guard lock(mutex_);
    calls.push_back(std::string("set_ai ") + (enabled ? "on" : "off"));
    ai_runtime = std::move(runtime);
    ai_enabled = enabled;
    return {};
  }
  std::pair<std::shared_ptr<bfx_core::pipeline::AiRuntime>, bool> ai() const override {
    std::lock_guard lock(mutex_);
    return {ai_runtime, ai_enabled};
  }
  std::optional<brimcott_framesift_lib::engine::ActiveRun> active_run() const override {
    std::lock_guard lock(mutex_);
    return run;
  }
  // Returns a copy made under the lock, so comparing it cannot race with a call that is still
  // adding lines.
  std::vector<std::string> recorded() const {
    std::lock_guard lock(mutex_);
    return calls;
  }

  // Set by the test before the calls.
  std::optional<bfx_core::CoreError> start_error;
  std::optional<std::string> start_throws;  // the text of what start throws
  std::optional<brimcott_framesift_lib::engine::ActiveRun> run;
  std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>> starts;
  std::shared_ptr<bfx_core::pipeline::AiRuntime> ai_runtime;
  bool ai_enabled = false;
  std::vector<std::pair<std::int64_t, std::vector<std::int64_t>>> redos;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls;
};

}  // namespace bfx_test
