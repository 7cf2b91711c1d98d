// Long work started by commands (exports, ingest, uploads, model and update
// downloads, cut-outs, the full-size cache trim, the splash watchdog): each
// job has an owner, an id, a stop token and a final outcome. The exit cancels
// every job and joins its thread; nothing in the application layer starts a
// thread of its own that nobody joins. Taste training runs inside its command
// on the blocking pool instead.
//
// A module whose commands name their jobs (start, cancel, reveal) starts
// them numbered: the numbers run from 1 per owner, and the service keeps the
// one record those commands read (the folders a job writes and reads,
// whether it still holds them), so no module keeps a job table of its own.
//
// A job that reports to the windows is started with its `JobEvent`, which
// its module declares once (the list the front end's declarations are
// written from gathers it): every event is named after the job's kind and
// is one envelope, {"type", "jobId": the job's number, ...}. The body sends
// its progress through a `JobReporter` of the event's progress record, and
// nothing else; the service sends the end from what the body gave:
// "finished" with the fields of its value, the event's finished record, or
// "failed" with the error, returned or thrown, so no kind can end without
// its last event.
//
// Threading: every call may be made from any thread, a job's own included.
// A job's body runs on a thread of its own, named after the job.
#pragma once

#include <atomic>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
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

// What a module's commands know of a numbered job.
struct JobRecord {
  JobId id = 0;
  std::int64_t number = 0;  // per owner, from 1: what the module's replies and events name it by
  std::filesystem::path destination;
  std::filesystem::path source;
  // Until the body lets go of its folders (JobContext::release) or returns.
  bool busy = false;
};

class Jobs;
template <class Progress>
class JobReporter;

// The events of a reporting job: {"type": "progress" | "finished" |
// "failed", "jobId": number, ...} under the event name of its kind. Reached
// only through the typed `JobReporter` its start makes.
class JobSender {
 private:
  friend class Jobs;
  friend class JobContext;
  template <class Progress>
  friend class JobReporter;
  JobSender(Jobs& jobs, std::int64_t number, std::string event)
      : jobs_(jobs), number_(number), event_(std::move(event)) {}
  void progress(bfx_core::json::Json value);
  void step(bfx_core::json::Json value);
  void send_progress(bfx_core::json::Json value, std::chrono::steady_clock::time_point now);
  // The end: the fields of the body's value (an object) after the envelope.
  void finished(const bfx_core::json::Json& fields);
  void failed(const bfx_core::CoreError& error);
  void send(const bfx_core::json::Json& payload);

  Jobs& jobs_;
  std::int64_t number_;
  std::string event_;
  std::optional<std::chrono::steady_clock::time_point> last_sent_;
};

// What a running body sees.
class JobContext {
 public:
  JobId id() const { return id_; }
  const std::string& owner() const { return owner_; }
  // The owner's number of a numbered job, 0 otherwise.
  std::int64_t number() const { return number_; }
  std::stop_token stop_token() const { return stop_; }
  bool stop_requested() const { return stop_.stop_requested(); }
  // A flag that turns true once a stop is requested (a cancel or the exit),
  // for core work that polls an atomic flag.
  const std::atomic<bool>& cancel_flag() const { return *cancelled_; }
  // The job no longer holds its folders: its record stops being busy before
  // the body returns. The service releases it anyway before the last event.
  void release();
  // Waits for the delay; false when a stop was requested first.
  bool sleep_for(std::chrono::milliseconds delay) const;

 private:
  friend class Jobs;
  JobContext(Jobs& jobs, JobId id, std::int64_t number, std::string owner, std::string event, std::stop_token stop,
             const std::atomic<bool>* cancelled)
      : jobs_(jobs),
        id_(id),
        number_(number),
        owner_(std::move(owner)),
        stop_(std::move(stop)),
        cancelled_(cancelled),
        sender_(jobs, number, std::move(event)) {}

  Jobs& jobs_;
  JobId id_;
  std::int64_t number_;
  std::string owner_;
  std::stop_token stop_;
  const std::atomic<bool>* cancelled_;
  JobSender sender_;
};

// The events a kind of reporting job sends, declared once by its module:
// the name, the record of each progress report and the record the body
// ends with ("finished" writes its fields after the envelope; void: none).
template <class Progress, class Finished = void>
struct JobEvent {
  using progress_type = Progress;
  using finished_type = Finished;
  std::string_view name;
};

// A reporting job's progress: only its event's progress record is taken,
// so a body cannot send what its event does not declare.
template <class Progress>
class JobReporter {
 public:
  // {"type":"progress","jobId":n,"progress":value}, at most one per interval
  // of the service's clock (the first included); the reports in between are
  // dropped, since the next one says more.
  template <std::same_as<Progress> T>
  void progress(const T& value) {
    sender_.progress(bfx_core::json::encode(value));
  }
  // The same at once, never dropped: for a report no window may miss (the
  // installation after its download, one photo's cut-out made); the
  // interval starts again from it.
  template <std::same_as<Progress> T>
  void step(const T& value) {
    sender_.step(bfx_core::json::encode(value));
  }

 private:
  friend class Jobs;
  explicit JobReporter(JobSender& sender) : sender_(sender) {}
  JobSender& sender_;
};

// The body of a reporting job: its value is the event's finished record.
template <class Progress, class Finished>
using ReportingBody = std::function<bfx_core::Result<Finished>(JobContext&, JobReporter<Progress>&)>;

struct JobRequest {
  std::string owner;   // the module that started it ("storage", "export", ...)
  std::string thread;  // the thread's name ("bfx-trim-full"); a numbered job's gets its number appended
  // A numbered job's folders, kept in its record.
  std::filesystem::path destination = {};
  std::filesystem::path source = {};
};

class Jobs {
 public:
  using Body = std::function<bfx_core::Result<bfx_core::json::Json>(JobContext&)>;
  // Sends a reporter's event; called on the job's thread.
  using Sink = std::function<void(std::string_view event, const bfx_core::json::Json& payload)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::chrono::milliseconds kProgressInterval{120};

  explicit Jobs(
      Sink sink = nullptr, std::chrono::milliseconds progress_interval = kProgressInterval,
      Clock clock = [] { return std::chrono::steady_clock::now(); });
  ~Jobs();
  Jobs(const Jobs&) = delete;
  Jobs& operator=(const Jobs&) = delete;

  // Starts the body on a thread of its own. Fails once the exit has begun or
  // when no thread can be made.
  bfx_core::Result<JobId> start(JobRequest request, Body body);
  // Starts a job the owner's commands name by number (the owner's next one;
  // a start that fails still uses it up). Its record is kept until the exit.
  bfx_core::Result<JobRecord> start_numbered(JobRequest request, Body body);
  // The same for a job that reports under its event ("jobId" is the number).
  template <class Progress, class Finished>
  bfx_core::Result<JobRecord> start_numbered(const JobEvent<Progress, Finished>& event, JobRequest request,
                                             std::type_identity_t<ReportingBody<Progress, Finished>> body) {
    return start_reporting(std::string(event.name), std::move(request),
                           [body = std::move(body)](JobContext& job) -> bfx_core::Result<bfx_core::json::Json> {
                             JobReporter<Progress> reporter(job.sender_);
                             auto done = body(job, reporter);
                             if (!done) return bfx_core::fail(std::move(done.error()));
                             if constexpr (std::is_void_v<Finished>) {
                               return bfx_core::json::Json(nullptr);
                             } else {
                               return bfx_core::json::encode(*done);
                             }
                           });
  }
  // Asks the job to stop; false when no such job is running.
  bool cancel(JobId id);
  // The same for the owner's numbered job.
  bool cancel(std::string_view owner, std::int64_t number);
  // The record of the owner's numbered job, none for a number it never gave.
  std::optional<JobRecord> find(std::string_view owner, std::int64_t number) const;
  // The owner's numbered jobs that are still busy, oldest first.
  std::vector<JobRecord> busy(std::string_view owner) const;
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
  friend class JobSender;
  struct Entry {
    std::string owner;
    std::int64_t number = 0;  // 0: not numbered
    std::filesystem::path destination;
    std::filesystem::path source;
    bool busy = true;
    std::stop_source stop;
    std::optional<JobOutcome> outcome;
    std::thread thread;
  };
  bfx_core::Result<JobRecord> start_reporting(std::string event, JobRequest request, Body body);
  bfx_core::Result<JobId> launch(JobRequest request, std::string event, Body body, bool numbered, std::int64_t* number);
  void emit(std::string_view event, const bfx_core::json::Json& payload);
  void release(JobId id);
  void finish(JobId id, JobOutcome outcome);
  static JobRecord record_of(JobId id, const Entry& entry);

  Sink sink_;
  std::chrono::milliseconds interval_;
  Clock clock_;
  mutable std::mutex mutex_;
  std::condition_variable_any ended_;
  std::map<JobId, std::shared_ptr<Entry>> jobs_;              // guarded by mutex_
  JobId next_ = 1;                                            // guarded by mutex_
  std::map<std::string, std::int64_t, std::less<>> numbers_;  // the last number per owner; guarded by mutex_
  bool closed_ = false;                                       // guarded by mutex_
};

}  // namespace brimcott_framesift_lib
