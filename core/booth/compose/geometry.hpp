// The geometry of the booth compositor: affine transforms, single-precision
// paths for the rasteriser, outlines of shapes and photo masks, strokes, dash
// patterns, line ends and gradient paints. Pure functions: no state, files
// or logging. Coordinates are canvas pixels, y downwards.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/booth/path_data.hpp"
#include "core/booth/template.hpp"

namespace bfx_core::booth::compose {

// One double-precision outline segment (move, line, cubic, close).
using PathSeg = path_data::PathElement;
using Segs = std::vector<PathSeg>;

// x' = sx·x + kx·y + tx, y' = ky·x + sy·y + ty. a * b applies b first.
struct Transform {
  float sx = 1, kx = 0, ky = 0, sy = 1, tx = 0, ty = 0;
  friend bool operator==(const Transform&, const Transform&) = default;
  static Transform translate(float x, float y) { return {1, 0, 0, 1, x, y}; }
  static Transform scale(float x, float y) { return {x, 0, 0, y, 0, 0}; }
  bool is_identity() const { return *this == Transform{}; }
  std::optional<Transform> inverted() const;
  void map(double& x, double& y) const;
};
Transform operator*(const Transform& a, const Transform& b);

// left, top, right, bottom.
struct Bounds {
  float left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const Bounds&, const Bounds&) = default;
  // Finite and not inverted.
  bool valid() const;
  float width() const { return right - left; }
  float height() const { return bottom - top; }
};

// A rasteriser path in single precision.
struct Path {
  enum class Verb : std::uint8_t { Move, Line, Cubic, Close };
  std::vector<Verb> verbs;
  std::vector<float> points;  // x, y pairs: one for Move and Line, three for Cubic
  std::optional<Bounds> bounds() const;
  Path transformed(const Transform& t) const;
};

struct Placement {
  float x = 0, y = 0, w = 0, h = 0;
  Transform transform;
  // 0 upright, 1 x reversed, 2 turned.
  std::uint8_t turn = 0;
  bool y_reversed = false;
  // left x, top y, right x + w, bottom y + h; none when not finite, a side
  // is negative or not representable.
  std::optional<Bounds> rect() const;
};

namespace outline {
std::optional<Path> rounded_rect(float x, float y, float w, float h, float radius);
Segs rounded_rect_segs(double x, double y, double w, double h, double radius);
std::optional<Path> ellipse(float x, float y, float w, float h);
Segs ellipse_segs(double x, double y, double w, double h);
// None for the path and line kinds' closed forms: line gives an open path,
// path gives none (outline::path builds it).
std::optional<Path> shape(tpl::ShapeKind kind, float x, float y, float w, float h, float radius);
std::optional<Path> photo(tpl::PhotoMask mask, float x, float y, float w, float h, float radius);
std::optional<Path> path(const tpl::ShapePath& shape_path, float x, float y, float w, float h);
// `mask` says whether `kind` is a PhotoMask (else a ShapeKind).
std::optional<Segs> inset(bool mask, std::uint8_t kind, double x, double y, double w, double h, double radius,
                          double width);
std::optional<Path> to_path(const Segs& segs);
std::optional<Bounds> bounds(const Bounds& rect, const Transform& transform);
}  // namespace outline

namespace paint {

enum class Cap : std::uint8_t { Butt, Round, Square };
enum class Join : std::uint8_t { Miter, Round, Bevel };

struct Pen {
  float width = 0;
  float miter_limit = 4;
  Cap cap = Cap::Butt;
  Join join = Join::Miter;
  std::optional<std::vector<float>> dash;
};

struct Color {
  float r = 0, g = 0, b = 0, a = 1;
  friend bool operator==(const Color&, const Color&) = default;
};

std::optional<std::vector<float>> dashes(std::optional<tpl::StrokeDash> dash, float width);
Pen pen(const tpl::Stroke& stroke, float width);

struct LineParts {
  bool shaft = false;
  double shaft_from = 0, shaft_to = 0;
  std::vector<Segs> fills;
  std::vector<Segs> strokes;
};
LineParts line_parts(std::optional<tpl::LineEnd> start, std::optional<tpl::LineEnd> end, double length, double height,
                     double width);

// A gradient ready for the rasteriser, or the solid colour it falls back to.
struct GradientPaint {
  bool radial = false;
  bool solid = false;  // only `stops.back()` is painted
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0, radius = 0;
  struct Stop {
    float at = 0;
    Color color;
  };
  std::vector<Stop> stops;
  Transform transform;
};
std::optional<GradientPaint> gradient_paint(const tpl::Gradient& gradient, double x, double y, double w, double h,
                                            const Transform& transform, float opacity);

}  // namespace paint

}  // namespace bfx_core::booth::compose
