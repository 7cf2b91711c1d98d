#include "app/cameras/drivers.hpp"

#include <stdlib.h>

#include <memory>

namespace brimcott_framesift_lib::cameras {

namespace camera = bfx_core::booth::camera;

camera::Drivers drivers_with(bool simulated) {
  camera::Drivers out;
  if (simulated) out.push_back(std::make_shared<camera::SimulatedDriver>());
  return out;
}

camera::Drivers drivers() { return drivers_with(::getenv(kSimulatedCameraVariable) != nullptr); }

}  // namespace brimcott_framesift_lib::cameras
