// The camera drivers this build offers, in the order the operator panel
// lists them: the Sony driver first, always (without its bridge library it
// stays listed and says why it cannot be used). The simulated camera joins the list only when the
// environment variable BFX_SIMULATED_CAMERA is set, so that a development
// or test run can work a whole session without a camera.
#pragma once

#include "core/booth/camera/camera.hpp"

namespace brimcott_framesift_lib::cameras {

inline constexpr const char* kSimulatedCameraVariable = "BFX_SIMULATED_CAMERA";

// The list for the given switch (tests), and for this process's environment.
bfx_core::booth::camera::Drivers drivers_with(bool simulated);
bfx_core::booth::camera::Drivers drivers();

}  // namespace brimcott_framesift_lib::cameras
