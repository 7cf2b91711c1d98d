/*
 * Adapts the core's processing engine to the interface the shell calls. create builds the core
 * engine first and wraps it only when that succeeded, so a PipelineEngine from create starts with
 * a built engine. Most methods then pass their arguments on to that one member and return its
 * answer as it is, so errors reach the caller unchanged.
 */
#include "app/pipeline_engine.hpp"

namespace brimcott_framesift_lib::engine {

bfx_core::Result<std::shared_ptr<PipelineEngine>> PipelineEngine::create(
    std::shared_ptr<bfx_core::db::Database> db, std::filesystem::path projects_dir,
    std::shared_ptr<bfx_core::events::EventSink> sink, bfx_core::pipeline::Services services) {
  // Processing yields the processors to the window and the commands: a
  // project opened while its folders are scanned again shows its photos first.
  bfx_core::pipeline::EngineConfig config = bfx_core::pipeline::EngineConfig::default_config();
  config.niceness = kProcessingNiceness;
  auto engine = bfx_core::pipeline::Engine::create(std::move(db), std::move(projects_dir), std::move(sink), config,
                                                   std::move(services));
  // Has to come before the dereference below: a failed result holds no engine to move out.
  if (!engine) return bfx_core::fail(engine.error());
  return std::make_shared<PipelineEngine>(std::move(*engine));
}

Status PipelineEngine::start(std::int64_t project_id, std::vector<std::int64_t> folder_ids) {
  return engine_.start(project_id, std::move(folder_ids));
}

void PipelineEngine::cancel(std::int64_t project_id) { engine_.cancel(project_id); }
void PipelineEngine::wait_idle() { engine_.wait_idle(); }
void PipelineEngine::shutdown() { engine_.shutdown(); }

// The core is asked once and the answer kept, so the test and the id come from the same moment
// even if the run ends in between. None means no project is running.
std::optional<ActiveRun> PipelineEngine::active_run() const {
  auto project = engine_.running_project();
  if (!project) return std::nullopt;
  return ActiveRun{*project, false};
}

void PipelineEngine::prioritize(std::int64_t project_id, std::vector<std::int64_t> photo_ids) {
  engine_.prioritize(project_id, std::move(photo_ids));
}

Status PipelineEngine::redo_thumbnails(std::int64_t project_id, std::vector<std::int64_t> photo_ids) {
  return engine_.redo_thumbnails(project_id, std::move(photo_ids));
}

bfx_core::events::ProcessingStatus PipelineEngine::status(std::int64_t project_id) const {
  return engine_.status(project_id);
}

// Goes out through the sink the core engine holds, so the shell needs no second reference to it.
void PipelineEngine::announce(bfx_core::events::EngineEvent event) { engine_.sink()->emit(std::move(event)); }

Status PipelineEngine::set_ai(std::shared_ptr<bfx_core::pipeline::AiRuntime> runtime, bool enabled) {
  return engine_.set_ai(std::move(runtime), enabled);
}

}  // namespace brimcott_framesift_lib::engine
