#include "app/protocol/routes.hpp"

namespace brimcott_framesift_lib::protocol {

bool Routes::put(std::size_t index, RouteHandler handler, bool fallback) {
  Slot& slot = slots_[index];
  if (fallback) {
    if (slot.fallback) return false;
    slot.fallback = true;
    // A subsystem listed before the media scheme registered its route first:
    // that route stays, the default is not needed.
    if (!slot.owned) slot.handler = std::move(handler);
    return true;
  }
  if (slot.owned) return false;
  slot.owned = true;
  slot.handler = std::move(handler);
  return true;
}

const RouteHandler* Routes::find(const Target& target) const {
  const Slot& slot = slots_[target.index()];
  return slot.handler ? &slot.handler : nullptr;
}

}  // namespace brimcott_framesift_lib::protocol
