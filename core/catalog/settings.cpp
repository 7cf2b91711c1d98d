/*
 * Keeps single app_settings rows as plain text under their key, reading one row or writing one
 * with the time of the write. The JSON side sits in the header's get and set templates, which call
 * these functions.
 */
#include "core/catalog/settings.hpp"

#include "core/db/row.hpp"
#include "core/util/time.hpp"

namespace bfx_core::catalog::settings {

Result<std::optional<std::string>> get_text(db::Database& db, std::string_view key) {
  return db.read([&](db::Connection& c) {
    return db::read_first(
        c, "SELECT value FROM app_settings WHERE key = ?1", [](db::RowReader& r) { return r.next<std::string>(); },
        key);
  });
}

Status set_text(db::Database& db, std::string_view key, std::string_view value) {
  return db.write([&](db::Connection& c) -> Status {
    // ON CONFLICT(key) needs a unique key column, so a second write replaces the value and time.
    auto changed = c.execute(
        "INSERT INTO app_settings (key, value, updated_at) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
        key, value, util::now_ms());
    if (!changed) return fail(changed.error());
    return {};
  });
}

// After this warning get returns none, so an unreadable setting looks like an absent one.
void log_unreadable(std::string_view key, std::string_view error) {
  log::warn("bfx_core::catalog::settings", "ignoring unreadable setting", {{"key", key}, {"error", error}});
}

}  // namespace bfx_core::catalog::settings
