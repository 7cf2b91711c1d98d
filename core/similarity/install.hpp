// The grouping step of the processing engine.
#pragma once

#include "core/pipeline/engine.hpp"

namespace bfx_core::similarity {

// Sets the engine's regroup step (the fingerprint parts are the engine's own).
void install_grouping(pipeline::Services& services);

}  // namespace bfx_core::similarity
