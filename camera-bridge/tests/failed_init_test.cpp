// An SDK that cannot start: every entry point says so, and the start is
// never tried again in the process.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "camera-bridge/bridge.hpp"
#include "camera-bridge/sim/sim_camera.hpp"

namespace failed_init_test {

// One test: the start happens once per process.
TEST(FailedInit, EveryEntryPointReportsItAndNothingIsRetried) {
  bfx_sim::Scenario scenario;
  scenario.init_ok = false;
  bfx_sim::set_scenario(scenario);
  std::vector<std::uint32_t> versions(4, 1);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < versions.size(); ++i)
    threads.emplace_back([&versions, i] { versions[i] = bfx_sony::init(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(versions, std::vector<std::uint32_t>(4, 0));
  auto calls = bfx_sim::calls();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const bfx_sim::Call& c) { return c.op == "Init"; }), 1);

  bfx_sony_entry entries[8] = {};
  std::int32_t error = -1;
  EXPECT_EQ(bfx_sony::list(entries, 8), -1);
  EXPECT_EQ(bfx_sony::open("a0a3a6", "/tmp", &error, std::chrono::milliseconds(100)), nullptr);
  EXPECT_EQ(error, 0x8500);
  // The camera would start now; the bridge does not ask again.
  bfx_sim::set_scenario({});
  EXPECT_EQ(bfx_sony::init(), 0u);
  EXPECT_EQ(bfx_sony::list(entries, 8), -1);
  calls = bfx_sim::calls();
  EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), [](const bfx_sim::Call& c) { return c.op == "Init"; }));
  EXPECT_TRUE(
      std::none_of(calls.begin(), calls.end(), [](const bfx_sim::Call& c) { return c.op == "EnumCameraObjects"; }));
}

}  // namespace failed_init_test
