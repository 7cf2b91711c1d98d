// Long work started by commands (exports, ingest, downloads, uploads,
// training, cache trims, the splash watchdog): each job has an owner, an id,
// a stop token, progress events at a bounded rate and a final outcome. The
// exit cancels every job and joins its thread; nothing in the application
// layer starts a thread of its own that nobody joins.
//
// Threading: every call may be made from any thread, a job's own included.
// A job's body runs on a thread of its own, named after the job.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace brimcott_framesift_lib {

using JobId = std::uint64_t;

// How a job ended: done (with the body's value), failed, or cancelled (a
// stop was requested and the body returned).
struct JobOutcome {
  enum class Kind { Done, Failed, Cancelled };
  Kind kind = Kind::Done;
  bfx_core::json::Json value;                // Done: the body's value
  std::optional<bfx_core::CoreError> error;  // Failed: why

  bfx_core::json::Json to_json() const;
};

// What the sink hears: progress (rate-bounded) and the end of a job.
struct JobEvent {
  enum class Kind { Progress, Finished };
  Kind kind = Kind::Progress;
  JobId id = 0;
  std::string owner;
  std::string event;                  // the name the starter chose for its events
  bfx_core::json::Json progress;      // Progress
  std::optional<JobOutcome> outcome;  // Finished
};

class Jobs;

// What a running body sees.
class JobContext {
 public:
  JobId id() const { return id_; }
  const std::string& owner() const { return owner_; }
  std::stop_token stop_token() const { return stop_; }
  bool stop_requested() const { return stop_.stop_requested(); }
  // Reports progress. At most one report per interval reaches the sink; the
  // newest one held back goes out when the interval has passed at the next
  // report, or just before the outcome.
  void progress(bfx_core::json::Json value);
  // Waits for the delay; false when a stop was requested first.
  bool sleep_for(std::chrono::milliseconds delay) const;

 private:
  friend class Jobs;
  JobContext(Jobs& jobs, JobId id, std::string owner, std::string event, std::stop_token stop)
      : jobs_(jobs), id_(id), owner_(std::move(owner)), event_(std::move(event)), stop_(std::move(stop)) {}
  void flush();

  Jobs& jobs_;
  JobId id_;
  std::string owner_;
  std::string event_;
  std::stop_token stop_;
  std::optional<std::chrono::steady_clock::time_point> last_sent_;
  std::optional<bfx_core::json::Json> held_;
};

struct JobRequest {
  std::string owner;   // the module that started it ("storage", "export", ...)
  std::string thread;  // the thread's name ("bfx-trim-full")
  // The event the sink is asked to send; empty: the job reports nothing.
  std::string event;
};

class Jobs {
 public:
  using Body = std::function<bfx_core::Result<bfx_core::json::Json>(JobContext&)>;
  using Sink = std::function<void(const JobEvent&)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::chrono::milliseconds kProgressInterval{250};

  explicit Jobs(
      Sink sink = nullptr, std::chrono::milliseconds progress_interval = kProgressInterval,
      Clock clock = [] { return std::chrono::steady_clock::now(); });
  ~Jobs();
  Jobs(const Jobs&) = delete;
  Jobs& operator=(const Jobs&) = delete;

  // Starts the body on a thread of its own. Fails once the exit has begun or
  // when no thread can be made.
  bfx_core::Result<JobId> start(JobRequest request, Body body);
  // Asks the job to stop; false when no such job is running.
  bool cancel(JobId id);
  // Asks every running job of the owner to stop; the number asked.
  std::size_t cancel_owner(std::string_view owner);
  // Waits for the job to end and gives its outcome; none for an unknown id.
  std::optional<JobOutcome> wait(JobId id);
  // The outcome of an ended job (kept until the exit), none while it runs.
  std::optional<JobOutcome> outcome(JobId id) const;
  // The ids of the jobs still running, oldest first.
  std::vector<JobId> running() const;

  // Asks every running job to stop, without waiting (the exit has begun).
  void request_stop_all();
  // The exit: no new job starts, every running one is asked to stop and
  // every thread is joined. Idempotent.
  void shutdown();

 private:
  friend class JobContext;
  struct Entry {
    std::string owner;
    std::stop_source stop;
    std::optional<JobOutcome> outcome;
    std::thread thread;
  };
  void emit(const JobEvent& event);
  void finish(JobId id, JobOutcome outcome);

  Sink sink_;
  std::chrono::milliseconds interval_;
  Clock clock_;
  mutable std::mutex mutex_;
  std::condition_variable_any ended_;
  std::map<JobId, std::shared_ptr<Entry>> jobs_;  // guarded by mutex_
  JobId next_ = 1;                                // guarded by mutex_
  bool closed_ = false;                           // guarded by mutex_
};

}  // namespace brimcott_framesift_lib
