/*
 * Builds a fresh list with new driver objects at each call.
 */
#include "app/cameras/drivers.hpp"

#include <stdlib.h>

#include <memory>

#include "app/cameras/sony.hpp"

namespace brimcott_framesift_lib::cameras {

namespace camera = bfx_core::booth::camera;

camera::Drivers drivers_with(bool simulated) {
  camera::Drivers out{std::make_shared<sony::SonyDriver>()};
  if (simulated) out.push_back(std::make_shared<camera::SimulatedDriver>());
  return out;
}

// Only the variable's presence counts: set to 0 or to nothing, it still adds the simulated camera.
camera::Drivers drivers() { return drivers_with(::getenv(kSimulatedCameraVariable) != nullptr); }

}  // namespace brimcott_framesift_lib::cameras
