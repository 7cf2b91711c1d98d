/*
 * Builds outlines for rectangles, ellipses, arches, triangles, stars, hearts and parsed path data,
 * and works out the pens, line ends and gradients that paint them. The outline builders work in
 * double precision and emit lists of segments; `to_path` then narrows these to floats, repairs the
 * move and close structure and rejects what cannot be drawn. Failure travels as an empty optional,
 * so a caller has to test the result before using it. The functions keep no state between calls,
 * and y grows downward throughout.
 */
#include "core/booth/compose/geometry.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "core/booth/validate.hpp"

namespace bfx_core::booth::compose {

namespace {

using Kind = PathSeg::Kind;

// The cubic control factor for quarter ellipses.
constexpr double kKappa = 0.5523;

// Only the first point carries data. The other two stay zero, and `to_path` never reads them for a
// move or a line.
PathSeg move(double x, double y) { return {Kind::MoveTo, {{x, y}, {}, {}}}; }
PathSeg line(double x, double y) { return {Kind::LineTo, {{x, y}, {}, {}}}; }
PathSeg cubic(double x1, double y1, double x2, double y2, double x, double y) {
  return {Kind::CurveTo, {{x1, y1}, {x2, y2}, {x, y}}};
}
PathSeg close() { return {Kind::Close, {}}; }

// The top is half an ellipse of height t, which is w / 2 unless the box is too low for that. With
// w = 100 and h = 80, t is 50 and the straight sides are 30 high; with h = 30, t is 30, the sides
// shrink to nothing and the arc is flattened.
void arch_segs(Segs& s, double x, double y, double w, double h) {
  double t = std::isnan(w / 2) ? h : std::min(h, w / 2);
  if (t < 0) t = 0;
  const double k = kKappa;
  s.push_back(move(x, y + h));
  s.push_back(line(x, y + t));
  s.push_back(cubic(x, y + t - k * t, x + w / 2 - k * w / 2, y, x + w / 2, y));
  s.push_back(cubic(x + w / 2 + k * w / 2, y, x + w, y + t - k * t, x + w, y + t));
  s.push_back(line(x + w, y + h));
  s.push_back(close());
}

void triangle_segs(Segs& s, double x, double y, double w, double h) {
  s.push_back(move(x + w / 2, y));
  s.push_back(line(x + w, y + h));
  s.push_back(line(x, y + h));
  s.push_back(close());
}

// The path form of the star: fixed fractions of the box.
constexpr double kStar[10][2] = {
    {0.5, 0},        {0.6180391, 0.3819544}, {0.9999772, 0.3819696}, {0.6909912, 0.6180456}, {0.8090029, 1.0000093},
    {0.5, 0.763958}, {0.1909971, 1.0000093}, {0.3090087, 0.6180456}, {0.0000228, 0.3819696}, {0.3819609, 0.3819544}};

// The points alternate between outer tips and inner corners, starting at the top tip, so their
// order in the table is what makes the outline a star.
void star_fixed_segs(Segs& s, double x, double y, double w, double h) {
  for (int i = 0; i < 10; ++i) {
    const double px = x + w * kStar[i][0], py = y + h * kStar[i][1];
    s.push_back(i == 0 ? move(px, py) : line(px, py));
  }
  s.push_back(close());
}

// The inset form evaluates the star's formula.
void star_formula_segs(Segs& s, double x, double y, double w, double h) {
  constexpr double kPi = 3.14159265358979323846;
  for (int i = 0; i < 10; ++i) {
    // Steps of 36 degrees starting at -90, which is straight up because y grows downward. Even
    // points lie on the unit circle, odd ones on the inner circle of radius 0.382.
    const double a = (36.0 * i - 90.0) * kPi / 180.0;
    const double q = i % 2 == 0 ? 1.0 : 0.382;
    // The offsets and divisors map the extent of the unit star onto the box. Point 0 has cos = 0
    // and gives x + w / 2, point 2 (-18 degrees) has cos = 0.9511 and gives x + w, and point 4 (54
    // degrees) has sin = 0.809 and gives y + h on the next line.
    const double px = x + w * (q * std::cos(a) + 0.9511) / 1.9022;
    const double py = y + h * (q * std::sin(a) + 1.0) / 1.809;
    s.push_back(i == 0 ? move(px, py) : line(px, py));
  }
  s.push_back(close());
}

// Each row is one cubic as fractions of the box: two control points, then the end point. The rows
// chain from the bottom tip up the left side, through the notch at (0.5, 0.222) and down the right
// side, so reordering them breaks the outline.
constexpr double kHeart[6][6] = {{0.5, 1.0, 0.0, 0.667, 0.0, 0.333},  {0.0, 0.111, 0.15, 0.0, 0.3, 0.0},
                                 {0.4, 0.0, 0.5, 0.111, 0.5, 0.222},  {0.5, 0.111, 0.6, 0.0, 0.7, 0.0},
                                 {0.85, 0.0, 1.0, 0.111, 1.0, 0.333}, {1.0, 0.667, 0.5, 1.0, 0.5, 1.0}};

void heart_segs(Segs& s, double x, double y, double w, double h) {
  s.push_back(move(x + w / 2, y + h));
  for (const auto& c : kHeart) {
    s.push_back(cubic(x + w * c[0], y + h * c[1], x + w * c[2], y + h * c[3], x + w * c[4], y + h * c[5]));
  }
  s.push_back(close());
}

std::optional<Path> segs_path(Segs segs) { return outline::to_path(segs); }

}  // namespace

// Equal edges are accepted, so a horizontal or vertical line still has valid bounds. A NaN in any
// edge fails the finite test.
bool Bounds::valid() const {
  return std::isfinite(left) && std::isfinite(top) && std::isfinite(right) && std::isfinite(bottom) && left <= right &&
         top <= bottom;
}

// The product applies b first and a second. With a scaling by 2 and b moving by 10, tx becomes 20,
// and the point 1 goes to 11 and then to 22.
Transform operator*(const Transform& a, const Transform& b) {
  return {a.sx * b.sx + a.kx * b.ky, a.sx * b.kx + a.kx * b.sy,        a.ky * b.sx + a.sy * b.ky,
          a.ky * b.kx + a.sy * b.sy, a.sx * b.tx + a.kx * b.ty + a.tx, a.ky * b.tx + a.sy * b.ty + a.ty};
}

std::optional<Transform> Transform::inverted() const {
  // Computed in double, where the product of two floats is exact, so the zero test below is not
  // fooled by float rounding or underflow in the products.
  const double det = static_cast<double>(sx) * sy - static_cast<double>(kx) * ky;
  if (!std::isfinite(det) || det == 0.0) return std::nullopt;
  const double inv = 1.0 / det;
  const double a = sy * inv, b = -kx * inv, c = -ky * inv, d = sx * inv;
  // The translation is undone after the linear part. For a scale of 2 with tx = 10, a is 0.5 and e
  // is -5, so 12 maps back to 1.
  const double e = -(a * tx + b * ty), f = -(c * tx + d * ty);
  Transform t{static_cast<float>(a), static_cast<float>(b), static_cast<float>(c),
              static_cast<float>(d), static_cast<float>(e), static_cast<float>(f)};
  // A tiny but nonzero determinant passes the first test and can still give entries too large for
  // a float, so the narrowed values are tested again.
  if (!std::isfinite(t.sx) || !std::isfinite(t.kx) || !std::isfinite(t.ky) || !std::isfinite(t.sy) ||
      !std::isfinite(t.tx) || !std::isfinite(t.ty)) {
    return std::nullopt;
  }
  return t;
}

void Transform::map(double& x, double& y) const {
  // Both results are computed before either is stored, since the second line still needs the old
  // x.
  const double nx = sx * x + kx * y + tx;
  const double ny = ky * x + sy * y + ty;
  x = nx;
  y = ny;
}

// Covers control points as well as end points, so the box contains the curves but can be larger
// than them. Coordinates are stored as flat x, y pairs.
std::optional<Bounds> Path::bounds() const {
  if (points.empty()) return std::nullopt;
  Bounds b{points[0], points[1], points[0], points[1]};
  for (std::size_t i = 0; i + 1 < points.size(); i += 2) {
    b.left = std::min(b.left, points[i]);
    b.right = std::max(b.right, points[i]);
    b.top = std::min(b.top, points[i + 1]);
    b.bottom = std::max(b.bottom, points[i + 1]);
  }
  if (!b.valid()) return std::nullopt;
  return b;
}

// The verbs are copied unchanged. Mapping the control points is enough, because an affine map of a
// cubic is the cubic of its mapped points.
Path Path::transformed(const Transform& t) const {
  Path out = *this;
  for (std::size_t i = 0; i + 1 < out.points.size(); i += 2) {
    double x = points[i], y = points[i + 1];
    t.map(x, y);
    out.points[i] = static_cast<float>(x);
    out.points[i + 1] = static_cast<float>(y);
  }
  return out;
}

std::optional<Bounds> Placement::rect() const {
  // The far edges are tested along with the inputs, since two finite floats can add up to
  // infinity. A zero width or height is accepted.
  const float r = x + w, b = y + h;
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(r) || !std::isfinite(b)) return std::nullopt;
  if (w < 0 || h < 0 || !std::isfinite(w) || !std::isfinite(h)) return std::nullopt;
  return Bounds{x, y, r, b};
}

namespace outline {

// The radius is cut to half the width, then half the height: for a 100 by 40 box, 30 becomes 20
// and the short sides turn into half circles. A NaN radius takes the largest value that fits.
Segs rounded_rect_segs(double x, double y, double w, double h, double radius) {
  double r = radius;
  if (std::isnan(r) || r > w / 2) r = w / 2;
  if (std::isnan(r) || r > h / 2) r = h / 2;
  // Comes after the size limits, so it also catches a negative radius that they produced from a
  // negative width or height.
  if (r < 0) r = 0;
  Segs s;
  // A square corner gets plain lines, without four zero-length cubics.
  if (r == 0) {
    s = {move(x, y), line(x + w, y), line(x + w, y + h), line(x, y + h), close()};
    return s;
  }
  const double k = kKappa * r, R = x + w, B = y + h;
  s = {move(x + r, y),
       line(R - r, y),
       cubic(R - r + k, y, R, y + r - k, R, y + r),
       line(R, B - r),
       cubic(R, B - r + k, R - r + k, B, R - r, B),
       line(x + r, B),
       cubic(x + r - k, B, x, B - r + k, x, B - r),
       line(x, y + r),
       cubic(x, y + r - k, x + r - k, y, x + r, y),
       close()};
  return s;
}

std::optional<Path> rounded_rect(float x, float y, float w, float h, float radius) {
  // The radius is clamped in single precision, as the caller gave it.
  float r = radius;
  if (std::isnan(r) || r > w / 2) r = w / 2;
  if (std::isnan(r) || r > h / 2) r = h / 2;
  if (r < 0) r = 0;
  return segs_path(rounded_rect_segs(x, y, w, h, r));
}

// Starts at the rightmost point and runs through bottom, left and top, the same direction of
// travel as the rounded rectangle.
Segs ellipse_segs(double x, double y, double w, double h) {
  const double rx = w / 2, ry = h / 2, cx = x + rx, cy = y + ry, k = kKappa;
  return {move(cx + rx, cy),
          cubic(cx + rx, cy + k * ry, cx + k * rx, cy + ry, cx, cy + ry),
          cubic(cx - k * rx, cy + ry, cx - rx, cy + k * ry, cx - rx, cy),
          cubic(cx - rx, cy - k * ry, cx - k * rx, cy - ry, cx, cy - ry),
          cubic(cx + k * rx, cy - ry, cx + rx, cy - k * ry, cx + rx, cy),
          close()};
}

std::optional<Path> ellipse(float x, float y, float w, float h) { return segs_path(ellipse_segs(x, y, w, h)); }

std::optional<Path> shape(tpl::ShapeKind kind, float x, float y, float w, float h, float radius) {
  Segs s;
  switch (kind) {
    case tpl::ShapeKind::Rect:
      return rounded_rect(x, y, w, h, radius);
    case tpl::ShapeKind::Ellipse:
      return ellipse(x, y, w, h);
    case tpl::ShapeKind::Triangle:
      triangle_segs(s, x, y, w, h);
      break;
    case tpl::ShapeKind::Star:
      star_fixed_segs(s, x, y, w, h);
      break;
    case tpl::ShapeKind::Heart:
      heart_segs(s, x, y, w, h);
      break;
    // An open horizontal line through the middle of the box, with no area to fill.
    case tpl::ShapeKind::Line:
      s = {move(x, y + static_cast<double>(h) / 2), line(static_cast<double>(x) + w, y + static_cast<double>(h) / 2)};
      break;
    // This kind needs its path data, which is not passed in here; `path` handles it.
    case tpl::ShapeKind::Path:
      return std::nullopt;
  }
  return segs_path(std::move(s));
}

std::optional<Path> photo(tpl::PhotoMask mask, float x, float y, float w, float h, float radius) {
  switch (mask) {
    case tpl::PhotoMask::Rect:
      return rounded_rect(x, y, w, h, radius);
    case tpl::PhotoMask::Ellipse:
      return ellipse(x, y, w, h);
    case tpl::PhotoMask::Arch: {
      Segs s;
      arch_segs(s, x, y, w, h);
      return segs_path(std::move(s));
    }
    case tpl::PhotoMask::Triangle:
      // The radius has no effect for this shape or the two below; it is passed on only to fill the
      // parameter.
      return shape(tpl::ShapeKind::Triangle, x, y, w, h, radius);
    case tpl::PhotoMask::Star:
      return shape(tpl::ShapeKind::Star, x, y, w, h, radius);
    case tpl::PhotoMask::Heart:
      return shape(tpl::ShapeKind::Heart, x, y, w, h, radius);
  }
  return std::nullopt;
}

// Maps the view box of the path data onto the target box, either stretching each axis on its own
// or scaling both alike and centring the result.
std::optional<Path> path(const tpl::ShapePath& shape_path, float x, float y, float w, float h) {
  auto parsed = path_data::parse(shape_path.d);
  if (!parsed) return std::nullopt;
  const double vx = shape_path.view_box.x, vy = shape_path.view_box.y;
  const double vw = shape_path.view_box.w, vh = shape_path.view_box.h;
  double sx = static_cast<double>(w) / vw, sy = static_cast<double>(h) / vh, tx = 0, ty = 0;
  if (shape_path.fit == tpl::PathFit::Stretch) {
    tx = x - vx * sx;
    ty = y - vy * sy;
  } else {
    // The smaller scale makes the whole view box fit. A NaN scale (0 / 0) gives way to the other
    // one; only sx needs the test, because std::min returns its first argument when the second is
    // NaN.
    const double s = std::isnan(sx) ? sy : std::min(sx, sy);
    sx = sy = s;
    // Half the spare room goes on each side, then the view box origin is taken off. A 10 by 10
    // view box with vx = 2 in a 100 by 50 box at x = 0 has s = 5 and tx = 25 - 10 = 15, so its
    // left edge lands at 15 + 2 * 5 = 25.
    tx = x + (w - vw * s) / 2 - vx * s;
    ty = y + (h - vh * s) / 2 - vy * s;
  }
  for (PathSeg& seg : *parsed) {
    for (auto& p : seg.p) {
      p.x = tx + p.x * sx;
      p.y = ty + p.y * sy;
    }
  }
  return to_path(*parsed);
}

// Gives the outline moved in by half of `width` on each side, so that on a rectangle a stroke of
// that width ends at the box edge. A 100 by 60 box with width 10 becomes 90 by 50, offset by 5.
std::optional<Segs> inset(bool mask, std::uint8_t kind, double x, double y, double w, double h, double radius,
                          double width) {
  const double d = width;
  // Written as negated comparisons so that NaN sizes are refused too, along with a width that uses
  // up the whole box.
  if (!(w - d > 0) || !(h - d > 0)) return std::nullopt;
  const double ix = x + d / 2, iy = y + d / 2, iw = w - d, ih = h - d;
  Segs s;
  // `kind` holds a value of one of two enums, and `mask` says which. Both are translated to this
  // local enum so that the outlines are chosen in one place; a value matching no case stays None.
  enum class K { Rect, Ellipse, Arch, Triangle, Star, Heart, None };
  K k = K::None;
  if (mask) {
    switch (static_cast<tpl::PhotoMask>(kind)) {
      case tpl::PhotoMask::Rect:
        k = K::Rect;
        break;
      case tpl::PhotoMask::Ellipse:
        k = K::Ellipse;
        break;
      case tpl::PhotoMask::Arch:
        k = K::Arch;
        break;
      case tpl::PhotoMask::Triangle:
        k = K::Triangle;
        break;
      case tpl::PhotoMask::Star:
        k = K::Star;
        break;
      case tpl::PhotoMask::Heart:
        k = K::Heart;
        break;
    }
  } else {
    switch (static_cast<tpl::ShapeKind>(kind)) {
      case tpl::ShapeKind::Rect:
        k = K::Rect;
        break;
      case tpl::ShapeKind::Ellipse:
        k = K::Ellipse;
        break;
      case tpl::ShapeKind::Triangle:
        k = K::Triangle;
        break;
      case tpl::ShapeKind::Star:
        k = K::Star;
        break;
      case tpl::ShapeKind::Heart:
        k = K::Heart;
        break;
      case tpl::ShapeKind::Line:
      case tpl::ShapeKind::Path:
        k = K::None;
        break;
    }
  }
  switch (k) {
    case K::Rect:
      // Taking half the width off the radius keeps the corner arcs centred where the outer ones
      // are. A radius of 12 with width 10 becomes 7, and small radii end at a square corner.
      return rounded_rect_segs(ix, iy, iw, ih, std::max(radius - d / 2, 0.0));
    case K::Ellipse:
      return ellipse_segs(ix, iy, iw, ih);
    case K::Arch:
      arch_segs(s, ix, iy, iw, ih);
      return s;
    case K::Triangle:
      triangle_segs(s, ix, iy, iw, ih);
      return s;
    case K::Star:
      star_formula_segs(s, ix, iy, iw, ih);
      return s;
    case K::Heart:
      heart_segs(s, ix, iy, iw, ih);
      return s;
    case K::None:
      return std::nullopt;
  }
  return std::nullopt;
}

// In the result a Move or Line owns one point, a Cubic three and a Close none, so verbs and points
// have to be appended in step.
std::optional<Path> to_path(const Segs& segs) {
  Path p;
  float start_x = 0, start_y = 0;  // the figure's move-to point
  bool closed = false;             // the last verb was a close
  // Tests the value after narrowing, because a double such as 1e39 is finite but becomes infinite
  // as a float.
  const auto finite = [](double v) { return std::isfinite(static_cast<float>(v)); };
  for (const PathSeg& s : segs) {
    switch (s.kind) {
      case Kind::MoveTo: {
        if (!finite(s.p[0].x) || !finite(s.p[0].y)) return std::nullopt;
        const float x = static_cast<float>(s.p[0].x), y = static_cast<float>(s.p[0].y);
        // Of several moves in a row only the last counts, so it overwrites the stored point and
        // adds no second verb.
        if (!p.verbs.empty() && p.verbs.back() == Path::Verb::Move) {
          p.points[p.points.size() - 2] = x;
          p.points.back() = y;
        } else {
          p.verbs.push_back(Path::Verb::Move);
          p.points.insert(p.points.end(), {x, y});
        }
        start_x = x;
        start_y = y;
        closed = false;
        break;
      }
      case Kind::LineTo:
      case Kind::CurveTo: {
        // Move (5,5), line (9,5), close, line (9,9) gets an extra Move to (5,5) before the last
        // line. With no move at all, the figure starts at (0,0).
        if (p.verbs.empty() || closed) {
          // A segment after a close (or first) starts from the last move-to.
          p.verbs.push_back(Path::Verb::Move);
          p.points.insert(p.points.end(), {start_x, start_y});
          closed = false;
        }
        const int n = s.kind == Kind::LineTo ? 1 : 3;
        for (int i = 0; i < n; ++i) {
          if (!finite(s.p[i].x) || !finite(s.p[i].y)) return std::nullopt;
          p.points.insert(p.points.end(), {static_cast<float>(s.p[i].x), static_cast<float>(s.p[i].y)});
        }
        p.verbs.push_back(n == 1 ? Path::Verb::Line : Path::Verb::Cubic);
        break;
      }
      case Kind::Close:
        // A close with nothing before it, or straight after another close, is dropped.
        if (p.verbs.empty() || closed) break;
        p.verbs.push_back(Path::Verb::Close);
        closed = true;
        break;
    }
  }
  // Drawable only with at least one segment beyond a move.
  bool drawable = false;
  for (Path::Verb v : p.verbs) drawable = drawable || v == Path::Verb::Line || v == Path::Verb::Cubic;
  if (!drawable) return std::nullopt;
  return p;
}

// All four corners are mapped because rotation or skew can make any of them the extreme. A 100 by
// 50 box at the origin turned by 90 degrees gives x from -50 to 0 and y from 0 to 100.
std::optional<Bounds> bounds(const Bounds& rect, const Transform& transform) {
  const double xs[4] = {rect.left, rect.right, rect.right, rect.left};
  const double ys[4] = {rect.top, rect.top, rect.bottom, rect.bottom};
  Bounds b{FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX};
  for (int i = 0; i < 4; ++i) {
    double x = xs[i], y = ys[i];
    transform.map(x, y);
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    if (!std::isfinite(fx) || !std::isfinite(fy)) return std::nullopt;
    b.left = std::min(b.left, fx);
    b.right = std::max(b.right, fx);
    b.top = std::min(b.top, fy);
    b.bottom = std::max(b.bottom, fy);
  }
  if (!b.valid()) return std::nullopt;
  return b;
}

}  // namespace outline

namespace paint {

// Returns on and off lengths in multiples of the stroke width: 12 and 8 for dashed at width 4, 0
// and 8 for dotted. The zero-length dots become visible through the round cap that `pen` sets.
std::optional<std::vector<float>> dashes(std::optional<tpl::StrokeDash> dash, float width) {
  if (!dash) return std::nullopt;
  std::vector<float> d =
      *dash == tpl::StrokeDash::Dashed ? std::vector<float>{3 * width, 2 * width} : std::vector<float>{0, 2 * width};
  bool any = false;
  for (float v : d) {
    if (!std::isfinite(v) || v < 0) return std::nullopt;
    any = any || v > 0;
  }
  // At width 0 both lengths are 0 and the pattern would never advance, so no dash is returned.
  if (!any) return std::nullopt;
  return d;
}

Pen pen(const tpl::Stroke& stroke, float width) {
  Pen p;
  p.width = width;
  p.miter_limit = 4;
  // Dotted overrides the stroke's own cap, since a zero-length dash with a butt cap covers
  // nothing.
  if (stroke.dash == tpl::StrokeDash::Dotted) {
    p.cap = Cap::Round;
  } else {
    switch (stroke.cap.value_or(tpl::StrokeCap::Butt)) {
      case tpl::StrokeCap::Butt:
        p.cap = Cap::Butt;
        break;
      case tpl::StrokeCap::Round:
        p.cap = Cap::Round;
        break;
      case tpl::StrokeCap::Square:
        p.cap = Cap::Square;
        break;
    }
  }
  switch (stroke.join.value_or(tpl::StrokeJoin::Miter)) {
    case tpl::StrokeJoin::Miter:
      p.join = Join::Miter;
      break;
    case tpl::StrokeJoin::Round:
      p.join = Join::Round;
      break;
    case tpl::StrokeJoin::Bevel:
      p.join = Join::Bevel;
      break;
  }
  p.dash = dashes(stroke.dash, width);
  return p;
}

// Works in the line's own coordinates, with x from 0 to `length` and y centred on `height`. The
// shaft is shortened so that it ends inside the markers and does not show past their tips.
LineParts line_parts(std::optional<tpl::LineEnd> start, std::optional<tpl::LineEnd> end, double length, double height,
                     double width) {
  const double L = length, yc = height / 2, f = width;
  const auto trim = [f](std::optional<tpl::LineEnd> e) {
    if (!e) return 0.0;
    switch (*e) {
      case tpl::LineEnd::Arrow:
      case tpl::LineEnd::Bar:
        return f / 2;
      case tpl::LineEnd::FilledArrow:
      case tpl::LineEnd::Circle:
        // Both markers are 4f long, so the shaft stops halfway into them. At length 100 and width
        // 4 a circle covers 84 to 100 and the shaft ends at 92.
        return 2 * f;
    }
    return 0.0;
  };
  LineParts parts;
  parts.shaft_from = trim(start);
  parts.shaft_to = L - trim(end);
  // On a short line the trims can meet or cross: length 10, width 4 and two circles give 8 to 2,
  // so there is no shaft, but the markers are still made.
  parts.shaft = parts.shaft_to > parts.shaft_from;
  // Markers are built at the right-hand end and mirrored for the start. The open arrow goes to the
  // stroked parts, the other kinds to the filled ones.
  const auto marker = [&](tpl::LineEnd e, bool mirror) {
    Segs s;
    switch (e) {
      case tpl::LineEnd::Arrow:
        s = {move(L - 4 * f, yc - 2.5 * f), line(L, yc), line(L - 4 * f, yc + 2.5 * f)};
        break;
      case tpl::LineEnd::FilledArrow:
        s = {move(L, yc), line(L - 4 * f, yc - 2.5 * f), line(L - 4 * f, yc + 2.5 * f), close()};
        break;
      case tpl::LineEnd::Circle:
        s = outline::ellipse_segs(L - 4 * f, yc - 2 * f, 4 * f, 4 * f);
        break;
      case tpl::LineEnd::Bar:
        s = outline::rounded_rect_segs(L - f, yc - 2.5 * f, f, 5 * f, 0);
        break;
    }
    if (mirror) {
      for (PathSeg& seg : s) {
        for (auto& p : seg.p) p.x = L - p.x;
      }
    }
    (e == tpl::LineEnd::Arrow ? parts.strokes : parts.fills).push_back(std::move(s));
  };
  if (start) marker(*start, true);
  if (end) marker(*end, false);
  return parts;
}

std::optional<GradientPaint> gradient_paint(const tpl::Gradient& gradient, double x, double y, double w, double h,
                                            const Transform& transform, float opacity) {
  if (gradient.stops.empty()) return std::nullopt;
  GradientPaint g;
  // std::clamp would pass a NaN through, so it is turned into fully transparent first.
  const float o = std::isnan(opacity) ? 0.f : std::clamp(opacity, 0.f, 1.f);
  for (const tpl::GradientStop& stop : gradient.stops) {
    const tpl::Rgba c = tpl::parse_color(stop.color).value_or(tpl::Rgba{0, 0, 0, 255});
    // The layer opacity is folded into each stop's alpha: opacity 0.5 with a colour alpha of 128
    // gives about 0.25.
    float a = o * (c.a / 255.f);
    a = std::isfinite(a) ? std::clamp(a, 0.f, 1.f) : 0.f;
    // Positions are limited to 0 to 1 but not sorted, so the stops keep the order of the template.
    const float at = std::isfinite(stop.at) ? std::clamp(stop.at, 0.f, 1.f) : 0.f;
    g.stops.push_back({at, {c.r / 255.f, c.g / 255.f, c.b / 255.f, a}});
  }
  g.transform = transform;
  const double cx = x + w / 2, cy = y + h / 2;
  if (gradient.kind == tpl::GradientKind::Radial) {
    g.radial = true;
    g.x0 = g.x1 = cx;
    g.y0 = g.y1 = cy;
    // Half the diagonal, so the last stop reaches exactly to the corners; a 60 by 80 box gives 50.
    g.radius = std::sqrt(w * w + h * h) / 2;
    g.solid = !(g.radius > 0) || !std::isfinite(g.radius);
  } else {
    constexpr double kPi = 3.14159265358979323846;
    const double a = static_cast<double>(gradient.angle) * kPi / 180.0;
    // Half the length of the box's projection on the gradient direction, which puts the outermost
    // corners exactly at the two ends. For a 200 by 100 box, 90 degrees gives 100 and 0 degrees
    // gives 50.
    const double v = (std::fabs(w * std::sin(a)) + std::fabs(h * std::cos(a))) / 2;
    // The negated form also sends a NaN length, for example from a NaN angle, to the solid case.
    if (!(2 * v >= 1e-9)) {
      // Both ends at the centre: no shader, the last stop's colour.
      g.x0 = g.x1 = cx;
      g.y0 = g.y1 = cy;
      g.solid = true;
    } else {
      // The minus sign makes angle 0 point up and 90 point right, as in CSS linear gradients.
      const double dx = v * std::sin(a), dy = -v * std::cos(a);
      g.x0 = cx - dx;
      g.y0 = cy - dy;
      g.x1 = cx + dx;
      g.y1 = cy + dy;
    }
  }
  // One stop leaves nothing to interpolate, and ends that are not finite define no usable axis, so
  // both become a plain colour.
  if (g.stops.size() == 1 || !std::isfinite(g.x0) || !std::isfinite(g.y0) || !std::isfinite(g.x1) ||
      !std::isfinite(g.y1)) {
    g.solid = true;
  }
  return g;
}

}  // namespace paint

}  // namespace bfx_core::booth::compose
