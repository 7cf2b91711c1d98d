/*
 * Turns the state columns of a project's photos into per-stage progress and emits it until the run
 * ends. Each cycle of monitor_progress counts with count_states, shapes the numbers with
 * stage_entries and lets ProgressRates add speed and time left. The result goes into the run's
 * shared status under status_mutex, and the whole status is then sent to the sink. The estimators
 * live as long as the monitor, since a rate needs samples from several cycles.
 */
#include "core/pipeline/progress.hpp"

#include "core/db/row.hpp"
#include "core/db/stage_states.hpp"
#include "core/log.hpp"
#include "core/pipeline/engine.hpp"
#include "core/privacy/paused.hpp"

namespace bfx_core::pipeline {

using events::StageKind;

void RateEstimator::sample(Clock::time_point now, std::int64_t finished) {
  // A falling count means work was reset or photos left the count; keeping the older samples would
  // give a negative delta.
  if (!window_.empty() && finished < window_.back().second) window_.clear();
  // Trimming after the append leaves the newest sample in place, even when the previous one is
  // more than 20 seconds old.
  window_.emplace_back(now, finished);
  while (window_.size() > 1 && now - window_.front().first > std::chrono::seconds(20)) window_.pop_front();
}

std::optional<double> RateEstimator::rate() const {
  if (window_.empty()) return std::nullopt;
  const auto span = window_.back().first - window_.front().first;
  const std::int64_t delta = window_.back().second - window_.front().second;
  // The cast drops fractions, so a span of 2.9 seconds counts as 2 and gives no rate. With 100
  // photos finished at the first sample and 148 four seconds later, the result is 48 / 4 = 12 per
  // second.
  if (std::chrono::duration_cast<std::chrono::seconds>(span).count() < 3 || delta < 8) return std::nullopt;
  return static_cast<double>(delta) / std::chrono::duration<double>(span).count();
}

Result<std::vector<std::int64_t>> count_states(db::Connection& c, std::int64_t project_id) {
  // Column order is a contract with stage_entries, which picks by index. Unavailable counts as
  // failed for thumbnails, hashing and analysis, but as done for ai and faces.
  static const std::string kCountSql = db::stage_sql(
      "SELECT count(*), "
      "COALESCE(sum(thumb_state = {done}), 0), COALESCE(sum(thumb_state IN ({failed}, {unavailable})), 0), "
      "COALESCE(sum(hash_state = {done}), 0), COALESCE(sum(hash_state IN ({failed}, {unavailable})), 0), "
      "COALESCE(sum(analysis_state = {done}), 0), COALESCE(sum(analysis_state IN ({failed}, {unavailable})), 0), "
      "COALESCE(sum(thumb_state = {done} OR analysis_state != {pending}), 0), "
      "COALESCE(sum(ai_state IN ({done}, {unavailable})), 0), COALESCE(sum(ai_state = {failed}), 0), "
      "COALESCE(sum(analysis_state = {done}), 0), "
      "COALESCE(sum(ai_state = {done} AND face_state IN ({done}, {unavailable})), 0), "
      "COALESCE(sum(ai_state = {done} AND face_state = {failed}), 0), "
      "COALESCE(sum(ai_state = {done}), 0) "
      "FROM photos WHERE project_id = ?1 AND status != 'missing'");
  auto row = db::read_first(
      c, kCountSql,
      [](db::RowReader& r) {
        // The size must equal the number of selected columns, as each element reads the next one.
        std::vector<std::int64_t> counts(14);
        for (auto& n : counts) r.into(n);
        return counts;
      },
      project_id);
  if (!row) return fail(row.error());
  if (!*row) return fail(CoreError::missing_row());
  return std::move(**row);
}

// Later stages are measured against what has reached them, not all photos: with 100 photos of
// which 40 are analysed, the ai total is 40, and it grows as analysis proceeds.
std::vector<events::StageProgress> stage_entries(const std::vector<std::int64_t>& n, bool faces) {
  std::vector<events::StageProgress> out;
  out.push_back({StageKind::Thumbnails, n[1], n[2], n[0], {}, {}});
  out.push_back({StageKind::Analysis, n[5], n[6], n[7], {}, {}});
  out.push_back({StageKind::Ai, n[8], n[9], n[10], {}, {}});
  if (faces) out.push_back({StageKind::Faces, n[11], n[12], n[13], {}, {}});
  out.push_back({StageKind::Hashing, n[3], n[4], n[0], {}, {}});
  return out;
}

void ProgressRates::apply(RateEstimator::Clock::time_point now, std::vector<events::StageProgress>& entries) {
  for (auto& entry : entries) {
    // Estimators are matched by stage, not position, because the faces entry can come and go
    // between calls and shift hashing.
    auto it = std::find_if(estimators_.begin(), estimators_.end(),
                           [&](const auto& pair) { return pair.first == entry.stage; });
    if (it == estimators_.end()) {
      estimators_.emplace_back(entry.stage, RateEstimator{});
      it = std::prev(estimators_.end());
    }
    // Failures count as finished work too, so a run of failing photos still shows speed.
    it->second.sample(now, entry.done + entry.failed);
    entry.rate = it->second.rate();
    const std::int64_t remaining = entry.total - entry.done - entry.failed;
    entry.eta_seconds.reset();
    // With 600 in total, 140 done, 10 failed and a rate of 12, 450 remain and the estimate is 37.5
    // seconds. Without a rate or remaining work it stays empty.
    if (remaining > 0 && entry.rate) entry.eta_seconds = static_cast<double>(remaining) / *entry.rate;
  }
}

bool faces_apply(const Engine& engine, std::int64_t project_id) {
  auto [runtime, enabled] = engine.ai();
  if (!enabled || !runtime || runtime->unusable() || !runtime->has_model(ModelId::FaceRecognition)) return false;
  // The project's face data was removed: recognition stays paused for it. A
  // failed read counts as face data still there.
  auto paused = engine.database()->read([&](db::Connection& c) { return privacy::paused_in(c, project_id); });
  return !paused || !*paused;
}

void monitor_progress(const Engine& engine, std::shared_ptr<RunShared> run) {
  ProgressRates rates;
  for (;;) {
    // Read before counting, so the pass that sees the run finished also counts its final states.
    // Read afterwards, a run ending in between would close on old numbers.
    const bool finished = run->finished.load();
    const bool faces = faces_apply(engine, run->project_id);
    auto counts = engine.database()->read([&](db::Connection& c) { return count_states(c, run->project_id); });
    if (counts) {
      auto entries = stage_entries(*counts, faces);
      rates.apply(RateEstimator::Clock::now(), entries);
      std::lock_guard lock(run->status_mutex);
      run->status.stages = std::move(entries);
    } else {
      // The stages of the previous cycle stay in the status and are emitted again.
      log::warn("bfx_core::pipeline", "progress query failed", {{"error", counts.error()}});
    }
    {
      std::lock_guard lock(run->status_mutex);
      // Emitted with status_mutex held, so the sink must not wait for anything that needs that
      // mutex.
      engine.sink()->emit(events::Progress{run->status});
    }
    if (finished) return;
    // Wakes early when the run ends, so its closing waits less than a cycle;
    // the loops' notifies go to another condition and never wake it.
    std::unique_lock lock(run->wake_mutex);
    run->end_cv.wait_for(lock, kProgressEvery, [&] { return run->finished.load(); });
  }
}

}  // namespace bfx_core::pipeline
