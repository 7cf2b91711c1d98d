// The local colours of a matte's edge: for a pixel, the mean linear colour
// of the nearby pixels that are surely subject (or surely background), from
// the smallest of four windows (8, 20, 48 and 120 pixels each side) in which
// at least 2 % of the pixels are such samples. A summed-area table over
// cells of 2 × 2 pixels makes each window four lookups whatever its size.
//
// Threading: pure; a LocalColour may be read from any thread once made.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace bfx_core::posts::cutout::matte {

using Colour = std::array<float, 3>;  // linear R, G, B in 0..1

class LocalColour {
 public:
  // The sample grid of the pixels whose alpha meets `sample` (a predicate
  // on one alpha, inlined: it is asked once per pixel).
  template <class Sample>
  LocalColour(std::span<const Colour> linear, std::span<const float> alpha, std::uint32_t width, std::uint32_t height,
              const Sample& sample)
      : LocalColour(width, height) {
    const std::size_t stride = std::size_t{gw_} + 1;
    // The cells first, one row and one column in from the table's edge.
    for (std::uint32_t y = 0; y < height; ++y) {
      std::array<double, 4>* row = table_.data() + (std::size_t{y / 2} + 1) * stride + 1;
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::size_t i = std::size_t{y} * width + x;
        if (!sample(alpha[i])) continue;
        std::array<double, 4>& cell = row[x / 2];
        cell[0] += 1.0;
        cell[1] += linear[i][0];
        cell[2] += linear[i][1];
        cell[3] += linear[i][2];
      }
    }
    sum_up();
  }
  // The mean colour of the samples near (x, y), or none within 120 pixels.
  std::optional<Colour> at(std::uint32_t x, std::uint32_t y) const;

 private:
  LocalColour(std::uint32_t width, std::uint32_t height);
  // Turns the cells into the summed-area table.
  void sum_up();
  std::uint32_t width_ = 0, height_ = 0, gw_ = 0, gh_ = 0;
  std::vector<std::array<double, 4>> table_;  // (gw + 1) × (gh + 1): count, R, G, B
};

// One colour per band pixel (indices into the picture, row-major): its local
// colour among the samples, or its own colour when there is none.
template <class Sample>
std::vector<Colour> refine(std::span<const Colour> linear, std::span<const float> alpha, std::uint32_t width,
                           std::uint32_t height, std::span<const std::uint32_t> band, const Sample& sample) {
  const LocalColour local(linear, alpha, width, height, sample);
  std::vector<Colour> out;
  out.reserve(band.size());
  for (const std::uint32_t i : band) {
    auto c = local.at(i % width, i / width);
    out.push_back(c ? *c : linear[i]);
  }
  return out;
}

}  // namespace bfx_core::posts::cutout::matte
