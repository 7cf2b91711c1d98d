// What the shell needs of the processing engine. The engine itself lives
// below the application layer; an adapter in app/ implements this interface
// over it, so the shell and its commands never depend on the engine's insides.
//
// Threading: every operation may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/events.hpp"

namespace bfx_core::pipeline {
class AiRuntime;
}

namespace brimcott_framesift_lib::engine {

using bfx_core::Status;

// The engine's one active run, as seen under its active-run lock.
struct ActiveRun {
  std::int64_t project_id = 0;
  bool finished = false;
};

class ProcessingEngine {
 public:
  virtual ~ProcessingEngine() = default;

  // Starts (or extends) the processing run of a project over the given
  // folders plus its pending ones. Fails with NotFound "project {}" for a
  // missing project, or Other "cannot start processing: {}".
  virtual Status start(std::int64_t project_id, std::vector<std::int64_t> folder_ids) = 0;
  // Asks the active run to stop when it belongs to the project; never waits.
  virtual void cancel(std::int64_t project_id) = 0;
  // Waits until the run thread (if any) has ended.
  virtual void wait_idle() = 0;
  // Cancels and stops the active run and waits for its thread.
  virtual void shutdown() = 0;
  virtual std::optional<ActiveRun> active_run() const = 0;
  // Replaces the photos the project's run handles first; dropped when the
  // project's run is not the active one.
  virtual void prioritize(std::int64_t project_id, std::vector<std::int64_t> photo_ids) = 0;
  // Has the photos' thumbnails (already set back to pending) made again
  // without stopping any run: inside the project's run when it is the one
  // going on, at the project's next run when another project's run is, else
  // by starting the project's run.
  virtual Status redo_thumbnails(std::int64_t project_id, std::vector<std::int64_t> photo_ids) = 0;
  // The status of the project's run (running or ended), else the idle status.
  virtual bfx_core::events::ProcessingStatus status(std::int64_t project_id) const = 0;
  // Tells the views of a change a command made to what the engine's runs
  // also change (groups, moments, people, taste): through the engine's own
  // sink, behind the events its run has already sent.
  virtual void announce(bfx_core::events::EngineEvent event) = 0;
  // Installs the AI runtime and whether AI is on; results of the runtime
  // installed before are not stored any more.
  virtual Status set_ai(std::shared_ptr<bfx_core::pipeline::AiRuntime> runtime, bool enabled) = 0;
  // The AI runtime installed and whether AI is on; an engine without AI has none.
  virtual std::pair<std::shared_ptr<bfx_core::pipeline::AiRuntime>, bool> ai() const { return {nullptr, false}; }
};

}  // namespace brimcott_framesift_lib::engine
