// The client galleries' commands, and what they need of the gallery server.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "app/event.hpp"

namespace brimcott_framesift_lib::commands {

// A gallery served on the local network changed (an order, a choice): its id.
inline constexpr Event<std::int64_t> kProofingEvent{"proofing"};

// Provided (`Registry::provide`) by the module that serves galleries on the
// local network. Without it no gallery can be shared, so deleting one has
// nothing to stop and the storage page sees no shared project.
struct GallerySharing {
  // The ids of the galleries served now.
  std::function<std::vector<std::int64_t>()> shared;
  // Stops serving the gallery (the server stops with its last gallery).
  std::function<void(std::int64_t)> stop_sharing;
};

}  // namespace brimcott_framesift_lib::commands
