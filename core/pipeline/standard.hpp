// The engine's own steps: the thumbnail and hash loops and the grouping
// fingerprint. Steps of other subsystems are added to the same record.
#pragma once

#include "core/pipeline/engine.hpp"

namespace bfx_core::pipeline {

Services standard_services();

}  // namespace bfx_core::pipeline
