// Helpers of the processing tests that drive bfx-headless.
#pragma once

#include <chrono>
#include <thread>

#include "app/tests/headless_driver.hpp"

namespace bfx_test {

// Polls processing_status until the project's run has ended; returns that status.
inline bfx_core::json::Json wait_until_idle(Headless& app, std::int64_t project) {
  for (;;) {
    bfx_core::json::Json status = app.command("processing_status", {{"projectId", project}})["ok"];
    if (!status["running"].get<bool>()) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace bfx_test
