#include "core/privacy/paused.hpp"

namespace bfx_core::privacy {

Result<bool> paused_in(db::Connection& connection, std::int64_t project_id) {
  auto rows = connection.query_all(
      "SELECT faces_removed_at IS NOT NULL FROM projects WHERE id = ?1",
      [](const db::Statement& s) { return s.column_i64(0) != 0; }, project_id);
  if (!rows) return fail(rows.error());
  return !rows->empty() && rows->front();
}

}  // namespace bfx_core::privacy
