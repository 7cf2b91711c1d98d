/*
 * Fills and queries the summed-area table behind the local colours. The private constructor makes
 * a zeroed table, the public template constructor adds the samples to its cells and then runs
 * sum_up once, and at reads window sums as differences of four entries. Queries are valid only
 * after that single summing pass.
 */
#include "core/posts/cutout/matte.hpp"

#include <algorithm>

namespace bfx_core::posts::cutout::matte {

// The halves round up, so an odd last column or row still gets a cell: width 5 gives gw_ 3.
LocalColour::LocalColour(std::uint32_t width, std::uint32_t height)
    : width_(width), height_(height), gw_((width + 1) / 2), gh_((height + 1) / 2) {
  // Row 0 and column 0 stay zero, so windows touching the border need no special case.
  table_.assign((std::size_t{gw_} + 1) * (std::size_t{gh_} + 1), {0.0, 0.0, 0.0, 0.0});
}

void LocalColour::sum_up() {
  const std::size_t stride = std::size_t{gw_} + 1;
  // Then the running sums: each entry holds the cells left of and above it.
  for (std::uint32_t y = 1; y <= gh_; ++y) {
    for (std::uint32_t x = 1; x <= gw_; ++x) {
      // e still holds its bare cell, while left, up and corner are already sums; the row-major
      // order ensures this.
      std::array<double, 4>& e = table_[std::size_t{y} * stride + x];
      const auto& left = table_[std::size_t{y} * stride + x - 1];
      const auto& up = table_[(std::size_t{y} - 1) * stride + x];
      const auto& corner = table_[(std::size_t{y} - 1) * stride + x - 1];
      for (int c = 0; c < 4; ++c) e[c] += left[c] + up[c] - corner[c];
    }
  }
}

std::optional<Colour> LocalColour::at(std::uint32_t x, std::uint32_t y) const {
  const std::int64_t gx = x / 2, gy = y / 2;
  const std::size_t stride = std::size_t{gw_} + 1;
  for (const std::int64_t r : {4, 10, 24, 60}) {
    const std::int64_t x0 = std::max<std::int64_t>(gx - r, 0), x1 = std::min<std::int64_t>(gx + r + 1, gw_);
    const std::int64_t y0 = std::max<std::int64_t>(gy - r, 0), y1 = std::min<std::int64_t>(gy + r + 1, gh_);
    const auto& a = table_[static_cast<std::size_t>(y1) * stride + static_cast<std::size_t>(x1)];
    const auto& b = table_[static_cast<std::size_t>(y0) * stride + static_cast<std::size_t>(x1)];
    const auto& c = table_[static_cast<std::size_t>(y1) * stride + static_cast<std::size_t>(x0)];
    const auto& d = table_[static_cast<std::size_t>(y0) * stride + static_cast<std::size_t>(x0)];
    const double n = a[0] - b[0] - c[0] + d[0];
    // A border cell of an odd picture covers fewer pixels: with width 5, x1 = 3 counts 5 columns,
    // not 6.
    const double area = static_cast<double>(std::min<std::int64_t>(2 * x1, width_) - 2 * x0) *
                        static_cast<double>(std::min<std::int64_t>(2 * y1, height_) - 2 * y0);
    if (n > 0.0 && n > 0.02 * area) {
      return Colour{static_cast<float>((a[1] - b[1] - c[1] + d[1]) / n),
                    static_cast<float>((a[2] - b[2] - c[2] + d[2]) / n),
                    static_cast<float>((a[3] - b[3] - c[3] + d[3]) / n)};
    }
  }
  return std::nullopt;
}

}  // namespace bfx_core::posts::cutout::matte
