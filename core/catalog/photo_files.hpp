// A photo's original file as the file commands need it: which originals are
// on this disk now, and sending a photo's thumbnail back to be made again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/db/database.hpp"

namespace bfx_core::catalog::photos {

// The stored paths of the photos, in the order given (an id twice gives its
// path twice), keeping only existing regular files (links followed); ids
// without a row are passed over.
Result<std::vector<std::filesystem::path>> files_on_disk(db::Database& db, const std::vector<std::int64_t>& photo_ids);

// Sets a done thumbnail back to pending in one write; returns the photo's
// project id (NotFound "record" when there is no such photo).
Result<std::int64_t> reset_thumbnail(db::Database& db, std::int64_t photo_id);

}  // namespace bfx_core::catalog::photos
