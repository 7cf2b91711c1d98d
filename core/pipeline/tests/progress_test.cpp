/*
 * Checks how counts sampled over time become a rate, a time left and totals for the stages.
 * RateEstimator is fed pairs of time and count, while ProgressRates is fed whole stage entries and
 * fills in their rate and eta_seconds. The times are made up, so no test has to sleep. The
 * Counting tests go through the catalog instead: photo states are written, count_states reads them
 * back for one project, and stage_entries turns the counts into entries.
 */
#include "core/pipeline/progress.hpp"

#include <gtest/gtest.h>

#include "core/pipeline/tests/pipeline_fixture.hpp"

namespace {

using bfx_core::events::StageKind;
using bfx_core::pipeline::ProgressRates;
using bfx_core::pipeline::RateEstimator;
using namespace std::chrono_literals;

TEST(RateEstimator, NeedsThreeSecondsAndEightPhotos) {
  const auto t0 = RateEstimator::Clock::time_point{} + 100s;
  struct Case {
    std::chrono::milliseconds span;
    std::int64_t delta;
    std::optional<double> rate;
  } cases[] = {
      {5000ms, 30, 6.0},
      {2999ms, 30, std::nullopt},
      {3000ms, 7, std::nullopt},
      {3000ms, 8, 8.0 / 3.0},
  };
  for (const Case& c : cases) {
    RateEstimator e;
    // The count starts at 10, not 0, because only the growth matters: from 10 to 40 in 5 s is 6.0
    // a second.
    e.sample(t0, 10);
    e.sample(t0 + c.span, 10 + c.delta);
    EXPECT_EQ(e.rate(), c.rate) << c.span.count() << " " << c.delta;
  }
}

TEST(RateEstimator, WindowIsTwentySecondsAndRestartsOnReset) {
  const auto t0 = RateEstimator::Clock::time_point{} + 100s;
  RateEstimator e;
  e.sample(t0, 0);
  e.sample(t0 + 10s, 100);
  e.sample(t0 + 20s, 110);  // the first sample is exactly 20 s old and stays
  EXPECT_DOUBLE_EQ(*e.rate(), 110.0 / 20.0);
  // At 21 s the oldest sample left is 100 at 10 s, which gives (120 - 100) / (21 - 10).
  e.sample(t0 + 21s, 120);  // now it goes
  EXPECT_DOUBLE_EQ(*e.rate(), 20.0 / 11.0);
  e.sample(t0 + 22s, 5);  // counts went down: the window restarts
  EXPECT_FALSE(e.rate());
}

TEST(ProgressRates, TimeLeftFromTheRate) {
  ProgressRates rates;
  const auto t0 = RateEstimator::Clock::time_point{} + 100s;
  std::vector<bfx_core::events::StageProgress> entries{{StageKind::Thumbnails, 0, 0, 90, {}, {}}};
  rates.apply(t0, entries);
  EXPECT_FALSE(entries[0].rate);
  EXPECT_FALSE(entries[0].eta_seconds);
  entries[0].done = 25;
  entries[0].failed = 5;
  // Failed photos count as worked through: 25 + 5 in 5 s is 6 a second, and the 60 left of 90 take
  // 10 s.
  rates.apply(t0 + 5s, entries);
  EXPECT_DOUBLE_EQ(*entries[0].rate, 6.0);
  EXPECT_DOUBLE_EQ(*entries[0].eta_seconds, 10.0);
  entries[0].done = 85;
  rates.apply(t0 + 6s, entries);
  EXPECT_TRUE(entries[0].rate);
  EXPECT_FALSE(entries[0].eta_seconds);  // nothing left
}

class Counting : public ::testing::Test, public bfx_test::PipelineCatalog {};

TEST_F(Counting, StatesCountAsTheStagesSay) {
  auto ids = photos(5);
  ASSERT_TRUE(db->write([&](bfx_core::db::Connection& tx) -> bfx_core::Status {
    // Update i goes to photo i. For thumbnails, state 1 counts as done and both 2 and 3 as failed;
    // the missing photo is left out although its state is 1, so the total is 4, not 5.
    const char* updates[] = {
        "UPDATE photos SET thumb_state = 1, hash_state = 1, analysis_state = 1, ai_state = 1, face_state = 1 WHERE id "
        "= ?1",
        "UPDATE photos SET thumb_state = 3, hash_state = 3, analysis_state = 3, ai_state = 3 WHERE id = ?1",
        "UPDATE photos SET thumb_state = 2, hash_state = 2, ai_state = 2 WHERE id = ?1",
        "UPDATE photos SET thumb_state = 1, ai_state = 1, face_state = 2 WHERE id = ?1",
        "UPDATE photos SET status = 'missing', thumb_state = 1 WHERE id = ?1",
    };
    for (std::size_t i = 0; i < 5; ++i) {
      if (auto ok = tx.execute(updates[i], ids[i]); !ok) return bfx_core::fail(ok.error());
    }
    return {};
  }));
  auto counts = db->read([&](bfx_core::db::Connection& c) { return bfx_core::pipeline::count_states(c, project_id); });
  ASSERT_TRUE(counts);
  auto entries = bfx_core::pipeline::stage_entries(*counts, true);
  // This must stop the test on a mismatch, as the loop below indexes five entries.
  ASSERT_EQ(entries.size(), 5u);
  // The hashing total of 4 includes a photo still waiting: one done, two failed, and the fourth
  // photo, whose hash_state no update touches.
  struct Want {
    StageKind stage;
    std::int64_t done, failed, total;
  } want[] = {{StageKind::Thumbnails, 2, 2, 4},
              {StageKind::Analysis, 1, 1, 3},
              {StageKind::Ai, 3, 1, 1},
              {StageKind::Faces, 1, 1, 2},
              {StageKind::Hashing, 1, 2, 4}};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(entries[i].stage, want[i].stage);
    EXPECT_EQ(entries[i].done, want[i].done) << i;
    EXPECT_EQ(entries[i].failed, want[i].failed) << i;
    EXPECT_EQ(entries[i].total, want[i].total) << i;
  }
  // With false there is one entry fewer, and hashing moves from index 4 to 3.
  auto four = bfx_core::pipeline::stage_entries(*counts, false);
  ASSERT_EQ(four.size(), 4u);
  EXPECT_EQ(four[3].stage, StageKind::Hashing);
}

TEST_F(Counting, EmptyProjectIsAllZero) {
  auto counts = db->read([&](bfx_core::db::Connection& c) { return bfx_core::pipeline::count_states(c, project_id); });
  ASSERT_TRUE(counts);
  for (auto n : *counts) EXPECT_EQ(n, 0);
}

}  // namespace
