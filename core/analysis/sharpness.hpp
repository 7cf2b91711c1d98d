// Sharpness, motion and focus: a grid of tiles measured by directional re-blur.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/analysis/json_forms.hpp"
#include "core/analysis/plane.hpp"

namespace bfx_core::analysis::sharpness {

struct Direction {
  int dx;
  int dy;
  float angle;
};
// 0°, 45°, 90°, 135°, in this order.
inline constexpr std::array<Direction, 4> kDirections = {{{1, 0, 0.0f}, {1, 1, 45.0f}, {0, 1, 90.0f}, {-1, 1, 135.0f}}};
// Length of the re-blur along each direction.
inline constexpr std::size_t kBlurLength = 9;

struct SharpnessAnalysis {
  std::vector<std::optional<float>> tiles;  // row-major; absent without usable detail
  std::optional<float> motion_angle;
  std::size_t cols = 0;
  std::size_t rows = 0;
  std::optional<std::pair<float, float>> focus_point;
  float subject = 0;
  float global = 0;
  float coverage = 0;
  float informative = 0;
  float anisotropy = 0;
};

using Rect = plane::Window;  // right and bottom exclusive

struct DirectionalSums {
  float differences = 0;  // S
  float excess = 0;       // V
  std::size_t count = 0;  // n
};

SharpnessAnalysis analyze(const plane::Plane& plane, float sigma);
// Sharpness 0..1 of one rectangle; absent when too small or too plain.
std::optional<float> region(const plane::Plane& plane, Rect rect, float sigma);
// The part of a plane `width` × `height` that region() reads for `rect`: the
// rectangle within the plane, widened by the re-blur's reach. region() of a
// plane holding only that part, with `rect` moved by its top left corner,
// gives the same result.
Rect region_window(Rect rect, std::size_t width, std::size_t height);
DirectionalSums directional_sums(const plane::Plane& plane, const plane::Plane& blurred, Direction d, Rect rect);

}  // namespace bfx_core::analysis::sharpness

namespace bfx_core::analysis {

// The stored sharpness measurements.
struct SharpnessSummary {
  float subject = 0;
  float global = 0;
  float coverage = 0;
  float informative = 0;
  float anisotropy = 0;
  std::optional<float> motion_angle;
  std::optional<std::pair<float, float>> focus_point;
  float score = 0;

  bool operator==(const SharpnessSummary&) const = default;
  static SharpnessSummary from(const sharpness::SharpnessAnalysis& a, float score);
  json::Json to_json(JsonForm form) const;
  static std::expected<SharpnessSummary, std::string> from_json(const json::Json& value);
  static constexpr auto json_table();
};

constexpr auto SharpnessSummary::json_table() {
  using S = SharpnessSummary;
  using json::field;
  using json::required;
  return json::table<S>("SharpnessSummary", required("subject", &S::subject), required("global", &S::global),
                        required("coverage", &S::coverage), required("informative", &S::informative),
                        required("anisotropy", &S::anisotropy), field("motion_angle", &S::motion_angle),
                        field<OptionalPair>("focus_point", &S::focus_point), required("score", &S::score));
}

// Per-tile sharpness bytes: 0..254 the tile's sharpness × 254, 255 no value.
struct FocusMap {
  std::vector<std::uint8_t> values;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;

  bool operator==(const FocusMap&) const = default;
  json::Json to_json() const;
  static constexpr auto json_table();
  // cols and rows as u16 little-endian, then the values.
  std::vector<std::uint8_t> to_blob() const;
  // None unless the length is exactly 4 + cols × rows.
  static std::optional<FocusMap> from_blob(std::span<const std::uint8_t> blob);
};

constexpr auto FocusMap::json_table() {
  using F = FocusMap;
  using json::field;
  return json::table<F>("FocusMap", field("cols", &F::cols), field("rows", &F::rows), field("values", &F::values));
}

}  // namespace bfx_core::analysis
