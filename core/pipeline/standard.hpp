// The engine's own steps: the thumbnail and hash loops and the grouping
// fingerprint. Steps of other subsystems are added to the same record.
#pragma once

#include <memory>

#include "core/develop/lut_library.hpp"
#include "core/pipeline/engine.hpp"

namespace bfx_core::pipeline {

// A clip's poster takes the LUT of its look from `luts` (none: no LUT).
Services standard_services(std::shared_ptr<const develop::lut::Library> luts = nullptr);

}  // namespace bfx_core::pipeline
