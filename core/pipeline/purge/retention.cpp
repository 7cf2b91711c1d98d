/*
 * Removes the face data of projects left unopened for longer than the chosen period and keeps a
 * record of the last such run. at_start first raises the last project's opening time, then hands
 * over to purge_expired, which selects the expired projects and calls purge for each. The record
 * is stored only when at least one project was expired, so last_run keeps showing the last run
 * that removed something.
 */
#include "core/pipeline/purge/retention.hpp"

#include "core/catalog/projects.hpp"
#include "core/catalog/settings.hpp"
#include "core/db/row.hpp"
#include "core/pipeline/purge/purge.hpp"

namespace bfx_core::pipeline::purge {

namespace {

constexpr std::int64_t kDayMs = 86'400'000;

bool kept_period(std::uint32_t days) { return days == 30 || days == 90 || days == 180; }

}  // namespace

json::Json RetentionRun::to_json() const { return json_table().write(*this); }

std::expected<RetentionRun, std::string> RetentionRun::from_json(const json::Json& value) {
  return json_table().read(value, json::RecordReader::Form::ObjectOrArray);
}

Result<std::optional<RetentionRun>> purge_expired(db::Database& db, std::optional<std::uint32_t> days,
                                                  std::int64_t now) {
  // Any other number, such as 60, is treated like no period at all: nothing is deleted.
  if (!days || !kept_period(*days)) return std::optional<RetentionRun>{};
  // For 30 days this is now minus 2,592,000,000 ms; a project opened exactly at the cutoff is
  // still kept.
  const std::int64_t cutoff = now - std::int64_t{*days} * kDayMs;
  auto expired = db.read([&](db::Connection& c) {
    return db::read_values<std::pair<std::int64_t, std::string>>(
        c,
        "SELECT pr.id, pr.name FROM projects pr "
        "WHERE COALESCE(pr.last_opened_at, pr.created_at) < ?1 AND pr.faces_removed_at IS NULL "
        "AND (EXISTS (SELECT 1 FROM photo_faces f JOIN photos p ON p.id = f.photo_id WHERE p.project_id = pr.id) "
        "OR EXISTS (SELECT 1 FROM people pe WHERE pe.project_id = pr.id)) "
        "ORDER BY pr.id",
        cutoff);
  });
  if (!expired) return fail(expired.error());
  if (expired->empty()) return std::optional<RetentionRun>{};
  RetentionRun run;
  run.at = now;
  run.days = *days;
  for (const auto& [id, name] : *expired) {
    // Each project is removed in its own transaction. An error ends the run before its record is
    // stored; projects already done carry faces_removed_at and are not selected next time.
    auto report = purge(db, id);
    if (!report) return fail(report.error());
    run.faces += report->faces;
    run.people += report->people;
    run.projects.push_back(name);
  }
  if (auto stored = catalog::settings::set(db, kLastRunKey, run); !stored) return fail(stored.error());
  return std::optional<RetentionRun>(std::move(run));
}

Result<std::optional<RetentionRun>> at_start(db::Database& db, std::optional<std::int64_t> last_project_id,
                                             std::optional<std::uint32_t> days, std::int64_t now) {
  // Must come before the purge, or a project in current use could be judged by an old opening
  // time. If it fails, nothing is purged.
  if (last_project_id) {
    if (auto raised = catalog::projects::raise_last_opened(db, *last_project_id, now); !raised) {
      return fail(raised.error());
    }
  }
  return purge_expired(db, days, now);
}

Result<std::optional<RetentionRun>> last_run(db::Database& db) {
  return catalog::settings::get<RetentionRun>(db, kLastRunKey);
}

}  // namespace bfx_core::pipeline::purge
