// Per-stage progress: counts by state column every 400 ms, with a rate over
// the last 20 seconds and the time left.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "core/db/database.hpp"
#include "core/events.hpp"

namespace bfx_core::pipeline {

inline constexpr auto kProgressEvery = std::chrono::milliseconds(400);

class RateEstimator {
 public:
  using Clock = std::chrono::steady_clock;
  // Adds a sample; a count lower than the newest one restarts the window.
  void sample(Clock::time_point now, std::int64_t finished);
  // Photos per second over the window: needs 3 whole seconds and 8 photos.
  std::optional<double> rate() const;

 private:
  std::deque<std::pair<Clock::time_point, std::int64_t>> window_;
};

// The 14 counts of the project's photos that are not missing.
Result<std::vector<std::int64_t>> count_states(db::Connection& c, std::int64_t project_id);

// The entries in order thumbnails, analysis, ai, [faces,] hashing, without rates.
std::vector<events::StageProgress> stage_entries(const std::vector<std::int64_t>& counts, bool faces);

// Fills rate and etaSeconds of each entry from its stage's estimator.
class ProgressRates {
 public:
  void apply(RateEstimator::Clock::time_point now, std::vector<events::StageProgress>& entries);

 private:
  std::vector<std::pair<events::StageKind, RateEstimator>> estimators_;
};

}  // namespace bfx_core::pipeline
