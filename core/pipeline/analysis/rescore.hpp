// Scoring a project's analysed photos again after its scoring choice changed:
// nothing is measured again, every stored score is recombined from the stored
// measurements.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/analysis/scoring.hpp"
#include "core/db/database.hpp"

namespace bfx_core::pipeline::analysis {

// In one write transaction, gives every photo of the project that has an
// analysis row the score of its stored measurements (with the row's technical
// flags) under the preset and weights; both columns become NULL when nothing
// weighted was measured. A photo whose measurements do not read keeps its
// score. Returns how many photos were scored again.
Result<std::size_t> rescore_project(db::Database& db, std::int64_t project_id,
                                    bfx_core::analysis::scoring::Preset preset,
                                    const bfx_core::analysis::scoring::Weights& weights);

}  // namespace bfx_core::pipeline::analysis
