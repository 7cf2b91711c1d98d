#include "core/catalog/settings.hpp"

#include "core/util/time.hpp"

namespace bfx_core::catalog::settings {

Result<std::optional<std::string>> get_text(db::Database& db, std::string_view key) {
  return db.read([&](db::Connection& c) -> Result<std::optional<std::string>> {
    auto stmt = c.prepare_cached("SELECT value FROM app_settings WHERE key = ?1");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, key);
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<std::string>{};
    if (stmt->column_type(0) != 3 /* SQLITE_TEXT */) {
      return fail(CoreError::database("Invalid column type at index: 0, name: value"));
    }
    return std::optional<std::string>(stmt->column_text(0));
  });
}

Status set_text(db::Database& db, std::string_view key, std::string_view value) {
  return db.write([&](db::Connection& c) -> Status {
    auto changed = c.execute(
        "INSERT INTO app_settings (key, value, updated_at) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
        key, value, util::now_ms());
    if (!changed) return fail(changed.error());
    return {};
  });
}

void log_unreadable(std::string_view key, std::string_view error) {
  log::warn("bfx_core::catalog::settings", "ignoring unreadable setting", {{"key", key}, {"error", error}});
}

}  // namespace bfx_core::catalog::settings
