// The queue of cut-outs still to make, shared by prepare_cutouts and its one
// worker. A job is a photo of a project; the same photo is queued once.
//
// Threading: `mutex` guards `jobs`, `running` and `job` together and is held only
// to change them, never while a cut-out is made or an event is sent, so a
// job added is either seen by the running worker or starts a new one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace brimcott_framesift_lib::commands {

struct CutoutJob {
  std::string project_uuid;
  std::int64_t project_id = 0;
  std::int64_t photo_id = 0;
  bool same(const CutoutJob& other) const { return project_id == other.project_id && photo_id == other.photo_id; }
};

class CutoutQueue {
 public:
  // Not urgent: appended unless already queued (which keeps its place).
  // Urgent: put before every queued job, in their order, and not again later.
  // Called with `mutex` held.
  void enqueue(std::vector<CutoutJob> added, bool urgent) {
    if (urgent) {
      std::erase_if(jobs, [&](const CutoutJob& queued) {
        return std::any_of(added.begin(), added.end(), [&](const CutoutJob& j) { return j.same(queued); });
      });
      jobs.insert(jobs.begin(), added.begin(), added.end());
      return;
    }
    for (auto& job : added) {
      if (std::none_of(jobs.begin(), jobs.end(), [&](const CutoutJob& q) { return q.same(job); })) {
        jobs.push_back(std::move(job));
      }
    }
  }

  std::mutex mutex;
  std::deque<CutoutJob> jobs;  // guarded by mutex; the next job first
  bool running = false;        // guarded by mutex; a worker exists
  std::int64_t job = 0;        // guarded by mutex; the number of the last worker started
};

}  // namespace brimcott_framesift_lib::commands
