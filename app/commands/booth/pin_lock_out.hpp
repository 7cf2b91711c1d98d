// The operator panel's PIN check with its lock-out: the fifth wrong text in
// a row refuses every PIN for a while (30 seconds), on a clock of its own so
// tests need not wait.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "core/db/database.hpp"
#include "core/error.hpp"

namespace brimcott_framesift_lib::commands::booth {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

class PinLockOut {
 public:
  explicit PinLockOut(Clock clock) : clock_(std::move(clock)) {}

  // Tests a typed PIN against the operator lock: false for the PIN, true for
  // the recovery code (which removed the PIN); the refusal of a wrong one or
  // of any while locked out.
  bfx_core::Result<bool> check(bfx_core::db::Database& db, const std::optional<std::string>& typed);
  // Replaces the 30 seconds (tests of the whole program wait out a short one).
  void set_lock_out(std::chrono::steady_clock::duration lock_out);
  // How long every PIN is still refused: the pads count it down and take no
  // digits meanwhile; zero when nothing is refused.
  std::chrono::milliseconds left();

 private:
  Clock clock_;
  std::mutex mutex_;
  int wrong_ = 0;                                                            // guarded by mutex_
  std::chrono::steady_clock::duration lock_out_ = std::chrono::seconds(30);  // guarded by mutex_
  std::optional<std::chrono::steady_clock::time_point> refused_until_;       // guarded by mutex_
};

}  // namespace brimcott_framesift_lib::commands::booth
