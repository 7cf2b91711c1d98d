// Face crops: a square JPEG of one stored face, cut from its photo's cached
// preview. Kept apart from the people store so the catalog does not decode
// or encode pictures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/db/database.hpp"
#include "core/error.hpp"

namespace bfx_core::catalog::crops {

inline constexpr std::uint32_t kCropSource = 2048;  // longest edge the preview is decoded to
inline constexpr std::uint8_t kCropQuality = 85;

// The rectangle cut from a width × height picture for a face box: a square
// 1.6 times the face's larger side around its centre, moved inward at the
// edges and limited to the picture. Any box (NaN, infinite, negative) gives
// a rectangle of at least one pixel inside the picture.
struct CropRect {
  std::uint32_t left = 0, top = 0, width = 0, height = 0;
  bool operator==(const CropRect&) const = default;
};
CropRect crop_rect(double x, double y, double w, double h, std::uint32_t width, std::uint32_t height);
// A `size` × `size` JPEG of the face from its photo's cached preview under
// `cache_root` (the cache's "projects" folder). A preview not made yet is an
// Io error naming its path.
Result<std::vector<std::uint8_t>> face_crop(db::Database& db, const std::filesystem::path& cache_root,
                                            std::int64_t face_id, std::uint32_t size);

}  // namespace bfx_core::catalog::crops
