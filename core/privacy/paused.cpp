/*
 * Reads one nullable column of the project's row: a value means paused, no row means false, and
 * errors pass through.
 */
#include "core/privacy/paused.hpp"

#include "core/db/row.hpp"

namespace bfx_core::privacy {

Result<bool> paused_in(db::Connection& connection, std::int64_t project_id) {
  auto rows =
      db::read_values<bool>(connection, "SELECT faces_removed_at IS NOT NULL FROM projects WHERE id = ?1", project_id);
  if (!rows) return fail(rows.error());
  return !rows->empty() && rows->front();
}

}  // namespace bfx_core::privacy
