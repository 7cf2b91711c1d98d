/*
 * Keeps one mutex-guarded count of renders: acquire adds one, pause_slots waits for zero and then
 * takes the whole count, and the destructors of holders not moved from give their share back.
 */
#include "core/media/render_slots.hpp"

#include <condition_variable>
#include <mutex>

namespace bfx_core::media {

namespace {

std::mutex slots_mutex;
std::condition_variable slots_changed;
int held = 0;     // guarded by slots_mutex
int waiting = 0;  // guarded by slots_mutex

void give_back(int count) {
  {
    std::lock_guard lock(slots_mutex);
    held -= count;
  }
  // One condition variable serves waits for different conditions, so waking a single waiter could
  // pick one that still cannot go on.
  slots_changed.notify_all();
}

}  // namespace

RenderSlot RenderSlot::acquire() {
  std::unique_lock lock(slots_mutex);
  if (held >= kRenderSlots) {
    ++waiting;
    slots_changed.notify_all();  // for wait_for_waiters
    slots_changed.wait(lock, [] { return held < kRenderSlots; });
    --waiting;
  }
  ++held;
  return RenderSlot();
}

RenderSlot::~RenderSlot() {
  if (held_) give_back(1);
}

SlotsPaused pause_slots() {
  std::unique_lock lock(slots_mutex);
  slots_changed.wait(lock, [] { return held == 0; });
  held = kRenderSlots;
  return SlotsPaused();
}

SlotsPaused::~SlotsPaused() {
  if (held_) give_back(kRenderSlots);
}

void wait_for_waiters(int count) {
  std::unique_lock lock(slots_mutex);
  slots_changed.wait(lock, [count] { return waiting >= count; });
}

int slots_held() {
  std::lock_guard lock(slots_mutex);
  return held;
}

}  // namespace bfx_core::media
