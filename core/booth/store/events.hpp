// The photobooth's events in the catalog: one row of `booth_events` per
// party, with its settings as JSON text, read back as `BoothEvent` with its
// counters computed from the event's sessions and runs. Nothing here touches
// files: the event folder and the project are made by the caller first.
//
// Every write is one immediate transaction; every read holds one reader for
// its whole run. Nothing is cached: each call reads the catalog afresh.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/booth/event.hpp"
#include "core/db/database.hpp"
#include "core/error.hpp"

namespace bfx_core::booth::store {

using bfx_core::booth::BoothDrive;
using bfx_core::booth::BoothEvent;
using bfx_core::booth::BoothSettings;
using bfx_core::booth::EventCounters;

// NotFound "photobooth event {id}" in the current language.
CoreError event_not_found(std::int64_t id);

// The counters of one event on a connection the caller holds.
Result<EventCounters> counters_in(db::Connection& c, std::int64_t event_id);
Result<EventCounters> counters(db::Database& db, std::int64_t event_id);

// The event on a connection the caller holds; none when no row has the id.
// Stored settings that cannot be read load as the defaults, with a warning.
Result<std::optional<BoothEvent>> load_event(db::Connection& c, std::int64_t event_id);
Result<BoothEvent> get_event(db::Database& db, std::int64_t event_id);
// Most recently run (or, never run, created) first; on equal times the larger id.
Result<std::vector<BoothEvent>> list_events(db::Database& db);

// Name, date and settings are checked and cleaned first; the first refusal
// writes nothing. Folder and project are stored as given.
Result<BoothEvent> create_event(db::Database& db, std::string_view name, std::string_view date, std::string_view folder,
                                std::optional<std::int64_t> project_id, const BoothSettings& settings);
// Changes name, date and settings; uuid, folder, project and times stay.
Result<BoothEvent> update_event(db::Database& db, std::int64_t event_id, std::string_view name, std::string_view date,
                                const BoothSettings& settings);
// Removes the row, its sessions and runs; never the project or any file.
Status delete_event(db::Database& db, std::int64_t event_id);
// Replaces the Drive destination alone; the other stored settings stay as they are.
Result<BoothEvent> set_drive(db::Database& db, std::int64_t event_id, const BoothDrive& drive);

}  // namespace bfx_core::booth::store
