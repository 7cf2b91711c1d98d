// SVG path data (the `d` of a shape path) as moves, lines, cubic curves and
// closes; quadratic curves and elliptical arcs become cubics while reading.
// One pass over the text, so any input is read in linear time.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

namespace bfx_core::booth::path_data {

struct Point {
  double x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct PathElement {
  enum class Kind : unsigned char { MoveTo, LineTo, CurveTo, Close };
  Kind kind = Kind::MoveTo;
  // MoveTo and LineTo use p[0]; CurveTo the two control points and the end.
  Point p[3] = {};
  friend bool operator==(const PathElement&, const PathElement&) = default;
};

// The byte offset at which reading stopped.
struct ParseFailure {
  std::size_t offset = 0;
};

std::expected<std::vector<PathElement>, ParseFailure> parse(std::string_view text);
// The outcome of `parse` without keeping the elements (validation's test).
std::optional<ParseFailure> check(std::string_view text);

// Appends the cubic curves of one elliptical arc about (cx, cy) from angle
// theta1 through dtheta (radians), at most a quarter turn each.
void unit_arcs(std::vector<PathElement>& out, double cx, double cy, double rx, double ry, double cos_phi,
               double sin_phi, double theta1, double dtheta);

}  // namespace bfx_core::booth::path_data
