// Clip records of the catalog (`video_metadata`): what the export of photos,
// range exports and the video commands read about a clip.
#pragma once

#include <cstdint>
#include <optional>

#include "core/db/database.hpp"
#include "core/error.hpp"

namespace bfx_core::catalog::videos {

// A clip's part in milliseconds; `end_ms` is always after `start_ms`.
struct Range {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  bool operator==(const Range&) const = default;
};

// The clip's marked range: none when the clip has no metadata row, no mark,
// or the marks leave nothing between them. An out mark past the end is held
// to the duration (at least 1 ms); the in mark is not compared with it.
Result<std::optional<Range>> range_in(db::Connection& c, std::int64_t photo_id);

}  // namespace bfx_core::catalog::videos
