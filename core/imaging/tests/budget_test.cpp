/*
 * Checks the accounting that limits how much memory decodes hold at once: the default limit,
 * blocking when a request does not fit, turn order among waiters, and giving bytes back through
 * moves, shrinking and release. The threaded tests hold a reservation on the main thread, start
 * others that must block, and poll the budget's count of waiters before asserting, so that the
 * checks do not depend on thread timing.
 */
#include "core/imaging/budget.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using bfx_core::imaging::budget::Budget;
using bfx_core::imaging::budget::Reservation;
using namespace std::chrono_literals;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// Has no timeout: a request that is granted at once instead of queued leaves this loop running and
// the test hanging.
void wait_for_waiting(const Budget& budget, std::uint64_t count) {
  while (budget.waiting() < count) std::this_thread::sleep_for(1ms);
}

TEST(DecodeBudget, DefaultIsAQuarterOfMemoryAndAtLeastOneAndAHalfGiB) {
  // A quarter of 6 GiB is exactly the 1.5 GiB floor, so 8 GiB is the first case above it; 0 bytes
  // of memory also gives the floor.
  struct Case {
    std::uint64_t physical;
    std::uint64_t limit;
  } cases[] = {{0, 3 * kGiB / 2},    {4 * kGiB, 3 * kGiB / 2}, {6 * kGiB, 3 * kGiB / 2},
               {8 * kGiB, 2 * kGiB}, {16 * kGiB, 4 * kGiB},    {64 * kGiB, 16 * kGiB}};
  for (const Case& c : cases) EXPECT_EQ(bfx_core::imaging::budget::default_limit(c.physical), c.limit) << c.physical;
  EXPECT_GE(bfx_core::imaging::budget::shared().limit(), 3 * kGiB / 2);
}

TEST(DecodeBudget, ReservationWaitsUntilItFits) {
  Budget budget(100);
  Reservation first = budget.reserve(60);
  std::atomic<std::uint64_t> granted{0};
  std::thread second([&] {
    Reservation r = budget.reserve(50);
    granted = r.bytes();
  });
  wait_for_waiting(budget, 1);
  EXPECT_EQ(budget.reserved(), 60u);  // the second is not granted while the first holds 60
  EXPECT_EQ(granted.load(), 0u);
  first.shrink_to(50);  // 100 now fits exactly
  second.join();
  EXPECT_EQ(granted.load(), 50u);
  EXPECT_EQ(budget.peak(), 100u);
  first.release();
  EXPECT_EQ(budget.reserved(), 0u);
}

// One decode larger than the whole budget runs alone; those asked for after
// it wait behind it, so it is never starved.
TEST(DecodeBudget, LargerThanTheBudgetRunsAloneAndInTurn) {
  Budget budget(100);
  Reservation small = budget.reserve(10);
  std::atomic<int> stage{0};
  std::thread large([&] {
    Reservation r = budget.reserve(150);
    // The thread keeps its 150 until stage 2, which gives the main thread time to look at the
    // budget.
    stage = 1;
    while (stage.load() != 2) std::this_thread::sleep_for(1ms);
  });
  wait_for_waiting(budget, 1);
  std::atomic<bool> later_granted{false};
  std::thread later([&] {
    Reservation r = budget.reserve(5);
    later_granted = true;
  });
  wait_for_waiting(budget, 2);
  EXPECT_EQ(budget.reserved(), 10u);  // 5 would fit, but it came after the large one
  // With nothing else reserved, 150 is granted although the limit is 100.
  small.release();
  while (stage.load() != 1) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(budget.reserved(), 150u);
  EXPECT_FALSE(later_granted.load());
  stage = 2;
  large.join();
  later.join();
  EXPECT_TRUE(later_granted.load());
  EXPECT_EQ(budget.peak(), 150u);
}

TEST(DecodeBudget, ReservationsMoveAndGiveBackOnce) {
  Budget budget(100);
  Reservation a = budget.reserve(30);
  Reservation b = std::move(a);
  EXPECT_EQ(a.bytes(), 0u);
  EXPECT_EQ(budget.reserved(), 30u);
  budget.reserve_into(b, 70);  // the 30 are given back first
  EXPECT_EQ(budget.reserved(), 70u);
  Reservation none = budget.reserve(0);
  EXPECT_EQ(none.bytes(), 0u);
  // Assigning an empty reservation over b gives back its 70.
  b = Reservation();
  EXPECT_EQ(budget.reserved(), 0u);
}

TEST(DecodeBudget, OutOfMemoryIsAnIoErrorOfItsOwn) {
  const auto error = bfx_core::imaging::budget::out_of_memory("/p/a.jpg");
  EXPECT_TRUE(bfx_core::imaging::budget::is_out_of_memory(error));
  EXPECT_EQ(error.to_string(), "/p/a.jpg: Cannot allocate memory (os error 12)");
  EXPECT_FALSE(bfx_core::imaging::budget::is_out_of_memory(bfx_core::CoreError::decode("x")));
  // An I/O error with another errno must not count as out of memory.
  EXPECT_FALSE(bfx_core::imaging::budget::is_out_of_memory(bfx_core::CoreError::io_errno("/p", ENOENT)));
}

}  // namespace
