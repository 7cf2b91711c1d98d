/*
 * Runs long work on threads of its own and tracks each job from start to outcome. launch makes an
 * entry and a thread; the thread runs the body, releases the job's folders, sends the last event
 * and then records the outcome, in that order. The entries, the numbers and the closed flag share
 * one mutex, which is not held while a body runs or an event is sent. Stopping is only a request
 * through the entry's stop source, which the body has to notice. Entries stay in the map after
 * their job ends, so records and outcomes can still be read.
 */
#include "app/jobs.hpp"

#include <exception>
#include <string>
#include <system_error>

#include "app/ipc/error_record.hpp"
#include "core/log.hpp"
#include "core/util/thread.hpp"

namespace brimcott_framesift_lib {

namespace log = bfx_core::log;
using bfx_core::json::Json;

namespace {
constexpr std::string_view kTarget = "brimcott_framesift_lib::jobs";

// A body's error is a cancel when a stop was asked for or it says so.
JobOutcome outcome_of(const Json& value, const std::optional<bfx_core::CoreError>& error, bool stopped) {
  // A body that returns a value is done even if a stop was asked for before it ended; only an
  // error can be read as a cancel.
  if (!error) return JobOutcome{JobOutcome::Kind::Done, value, std::nullopt};
  if (stopped || error->is(bfx_core::ErrorKind::Cancelled)) {
    return JobOutcome{JobOutcome::Kind::Cancelled, nullptr, std::nullopt};
  }
  return JobOutcome{JobOutcome::Kind::Failed, nullptr, error};
}

// The words follow the order of JobOutcome::Kind, so a new kind needs its word at the same place.
constexpr std::string_view kOutcomes[] = {"done", "failed", "cancelled"};

// An outcome as written: the body's value only when done, the error only
// when failed.
struct OutcomeKeys {
  JobOutcome::Kind outcome = JobOutcome::Kind::Done;
  std::optional<Json> value;
  std::optional<std::string> error;
  static constexpr auto json_table();
};

constexpr auto OutcomeKeys::json_table() {
  namespace json = bfx_core::json;
  using O = OutcomeKeys;
  return json::table<O>("JobOutcome", json::field<json::Words<JobOutcome::Kind, kOutcomes>>("outcome", &O::outcome),
                        json::field("value", &O::value).omitted_when_default(),
                        json::field("error", &O::error).omitted_when_default());
}

// One event of a reporting job: the envelope, then "progress" on a progress
// line or "error" on a failure: its code and message, as a failed command's
// rejection, so a window tells a refused download from a broken program.
struct Envelope {
  std::string type;
  std::int64_t job_id = 0;
  std::optional<Json> progress;
  std::optional<ipc::ErrorRecord> error;
  static constexpr auto json_table();
};

constexpr auto Envelope::json_table() {
  namespace json = bfx_core::json;
  using E = Envelope;
  return json::table<E>("JobEnvelope", json::field("type", &E::type), json::field("jobId", &E::job_id),
                        json::field("progress", &E::progress).omitted_when_default(),
                        json::field("error", &E::error).omitted_when_default());
}

}  // namespace

Json JobOutcome::to_json() const {
  OutcomeKeys keys{kind, std::nullopt, std::nullopt};
  if (kind == Kind::Done) keys.value = value;
  if (kind == Kind::Failed && error) keys.error = error->user_message();
  return bfx_core::json::encode(keys);
}

void JobSender::progress(Json value) {
  if (event_.empty()) return;
  const auto now = jobs_.clock_();
  // With the default interval of 120 ms, reports at 0, 50, 119 and 120 ms send the first and the
  // last: 50 and 119 fall short, 120 does not. A dropped report leaves last_sent_ as it was, so a
  // steady stream of reports cannot put off the next one sent.
  if (last_sent_ && now - *last_sent_ < jobs_.interval_) return;
  send_progress(std::move(value), now);
}

void JobSender::step(Json value) {
  if (!event_.empty()) send_progress(std::move(value), jobs_.clock_());
}

void JobSender::send_progress(Json value, std::chrono::steady_clock::time_point now) {
  last_sent_ = now;
  send(bfx_core::json::encode(Envelope{"progress", number_, std::move(value), std::nullopt}));
}

void JobSender::finished(const Json& fields) {
  Json payload = bfx_core::json::encode(Envelope{"finished", number_, std::nullopt, std::nullopt});
  // A body without a finished record gives null, which adds nothing: job 3 then sends
  // {"type":"finished","jobId":3}. Fields are written over the envelope, so a finished record must
  // not use the names type or jobId.
  if (fields.is_object()) {
    for (const auto& [key, value] : fields.items()) payload[key] = value;
  }
  send(payload);
}

void JobSender::failed(const bfx_core::CoreError& error) {
  send(bfx_core::json::encode(Envelope{"failed", number_, std::nullopt, ipc::ErrorRecord::of(error)}));
}

void JobSender::send(const Json& payload) {
  if (!event_.empty()) jobs_.emit(event_, payload);
}

bool JobContext::sleep_for(std::chrono::milliseconds delay) const {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // The predicate is always false, so the wait ends only by the delay or a stop, and the result
  // rests on the token. With a delay of 500 ms and a stop at 200 ms it returns false at about 200
  // ms.
  return !wake.wait_for(lock, stop_, delay, [] { return false; }) && !stop_.stop_requested();
}

Jobs::Jobs(Sink sink, std::chrono::milliseconds progress_interval, Clock clock)
    : sink_(std::move(sink)), interval_(progress_interval), clock_(std::move(clock)) {}

Jobs::~Jobs() { shutdown(); }

// Runs on the job's thread, and for the last event outside the body's try block, where an
// exception from the sink would end the program. The service's lock is not held here, so the sink
// may call the service.
void Jobs::emit(std::string_view event, const Json& payload) {
  if (!sink_) return;
  try {
    sink_(event, payload);
  } catch (const std::exception& e) {
    log::warn(kTarget, "a job event could not be sent", {{"event", event}, {"error", e.what()}});
  } catch (...) {
    log::warn(kTarget, "a job event could not be sent", {{"event", event}});
  }
}

void JobContext::release() { jobs_.release(id_); }

bfx_core::Result<JobId> Jobs::start(JobRequest request, Body body) {
  return launch(std::move(request), {}, std::move(body), false, nullptr);
}

bfx_core::Result<JobRecord> Jobs::start_numbered(JobRequest request, Body body) {
  return start_reporting({}, std::move(request), std::move(body));
}

bfx_core::Result<JobRecord> Jobs::start_reporting(std::string event, JobRequest request, Body body) {
  std::int64_t number = 0;
  auto id = launch(std::move(request), std::move(event), std::move(body), true, &number);
  if (!id) return bfx_core::fail(id.error());
  // launch has let go of the lock, so a short job may already have ended; its record then says it
  // is not busy.
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(*id);
  // Entries are never removed, so the job is there even if it has ended.
  if (it == jobs_.end()) return JobRecord{*id, number, {}, {}, false};
  return record_of(*id, *it->second);
}

bfx_core::Result<JobId> Jobs::launch(JobRequest request, std::string event, Body body, bool numbered,
                                     std::int64_t* number_out) {
  std::vector<std::thread> ended;
  JobId id = 0;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return bfx_core::fail(bfx_core::CoreError::cancelled());
    // Threads of jobs that have ended are joined here, so they do not pile up.
    for (auto& [_, entry] : jobs_) {
      if (entry->outcome && entry->thread.joinable()) ended.push_back(std::move(entry->thread));
    }
    id = next_++;
    auto entry = std::make_shared<Entry>();
    entry->owner = request.owner;
    if (numbered) {
      // Numbers start at 1, since 0 marks a job without one. Counting comes before the thread is
      // made, so a failed start leaves a gap: after job 2 it takes 3, and the next job is 4.
      auto it = numbers_.find(request.owner);
      if (it == numbers_.end()) it = numbers_.emplace(request.owner, 0).first;
      entry->number = ++it->second;
      *number_out = entry->number;
      // A thread's name keeps 15 bytes.
      request.thread += std::to_string(entry->number);
      // "bfx-trim-full" has 13 characters, so job 12 just fits and job 123 is cut to
      // "bfx-trim-full12".
      if (request.thread.size() > 15) request.thread.resize(15);
      entry->destination = request.destination;
      entry->source = request.source;
    }
    std::stop_token token = entry->stop.get_token();
    const std::int64_t number = entry->number;
    try {
      entry->thread = std::thread([this, id, number, request = std::move(request), event = std::move(event),
                                   body = std::move(body), token]() mutable {
        bfx_core::util::set_thread_name(request.thread.empty() ? "bfx-job" : request.thread);
        std::atomic<bool> cancelled{false};
        // Declared after the flag so that it is destroyed first and no late stop writes to a flag
        // that is gone. If a stop has already been asked for, the callback runs at once.
        std::stop_callback on_stop(token, [&cancelled] { cancelled.store(true); });
        JobContext context(*this, id, number, request.owner, std::move(event), token, &cancelled);
        // A thrown body fails like one that returned its error, and a
        // reporting job still sends its "failed" event.
        Json value;
        std::optional<bfx_core::CoreError> error;
        try {
          auto result = body(context);
          if (result) {
            value = std::move(*result);
          } else {
            error = std::move(result.error());
          }
        } catch (const std::exception& e) {
          error = bfx_core::CoreError::other(e.what());
        } catch (...) {
          error = bfx_core::CoreError::other("unknown exception");
        }
        JobOutcome outcome = outcome_of(value, error, token.stop_requested());
        if (outcome.kind == JobOutcome::Kind::Failed) {
          log::warn(kTarget, "a job failed",
                    {{"job", id}, {"owner", request.owner}, {"number", number}, {"error", error->to_string()}});
        }
        // The folders are let go of before the last event: a window that
        // sees it may eject the card or remove the folder.
        release(id);
        // The event follows the error, not the outcome: a cancelled job whose body returned an
        // error sends "failed" with that error, while its stored outcome is Cancelled.
        if (error) {
          context.sender_.failed(*error);
        } else {
          context.sender_.finished(value);
        }
        // Comes last, so that a caller released from wait finds the final event already handed to
        // the sink.
        finish(id, std::move(outcome));
      });
    } catch (const std::system_error& e) {
      // These threads have recorded their outcome, the last step here that takes the lock, so they
      // can be joined while it is held. Destroying the vector with a joinable thread in it would
      // end the program.
      for (auto& t : ended) t.join();
      return bfx_core::fail(bfx_core::CoreError::other(e.what()));
    }
    jobs_.emplace(id, std::move(entry));
  }
  for (auto& t : ended) t.join();
  return id;
}

JobRecord Jobs::record_of(JobId id, const Entry& entry) {
  return JobRecord{id, entry.number, entry.destination, entry.source, entry.busy};
}

void Jobs::release(JobId id) {
  std::lock_guard lock(mutex_);
  // As in finish: the entry is in the map before the thread can get here.
  if (auto it = jobs_.find(id); it != jobs_.end()) it->second->busy = false;
}

void Jobs::finish(JobId id, JobOutcome outcome) {
  {
    std::lock_guard lock(mutex_);
    // The entry is in the map before the thread can get here: start holds
    // the lock from making the thread to inserting the entry.
    if (auto it = jobs_.find(id); it != jobs_.end()) it->second->outcome = std::move(outcome);
  }
  ended_.notify_all();
}

bool Jobs::cancel(JobId id) {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(id);
  if (it == jobs_.end() || it->second->outcome) return false;
  // Callbacks on the token run inside request_stop, with the lock held, so a body must not
  // register one that calls the service.
  it->second->stop.request_stop();
  return true;
}

bool Jobs::cancel(std::string_view owner, std::int64_t number) {
  std::lock_guard lock(mutex_);
  for (auto& [_, entry] : jobs_) {
    // Jobs without a number all carry 0, so 0 must match nothing; otherwise it would stop an
    // arbitrary one of the owner's jobs.
    if (entry->owner != owner || entry->number != number || number == 0) continue;
    if (entry->outcome) return false;
    entry->stop.request_stop();
    return true;
  }
  return false;
}

std::optional<JobRecord> Jobs::find(std::string_view owner, std::int64_t number) const {
  std::lock_guard lock(mutex_);
  for (const auto& [id, entry] : jobs_) {
    if (entry->owner == owner && entry->number == number && number != 0) return record_of(id, *entry);
  }
  return std::nullopt;
}

std::vector<JobRecord> Jobs::busy(std::string_view owner) const {
  std::lock_guard lock(mutex_);
  std::vector<JobRecord> out;
  for (const auto& [id, entry] : jobs_) {
    if (entry->owner == owner && entry->number != 0 && entry->busy) out.push_back(record_of(id, *entry));
  }
  return out;
}

std::size_t Jobs::cancel_owner(std::string_view owner) {
  std::lock_guard lock(mutex_);
  std::size_t asked = 0;
  for (auto& [_, entry] : jobs_) {
    if (entry->owner != owner || entry->outcome) continue;
    entry->stop.request_stop();
    ++asked;
  }
  return asked;
}

std::optional<JobOutcome> Jobs::wait(JobId id) {
  std::unique_lock lock(mutex_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return std::nullopt;
  auto entry = it->second;
  // A job waiting for itself would never end.
  if (entry->thread.get_id() == std::this_thread::get_id()) return std::nullopt;
  ended_.wait(lock, [&] { return entry->outcome.has_value(); });
  JobOutcome out = *entry->outcome;
  // Of several waiters, the first takes the thread and joins it; the others find it empty and
  // return the same outcome. The join waits until the lock is released, so it holds up no other
  // call.
  std::thread thread = std::move(entry->thread);
  lock.unlock();
  if (thread.joinable()) thread.join();
  return out;
}

std::optional<JobOutcome> Jobs::outcome(JobId id) const {
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return std::nullopt;
  return it->second->outcome;
}

std::vector<JobId> Jobs::running() const {
  std::lock_guard lock(mutex_);
  std::vector<JobId> out;
  for (const auto& [id, entry] : jobs_) {
    if (!entry->outcome) out.push_back(id);
  }
  return out;
}

void Jobs::request_stop_all() {
  std::lock_guard lock(mutex_);
  for (auto& [_, entry] : jobs_) entry->stop.request_stop();
}

void Jobs::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // Set under the same lock launch checks it with, so a new job is either refused or already in
    // the map for the loop below.
    closed_ = true;
    for (auto& [_, entry] : jobs_) {
      entry->stop.request_stop();
      // Threads are moved out and joined without the lock, because a running job needs it in
      // release and finish. A second call finds nothing left to join.
      if (entry->thread.joinable()) threads.push_back(std::move(entry->thread));
    }
  }
  for (auto& t : threads) {
    if (t.get_id() == std::this_thread::get_id()) {
      // The last holder of the service was this job's own body: it ends by
      // itself once the body returns.
      t.detach();
    } else {
      t.join();
    }
  }
}

}  // namespace brimcott_framesift_lib
