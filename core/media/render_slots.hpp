// The two process-wide slots for full-resolution renders. Full-size pictures,
// develop, export and posts each take one around their full-resolution work,
// so at most two such renders run at once; clearing the cache takes both.
//
// Threading: any thread. One mutex guards the count; waiters sleep on one
// condition variable and every release wakes them all.
#pragma once

namespace bfx_core::media {

inline constexpr int kRenderSlots = 2;

class RenderSlot {
 public:
  // Waits, without a time limit, until fewer than two slots are held.
  static RenderSlot acquire();
  RenderSlot(RenderSlot&& other) noexcept : held_(other.held_) { other.held_ = false; }
  RenderSlot& operator=(RenderSlot&&) = delete;
  RenderSlot(const RenderSlot&) = delete;
  ~RenderSlot();

 private:
  RenderSlot() = default;
  bool held_ = true;
};

// Both slots, taken once no slot is held; no full-size render can start
// while it lives.
class SlotsPaused {
 public:
  SlotsPaused(SlotsPaused&& other) noexcept : held_(other.held_) { other.held_ = false; }
  SlotsPaused& operator=(SlotsPaused&&) = delete;
  SlotsPaused(const SlotsPaused&) = delete;
  ~SlotsPaused();

 private:
  friend SlotsPaused pause_slots();
  SlotsPaused() = default;
  bool held_ = true;
};
SlotsPaused pause_slots();

// The number of slots held now (for tests and diagnostics).
int slots_held();
// Returns once at least `count` callers of RenderSlot::acquire are waiting
// for a slot (for tests that need a request parked at that point).
void wait_for_waiters(int count);

}  // namespace bfx_core::media
