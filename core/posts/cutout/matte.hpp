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
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace bfx_core::posts::matte {

using Colour = std::array<float, 3>;  // linear R, G, B in 0..1

class LocalColour {
 public:
  // The sample grid of the pixels whose alpha meets `sample`.
  LocalColour(std::span<const Colour> linear, std::span<const float> alpha, std::uint32_t width, std::uint32_t height,
              const std::function<bool(float)>& sample);
  // The mean colour of the samples near (x, y), or none within 120 pixels.
  std::optional<Colour> at(std::uint32_t x, std::uint32_t y) const;

 private:
  std::uint32_t width_ = 0, height_ = 0, gw_ = 0, gh_ = 0;
  std::vector<std::array<double, 4>> table_;  // (gw + 1) × (gh + 1): count, R, G, B
};

// One colour per band pixel (indices into the picture, row-major): its local
// colour among the samples, or its own colour when there is none.
std::vector<Colour> refine(std::span<const Colour> linear, std::span<const float> alpha, std::uint32_t width,
                           std::uint32_t height, std::span<const std::uint32_t> band,
                           const std::function<bool(float)>& sample);

}  // namespace bfx_core::posts::matte
