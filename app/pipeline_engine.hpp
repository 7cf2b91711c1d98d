// The shell's engine interface over the processing engine of the core.
#pragma once

#include <filesystem>

#include "app/engine.hpp"
#include "core/pipeline/engine.hpp"

namespace brimcott_framesift_lib::engine {

// How far below the window's threads the processing threads run.
inline constexpr int kProcessingNiceness = 10;

class PipelineEngine final : public ProcessingEngine {
 public:
  // The engine over the catalog, with every project's picture cache under
  // `projects_dir` and the steps the modules registered.
  static bfx_core::Result<std::shared_ptr<PipelineEngine>> create(std::shared_ptr<bfx_core::db::Database> db,
                                                                  std::filesystem::path projects_dir,
                                                                  std::shared_ptr<bfx_core::events::EventSink> sink,
                                                                  bfx_core::pipeline::Services services);

  explicit PipelineEngine(bfx_core::pipeline::Engine engine) : engine_(std::move(engine)) {}

  Status start(std::int64_t project_id, std::vector<std::int64_t> folder_ids) override;
  void cancel(std::int64_t project_id) override;
  void wait_idle() override;
  void shutdown() override;
  std::optional<ActiveRun> active_run() const override;
  void prioritize(std::int64_t project_id, std::vector<std::int64_t> photo_ids) override;
  Status redo_thumbnails(std::int64_t project_id, std::vector<std::int64_t> photo_ids) override;
  bfx_core::events::ProcessingStatus status(std::int64_t project_id) const override;
  void announce(bfx_core::events::EngineEvent event) override;
  Status set_ai(std::shared_ptr<bfx_core::pipeline::AiRuntime> runtime, bool enabled) override;
  std::pair<std::shared_ptr<bfx_core::pipeline::AiRuntime>, bool> ai() const override { return engine_.ai(); }

 private:
  bfx_core::pipeline::Engine engine_;
};

}  // namespace brimcott_framesift_lib::engine
