/*
 * Drives the render slots from real threads: eight compete for slots while an atomic peak records
 * the overlap, then a pause is started against a held slot and must own both once that slot is
 * released.
 */
#include "core/media/render_slots.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using bfx_core::media::pause_slots;
using bfx_core::media::RenderSlot;
using bfx_core::media::slots_held;

TEST(RenderSlots, NeverMoreThanTwoRendersAtOnce) {
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int round = 0; round < 50; ++round) {
        const RenderSlot slot = RenderSlot::acquire();
        const int now = ++running;
        int seen = most.load();
        // A failed exchange reloads seen, so the loop ends once the stored peak is at least now; a
        // peak of 1 met by a thread with now 2 becomes 2.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        --running;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_LE(most.load(), 2);
  EXPECT_GE(most.load(), 1);
  EXPECT_EQ(slots_held(), 0);
}

TEST(RenderSlots, PauseWaitsForHeldSlotsAndHoldsBoth) {
  std::optional<RenderSlot> held(RenderSlot::acquire());
  std::atomic<bool> paused{false};
  std::thread pauser([&] {
    const auto pause = pause_slots();
    paused = true;
    EXPECT_EQ(slots_held(), 2);
  });
  EXPECT_FALSE(paused.load() && slots_held() == 1);
  held.reset();  // the pause can only begin once no slot is held
  pauser.join();
  EXPECT_TRUE(paused.load());
  EXPECT_EQ(slots_held(), 0);
}

}  // namespace
