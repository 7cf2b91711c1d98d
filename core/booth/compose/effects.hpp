// Layer effects: a layer with its outline and drop shadow in one small
// pixmap (`bake`), and the mask filters behind them: a disk-like dilation,
// a running maximum, an integer reduction, a shift and a Gaussian blur made
// of three box blurs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/booth/compose/compositor.hpp"

namespace bfx_core::booth::compose {

// Blurs `count` lines of `length` floats in place with a box of radius r
// (outside counts as 0; the divisor is always 2r + 1).
void box_blur(std::span<float> lines, std::size_t length, std::size_t count, std::size_t element_stride,
              std::size_t line_stride, std::size_t radius, std::vector<float>& scratch);

// The three box widths that approximate a Gaussian of `sigma`.
std::array<std::uint32_t, 3> box_widths(double sigma);

// One Gaussian convolution of a line of elements of `n` floats: `padded`
// holds R zero elements, the line, R zero elements (R = kernel.size() - 1);
// output element i is the weighted sum divided by sums[i].
void gaussian_line(std::span<const float> padded, std::size_t n, std::span<const float> kernel,
                   std::span<const float> sums, std::span<float> out);
// A Gaussian blur of an RGB picture in place (edges renormalised), rows and
// blocks of 128 columns spread over the thread pool; the bytes do not
// depend on the split. Sigma below 0.25 or not finite changes nothing.
void soften(imaging::RgbPicture& picture, double sigma);

namespace effects {

std::vector<std::uint8_t> dilate(const std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height,
                                 double radius);
// destination[x] = max(source[x - n .. x + n]), outside counting as 0.
void max_filter(std::span<const std::uint8_t> source, std::size_t n, std::span<std::uint8_t> destination,
                std::vector<std::uint8_t>& prefix, std::vector<std::uint8_t>& suffix);
struct Shrunk {
  std::vector<std::uint8_t> mask;
  std::uint32_t width = 0, height = 0;
};
Shrunk shrunk(const std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height, std::uint32_t factor);
void shift(std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height, std::int32_t dx,
           std::int32_t dy);
void blur_mask(std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height, double sigma);

// Paints the layer's own pixels into a pixmap under a transform.
using Content = std::function<void(Pixmap& pixmap, const Transform& transform)>;
std::optional<EffectLayer> bake(const Content& content, const Bounds& bounds, const PreparedEffects& effects,
                                std::uint32_t width, std::uint32_t height);

}  // namespace effects

}  // namespace bfx_core::booth::compose
