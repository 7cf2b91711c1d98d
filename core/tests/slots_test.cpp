// Slots for costly work: taken, waited for and always given back.
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/util/thread.hpp"

namespace slots_test {

using bfx_core::util::Slots;

TEST(Slots, AreGivenBackByScopeEvenWhenTheWorkThrows) {
  Slots<2> slots;
  {
    const auto first = slots.take();
    const auto second = slots.try_take();
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(slots.try_take().has_value()) << "both slots are held";
  }
  // Work that throws while holding a slot gives it back as it unwinds.
  for (int i = 0; i < 3; ++i) {
    EXPECT_THROW(
        {
          const auto held = slots.take();
          throw std::runtime_error("the preview failed");
        },
        std::runtime_error);
  }
  auto a = slots.try_take();
  auto b = slots.try_take();
  EXPECT_TRUE(a.has_value());
  EXPECT_TRUE(b.has_value());
  // A moved-from holder gives nothing back twice.
  auto moved = std::move(*a);
  a.reset();
  EXPECT_FALSE(slots.try_take().has_value());
}

}  // namespace slots_test
