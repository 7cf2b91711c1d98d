/*
 * Tracks when an event was running and relates its sessions to those periods. A run opens with
 * start_run, is kept fresh by touch_run and closes with end_run; a NULL ended_at marks it as open
 * throughout. close_interrupted settles what a stopped program left behind, and open_runs reports
 * such leftovers without changing them. event_log reads the runs first and then sorts the sessions
 * into them.
 */
#include "core/booth/store/runs.hpp"

#include "core/db/row.hpp"
#include "core/util/time.hpp"

namespace bfx_core::booth::store {

namespace {

// Binds the arguments to ?1, ?2 and so on in the order given. The number of changed rows isn't
// checked, so an unknown or already ended run counts as success.
Status write_one(db::Database& db, std::string_view sql, auto... args) {
  return db.write([&](db::Connection& c) -> Status {
    auto n = c.execute(sql, args...);
    if (!n) return fail(n.error());
    return {};
  });
}

}  // namespace

json::Json EventLog::to_json() const { return json_table().write(*this); }

// last_seen starts out equal to started_at, so a run that stops before its first heartbeat can
// still be closed, with a length of zero.
Result<std::int64_t> start_run(db::Database& db, std::int64_t event_id, std::int64_t started_at) {
  return db.write([&](db::Connection& c) -> Result<std::int64_t> {
    auto n =
        c.execute("INSERT INTO booth_runs (event_id, started_at, last_seen) VALUES (?1, ?2, ?2)", event_id, started_at);
    if (!n) return fail(n.error());
    return c.last_insert_rowid();
  });
}

Status touch_run(db::Database& db, std::int64_t run_id) {
  // Without the ended_at condition a late heartbeat would move the last_seen of a run that is
  // over.
  return write_one(db, "UPDATE booth_runs SET last_seen = ?2 WHERE id = ?1 AND ended_at IS NULL", run_id,
                   util::now_ms());
}

Status end_run(db::Database& db, std::int64_t run_id) {
  return write_one(db, "UPDATE booth_runs SET ended_at = ?2, last_seen = ?2 WHERE id = ?1 AND ended_at IS NULL", run_id,
                   util::now_ms());
}

Status mark_run(db::Database& db, std::int64_t event_id) {
  return write_one(db, "UPDATE booth_events SET last_run_at = ?2 WHERE id = ?1", event_id, util::now_ms());
}

Status close_interrupted(db::Database& db, std::int64_t event_id) {
  return db.write([&](db::Connection& c) -> Status {
    const std::int64_t now = util::now_ms();
    // Ends at last_seen and not at the current time, so the idle gap isn't counted: a run last
    // seen at 500 and settled at 9000 ends at 500.
    auto runs =
        c.execute("UPDATE booth_runs SET ended_at = last_seen WHERE event_id = ?1 AND ended_at IS NULL", event_id);
    if (!runs) return fail(runs.error());
    // Has to run before the cancelling update, whose condition also matches sessions with a
    // composite. Once they are 'kept', that update passes them by.
    auto kept = c.execute(
        "UPDATE booth_sessions SET status = 'kept', finished_at = ?2 WHERE event_id = ?1 AND status IN ('capturing', "
        "'review') AND composite_path IS NOT NULL",
        event_id, now);
    if (!kept) return fail(kept.error());
    auto cancelled = c.execute(
        "UPDATE booth_sessions SET status = 'cancelled', finished_at = ?2 WHERE event_id = ?1 AND status IN "
        "('capturing', 'review')",
        event_id, now);
    if (!cancelled) return fail(cancelled.error());
    return {};
  });
}

Result<EventLog> event_log(db::Database& db, std::int64_t event_id) {
  return db.read([&](db::Connection& c) -> Result<EventLog> {
    EventLog log;
    auto runs = db::read_all(
        c,
        "SELECT started_at, ended_at, last_seen FROM booth_runs WHERE event_id = ?1 ORDER BY started_at DESC, id "
        "DESC",
        [](db::RowReader& r) {
          LoggedRun run;
          r.into(run.started_at, run.ended_at, run.last_seen);
          return run;
        },
        event_id);
    if (!runs) return fail(runs.error());
    log.runs = std::move(*runs);
    auto sessions = db::for_each(
        c,
        "SELECT id, number, status, started_at, finished_at, json_array_length(photos_json), print_count FROM "
        "booth_sessions WHERE event_id = ?1 ORDER BY started_at DESC, id DESC",
        [&](db::RowReader& r) {
          LoggedSession s;
          std::string status;
          r.into(s.id, s.number, status, s.started_at, s.finished_at, s.photos, s.prints);
          s.status = parse_status(status);
          // Runs come newest first and the first match wins. With an open run from 200 and an
          // older one from 100 to 200, a session started at 200 goes to the newer, one at 150 to
          // the older and one at 50 to `earlier`.
          for (auto& run : log.runs) {
            if (run.started_at <= s.started_at && (!run.ended_at || *run.ended_at >= s.started_at)) {
              run.sessions.push_back(std::move(s));
              return;
            }
          }
          log.earlier.push_back(std::move(s));
        },
        event_id);
    if (!sessions) return fail(sessions.error());
    return log;
  });
}

json::Json CutShort::to_json() const { return json_table().write(*this); }

json::Json OpenRun::to_json() const { return json_table().write(*this); }

Result<std::vector<OpenRun>> open_runs(db::Database& db) {
  return db.read([&](db::Connection& c) -> Result<std::vector<OpenRun>> {
    auto runs = db::read_all(
        c,
        "SELECT r.event_id, e.name, r.started_at, r.last_seen FROM booth_runs r JOIN booth_events e ON e.id = "
        "r.event_id WHERE r.ended_at IS NULL ORDER BY r.last_seen DESC, r.id DESC",
        [](db::RowReader& r) {
          OpenRun run;
          r.into(run.event_id, run.event_name, run.started_at, run.last_seen);
          return run;
        });
    if (!runs) return fail(runs.error());
    for (auto& run : *runs) {
      // The same sessions the next start settles, as far as this run holds them.
      auto cut = db::read_first(
          c,
          "SELECT id, number, json_array_length(photos_json) FROM booth_sessions WHERE event_id = ?1 AND status IN "
          "('capturing', 'review') AND started_at >= ?2 ORDER BY started_at DESC, id DESC LIMIT 1",
          [](db::RowReader& r) {
            CutShort s;
            r.into(s.id, s.number, s.photos);
            return s;
          },
          run.event_id, run.started_at);
      if (!cut) return fail(cut.error());
      // Stays none when the run left no half-way session; the run is still reported.
      run.session = *cut;
    }
    return std::move(*runs);
  });
}

}  // namespace bfx_core::booth::store
