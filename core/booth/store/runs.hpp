// Run periods of booth events: one row of `booth_runs` per start and stop of
// an event, with a heartbeat so that a run the program did not stop (a crash,
// a kill) is ended at its last sign of life when the event starts again. The
// event log groups an event's sessions by the run they started in.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/booth/store/sessions.hpp"
#include "core/db/database.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace bfx_core::booth::store {

// A session's status as its stored word.
struct StatusWord {
  using ts_of = SessionStatusWord;
  static json::Json write(SessionStatus status) { return std::string(status_text(status)); }
};

struct LoggedSession {
  std::int64_t id = 0;
  std::int64_t number = 0;
  SessionStatus status = SessionStatus::Failed;
  std::int64_t started_at = 0;
  std::optional<std::int64_t> finished_at;
  std::int64_t photos = 0;
  std::int64_t prints = 0;
  bool operator==(const LoggedSession&) const = default;
  static constexpr auto json_table() {
    using S = LoggedSession;
    using json::field;
    return json::table<S>("LoggedSession", field("id", &S::id), field("number", &S::number),
                          field<StatusWord>("status", &S::status), field("startedAt", &S::started_at),
                          field("finishedAt", &S::finished_at), field("photos", &S::photos),
                          field("prints", &S::prints));
  }
};

struct LoggedRun {
  std::int64_t started_at = 0;
  std::optional<std::int64_t> ended_at;
  std::vector<LoggedSession> sessions;  // newest first
  // The last heartbeat: where a run the program did not stop ended.
  std::int64_t last_seen = 0;
  bool operator==(const LoggedRun&) const = default;
  static constexpr auto json_table() {
    using R = LoggedRun;
    using json::field;
    return json::table<R>("LoggedRun", field("startedAt", &R::started_at), field("endedAt", &R::ended_at),
                          field("sessions", &R::sessions), field("lastSeen", &R::last_seen));
  }
};

// Every session of the event exactly once: in the newest run that covers its
// start (both ends inclusive, an open run covering all later starts), else
// among the earlier ones.
struct EventLog {
  std::vector<LoggedRun> runs;  // newest first
  std::vector<LoggedSession> earlier;
  json::Json to_json() const;
  static constexpr auto json_table() {
    using json::field;
    return json::table<EventLog>("EventLog", field("runs", &EventLog::runs), field("earlier", &EventLog::earlier));
  }
};

Result<std::int64_t> start_run(db::Database& db, std::int64_t event_id, std::int64_t started_at);
// The heartbeat; an ended run stays as it is.
Status touch_run(db::Database& db, std::int64_t run_id);
// An ended run keeps its first end.
Status end_run(db::Database& db, std::int64_t run_id);
// The event runs now: the list shows it first.
Status mark_run(db::Database& db, std::int64_t event_id);
// Ends the event's open runs at their last heartbeat and settles their
// half-way sessions (kept with a composite, else cancelled), in one write.
Status close_interrupted(db::Database& db, std::int64_t event_id);
// An unknown event has an empty log.
Result<EventLog> event_log(db::Database& db, std::int64_t event_id);

// A session an interrupted run left half-way.
struct CutShort {
  std::int64_t id = 0;
  std::int64_t number = 0;
  std::int64_t photos = 0;
  bool operator==(const CutShort&) const = default;
  json::Json to_json() const;
  static constexpr auto json_table();
};

// A run still open in the catalog: while no booth runs it is one the
// program did not stop (a crash, a kill), not yet settled by a new start.
struct OpenRun {
  std::int64_t event_id = 0;
  std::string event_name;
  std::int64_t started_at = 0;
  std::int64_t last_seen = 0;
  std::optional<CutShort> session;  // the newest half-way session it holds
  bool operator==(const OpenRun&) const = default;
  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto CutShort::json_table() {
  using C = CutShort;
  using json::field;
  return json::table<C>("CutShortSession", field("id", &C::id), field("number", &C::number),
                        field("photos", &C::photos));
}

constexpr auto OpenRun::json_table() {
  using R = OpenRun;
  using json::field;
  return json::table<R>("OpenRun", field("eventId", &R::event_id), field("eventName", &R::event_name),
                        field("startedAt", &R::started_at), field("lastSeen", &R::last_seen),
                        field("session", &R::session));
}

// Every open run of every event, the latest heartbeat first.
Result<std::vector<OpenRun>> open_runs(db::Database& db);

}  // namespace bfx_core::booth::store
