/*
 * Builds the record of steps that a pass calls: thumbnails on the CPU pool, hashing on the I/O
 * pool, each call making a new stage from its pass context.
 */
#include "core/pipeline/standard.hpp"

#include "core/pipeline/fingerprint.hpp"
#include "core/pipeline/stages/hash_stage.hpp"
#include "core/pipeline/stages/thumb_stage.hpp"

namespace bfx_core::pipeline {

Services standard_services(std::shared_ptr<const develop::lut::Library> luts) {
  Services s;
  // Captures `luts` by value because the step runs after this function has returned; the copy
  // keeps the library alive.
  s.thumbnails = [luts](const PassContext& p) {
    auto stage =
        std::make_shared<stages::ThumbStage>(cache::ProjectCache(p.cache_dir), p.ctx.db, p.ctx.run->project_id, luts);
    return run_stage(stage, p.ctx, p.engine.cpu_pool(), LoopParams{p.engine.config().cpu + 1, 1, true, true});
  };
  s.hashing = [](const PassContext& p) {
    // Unlike the thumbnail stage, this one is also handed the pass's stop flag directly.
    auto stage = std::make_shared<stages::HashStage>(p.ctx.db, p.ctx.stop);
    return run_stage(stage, p.ctx, p.engine.io_pool(), LoopParams{p.engine.config().io, 1, false, false});
  };
  s.grouping_needed = grouping_needed;
  s.record_grouping = record_grouping;
  return s;
}

}  // namespace bfx_core::pipeline
