#include "app/jobs.hpp"

#include <exception>
#include <string>
#include <system_error>

#include "core/log.hpp"
#include "core/util/thread.hpp"

namespace brimcott_framesift_lib {

namespace log = bfx_core::log;
using bfx_core::json::Json;

namespace {
constexpr std::string_view kTarget = "brimcott_framesift_lib::jobs";

// A body that sends its own events learns that it ended by an exception; a
// throw of the hook itself is logged, never the end of the program.
void tell_thrown(JobContext& context, const JobRequest& request, const bfx_core::CoreError& error) {
  if (!request.thrown) return;
  try {
    request.thrown(context, error);
  } catch (const std::exception& e) {
    log::warn(kTarget, "a job's failure could not be reported", {{"job", context.id()}, {"error", e.what()}});
  } catch (...) {
    log::warn(kTarget, "a job's failure could not be reported", {{"job", context.id()}});
  }
}
}  // namespace

Json JobOutcome::to_json() const {
  static constexpr std::string_view kinds[] = {"done", "failed", "cancelled"};
  Json j = Json::object();
  j["outcome"] = std::string(kinds[static_cast<std::size_t>(kind)]);
  if (kind == Kind::Done) j["value"] = value;
  if (kind == Kind::Failed && error) j["error"] = error->user_message();
  return j;
}

void JobContext::progress(Json value) {
  if (event_.empty()) return;
  const auto now = jobs_.clock_();
  if (last_sent_ && now - *last_sent_ < jobs_.interval_) {
    held_ = std::move(value);
    return;
  }
  held_.reset();
  last_sent_ = now;
  jobs_.emit(JobEvent{JobEvent::Kind::Progress, id_, owner_, event_, std::move(value), std::nullopt});
}

void JobContext::flush() {
  if (!held_) return;
  Json value = std::move(*held_);
  held_.reset();
  last_sent_ = jobs_.clock_();
  jobs_.emit(JobEvent{JobEvent::Kind::Progress, id_, owner_, event_, std::move(value), std::nullopt});
}

bool JobContext::sleep_for(std::chrono::milliseconds delay) const {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  return !wake.wait_for(lock, stop_, delay, [] { return false; }) && !stop_.stop_requested();
}

Jobs::Jobs(Sink sink, std::chrono::milliseconds progress_interval, Clock clock)
    : sink_(std::move(sink)), interval_(progress_interval), clock_(std::move(clock)) {}

Jobs::~Jobs() { shutdown(); }

void Jobs::emit(const JobEvent& event) {
  if (!sink_) return;
  try {
    sink_(event);
  } catch (const std::exception& e) {
    log::warn(kTarget, "a job event could not be sent", {{"job", event.id}, {"error", e.what()}});
  }
}

bool JobContext::report_due(std::chrono::milliseconds interval) {
  const auto now = std::chrono::steady_clock::now();
  if (last_due_ && now - *last_due_ < interval) return false;
  last_due_ = now;
  return true;
}

void JobContext::release() { jobs_.release(id_); }

bfx_core::Result<JobId> Jobs::start(JobRequest request, Body body) {
  return launch(std::move(request), std::move(body), false, nullptr);
}

bfx_core::Result<JobRecord> Jobs::start_numbered(JobRequest request, Body body) {
  std::int64_t number = 0;
  auto id = launch(std::move(request), std::move(body), true, &number);
  if (!id) return bfx_core::fail(id.error());
  std::lock_guard lock(mutex_);
  auto it = jobs_.find(*id);
  // Entries are never removed, so the job is there even if it has ended.
  if (it == jobs_.end()) return JobRecord{*id, number, {}, {}, false};
  return record_of(*id, *it->second);
}

bfx_core::Result<JobId> Jobs::launch(JobRequest request, Body body, bool numbered, std::int64_t* number_out) {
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
      auto it = numbers_.find(request.owner);
      if (it == numbers_.end()) it = numbers_.emplace(request.owner, 0).first;
      entry->number = ++it->second;
      *number_out = entry->number;
      // A thread's name keeps 15 bytes.
      request.thread += std::to_string(entry->number);
      if (request.thread.size() > 15) request.thread.resize(15);
      entry->destination = request.destination;
      entry->source = request.source;
    }
    std::stop_token token = entry->stop.get_token();
    const std::int64_t number = entry->number;
    try {
      entry->thread =
          std::thread([this, id, number, request = std::move(request), body = std::move(body), token]() mutable {
            bfx_core::util::set_thread_name(request.thread.empty() ? "bfx-job" : request.thread);
            std::atomic<bool> cancelled{false};
            std::stop_callback on_stop(token, [&cancelled] { cancelled.store(true); });
            JobContext context(*this, id, number, request.owner, request.event, token, &cancelled);
            JobOutcome outcome;
            try {
              auto result = body(context);
              if (result) {
                outcome.value = std::move(*result);
              } else if (token.stop_requested() || result.error().is(bfx_core::ErrorKind::Cancelled)) {
                outcome.kind = JobOutcome::Kind::Cancelled;
              } else {
                outcome.kind = JobOutcome::Kind::Failed;
                outcome.error = std::move(result.error());
              }
            } catch (const std::exception& e) {
              outcome.kind = JobOutcome::Kind::Failed;
              outcome.error = bfx_core::CoreError::other(e.what());
              tell_thrown(context, request, *outcome.error);
            } catch (...) {
              outcome.kind = JobOutcome::Kind::Failed;
              outcome.error = bfx_core::CoreError::other("unknown exception");
              tell_thrown(context, request, *outcome.error);
            }
            release(id);
            if (outcome.kind == JobOutcome::Kind::Failed) {
              log::warn(kTarget, "a job failed",
                        {{"job", id}, {"owner", request.owner}, {"error", outcome.error->to_string()}});
            }
            context.flush();
            if (!request.event.empty()) {
              emit(JobEvent{JobEvent::Kind::Finished, id, request.owner, request.event, nullptr, outcome});
            }
            finish(id, std::move(outcome));
          });
    } catch (const std::system_error& e) {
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
  it->second->stop.request_stop();
  return true;
}

bool Jobs::cancel(std::string_view owner, std::int64_t number) {
  std::lock_guard lock(mutex_);
  for (auto& [_, entry] : jobs_) {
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
    closed_ = true;
    for (auto& [_, entry] : jobs_) {
      entry->stop.request_stop();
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
