/*
 * Stores events and reads them back with counters computed on each read. Creating and updating
 * pass name, date and settings through `cleaned` before a transaction opens, then return the event
 * through get_event, so the caller sees what was stored. Readers combine load_event_row with
 * counters_of, the one place where session and run rows are summed: load_event asks it for a
 * single event, list_events once for all of them. An update or delete that matches no row becomes
 * event_not_found.
 */
#include "core/booth/store/events.hpp"

#include <fmt/format.h>

#include <map>

#include "core/db/row.hpp"
#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/util/time.hpp"
#include "core/util/uuid.hpp"

namespace bfx_core::booth::store {

namespace {

constexpr std::string_view kEventsLog = "bfx_core::catalog::booth";

struct Cleaned {
  std::string name;
  std::string date;
  std::string settings_text;
};

// Checks run in the order name, date, settings and stop at the first failure, so one error is
// reported even when several inputs are bad.
Result<Cleaned> cleaned(std::string_view name, std::string_view date, const BoothSettings& settings) {
  auto n = bfx_core::booth::validate_name(name);
  if (!n) return fail(n.error());
  auto d = bfx_core::booth::validate_date(date);
  if (!d) return fail(d.error());
  auto s = settings.validated();
  if (!s) return fail(s.error());
  return Cleaned{std::move(*n), std::move(*d), s->to_json_text()};
}

}  // namespace

CoreError event_not_found(std::int64_t id) {
  return CoreError::not_found(i18n::tr(fmt::format("photobooth event {}", id), fmt::format("acara photobooth {}", id)));
}

namespace {

// Each session's and each run's share of its event's counters, one row each:
// summed here, so the events' list reads the two tables once, in storage
// order, instead of looking up every event's rows through the index.
constexpr std::string_view kSessionShares =
    "SELECT event_id, status IN ('printed', 'saved', 'kept'), "
    "CASE WHEN status != 'deleted' THEN json_array_length(photos_json) ELSE 0 END, print_count FROM booth_sessions";
// An open run adds 0 ms though it still counts as a run. MAX keeps a clock that was set back from
// subtracting time: started at 1000 and ended at 900 gives 0, not -100.
constexpr std::string_view kRunShares =
    "SELECT event_id, CASE WHEN ended_at IS NOT NULL THEN MAX(ended_at - started_at, 0) ELSE 0 END FROM booth_runs";

// Fields follow the column order of kSessionShares. A printed session with 4 photos and 2 prints
// gives 1, 4, 2; once deleted it gives 0, 0, 2, so its prints stay counted.
struct SessionShare {
  std::int64_t event_id = 0, finished = 0, photos = 0, prints = 0;
};
struct RunShare {
  std::int64_t event_id = 0, ms = 0;
};

// The counters of the event `only`, or of every event with a session or a run.
Result<std::map<std::int64_t, EventCounters>> counters_of(db::Connection& c, std::optional<std::int64_t> only) {
  const auto session =
      db::columns(&SessionShare::event_id, &SessionShare::finished, &SessionShare::photos, &SessionShare::prints);
  const auto run = db::columns(&RunShare::event_id, &RunShare::ms);
  // Can be appended because both share queries end at their table name, without a WHERE of their
  // own.
  const std::string where = " WHERE event_id = ?1";
  auto sessions = only ? db::read_all(c, std::string(kSessionShares) + where, session, *only)
                       : db::read_all(c, kSessionShares, session);
  if (!sessions) return fail(sessions.error());
  auto runs = only ? db::read_all(c, std::string(kRunShares) + where, run, *only) : db::read_all(c, kRunShares, run);
  if (!runs) return fail(runs.error());
  std::map<std::int64_t, EventCounters> out;
  for (const SessionShare& s : *sessions) {
    // Operator [] makes the entry on first use, here and for runs below, so an event with runs but
    // no sessions still gets one. An event with neither is absent from the map.
    EventCounters& e = out[s.event_id];
    e.sessions += s.finished;
    e.photos += s.photos;
    e.prints += s.prints;
  }
  for (const RunShare& r : *runs) {
    EventCounters& e = out[r.event_id];
    ++e.runs;
    e.run_ms += r.ms;
  }
  return out;
}

// The stored event without its counters.
Result<std::optional<BoothEvent>> load_event_row(db::Connection& c, std::int64_t event_id) {
  struct Stored {
    BoothEvent event;
    std::string folder;
    std::string settings;
  };
  auto row = db::read_first(
      c,
      "SELECT id, uuid, name, event_date, folder, project_id, settings_json, created_at, updated_at, last_run_at "
      "FROM booth_events WHERE id = ?1",
      [](db::RowReader& r) {
        Stored s;
        r.into(s.event.id, s.event.uuid, s.event.name, s.event.date, s.folder, s.event.project_id, s.settings,
               s.event.created_at, s.event.updated_at, s.event.last_run_at);
        return s;
      },
      event_id);
  if (!row) return fail(row.error());
  if (!*row) return std::optional<BoothEvent>();
  Stored& s = **row;
  s.event.folder = s.folder;
  // On failure the event keeps the settings it was constructed with, so one unreadable row can't
  // make the whole list fail.
  if (auto settings = BoothSettings::from_json_text(s.settings)) {
    s.event.settings = std::move(*settings);
  } else {
    log::warn(kEventsLog, "unreadable booth settings; using defaults",
              {{"id", std::to_string(event_id)}, {"error", settings.error()}});
  }
  return std::optional<BoothEvent>(std::move(s.event));
}

}  // namespace

Result<EventCounters> counters_in(db::Connection& c, std::int64_t event_id) {
  auto counted = counters_of(c, event_id);
  if (!counted) return fail(counted.error());
  // No entry means the id has neither sessions nor runs, an unknown id included; that gives fresh
  // counters, not an error.
  const auto it = counted->find(event_id);
  return it == counted->end() ? EventCounters{} : it->second;
}

Result<EventCounters> counters(db::Database& db, std::int64_t event_id) {
  return db.read([&](db::Connection& c) { return counters_in(c, event_id); });
}

Result<std::optional<BoothEvent>> load_event(db::Connection& c, std::int64_t event_id) {
  auto event = load_event_row(c, event_id);
  // Passes an error and none through unchanged, so counters are queried only for a row that
  // exists.
  if (!event || !*event) return event;
  auto counted = counters_in(c, event_id);
  if (!counted) return fail(counted.error());
  (*event)->counters = *counted;
  return event;
}

Result<BoothEvent> get_event(db::Database& db, std::int64_t event_id) {
  auto loaded = db.read([&](db::Connection& c) { return load_event(c, event_id); });
  if (!loaded) return fail(loaded.error());
  if (!*loaded) return fail(event_not_found(event_id));
  return std::move(**loaded);
}

Result<std::vector<BoothEvent>> list_events(db::Database& db) {
  return db.read([&](db::Connection& c) -> Result<std::vector<BoothEvent>> {
    // Sorts by last run, or by creation when there was none: an event made at 100 and run at 500
    // precedes one made at 300 and not yet run.
    auto ids = db::read_values<std::int64_t>(
        c, "SELECT id FROM booth_events ORDER BY COALESCE(last_run_at, created_at) DESC, id DESC");
    if (!ids) return fail(ids.error());
    // Counted once for all events; calling counters_in for each id would repeat both queries every
    // time.
    auto counted = counters_of(c, std::nullopt);
    if (!counted) return fail(counted.error());
    std::vector<BoothEvent> out;
    out.reserve(ids->size());
    for (std::int64_t id : *ids) {
      auto event = load_event_row(c, id);
      if (!event) return fail(event.error());
      if (!*event) continue;
      // The list of ids decides the order of the result and the map serves for lookup alone. An
      // event without an entry keeps its initial counters.
      if (const auto it = counted->find(id); it != counted->end()) (*event)->counters = it->second;
      out.push_back(std::move(**event));
    }
    return out;
  });
}

Result<BoothEvent> create_event(db::Database& db, std::string_view name, std::string_view date, std::string_view folder,
                                std::optional<std::int64_t> project_id, const BoothSettings& settings) {
  auto clean = cleaned(name, date, settings);
  if (!clean) return fail(clean.error());
  auto id = db.write([&](db::Connection& c) -> Result<std::int64_t> {
    auto uuid = util::uuid_v4();
    if (!uuid) return fail(uuid.error());
    const std::int64_t now = util::now_ms();
    // ?7 fills both times, so a new event starts with created_at equal to updated_at.
    auto inserted = c.execute(
        "INSERT INTO booth_events (uuid, name, event_date, folder, project_id, settings_json, created_at, "
        "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)",
        *uuid, clean->name, clean->date, folder, project_id, clean->settings_text, now);
    if (!inserted) return fail(inserted.error());
    // Read on the same connection right after the insert, as SQLite keeps the last row id per
    // connection.
    return c.last_insert_rowid();
  });
  if (!id) return fail(id.error());
  return get_event(db, *id);
}

Result<BoothEvent> update_event(db::Database& db, std::int64_t event_id, std::string_view name, std::string_view date,
                                const BoothSettings& settings) {
  auto clean = cleaned(name, date, settings);
  if (!clean) return fail(clean.error());
  auto changed = db.write([&](db::Connection& c) -> Status {
    auto n = c.execute(
        "UPDATE booth_events SET name = ?2, event_date = ?3, settings_json = ?4, updated_at = ?5 WHERE id = ?1",
        event_id, clean->name, clean->date, clean->settings_text, util::now_ms());
    if (!n) return fail(n.error());
    // SQL treats an UPDATE that matches no row as a success, so the count is what reveals an
    // unknown id.
    if (*n == 0) return fail(event_not_found(event_id));
    return {};
  });
  if (!changed) return fail(changed.error());
  return get_event(db, event_id);
}

Status delete_event(db::Database& db, std::int64_t event_id) {
  return db.write([&](db::Connection& c) -> Status {
    auto n = c.execute("DELETE FROM booth_events WHERE id = ?1", event_id);
    if (!n) return fail(n.error());
    if (*n == 0) return fail(event_not_found(event_id));
    return {};
  });
}

// An unknown event is reported before an invalid drive, since the event is loaded first. The new
// drive goes into a copy of the loaded settings and the whole text is written, because the drive
// shares one JSON column with the other settings.
Result<BoothEvent> set_drive(db::Database& db, std::int64_t event_id, const BoothDrive& drive) {
  auto event = get_event(db, event_id);
  if (!event) return fail(event.error());
  auto clean = drive.validated();
  if (!clean) return fail(clean.error());
  BoothSettings settings = event->settings;
  settings.drive = std::move(*clean);
  const std::string text = settings.to_json_text();
  auto changed = db.write([&](db::Connection& c) -> Status {
    auto n = c.execute("UPDATE booth_events SET settings_json = ?2, updated_at = ?3 WHERE id = ?1", event_id, text,
                       util::now_ms());
    if (!n) return fail(n.error());
    if (*n == 0) return fail(event_not_found(event_id));
    return {};
  });
  if (!changed) return fail(changed.error());
  return get_event(db, event_id);
}

}  // namespace bfx_core::booth::store
