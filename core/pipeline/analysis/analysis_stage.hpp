// The engine's analysis stage: every photo whose preview is made gets its
// classic measurements, its score under the project's preset, its histogram,
// focus map and "classic-v1" descriptor.
#pragma once

#include <cstdint>
#include <memory>

#include "core/analysis/analyze.hpp"
#include "core/cache/project_cache.hpp"
#include "core/pipeline/engine.hpp"
#include "core/pipeline/runner.hpp"

namespace bfx_core::pipeline::analysis {

// Shared by the worker jobs that run `process` and the loop that commits; it
// holds nothing that changes.
class AnalysisStage final : public pipeline::Stage<bfx_core::analysis::AnalysisOutput> {
 public:
  AnalysisStage(cache::ProjectCache cache, std::shared_ptr<db::Database> db, std::int64_t project_id)
      : cache_(std::move(cache)), db_(std::move(db)), project_id_(project_id) {}

  events::StageKind kind() const override { return events::StageKind::Analysis; }
  // Photos whose thumbnail stage is done and whose analysis is pending.
  Result<std::vector<std::int64_t>> pending(db::Connection& c, std::int64_t project_id, std::int64_t after_id,
                                            std::int64_t limit) override;
  // Decodes the cached preview and measures it; writes nothing.
  pipeline::StageResult<bfx_core::analysis::AnalysisOutput> process(std::int64_t photo_id) override;
  // Stores each result under the project's scoring choice; returns every id of the batch.
  Result<std::vector<std::int64_t>> commit(
      db::Connection& tx, std::vector<pipeline::ResultPair<bfx_core::analysis::AnalysisOutput>>& results) override;

 private:
  Result<bfx_core::analysis::AnalysisOutput> measure(std::int64_t photo_id) const;

  cache::ProjectCache cache_;
  std::shared_ptr<db::Database> db_;
  std::int64_t project_id_;
};

// Installs the analysis step of a pass into the engine's services.
void install_analysis(pipeline::Services& services);

}  // namespace bfx_core::pipeline::analysis
