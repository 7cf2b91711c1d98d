#include "core/pipeline/standard.hpp"

namespace bfx_core::pipeline {

Services standard_services() { return Services{}; }

}  // namespace bfx_core::pipeline
