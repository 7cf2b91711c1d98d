#include "core/booth/compose/text.hpp"

#include <hb.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/booth/compose/effects.hpp"
#include "core/booth/compose/numbers.hpp"
#include "core/booth/fonts/fonts.hpp"
#include "core/booth/validate.hpp"

namespace bfx_core::booth::compose {

using namespace num;

namespace text {

namespace {

using Kind = PathSeg::Kind;
constexpr double kPi = 3.14159265358979323846;

// Receives one glyph's outline in font units and appends it in canvas
// pixels, y flipped.
struct Pen {
  Segs* out = nullptr;
  double x = 0, y = 0, scale = 1;
  bool open = false;
  void point(double fx, double fy, path_data::Point& p) const {
    p.x = x + fx * scale;
    p.y = y - fy * scale;
  }
};

void pen_move(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
  Pen& pen = *static_cast<Pen*>(data);
  PathSeg s{Kind::MoveTo, {}};
  pen.point(x, y, s.p[0]);
  pen.out->push_back(s);
  pen.open = true;
}
void pen_line(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
  Pen& pen = *static_cast<Pen*>(data);
  PathSeg s{Kind::LineTo, {}};
  pen.point(x, y, s.p[0]);
  pen.out->push_back(s);
}
void pen_cubic(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x1, float y1, float x2, float y2, float x, float y,
               void*) {
  Pen& pen = *static_cast<Pen*>(data);
  PathSeg s{Kind::CurveTo, {}};
  pen.point(x1, y1, s.p[0]);
  pen.point(x2, y2, s.p[1]);
  pen.point(x, y, s.p[2]);
  pen.out->push_back(s);
}
// TrueType quadratics raised to cubics exactly (the rasteriser has none).
void pen_quad(hb_draw_funcs_t* f, void* data, hb_draw_state_t* st, float cx, float cy, float x, float y, void* u) {
  const float x0 = st->current_x, y0 = st->current_y;
  pen_cubic(f, data, st, x0 + 2.f / 3.f * (cx - x0), y0 + 2.f / 3.f * (cy - y0), x + 2.f / 3.f * (cx - x),
            y + 2.f / 3.f * (cy - y), x, y, u);
}
void pen_close(hb_draw_funcs_t*, void* data, hb_draw_state_t*, void*) {
  Pen& pen = *static_cast<Pen*>(data);
  if (!pen.open) return;
  pen.out->push_back({Kind::Close, {}});
  pen.open = false;
}

hb_draw_funcs_t* draw_funcs() {
  static hb_draw_funcs_t* funcs = [] {
    hb_draw_funcs_t* f = hb_draw_funcs_create();
    hb_draw_funcs_set_move_to_func(f, pen_move, nullptr, nullptr);
    hb_draw_funcs_set_line_to_func(f, pen_line, nullptr, nullptr);
    hb_draw_funcs_set_quadratic_to_func(f, pen_quad, nullptr, nullptr);
    hb_draw_funcs_set_cubic_to_func(f, pen_cubic, nullptr, nullptr);
    hb_draw_funcs_set_close_path_func(f, pen_close, nullptr, nullptr);
    hb_draw_funcs_make_immutable(f);
    return f;
  }();
  return funcs;
}

void draw(hb_font_t* font, std::uint32_t glyph, Segs& out, double x, double y, double scale) {
  if (glyph == 0) return;  // the missing glyph keeps its advance and draws nothing
  Pen pen{&out, x, y, scale, false};
  hb_font_get_glyph_shape(font, glyph, draw_funcs(), &pen);
  if (pen.open) out.push_back({Kind::Close, {}});
}

struct Glyph {
  std::uint32_t id = 0, cluster = 0;
  double advance = 0, xoff = 0, yoff = 0;  // the text's font units
  hb_font_t* font = nullptr;               // the face that draws it: the text's own or a fallback
  double unit = 1;                         // the drawing face's font unit in the text's
};

// Shapes bytes [from, to) of the line in one face, the whole line as
// context, and appends the glyphs (clusters are byte offsets in the line).
void shape_run(hb_font_t* font, double unit, std::string_view line, std::size_t from, std::size_t to, bool unjoined,
               std::vector<Glyph>& out) {
  hb_buffer_t* buf = hb_buffer_create();
  hb_buffer_add_utf8(buf, line.data(), static_cast<int>(line.size()), static_cast<unsigned>(from),
                     static_cast<int>(to - from));
  hb_buffer_guess_segment_properties(buf);
  static constexpr const char* kUnjoined[5] = {"liga", "clig", "dlig", "hlig", "calt"};
  hb_feature_t features[5];
  for (int i = 0; i < 5; ++i) {
    features[i] = {hb_tag_from_string(kUnjoined[i], 4), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END};
  }
  hb_shape(font, buf, unjoined ? features : nullptr, unjoined ? 5 : 0);
  unsigned n = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
  for (unsigned i = 0; i < n; ++i) {
    out.push_back({info[i].codepoint, info[i].cluster, pos[i].x_advance * unit, pos[i].x_offset * unit,
                   pos[i].y_offset * unit, font, unit});
  }
  hb_buffer_destroy(buf);
}

// Characters that keep the face of the one before them: joiners, variation
// selectors and combining marks steer their neighbour and draw with it.
bool follows_neighbour(char32_t c) {
  if (c == 0x200C || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF)) return true;
  const std::int8_t type = u_charType(static_cast<UChar32>(c));
  return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK;
}

// The line shaped in the text's face, each character the face lacks drawn
// from the first fallback face that has it (at the same em size). A line
// the face covers whole is one run, shaped in one piece.
std::vector<Glyph> shape(hb_font_t* font, std::string_view line, bool unjoined) {
  struct Run {
    std::size_t from, to;
    hb_font_t* font;
  };
  std::vector<Run> runs;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
  const auto length = static_cast<std::int32_t>(line.size());
  for (std::int32_t i = 0; i < length;) {
    const std::int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    hb_font_t* face = font;
    hb_codepoint_t glyph = 0;
    if (c < 0 || follows_neighbour(static_cast<char32_t>(c))) {
      if (!runs.empty()) face = runs.back().font;
    } else if (!(hb_font_get_nominal_glyph(font, static_cast<hb_codepoint_t>(c), &glyph) && glyph != 0)) {
      if (const fonts::Fallback* f = fonts::fallback_for(static_cast<char32_t>(c))) face = f->font;
    }
    if (!runs.empty() && runs.back().font == face) {
      runs.back().to = static_cast<std::size_t>(i);
    } else {
      runs.push_back({static_cast<std::size_t>(at), static_cast<std::size_t>(i), face});
    }
  }
  std::vector<Glyph> out;
  int own = 0;
  hb_font_get_scale(font, &own, nullptr);
  for (const Run& r : runs) {
    int theirs = own;
    hb_font_get_scale(r.font, &theirs, nullptr);
    shape_run(r.font, theirs > 0 ? static_cast<double>(own) / theirs : 1.0, line, r.from, r.to, unjoined, out);
  }
  return out;
}

// Unicode white space (the White_Space property).
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool visible(std::string_view bytes) {
  const icu::UnicodeString s =
      icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())));
  for (int32_t i = 0; i < s.length();) {
    const UChar32 c = s.char32At(i);
    if (!is_space(static_cast<char32_t>(c))) return true;
    i += U16_LENGTH(c);
  }
  return false;
}

struct ArrangedCluster {
  std::size_t glyph_from = 0, glyph_to = 0;
  double advance = 0;  // pixels
  bool stretchable = false;
};

struct Line {
  std::vector<Glyph> glyphs;
  std::vector<ArrangedCluster> clusters;
  double width = 0;  // natural, pixels
  std::size_t gaps = 0;
};

Segs segs_offset(Segs s, double dx, double dy) {
  for (PathSeg& seg : s) {
    for (auto& p : seg.p) {
      p.x += dx;
      p.y += dy;
    }
  }
  return s;
}

void append(Segs& to, const Segs& from) { to.insert(to.end(), from.begin(), from.end()); }

}  // namespace

std::vector<Cluster> clusters_of(const std::vector<std::uint32_t>& glyph_clusters, std::size_t text_length) {
  std::vector<std::uint32_t> values = glyph_clusters;
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  std::vector<Cluster> out;
  for (std::size_t i = 0; i < glyph_clusters.size();) {
    std::size_t j = i;
    while (j < glyph_clusters.size() && glyph_clusters[j] == glyph_clusters[i]) ++j;
    const std::uint32_t c = glyph_clusters[i];
    const auto next = std::upper_bound(values.begin(), values.end(), c);
    const std::size_t from = std::min<std::size_t>(c, text_length);
    const std::size_t to = next == values.end() ? text_length : std::min<std::size_t>(*next, text_length);
    out.push_back({i, j, from, to});
    i = j;
  }
  return out;
}

std::size_t cluster_count(const tpl::TextItem& item, std::string_view line) {
  const fonts::Shaper shaper(fonts::choose(item.font, item.weight, item.italic));
  hb_font_t* font = shaper.font();
  std::vector<std::uint32_t> values;
  for (const Glyph& g : shape(font, line, item.tracking != 0 || item.curve != 0)) values.push_back(g.cluster);
  return clusters_of(values, line.size()).size();
}

std::string upper(std::string_view text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  s.toUpper(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

namespace {

// A text's lines shaped in its face, with the sizes placing them needs.
struct Shaped {
  std::vector<std::string_view> pieces;  // each line's bytes
  std::vector<Line> lines;               // one a piece
  double scale = 1;                      // pixels per font unit
  double a = 0, d = 0;                   // ascent and descent, pixels
  double step = 0;                       // baseline to baseline, pixels
  double trackpx = 0;                    // tracking between clusters, pixels
};

// The box a text is laid out in, canvas pixels.
struct Box {
  double x = 0, y = 0, w = 0, h = 0;
};

// Splits the text at its line feeds (an empty text is one empty line) and
// shapes each line in the item's face, ligatures off when tracked or curved.
// Glyphs stay in font units; widths are not measured yet. The glyphs point
// at the shaper's faces, so it outlives them.
Shaped shape_lines(const fonts::Shaper& shaper, std::string_view text, const tpl::TextItem& item, float size) {
  hb_font_t* font = shaper.font();
  const double A = shaper.ascender(), D = shaper.descender();
  Shaped s;
  s.scale = size / (A - D);
  s.a = A * s.scale;
  s.d = -D * s.scale;
  s.step = static_cast<double>(item.line_height) * size;
  s.trackpx = static_cast<double>(item.tracking) * size;
  const bool unjoined = item.tracking != 0 || item.curve != 0;
  for (std::size_t from = 0;;) {
    const std::size_t lf = text.find('\n', from);
    s.pieces.push_back(text.substr(from, lf == std::string_view::npos ? std::string_view::npos : lf - from));
    if (lf == std::string_view::npos) break;
    from = lf + 1;
  }
  s.lines.resize(s.pieces.size());
  for (std::size_t i = 0; i < s.pieces.size(); ++i) s.lines[i].glyphs = shape(font, s.pieces[i], unjoined);
  return s;
}

// Lines neither justified, highlighted nor curved: each measured glyph by
// glyph (tracking between clusters), the block shrunk alike in both
// directions to fit the box's width (and, from two lines, its height, the
// first line's top at the size's em), never grown, then aligned. Sets each
// line's width; returns the glyph outlines.
Segs place_plain(Shaped& s, const tpl::TextItem& item, const Box& box, float size) {
  const std::size_t n = s.lines.size();
  double W = 0;
  for (Line& line : s.lines) {
    double width = 0;
    for (std::size_t g = 0; g < line.glyphs.size(); ++g) {
      width += line.glyphs[g].advance * s.scale;
      if (g + 1 < line.glyphs.size() && line.glyphs[g].cluster != line.glyphs[g + 1].cluster) width += s.trackpx;
    }
    line.width = width;
    if (!std::isnan(width)) W = std::max(W, width);
  }
  double fit = W > 0 ? std::min(box.w / W, 1.0) : 1.0;
  const double T = size + (static_cast<double>(n) - 1) * s.step;
  if (n >= 2) fit = std::min(box.h / T, fit);
  double y0 = box.y;
  if (item.valign == tpl::TextVAlign::Middle) y0 = box.y + (box.h - T * fit) / 2;
  if (item.valign == tpl::TextVAlign::Bottom) y0 = box.y + box.h - T * fit;
  Segs glyph_segs;
  for (std::size_t i = 0; i < n; ++i) {
    const Line& line = s.lines[i];
    double lx = box.x;
    if (item.align == tpl::TextAlign::Center) lx = box.x + (box.w - line.width * fit) / 2;
    if (item.align == tpl::TextAlign::Right) lx = box.x + box.w - line.width * fit;
    const double baseline = y0 + fit * (static_cast<double>(i) * s.step + s.a);
    double p = 0;
    for (std::size_t g = 0; g < line.glyphs.size(); ++g) {
      const Glyph& gl = line.glyphs[g];
      draw(gl.font, gl.id, glyph_segs, lx + fit * (p + gl.xoff * s.scale), baseline - fit * gl.yoff * s.scale,
           fit * s.scale * gl.unit);
      p += gl.advance * s.scale;
      if (g + 1 < line.glyphs.size() && gl.cluster != line.glyphs[g + 1].cluster) p += s.trackpx;
    }
  }
  return glyph_segs;
}

// Groups each line's glyphs into clusters with their advances in pixels,
// marks the spaces that may stretch (a plain space with something visible
// on both sides) and measures each line (clusters and the tracking between
// them). Returns the widest line's width, NaN widths left out.
double arrange(Shaped& s) {
  double W = 0;
  for (std::size_t i = 0; i < s.lines.size(); ++i) {
    Line& line = s.lines[i];
    const std::string_view piece = s.pieces[i];
    std::vector<std::uint32_t> values;
    for (const Glyph& g : line.glyphs) values.push_back(g.cluster);
    const std::vector<Cluster> cs = clusters_of(values, piece.size());
    std::vector<bool> vis;
    for (const Cluster& c : cs) {
      ArrangedCluster ac{c.glyph_from, c.glyph_to, 0, false};
      for (std::size_t g = c.glyph_from; g < c.glyph_to; ++g) ac.advance += line.glyphs[g].advance * s.scale;
      line.clusters.push_back(ac);
      vis.push_back(visible(piece.substr(c.byte_from, c.byte_to - c.byte_from)));
    }
    for (std::size_t k = 0; k < cs.size(); ++k) {
      if (piece.substr(cs[k].byte_from, cs[k].byte_to - cs[k].byte_from) != " ") continue;
      const bool before =
          std::any_of(vis.begin(), vis.begin() + static_cast<std::ptrdiff_t>(k), [](bool v) { return v; });
      const bool after =
          std::any_of(vis.begin() + static_cast<std::ptrdiff_t>(k) + 1, vis.end(), [](bool v) { return v; });
      line.clusters[k].stretchable = before && after;
      line.gaps += line.clusters[k].stretchable;
    }
    double width = 0;
    for (const ArrangedCluster& c : line.clusters) width += c.advance;
    if (!line.clusters.empty()) width += (static_cast<double>(line.clusters.size()) - 1) * s.trackpx;
    line.width = width;
    if (!std::isnan(width)) W = std::max(W, width);
  }
  return W;
}

// A line is stretched to the full width when justifying, it is not the
// last, and it has a stretchable space and a width.
bool justified(const Shaped& s, const tpl::TextItem& item, std::size_t i) {
  return item.justify && i + 1 < s.lines.size() && s.lines[i].gaps > 0 && s.lines[i].width > 0;
}

// Draws a cluster's glyphs from `left`, the pen restarting at 0, at `px`
// pixels per font unit, into `to`.
void draw_cluster(const Shaped& s, const Line& line, const ArrangedCluster& c, Segs& to, double left, double baseline,
                  double px) {
  double p = 0;
  for (std::size_t g = c.glyph_from; g < c.glyph_to; ++g) {
    const Glyph& gl = line.glyphs[g];
    draw(gl.font, gl.id, to, left + (p + gl.xoff * s.scale) * (px / s.scale), baseline - gl.yoff * px, px * gl.unit);
    p += gl.advance * s.scale;
  }
}

// A highlight's padding and corner radius in pixels: millimetres at the
// item's size; none when it has no millimetre size.
struct Padding {
  double pad = 0, radius = 0;
};
Padding highlight_padding(const tpl::TextItem& item, float size) {
  const double size_mm = item.size_mm;
  const double per_mm = size_mm > 0 ? size / size_mm : 0.0;
  if (!item.highlight) return {};
  return {item.highlight->padding_mm * per_mm, item.highlight->radius_mm * per_mm};
}

// Arranged lines on straight baselines: the block shrunk alike to fit the
// box (from two lines, its full ascent-to-descent height too), never grown;
// justified lines spread over the width through their stretchable spaces,
// the others aligned. A highlight is a rounded box around each line with a
// width, relative to the box's corner. Adds to both outlines.
void place_straight(const Shaped& s, const tpl::TextItem& item, const Box& box, double W, float size, Segs& glyph_segs,
                    Segs& highlight) {
  const std::size_t n = s.lines.size();
  const auto [pad, radius] = highlight_padding(item, size);
  const double a = s.a, d = s.d, w = box.w, h = box.h;
  double fit = W > 0 ? std::min(w / W, 1.0) : 1.0;
  const double T = a + d + (static_cast<double>(n) - 1) * s.step;
  if (n >= 2) fit = std::min(h / T, fit);
  double yoff = 0;
  if (item.valign == tpl::TextVAlign::Middle) yoff = (h - T * fit) / 2;
  if (item.valign == tpl::TextVAlign::Bottom) yoff = h - T * fit;
  for (std::size_t i = 0; i < n; ++i) {
    const Line& line = s.lines[i];
    double start = 0, extra = 0, span = fit * line.width;
    if (justified(s, item, i)) {
      extra = (w - fit * line.width) / static_cast<double>(line.gaps);
      span = w;
    } else if (item.align == tpl::TextAlign::Center) {
      start = (w - span) / 2;
    } else if (item.align == tpl::TextAlign::Right) {
      start = w - span;
    }
    const double baseline = yoff + fit * (static_cast<double>(i) * s.step + a);
    double xk = 0;
    std::size_t gk = 0;
    for (const ArrangedCluster& c : line.clusters) {
      const double centre = start + fit * xk + static_cast<double>(gk) * extra + fit * c.advance / 2;
      draw_cluster(s, line, c, glyph_segs, box.x + centre - fit * c.advance / 2, box.y + baseline, fit * s.scale);
      xk += c.advance + s.trackpx;
      gk += c.stretchable;
    }
    if (item.highlight && line.width > 0) {
      const double hw = span + 2 * pad * fit, hh = (a + d + 2 * pad) * fit;
      const double r = std::max(std::min({radius * fit, hw / 2, hh / 2}), 0.0);
      append(highlight, outline::rounded_rect_segs(start - pad * fit, baseline - (a + pad) * fit, hw, hh, r));
    }
  }
}

// Arranged lines on concentric arcs: the widest line spans the curve's
// angle (a share of the full turn, upward for a positive curve), the
// others stacked a line step in or out; each cluster stands upright on its
// arc. The bounds of every arc's band are shrunk alike to fit the box,
// never grown, and aligned in it. A highlight is a band along each line
// with a width, relative to the box's corner. Adds to both outlines; false,
// adding nothing, when no line has a width or the bounds are not finite.
bool place_curved(const Shaped& s, const tpl::TextItem& item, const Box& box, double W, float size, Segs& glyph_segs,
                  Segs& highlight) {
  if (!(W > 0)) return false;
  const std::size_t n = s.lines.size();
  const double pad = highlight_padding(item, size).pad;
  const double a = s.a, d = s.d, step = s.step, w = box.w, h = box.h;
  const double theta = std::fabs(static_cast<double>(item.curve)) / 100 * 2 * kPi;
  const double dir = item.curve > 0 ? 1 : -1;
  std::size_t widest = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (s.lines[i].width == W) {
      widest = i;
      break;
    }
  }
  const double Eo = dir > 0 ? a : d, Ei = dir > 0 ? d : a;
  const double m = dir > 0 ? static_cast<double>(n - 1 - widest) : static_cast<double>(widest);
  const double inner = m * step + Ei;
  const double R = std::isnan(W / theta) ? inner : std::max(W / theta, inner);
  const double theta0 = -dir * kPi / 2;
  struct Arc {
    double r, b, extra, e;
  };
  std::vector<Arc> arcs(n);
  double minx = INFINITY, miny = INFINITY, maxx = -INFINITY, maxy = -INFINITY;
  const auto add = [&](double px, double py) {
    minx = std::min(minx, px);
    maxx = std::max(maxx, px);
    miny = std::min(miny, py);
    maxy = std::max(maxy, py);
  };
  for (std::size_t i = 0; i < n; ++i) {
    const Line& line = s.lines[i];
    Arc& arc = arcs[i];
    arc.r = R - (static_cast<double>(i) - static_cast<double>(widest)) * dir * step;
    if (justified(s, item, i)) {
      arc.b = W;
      arc.extra = (W - line.width) / static_cast<double>(line.gaps);
      arc.e = -W / 2;
    } else {
      arc.b = line.width;
      arc.extra = 0;
      arc.e = item.align == tpl::TextAlign::Left     ? -W / 2
              : item.align == tpl::TextAlign::Center ? -line.width / 2
                                                     : W / 2 - line.width;
    }
    if (!(line.width > 0)) continue;
    double lo = theta0 + dir * arc.e / arc.r, hi = theta0 + dir * (arc.e + arc.b) / arc.r;
    if (lo > hi) std::swap(lo, hi);
    const double ro = arc.r + Eo, ri = arc.r - Ei;
    if (hi - lo >= 2 * kPi) {
      add(-ro, -ro);
      add(ro, ro);
      continue;
    }
    for (double ang : {lo, hi}) {
      add(ri * std::cos(ang), ri * std::sin(ang));
      add(ro * std::cos(ang), ro * std::sin(ang));
    }
    for (double q = std::ceil(lo / (kPi / 2)) * (kPi / 2); q <= hi; q += kPi / 2) {
      add(ro * std::cos(q), ro * std::sin(q));
    }
  }
  if (!std::isfinite(minx) || !std::isfinite(miny)) return false;
  const double Wb = maxx - minx, Hb = maxy - miny;
  const double fit = std::min({w / Wb, 1.0, h / Hb});
  double cx = -minx * fit, cy = -miny * fit;
  if (item.align == tpl::TextAlign::Center) cx = (w - Wb * fit) / 2 - minx * fit;
  if (item.align == tpl::TextAlign::Right) cx = w - maxx * fit;
  if (item.valign == tpl::TextVAlign::Middle) cy = (h - Hb * fit) / 2 - miny * fit;
  if (item.valign == tpl::TextVAlign::Bottom) cy = h - maxy * fit;
  for (std::size_t i = 0; i < n; ++i) {
    const Line& line = s.lines[i];
    const Arc& arc = arcs[i];
    double xk = 0;
    std::size_t gk = 0;
    for (const ArrangedCluster& c : line.clusters) {
      const double at = arc.e + xk + static_cast<double>(gk) * arc.extra + c.advance / 2;
      const double phi = theta0 + dir * at / arc.r;
      const double ax = cx + fit * arc.r * std::cos(phi), ay = cy + fit * arc.r * std::sin(phi);
      const double rot = phi + dir * kPi / 2;
      Segs local;
      draw_cluster(s, line, c, local, -c.advance / 2, 0, s.scale);
      const double cr = std::cos(rot), sr = std::sin(rot);
      for (PathSeg& seg : local) {
        for (auto& p : seg.p) {
          const double px = p.x * fit, py = p.y * fit;
          p.x = box.x + ax + cr * px - sr * py;
          p.y = box.y + ay + sr * px + cr * py;
        }
      }
      append(glyph_segs, local);
      xk += c.advance + s.trackpx;
      gk += c.stretchable;
    }
    if (item.highlight && line.width > 0) {
      double lo = theta0 + dir * (arc.e - pad) / arc.r, hi = theta0 + dir * (arc.e + arc.b + pad) / arc.r;
      if (lo > hi) std::swap(lo, hi);
      if (hi - lo >= 2 * kPi) hi = lo + 2 * kPi - 0.000001;
      const double ro = (arc.r + Eo + pad) * fit, ri = std::max(arc.r - Ei - pad, 0.0) * fit;
      Segs band;
      band.push_back({Kind::MoveTo, {{cx + ro * std::cos(lo), cy + ro * std::sin(lo)}, {}, {}}});
      path_data::unit_arcs(band, cx, cy, ro, ro, 1, 0, lo, hi - lo);
      band.push_back({Kind::LineTo, {{cx + ri * std::cos(hi), cy + ri * std::sin(hi)}, {}, {}}});
      path_data::unit_arcs(band, cx, cy, ri, ri, 1, 0, hi, lo - hi);
      band.push_back({Kind::Close, {}});
      append(highlight, band);
    }
  }
  return true;
}

}  // namespace

// Shapes the lines, then places them plainly, or arranged (clusters,
// stretchable spaces) on straight lines or arcs, highlight bands beneath.
TextLayout lay_out(std::string_view text, const tpl::TextItem& item, float bx, float by, float bw, float bh,
                   float size) {
  const fonts::Shaper shaper(fonts::choose(item.font, item.weight, item.italic));
  Shaped shaped = shape_lines(shaper, text, item, size);
  const Box box{bx, by, bw, bh};
  TextLayout out;
  if (!item.justify && !item.highlight && item.curve == 0) {
    out.glyphs = outline::to_path(place_plain(shaped, item, box, size));
    return out;
  }
  const double W = arrange(shaped);
  Segs glyph_segs, highlight;
  if (item.curve == 0) {
    place_straight(shaped, item, box, W, size, glyph_segs, highlight);
  } else if (!place_curved(shaped, item, box, W, size, glyph_segs, highlight)) {
    return out;
  }
  out.glyphs = outline::to_path(glyph_segs);
  if (item.highlight && !highlight.empty()) out.highlight = outline::to_path(segs_offset(highlight, box.x, box.y));
  return out;
}

}  // namespace text

namespace {

float mm_px(std::uint32_t dpi, float mm) { return static_cast<float>(dpi) * (mm / 25.4f); }

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

bool blank(std::string_view s) {
  for (char c : s) {
    if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')) return false;
  }
  return true;
}

// The text's own shadow, blurred once: a mask of the glyphs under the
// shadow's transform, three box blurs, then the colour through it.
std::optional<EffectLayer> text_shadow(const tpl::TextItem& item, const text::TextLayout& layout,
                                       const Placement& placement, std::uint32_t dpi, std::uint32_t width,
                                       std::uint32_t height, const std::optional<std::pair<paint::Color, float>>& ol,
                                       const paint::Color& fill) {
  const tpl::TextShadow& s = *item.shadow;
  const double sigma = mm_px(dpi, s.blur_mm) * 0.5f;
  const Transform shadow = placement.transform * Transform::translate(mm_px(dpi, s.x_mm), mm_px(dpi, s.y_mm));
  auto glyph_bounds = layout.glyphs->bounds();
  if (!glyph_bounds) return std::nullopt;
  const float grow = ol ? ol->second + 1 : 1.f;
  const Bounds grown{glyph_bounds->left - grow, glyph_bounds->top - grow, glyph_bounds->right + grow,
                     glyph_bounds->bottom + grow};
  auto mapped = outline::bounds(grown, shadow);
  if (!mapped) return std::nullopt;
  const double g = std::ceil(3 * std::max(sigma, 0.0)) + 1;
  // Only what can reach the canvas is made: the box is cut to the canvas
  // grown by g first, which leaves every canvas pixel as it would be (the
  // three blurs reach less than g), and keeps a text box many canvases
  // wide from asking for gigabytes.
  const double left = std::max(std::floor(mapped->left - g), -g);
  const double top = std::max(std::floor(mapped->top - g), -g);
  const double right = std::min(std::ceil(mapped->right + g), width + g);
  const double bottom = std::min(std::ceil(mapped->bottom + g), height + g);
  if (!(right > left) || !(bottom > top) || right - left > kMaxPixmapWidth) return std::nullopt;
  const auto bw = static_cast<std::uint32_t>(right - left), bh = static_cast<std::uint32_t>(bottom - top);
  auto pixmap = Pixmap::make(bw, bh);
  if (!pixmap) return std::nullopt;
  const Transform T = Transform::translate(static_cast<float>(-left), static_cast<float>(-top)) * shadow;
  if (ol) {
    paint::Pen pen;
    pen.width = 2 * ol->second;
    pen.cap = paint::Cap::Butt;
    pen.join = paint::Join::Round;
    stroke_path(*pixmap, *layout.glyphs, T, pen, {0, 0, 0, clamp01(ol->first.a)});
  }
  fill_path(*pixmap, *layout.glyphs, T, Paint{paint::Color{0, 0, 0, clamp01(fill.a)}}, false);
  Mask mask = alpha_of(*pixmap);
  effects::blur_mask(mask.data, bw, bh, sigma);
  auto coloured = Pixmap::make(bw, bh);
  if (!coloured) return std::nullopt;
  paint::Color c = color(s.color);
  c.a = clamp01(c.a);
  fill_through(*coloured, mask, Paint{c}, Blend::SourceOver);
  // Only the part on the canvas is kept.
  const double cl = std::max(left, 0.0), ct = std::max(top, 0.0);
  const double cr = std::min(right, static_cast<double>(width)), cb = std::min(bottom, static_cast<double>(height));
  if (!(cr > cl) || !(cb > ct)) return std::nullopt;
  const auto cw = static_cast<std::uint32_t>(cr - cl), ch = static_cast<std::uint32_t>(cb - ct);
  Pixmap cut{cw, ch, std::vector<std::uint8_t>(std::size_t{cw} * ch * 4)};
  for (std::uint32_t y = 0; y < ch; ++y) {
    const std::size_t from = (static_cast<std::size_t>(ct - top + y) * bw + static_cast<std::size_t>(cl - left)) * 4;
    std::copy_n(coloured->data.data() + from, std::size_t{cw} * 4, cut.data.data() + std::size_t{y} * cw * 4);
  }
  return EffectLayer{std::move(cut), static_cast<std::int32_t>(cl), static_cast<std::int32_t>(ct)};
}

}  // namespace

Painting text_painting(const tpl::TextItem& item, const Placement& placement, std::uint32_t dpi,
                       const EventTexts& texts, std::uint32_t width, std::uint32_t height) {
  std::string s = item.text;
  if (texts.texts) {
    replace_all(s, "{event}", texts.texts->first);
    replace_all(s, "{date}", texts.texts->second);
  }
  if (item.uppercase) s = text::upper(s);
  if ((item.hide_with_logo && texts.logo_shown) || blank(s)) return NoPainting{};
  const float size = mm_px(dpi, item.size_mm);
  text::TextLayout layout = text::lay_out(s, item, placement.x, placement.y, placement.w, placement.h, size);
  if (!layout.glyphs) return NoPainting{};
  TextPainting t;
  if (layout.highlight && item.highlight) t.highlight = std::make_pair(*layout.highlight, color(item.highlight->color));
  t.fill = color(item.color);
  if (item.outline) t.outline = std::make_pair(color(item.outline->color), mm_px(dpi, item.outline->width_mm));
  t.glyphs = std::move(*layout.glyphs);
  if (item.shadow) {
    text::TextLayout view{t.glyphs, std::nullopt};
    t.shadow = text_shadow(item, view, placement, dpi, width, height, t.outline, t.fill);
  }
  return t;
}

}  // namespace bfx_core::booth::compose
