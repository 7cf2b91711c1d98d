/*
 * Checks how enqueue() merges new jobs into the queue: ordinary ones go to the end, urgent ones to
 * the front, and a job already queued is not held twice. A job is told apart by its project and
 * photo id together. Each case compares the photo ids in queue order.
 */
#include "app/commands/cutout_queue.hpp"

#include <gtest/gtest.h>

namespace cutout_queue_test {

using brimcott_framesift_lib::commands::CutoutJob;
using brimcott_framesift_lib::commands::CutoutQueue;

std::vector<std::int64_t> ids(const CutoutQueue& q) {
  std::vector<std::int64_t> out;
  for (const auto& j : q.jobs) out.push_back(j.photo_id);
  return out;
}

std::vector<CutoutJob> jobs(std::initializer_list<std::int64_t> photos, std::int64_t project = 1) {
  std::vector<CutoutJob> out;
  for (auto p : photos) out.push_back({"uuid", project, p});
  return out;
}

TEST(CutoutQueue, JobsAreQueuedOnceAndUrgentOnesGoFirst) {
  struct Case {
    std::string name;
    std::vector<std::int64_t> queued;
    std::vector<std::int64_t> added;
    bool urgent;
    std::vector<std::int64_t> after;
  };
  // In the third case 9 waits in front of 1 and {4, 9} come as urgent: 9 is taken from its place
  // and not repeated, giving {4, 9, 1}.
  const std::vector<Case> cases = {
      {"appended", {1}, {2, 3}, false, {1, 2, 3}},
      {"a queued photo keeps its place", {7, 1}, {3, 7}, false, {7, 1, 3}},
      {"urgent first, in their order", {9, 1}, {4, 9}, true, {4, 9, 1}},
      {"urgent into nothing", {}, {5, 6}, true, {5, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CutoutQueue q;
    for (auto id : c.queued) q.jobs.push_back({"uuid", 1, id});
    std::vector<CutoutJob> added;
    for (auto id : c.added) added.push_back({"uuid", 1, id});
    q.enqueue(added, c.urgent);
    EXPECT_EQ(ids(q), c.after);
  }
  // The same photo id of another project is another job.
  CutoutQueue q;
  q.enqueue(jobs({4}, 1), false);
  q.enqueue(jobs({4}, 2), false);
  EXPECT_EQ(q.jobs.size(), 2u);
}

}  // namespace cutout_queue_test
