#include "core/booth/path_data.hpp"

#include <charconv>
#include <cmath>
#include <numbers>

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

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::vector<PathElement> run();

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
    PathElement e;
    e.kind = kind;
    e.p[0] = a;
    e.p[1] = b;
    e.p[2] = c;
    out_.push_back(e);
  }
  void arc(double rx, double ry, double rotation, bool large, bool sweep, Point p, std::size_t offset);

  std::string_view s_;
  std::size_t pos_ = 0;
  std::vector<PathElement> out_;
  Point current_;
  Point start_;
  bool closed_ = false;
  char previous_ = 0;  // upper-case letter of the previous command
  Point last_c2_;
  Point last_q_;
};

double Parser::number() {
  const std::size_t begin = pos_;
  std::size_t p = pos_;
  if (p < s_.size() && (s_[p] == '+' || s_[p] == '-')) ++p;
  std::size_t digits = 0;
  while (p < s_.size() && is_digit(s_[p])) ++p, ++digits;
  if (p < s_.size() && s_[p] == '.') {
    ++p;
    while (p < s_.size() && is_digit(s_[p])) ++p, ++digits;
  }
  if (digits == 0) throw Failed{begin};
  if (p < s_.size() && (s_[p] == 'e' || s_[p] == 'E')) {
    std::size_t q = p + 1;
    if (q < s_.size() && (s_[q] == '+' || s_[q] == '-')) ++q;
    if (q < s_.size() && is_digit(s_[q])) {
      while (q < s_.size() && is_digit(s_[q])) ++q;
      p = q;
    }
  }
  // from_chars takes no "+".
  const std::size_t from = s_[begin] == '+' ? begin + 1 : begin;
  double value = 0;
  const auto r = std::from_chars(s_.data() + from, s_.data() + p, value);
  if (r.ec != std::errc{} || r.ptr != s_.data() + p || !std::isfinite(value)) throw Failed{begin};
  pos_ = p;
  return value;
}

double Parser::flag() {
  if (pos_ < s_.size() && (s_[pos_] == '0' || s_[pos_] == '1')) return s_[pos_++] == '1' ? 1.0 : 0.0;
  throw Failed{pos_};
}

std::vector<PathElement> Parser::run() {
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
  return std::move(out_);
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

  const std::size_t first_new = out_.size();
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
  for (std::size_t i = first_new; i < out_.size(); ++i) {
    for (const Point& pt : out_[i].p) {
      if (!std::isfinite(pt.x) || !std::isfinite(pt.y)) throw Failed{offset};
    }
  }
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
  const double phi = std::fmod(rotation, 360.0) * std::numbers::pi / 180.0;
  const double cos_phi = std::cos(phi);
  const double sin_phi = std::sin(phi);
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
  const std::size_t before = out_.size();
  unit_arcs(out_, cx, cy, rx, ry, cos_phi, sin_phi, theta1, dtheta);
  if (out_.size() > before) out_.back().p[2] = p;
}

}  // namespace

void unit_arcs(std::vector<PathElement>& out, double cx, double cy, double rx, double ry, double cos_phi,
               double sin_phi, double theta1, double dtheta) {
  if (!std::isfinite(dtheta) || !std::isfinite(theta1)) return;
  const double quarter = std::numbers::pi / 2;
  const double count = std::max(1.0, std::ceil(std::abs(dtheta) / quarter - 1e-9));
  // Within one call an arc turns at most a full circle (four quarters);
  // a larger sweep from a caller is drawn in as many quarter segments.
  const auto n = static_cast<std::size_t>(std::min(count, 1e6));
  const double delta = dtheta / static_cast<double>(n);
  const double kappa = 4.0 / 3.0 * std::tan(delta / 4);
  const auto map = [&](double u, double v) {
    return Point{cx + u * rx * cos_phi - v * ry * sin_phi, cy + u * rx * sin_phi + v * ry * cos_phi};
  };
  for (std::size_t i = 0; i < n; ++i) {
    const double a = theta1 + static_cast<double>(i) * delta;
    const double b = a + delta;
    PathElement e;
    e.kind = PathElement::Kind::CurveTo;
    e.p[0] = map(std::cos(a) - kappa * std::sin(a), std::sin(a) + kappa * std::cos(a));
    e.p[1] = map(std::cos(b) + kappa * std::sin(b), std::sin(b) - kappa * std::cos(b));
    e.p[2] = map(std::cos(b), std::sin(b));
    out.push_back(e);
  }
}

std::expected<std::vector<PathElement>, ParseFailure> parse(std::string_view text) {
  try {
    return Parser(text).run();
  } catch (const Failed& f) {
    return std::unexpected(ParseFailure{f.offset});
  }
}

}  // namespace bfx_core::booth::path_data
