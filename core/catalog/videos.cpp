#include "core/catalog/videos.hpp"

#include <algorithm>

#include "core/db/row.hpp"

namespace bfx_core::catalog::videos {

Result<std::optional<Range>> range_in(db::Connection& c, std::int64_t photo_id) {
  struct Marks {
    std::int64_t duration_ms;
    std::optional<std::int64_t> in_ms, out_ms;
  };
  auto row = db::read_first(
      c, "SELECT duration_ms, mark_in_ms, mark_out_ms FROM video_metadata WHERE photo_id = ?1",
      [](db::RowReader& r) {
        return Marks{r.i64(0), r.opt_i64(1), r.opt_i64(2)};
      },
      photo_id);
  if (!row) return fail(row.error());
  if (!*row) return std::optional<Range>();
  const Marks& m = **row;
  if (!m.in_ms && !m.out_ms) return std::optional<Range>();
  const std::int64_t start = m.in_ms.value_or(0);
  const std::int64_t end = m.out_ms ? std::min(*m.out_ms, std::max<std::int64_t>(m.duration_ms, 1)) : m.duration_ms;
  if (end <= start) return std::optional<Range>();
  return std::optional<Range>(Range{start, end});
}

}  // namespace bfx_core::catalog::videos
