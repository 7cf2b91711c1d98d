#include "core/booth/path_data.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

namespace bfx_core::booth::path_data {

namespace {

using Kind = PathElement::Kind;

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool starts_number(char c) { return is_digit(c) || c == '+' || c == '-' || c == '.'; }

int number_count(char upper) {
  switch (upper) {
    case 'A':
      return 7;
    case 'C':
      return 6;
    case 'Q':
    case 'S':
      return 4;
    case 'L':
    case 'M':
    case 'T':
      return 2;
    case 'H':
    case 'V':
      return 1;
    default:
      return 0;
  }
}

bool is_command(char c) {
  switch (c) {
    case 'M':
    case 'L':
    case 'H':
    case 'V':
    case 'C':
    case 'S':
    case 'Q':
    case 'T':
    case 'A':
    case 'Z':
      return true;
    default:
      return false;
  }
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

struct Failed {
  std::size_t offset;
};

// The cubic curves of one arc, at most a quarter turn each; `end`, when
// given, replaces the last curve's computed end point.
template <class F>
void arc_segments(double cx, double cy, double rx, double ry, double cos_phi, double sin_phi, double theta1,
                  double dtheta, std::optional<Point> end, F&& emit) {
  if (!std::isfinite(dtheta) || !std::isfinite(theta1)) return;
  const double quarter = std::numbers::pi / 2;
  const double count = std::max(1.0, std::ceil(std::abs(dtheta) / quarter - 1e-9));
  // An arc of the parser turns at most a full circle (four quarters); a
  // caller's larger sweep is capped rather than allowed to allocate without bound.
  const auto n = static_cast<std::size_t>(std::min(count, 1e6));
  const double delta = dtheta / static_cast<double>(n);
  const double kappa = 4.0 / 3.0 * std::tan(delta / 4);
  const auto map = [&](double u, double v) {
    return Point{cx + u * rx * cos_phi - v * ry * sin_phi, cy + u * rx * sin_phi + v * ry * cos_phi};
  };
  for (std::size_t i = 0; i < n; ++i) {
    const double a = theta1 + static_cast<double>(i) * delta;
    const double b = a + delta;
    const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
    const Point last = (end && i + 1 == n) ? *end : map(cb, sb);
    emit(map(ca - kappa * sa, sa + kappa * ca), map(cb + kappa * sb, sb - kappa * cb), last);
  }
}

class Parser {
 public:
  // Without `out` the elements are only checked, not kept.
  Parser(std::string_view text, std::vector<PathElement>* out) : s_(text), out_(out) {}

  void run();

 private:
  void white() {
    while (pos_ < s_.size() && is_white(s_[pos_])) ++pos_;
  }
  // White space and at most one comma; returns whether a comma was met.
  bool separator() {
    white();
    if (pos_ < s_.size() && s_[pos_] == ',') {
      ++pos_;
      white();
      return true;
    }
    return false;
  }
  double number();
  double flag();
  void command(char cmd, std::size_t offset);
  void add(Kind kind, Point a, Point b = {}, Point c = {}) {
    finite_ = finite_ && std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(b.x) && std::isfinite(b.y) &&
              std::isfinite(c.x) && std::isfinite(c.y);
    if (!out_) return;
    PathElement& e = out_->emplace_back();
    e.kind = kind;
    e.p[0] = a;
    e.p[1] = b;
    e.p[2] = c;
  }
  void arc(double rx, double ry, double rotation, bool large, bool sweep, Point p, std::size_t offset);

  std::string_view s_;
  std::size_t pos_ = 0;
  std::vector<PathElement>* out_;
  bool finite_ = true;
  Point current_;
  Point start_;
  bool closed_ = false;
  char previous_ = 0;  // upper-case letter of the previous command
  Point last_c2_;
  Point last_q_;
  double rotation_ = std::numeric_limits<double>::quiet_NaN();  // never equal: nothing cached yet
  double cos_phi_ = 1;
  double sin_phi_ = 0;
};

double Parser::number() {
  // from_chars reads exactly this grammar (an "e" without digits ends the
  // number before it); it takes no "+", which may only precede a digit or ".".
  const std::size_t begin = pos_;
  std::size_t from = pos_;
  if (s_[from] == '+') {
    ++from;
    if (from >= s_.size() || !(is_digit(s_[from]) || s_[from] == '.')) throw Failed{begin};
  }
  double value = 0;
  const auto r = std::from_chars(s_.data() + from, s_.data() + s_.size(), value);
  // A value beyond the range, infinities and NaN (from "-inf", "-nan") fail.
  if (r.ec != std::errc{} || !std::isfinite(value)) throw Failed{begin};
  pos_ = static_cast<std::size_t>(r.ptr - s_.data());
  return value;
}

double Parser::flag() {
  if (pos_ < s_.size() && (s_[pos_] == '0' || s_[pos_] == '1')) return s_[pos_++] == '1' ? 1.0 : 0.0;
  throw Failed{pos_};
}

void Parser::run() {
  white();
  if (pos_ >= s_.size() || (s_[pos_] != 'M' && s_[pos_] != 'm')) throw Failed{pos_};
  char cmd = 0;
  for (;;) {
    white();
    if (pos_ >= s_.size()) break;
    const char c = s_[pos_];
    const std::size_t offset = pos_;
    if (starts_number(c)) {
      if (cmd == 0 || upper(cmd) == 'Z') throw Failed{pos_};
      if (cmd == 'M') cmd = 'L';
      if (cmd == 'm') cmd = 'l';
    } else if (is_command(upper(c))) {
      cmd = c;
      ++pos_;
      white();
    } else {
      throw Failed{pos_};
    }
    command(cmd, offset);
  }
}

void Parser::command(char cmd, std::size_t offset) {
  const char u = upper(cmd);
  const bool relative = cmd != u;
  const int count = number_count(u);
  double n[7] = {};
  bool comma = false;
  for (int i = 0; i < count; ++i) {
    if (pos_ >= s_.size()) throw Failed{pos_};
    n[i] = (u == 'A' && (i == 3 || i == 4)) ? flag() : number();
    comma = separator();
  }
  if (comma && (pos_ >= s_.size() || !starts_number(s_[pos_]))) throw Failed{pos_};

  if (closed_ && u != 'M') {
    add(Kind::MoveTo, start_);
  }
  closed_ = false;
  const Point p0 = current_;
  const auto at = [&](double x, double y) { return relative ? Point{x + p0.x, y + p0.y} : Point{x, y}; };
  Point end = p0;
  switch (u) {
    case 'M':
      end = at(n[0], n[1]);
      add(Kind::MoveTo, end);
      start_ = end;
      break;
    case 'L':
      end = at(n[0], n[1]);
      add(Kind::LineTo, end);
      break;
    case 'H':
      end = {relative ? p0.x + n[0] : n[0], p0.y};
      add(Kind::LineTo, end);
      break;
    case 'V':
      end = {p0.x, relative ? p0.y + n[0] : n[0]};
      add(Kind::LineTo, end);
      break;
    case 'C': {
      const Point c1 = at(n[0], n[1]);
      const Point c2 = at(n[2], n[3]);
      end = at(n[4], n[5]);
      add(Kind::CurveTo, c1, c2, end);
      last_c2_ = c2;
      break;
    }
    case 'S': {
      const Point c1 = previous_ == 'C' || previous_ == 'S' ? Point{2 * p0.x - last_c2_.x, 2 * p0.y - last_c2_.y} : p0;
      const Point c2 = at(n[0], n[1]);
      end = at(n[2], n[3]);
      add(Kind::CurveTo, c1, c2, end);
      last_c2_ = c2;
      break;
    }
    case 'Q':
    case 'T': {
      Point q;
      if (u == 'Q') {
        q = at(n[0], n[1]);
        end = at(n[2], n[3]);
      } else {
        q = previous_ == 'Q' || previous_ == 'T' ? Point{2 * p0.x - last_q_.x, 2 * p0.y - last_q_.y} : p0;
        end = at(n[0], n[1]);
      }
      const Point c1{p0.x + 2.0 / 3.0 * (q.x - p0.x), p0.y + 2.0 / 3.0 * (q.y - p0.y)};
      const Point c2{end.x + 2.0 / 3.0 * (q.x - end.x), end.y + 2.0 / 3.0 * (q.y - end.y)};
      add(Kind::CurveTo, c1, c2, end);
      last_q_ = q;
      break;
    }
    case 'A':
      end = at(n[5], n[6]);
      arc(n[0], n[1], n[2], n[3] != 0, n[4] != 0, end, offset);
      break;
    default:  // Z
      add(Kind::Close, {});
      end = start_;
      closed_ = true;
  }
  if (!finite_) throw Failed{offset};
  current_ = end;
  previous_ = u;
}

void Parser::arc(double rx, double ry, double rotation, bool large, bool sweep, Point p, std::size_t offset) {
  const Point p0 = current_;
  if (p == p0) return;
  if (rx == 0 || ry == 0) {
    add(Kind::LineTo, p);
    return;
  }
  rx = std::abs(rx);
  ry = std::abs(ry);
  if (!(rotation == rotation_)) {
    // Arcs of one path mostly share their rotation; the same input gives the same bits.
    const double phi = std::fmod(rotation, 360.0) * std::numbers::pi / 180.0;
    rotation_ = rotation;
    cos_phi_ = std::cos(phi);
    sin_phi_ = std::sin(phi);
  }
  const double cos_phi = cos_phi_;
  const double sin_phi = sin_phi_;
  const double dx = (p0.x - p.x) / 2;
  const double dy = (p0.y - p.y) / 2;
  const double x1 = cos_phi * dx + sin_phi * dy;
  const double y1 = -sin_phi * dx + cos_phi * dy;
  const double lambda = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
  if (lambda > 1) {
    rx *= std::sqrt(lambda);
    ry *= std::sqrt(lambda);
  }
  const double rx2 = rx * rx;
  const double ry2 = ry * ry;
  const double divisor = rx2 * y1 * y1 + ry2 * x1 * x1;
  double k = divisor == 0 ? 0 : std::sqrt(std::max(0.0, (rx2 * ry2 - rx2 * y1 * y1 - ry2 * x1 * x1) / divisor));
  if (large == sweep) k = -k;
  const double cx1 = k * rx * y1 / ry;
  const double cy1 = -k * ry * x1 / rx;
  const double cx = cos_phi * cx1 - sin_phi * cy1 + (p0.x + p.x) / 2;
  const double cy = sin_phi * cx1 + cos_phi * cy1 + (p0.y + p.y) / 2;
  const double ux = (x1 - cx1) / rx;
  const double uy = (y1 - cy1) / ry;
  const double vx = (-x1 - cx1) / rx;
  const double vy = (-y1 - cy1) / ry;
  const double theta1 = std::atan2(uy, ux);
  double dtheta = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  if (!sweep && dtheta > 0) dtheta -= 2 * std::numbers::pi;
  if (sweep && dtheta < 0) dtheta += 2 * std::numbers::pi;
  // Radii whose squares vanish or overflow leave the centre or the sweep
  // undefined; the segment count would come from a NaN.
  if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(theta1) || !std::isfinite(dtheta)) {
    throw Failed{offset};
  }
  if (!out_) {
    // Checking only: each curve point is the centre plus at most 1.15 times
    // the radii (a quarter turn's control points lie within that), so far
    // from the double range every point is finite and none needs computing.
    const double reach = 2 * (rx + ry);
    if (std::abs(cx) + reach < 1e300 && std::abs(cy) + reach < 1e300) return;
  }
  arc_segments(cx, cy, rx, ry, cos_phi, sin_phi, theta1, dtheta, p,
               [&](Point c1, Point c2, Point e) { add(Kind::CurveTo, c1, c2, e); });
}

}  // namespace

void unit_arcs(std::vector<PathElement>& out, double cx, double cy, double rx, double ry, double cos_phi,
               double sin_phi, double theta1, double dtheta) {
  arc_segments(cx, cy, rx, ry, cos_phi, sin_phi, theta1, dtheta, std::nullopt, [&](Point c1, Point c2, Point e) {
    PathElement& el = out.emplace_back();
    el.kind = PathElement::Kind::CurveTo;
    el.p[0] = c1;
    el.p[1] = c2;
    el.p[2] = e;
  });
}

std::expected<std::vector<PathElement>, ParseFailure> parse(std::string_view text) {
  std::vector<PathElement> out;
  // About one element per eight bytes of typical path data.
  out.reserve(text.size() / 8 + 1);
  try {
    Parser(text, &out).run();
  } catch (const Failed& f) {
    return std::unexpected(ParseFailure{f.offset});
  }
  return out;
}

std::optional<ParseFailure> check(std::string_view text) {
  try {
    Parser(text, nullptr).run();
  } catch (const Failed& f) {
    return ParseFailure{f.offset};
  }
  return std::nullopt;
}

}  // namespace bfx_core::booth::path_data
