/*
 * Draws paths, paints and pixmaps into premultiplied pixmaps by wrapping their bytes as cairo
 * image surfaces, so cairo writes straight into the caller's memory. A drawing call wraps its
 * target, opens a fresh context on it, sets matrix, path and source, draws, and flushes before the
 * bytes are read directly again. Fills get their source from one routine that handles colours,
 * gradients and pictures; a picture under more than a whole-pixel shift is first resampled here
 * with SSE2 or AVX2 code into a temporary pixmap, which must live until the drawing is done.
 * Coverage masks take the same route through an A8 surface, whose padded rows are copied to and
 * from tightly packed ones. Failures come back as null, an empty optional, a zero mask or an
 * untouched target rather than as errors.
 */
#include "core/booth/compose/raster.hpp"

#include <cairo.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "core/booth/compose/numbers.hpp"
#include "core/util/cpu.hpp"

namespace bfx_core::booth::compose {

using namespace num;

namespace {

// cairo refuses surfaces with a side above this.
constexpr std::uint32_t kCairoMaxSide = 32767;

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct PatternDeleter {
  void operator()(cairo_pattern_t* p) const { cairo_pattern_destroy(p); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;
using Pattern = std::unique_ptr<cairo_pattern_t, PatternDeleter>;

// The surface borrows the pixmap's bytes and owns none of them, so the pixmap must outlive it and
// its vector must not reallocate meanwhile. The side limit also keeps the casts in range: the
// widest row is 32767 * 4 = 131068 bytes.
Surface wrap(const Pixmap& p) {
  if (p.width == 0 || p.height == 0 || p.width > kCairoMaxSide || p.height > kCairoMaxSide) return nullptr;
  // cairo only reads a source surface; the cast serves its C interface.
  Surface s(cairo_image_surface_create_for_data(const_cast<std::uint8_t*>(p.data.data()), CAIRO_FORMAT_ARGB32,
                                                static_cast<int>(p.width), static_cast<int>(p.height),
                                                static_cast<int>(p.width * 4)));
  // cairo reports failure through an error object, not a null pointer; turning it into null here
  // leaves callers a single test.
  if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  return s;
}

// An A8 surface holding a mask (cairo pads its rows).
struct A8 {
  // Points into bytes below. Returning the struct by value keeps it valid, because moving a vector
  // hands over its buffer at the same address.
  Surface surface;
  std::vector<std::uint8_t> bytes;
  // Bytes from one row to the next, which can exceed the width: cairo rounds A8 rows up to 4
  // bytes, so a width of 5 gives 8.
  int stride = 0;
};

// Starts with zero coverage everywhere. A null surface in the result is the sign of failure,
// whether from the sides, the memory or cairo, so callers test that field before touching bytes.
A8 make_a8(std::uint32_t width, std::uint32_t height) {
  A8 a;
  if (width == 0 || height == 0 || width > kCairoMaxSide || height > kCairoMaxSide) return a;
  a.stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, static_cast<int>(width));
  try {
    a.bytes.assign(static_cast<std::size_t>(a.stride) * height, 0);
  } catch (const std::bad_alloc&) {
    return A8{};
  }
  a.surface.reset(cairo_image_surface_create_for_data(a.bytes.data(), CAIRO_FORMAT_A8, static_cast<int>(width),
                                                      static_cast<int>(height), a.stride));
  if (cairo_surface_status(a.surface.get()) != CAIRO_STATUS_SUCCESS) a.surface.reset();
  return a;
}

// Passes null through, so the result of wrap can be handed in untested and the caller checks only
// the context. The context holds its own reference to the surface.
Context context(cairo_surface_t* s) {
  if (!s) return nullptr;
  Context c(cairo_create(s));
  if (cairo_status(c.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  return c;
}

// cairo takes the coefficients column by column, hence ky before kx: x' = sx * x + kx * y + tx and
// y' = ky * x + sy * y + ty.
cairo_matrix_t matrix(const Transform& t) {
  cairo_matrix_t m;
  cairo_matrix_init(&m, t.sx, t.ky, t.kx, t.sy, t.tx, t.ty);
  return m;
}

// cairo puts a context into an error state when it is given a matrix that can't be inverted, and
// every later call on it then does nothing; callers leave early instead.
bool usable(const Transform& t) { return t.inverted().has_value(); }

// Verbs and coordinates advance separately: Move and Line take two floats, Cubic six, Close none,
// so Move, Cubic, Close reads eight. The index is unchecked, so points must hold as many floats as
// the verbs call for. cairo transforms each point as it is added, so the matrix must be set before
// this call.
void append(cairo_t* cr, const Path& path) {
  std::size_t i = 0;
  const std::vector<float>& p = path.points;
  for (Path::Verb v : path.verbs) {
    switch (v) {
      case Path::Verb::Move:
        cairo_move_to(cr, p[i], p[i + 1]);
        i += 2;
        break;
      case Path::Verb::Line:
        cairo_line_to(cr, p[i], p[i + 1]);
        i += 2;
        break;
      case Path::Verb::Cubic:
        cairo_curve_to(cr, p[i], p[i + 1], p[i + 2], p[i + 3], p[i + 4], p[i + 5]);
        i += 6;
        break;
      case Path::Verb::Close:
        cairo_close_path(cr);
        break;
    }
  }
}

cairo_operator_t op(Blend b) {
  switch (b) {
    case Blend::SourceOver:
      return CAIRO_OPERATOR_OVER;
    case Blend::DestinationOver:
      return CAIRO_OPERATOR_DEST_OVER;
    case Blend::Plus:
      return CAIRO_OPERATOR_ADD;
  }
  // Reached only by a value outside the enumerators.
  return CAIRO_OPERATOR_OVER;
}

// The comparisons are exact on purpose: a shift of 3 passes, while 3.5 or a scale of 1.0001 goes
// to the resampler. Only a whole-pixel shift lands each source pixel on one target pixel, so that
// nearest filtering loses nothing.
bool whole_translation(const Transform& t) {
  return t.sx == 1 && t.kx == 0 && t.ky == 0 && t.sy == 1 && t.tx == std::round(t.tx) && t.ty == std::round(t.ty);
}

// Catmull-Rom weights of the four taps around a fraction, by Horner's rule
// on the four cubics at once.
inline __m128 cubic_weights(float f) {
  // The weights sum to 1. A fraction of 0 gives (0, 1, 0, 0), the pixel itself; 0.5 gives
  // (-0.0625, 0.5625, 0.5625, -0.0625). The negative outer weights let a result overshoot the
  // input range, which is why sample_row clamps it.
  const __m128 v = _mm_set1_ps(f);
  __m128 w = _mm_add_ps(_mm_mul_ps(_mm_setr_ps(-0.5f, 1.5f, -1.5f, 0.5f), v), _mm_setr_ps(1, -2.5f, 2, -0.5f));
  w = _mm_add_ps(_mm_mul_ps(w, v), _mm_setr_ps(-0.5f, 0, 0.5f, 0));
  return _mm_add_ps(_mm_mul_ps(w, v), _mm_setr_ps(0, 1, 0, 0));
}

// The lane is a template argument because the shuffle needs its mask at compile time; that is also
// why the row loops choose a weight through a chain of conditions on j.
template <int I>
inline __m128 lane(__m128 v) {
  return _mm_shuffle_ps(v, v, _MM_SHUFFLE(I, I, I, I));
}

// Every form below sums in one order, so all give the same bits: each of the
// four columns down its rows (c_i = p_i0 w0 + p_i1 w1 + p_i2 w2 + p_i3 w3,
// left to right), then across as (c0 wx0 + c2 wx2) + (c1 wx1 + c3 wx3). The
// int-to-float conversions are exact, so how the bytes are widened does not
// matter.

// The 4 × 4 taps inside the picture, two bytes widened at a time (SSE2).
inline __m128 taps_plain(const std::uint8_t* p, std::size_t stride, __m128 wx, __m128 wy) {
  const __m128i zero = _mm_setzero_si128();
  __m128 c0 = _mm_setzero_ps(), c1 = c0, c2 = c0, c3 = c0;
  for (int j = 0; j < 4; ++j, p += stride) {
    const __m128 w = j == 0 ? lane<0>(wy) : j == 1 ? lane<1>(wy) : j == 2 ? lane<2>(wy) : lane<3>(wy);
    // Sixteen bytes are the four neighbouring pixels of one row, exactly the taps needed, so a
    // caller that keeps the taps inside the picture also keeps this load inside it.
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i lo = _mm_unpacklo_epi8(bytes, zero), hi = _mm_unpackhi_epi8(bytes, zero);
    const __m128 p0 = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)), w);
    const __m128 p1 = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)), w);
    const __m128 p2 = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)), w);
    const __m128 p3 = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)), w);
    // The first row is stored rather than added to zero, as in the other forms: adding to +0 would
    // turn a product of -0 into +0.
    if (j == 0) {
      c0 = p0, c1 = p1, c2 = p2, c3 = p3;
    } else {
      c0 = _mm_add_ps(c0, p0), c1 = _mm_add_ps(c1, p1), c2 = _mm_add_ps(c2, p2), c3 = _mm_add_ps(c3, p3);
    }
  }
  const __m128 even = _mm_add_ps(_mm_mul_ps(c0, lane<0>(wx)), _mm_mul_ps(c2, lane<2>(wx)));
  const __m128 odd = _mm_add_ps(_mm_mul_ps(c1, lane<1>(wx)), _mm_mul_ps(c3, lane<3>(wx)));
  return _mm_add_ps(even, odd);
}

// The same with two pixels a register: columns 0 and 1 in one, 2 and 3 in
// the other; the halves meet as (c0 wx0 + c2 wx2) + (c1 wx1 + c3 wx3).
__attribute__((target("avx2"))) inline __m128 taps_avx2(const std::uint8_t* p, std::size_t stride, __m128 wx,
                                                        __m128 wy) {
  // After the loop, left holds column 0 in its low half and column 1 in its high half; right holds
  // columns 2 and 3 the same way.
  __m256 left = _mm256_setzero_ps(), right = left;
  for (int j = 0; j < 4; ++j, p += stride) {
    const __m128 w4 = j == 0 ? lane<0>(wy) : j == 1 ? lane<1>(wy) : j == 2 ? lane<2>(wy) : lane<3>(wy);
    const __m256 w = _mm256_set_m128(w4, w4);
    // Eight bytes, two pixels, widen to eight 32-bit integers. Multiplying and adding stay
    // separate steps, since a fused form would round once instead of twice and could change the
    // bits.
    const __m256 a = _mm256_mul_ps(
        _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)))), w);
    const __m256 b = _mm256_mul_ps(
        _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8)))), w);
    if (j == 0) {
      left = a, right = b;
    } else {
      left = _mm256_add_ps(left, a), right = _mm256_add_ps(right, b);
    }
  }
  // _mm256_set_m128 takes the high half first, so wx0 and wx2 weight the low halves and wx1 and
  // wx3 the high ones. The low half of the sum is thus the even columns and the high half the odd
  // ones.
  const __m256 across = _mm256_add_ps(_mm256_mul_ps(left, _mm256_set_m128(lane<1>(wx), lane<0>(wx))),
                                      _mm256_mul_ps(right, _mm256_set_m128(lane<3>(wx), lane<2>(wx))));
  return _mm_add_ps(_mm256_castps256_ps128(across), _mm256_extractf128_ps(across, 1));
}

// Near the picture's edges the taps are clamped to it, summed in the same order.
void taps_clamped(const std::uint8_t* base, std::size_t stride, std::int64_t sw, std::int64_t sh, std::int64_t ix,
                  std::int64_t iy, __m128 wx4, __m128 wy4, float out[4]) {
  float wx[4], wy[4];
  _mm_storeu_ps(wx, wx4);
  _mm_storeu_ps(wy, wy4);
  float col[4][4];
  for (int i = 0; i < 4; ++i) {
    // Taps beyond an edge repeat the edge pixel. With sw = 10 and ix = 9 the columns 8, 9, 10, 11
    // become 8, 9, 9, 9.
    const std::int64_t xx = std::clamp<std::int64_t>(ix - 1 + i, 0, sw - 1);
    for (int j = 0; j < 4; ++j) {
      const std::int64_t yy = std::clamp<std::int64_t>(iy - 1 + j, 0, sh - 1);
      const std::uint8_t* q = base + static_cast<std::size_t>(yy) * stride + static_cast<std::size_t>(xx) * 4;
      for (int c = 0; c < 4; ++c) {
        const float v = static_cast<float>(q[c]) * wy[j];
        col[i][c] = j == 0 ? v : col[i][c] + v;
      }
    }
  }
  for (int c = 0; c < 4; ++c)
    out[c] = (col[0][c] * wx[0] + col[2][c] * wx[2]) + (col[1][c] * wx[1] + col[3][c] * wx[3]);
}

// One output row of the turned sampler; the AVX2 form differs only in how
// the taps inside the picture are read.
template <bool Avx2>
[[gnu::always_inline]] inline void sample_row(const Pixmap& src, const Transform& inverse, double ox, double oy,
                                              std::uint32_t w, std::uint8_t* row) {
  const std::int64_t sw = src.width, sh = src.height;
  const std::size_t stride = std::size_t{src.width} * 4;
  const std::uint8_t* base = src.data.data();
  for (std::uint32_t x = 0; x < w; ++x) {
    // ox and oy are the source position of the row's first pixel centre, and one step right on the
    // target moves by the inverse's first column. Taking half off turns positions into sample
    // indices, as the centre of source pixel 0 lies at 0.5. Multiplying by x instead of adding up
    // steps keeps rounding errors from growing along the row.
    const double sx = ox + static_cast<double>(inverse.sx) * x - 0.5;
    const double sy = oy + static_cast<double>(inverse.ky) * x - 0.5;
    // Written as negated comparisons so that NaN is skipped too. With sw = 10, sx must lie between
    // -3 and 12; the bounds also keep the integer casts below in range. A skipped pixel keeps the
    // zeros of the fresh pixmap.
    if (!(sx > -3) || !(sy > -3) || !(sx < sw + 2) || !(sy < sh + 2)) continue;
    // sx and sy are above -3 here, so truncation after a shift floors.
    const auto ix = static_cast<std::int64_t>(sx + 8) - 8, iy = static_cast<std::int64_t>(sy + 8) - 8;
    // The fraction is taken from the floored index, so it is never negative: sx = -2.25 gives
    // 5.75, truncated to 5, so ix = -3 and the fraction is 0.75.
    const __m128 wx = cubic_weights(static_cast<float>(sx - static_cast<double>(ix)));
    const __m128 wy = cubic_weights(static_cast<float>(sy - static_cast<double>(iy)));
    __m128 sum;
    // The taps span ix - 1 to ix + 2, and likewise in y; with sw = 10 the fast forms therefore
    // serve ix from 1 to 7. Everything else takes the clamped form, which gives the same bits but
    // reads byte by byte.
    if (ix >= 1 && iy >= 1 && ix + 2 < sw && iy + 2 < sh) {
      const std::uint8_t* p = base + static_cast<std::size_t>(iy - 1) * stride + static_cast<std::size_t>(ix - 1) * 4;
      if constexpr (Avx2) {
        sum = taps_avx2(p, stride, wx, wy);
      } else {
        sum = taps_plain(p, stride, wx, wy);
      }
    } else {
      float acc[4];
      taps_clamped(base, stride, sw, sh, ix, iy, wx, wy, acc);
      sum = _mm_loadu_ps(acc);
    }
    // Premultiplied: alpha within 0–255, each colour within 0–alpha (the
    // alpha lane is its own bound), rounded half up.
    const __m128 zero = _mm_setzero_ps();
    const __m128 alpha = _mm_min_ps(_mm_max_ps(lane<3>(sum), zero), _mm_set1_ps(255));
    const __m128i ints = _mm_cvttps_epi32(_mm_add_ps(_mm_min_ps(_mm_max_ps(sum, zero), alpha), _mm_set1_ps(0.5f)));
    // A sum of (130, -4, 90, 120) has become (120, 0, 90, 120) by now. The lanes are already
    // within 0 to 255, so the saturating packs only narrow them, and their order carries the
    // source's B, G, R, A through to the output.
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(ints, ints), _mm_setzero_si128());
    const auto packed = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
    std::memcpy(row + std::size_t{x} * 4, &packed, 4);
  }
}

// Inlining sample_row into a function with this target lets the AVX2 instructions be used without
// building everything else for them. Call it only on a processor that has AVX2.
__attribute__((target("avx2"))) void sample_row_avx2(const Pixmap& src, const Transform& inverse, double ox, double oy,
                                                     std::uint32_t w, std::uint8_t* row) {
  sample_row<true>(src, inverse, ox, oy, w, row);
}

}  // namespace

namespace detail {

// A turned picture is sampled here with a bicubic filter into a pixmap over
// the device rectangle (x0, y0, w, h), padded at its edges; cairo's own
// bicubic filter costs ten times as much. Pixels more than two source pixels
// outside the picture stay empty: the outline that clips the picture lies
// inside it.
std::optional<Pixmap> sample_turned(const PicturePaint& pic, std::int32_t x0, std::int32_t y0, std::uint32_t w,
                                    std::uint32_t h, util::VectorPath path) {
  const auto inverse = pic.transform.inverted();
  if (!inverse || !pic.pixmap) return std::nullopt;
  // The new pixmap is all zero, and sample_row relies on that for the pixels it skips.
  auto out = Pixmap::make(w, h);
  if (!out) return std::nullopt;
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* row = out->data.data() + std::size_t{y} * w * 4;
    // The centre of the row's first device pixel, which map then turns in place into a source
    // position. Mapping afresh for each row leaves sample_row only the steps along x.
    double ox = x0 + 0.5, oy = y0 + y + 0.5;
    inverse->map(ox, oy);
    if (path == util::VectorPath::Avx2) {
      sample_row_avx2(*pic.pixmap, *inverse, ox, oy, w, row);
    } else {
      sample_row<false>(*pic.pixmap, *inverse, ox, oy, w, row);
    }
  }
  return out;
}

}  // namespace detail

namespace {

// Sets the paint as the context's source (device space). Returns a surface
// that must outlive the drawing, and false when nothing can be drawn.
bool set_source(cairo_t* cr, const Paint& paint, std::optional<Pixmap>& sampled, const Pixmap& target,
                const std::optional<Bounds>& device) {
  // The source is fixed in the context's current space, so the matrix must be the identity when
  // this runs. On false the caller must not draw.
  if (const auto* c = std::get_if<paint::Color>(&paint)) {
    cairo_set_source_rgba(cr, c->r, c->g, c->b, clamp01(c->a));
    return true;
  }
  if (const auto* g = std::get_if<paint::GradientPaint>(&paint)) {
    const auto inverse = g->transform.inverted();
    // A gradient marked solid, or one whose transform collapses it, paints its last stop's colour;
    // the list of stops must therefore not be empty.
    if (g->solid || !inverse) {
      const paint::Color& c = g->stops.back().color;
      cairo_set_source_rgba(cr, c.r, c.g, c.b, clamp01(c.a));
      return true;
    }
    Pattern p(g->radial ? cairo_pattern_create_radial(g->x0, g->y0, 0, g->x1, g->y1, g->radius)
                        : cairo_pattern_create_linear(g->x0, g->y0, g->x1, g->y1));
    if (cairo_pattern_status(p.get()) != CAIRO_STATUS_SUCCESS) return false;
    for (const auto& s : g->stops)
      cairo_pattern_add_color_stop_rgba(p.get(), s.at, s.color.r, s.color.g, s.color.b, s.color.a);
    cairo_pattern_set_extend(p.get(), CAIRO_EXTEND_PAD);
    // A cairo pattern matrix maps from the target back to the pattern, hence the inverse: for a
    // gradient moved right by 10, device x = 10 must read gradient x = 0.
    const cairo_matrix_t m = matrix(*inverse);
    cairo_pattern_set_matrix(p.get(), &m);
    cairo_set_source(cr, p.get());
    return true;
  }
  const auto& pic = std::get<PicturePaint>(paint);
  if (!pic.pixmap || pic.pixmap->width == 0) return false;
  if (whole_translation(pic.transform)) {
    // No copy is made here, so the picture's own pixmap must stay alive and unchanged until the
    // drawing is done. The pattern keeps its own reference to the surface, so the local handles
    // may go out of scope.
    Surface s = wrap(*pic.pixmap);
    if (!s) return false;
    Pattern p(cairo_pattern_create_for_surface(s.get()));
    cairo_matrix_t m;
    cairo_matrix_init_translate(&m, -pic.transform.tx, -pic.transform.ty);
    cairo_pattern_set_matrix(p.get(), &m);
    cairo_pattern_set_filter(p.get(), CAIRO_FILTER_NEAREST);
    cairo_pattern_set_extend(p.get(), CAIRO_EXTEND_PAD);
    cairo_set_source(cr, p.get());
    return true;
  }
  // Anything else is sampled over the part of the target the fill covers.
  Bounds box{0, 0, static_cast<float>(target.width), static_cast<float>(target.height)};
  // Limits the sampling to the fill's extents plus a pixel of margin: a left of 10.4 gives 9 and a
  // right of 20.2 gives 22, so 13 columns. The box stays within the target, so its corner is never
  // negative. A NaN extent leaves the target's edge in place, because max and min keep their first
  // argument when a comparison fails.
  if (device) {
    box.left = std::max(box.left, std::floor(device->left) - 1);
    box.top = std::max(box.top, std::floor(device->top) - 1);
    box.right = std::min(box.right, std::ceil(device->right) + 1);
    box.bottom = std::min(box.bottom, std::ceil(device->bottom) + 1);
  }
  // Empty when the fill lies wholly outside the target, for instance.
  if (!(box.right > box.left) || !(box.bottom > box.top)) return false;
  const auto x0 = static_cast<std::int32_t>(box.left), y0 = static_cast<std::int32_t>(box.top);
  sampled = detail::sample_turned(pic, x0, y0, static_cast<std::uint32_t>(box.right - box.left),
                                  static_cast<std::uint32_t>(box.bottom - box.top),
                                  util::has_avx2() ? util::VectorPath::Avx2 : util::VectorPath::Plain);
  if (!sampled) return false;
  // This surface borrows the bytes of sampled, which belongs to the caller for that reason: a
  // local pixmap would be freed before cairo draws from it.
  Surface s = wrap(*sampled);
  if (!s) return false;
  // Puts the sampled pixels back at the box's corner, one to one with the device, so nearest
  // filtering reads them unchanged. Outside the box the source is transparent, so the box has to
  // cover the whole fill.
  cairo_set_source_surface(cr, s.get(), x0, y0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  return true;
}

// cairo measures the width and dashes in the space of the matrix in force when it strokes, so the
// path's transform must still be set then.
void set_pen(cairo_t* cr, const paint::Pen& pen) {
  cairo_set_line_width(cr, pen.width);
  cairo_set_miter_limit(cr, pen.miter_limit);
  switch (pen.cap) {
    case paint::Cap::Butt:
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
      break;
    case paint::Cap::Round:
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      break;
    case paint::Cap::Square:
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
      break;
  }
  switch (pen.join) {
    case paint::Join::Miter:
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
      break;
    case paint::Join::Round:
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
      break;
    case paint::Join::Bevel:
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_BEVEL);
      break;
  }
  // Without a dash the context keeps its default solid line, which holds because callers bring a
  // fresh context. cairo copies the array, so the local vector may go. Negative lengths, or all
  // zeros, put the context into an error state and nothing is stroked.
  if (pen.dash) {
    std::vector<double> d(pen.dash->begin(), pen.dash->end());
    cairo_set_dash(cr, d.data(), static_cast<int>(d.size()), 0);
  }
}

}  // namespace

// Shares its side limit with wrap, so a pixmap made here is never refused there for its size.
std::optional<Pixmap> Pixmap::make(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || width > kCairoMaxSide || height > kCairoMaxSide) return std::nullopt;
  Pixmap p;
  p.width = width;
  p.height = height;
  try {
    // The product is formed in size_t: the largest, 32767 * 32767 * 4 = 4294705156 bytes, is
    // beyond a signed 32-bit integer.
    p.data.assign(std::size_t{width} * height * 4, 0);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  return p;
}

// Swaps the first and third byte of each pixel, so 10, 20, 30, 255 becomes 30, 20, 10, 255.
// Colours stay premultiplied.
std::vector<std::uint8_t> Pixmap::rgba() const {
  std::vector<std::uint8_t> out(data.size());
  for (std::size_t i = 0; i + 3 < data.size(); i += 4) {
    out[i] = data[i + 2];
    out[i + 1] = data[i + 1];
    out[i + 2] = data[i];
    out[i + 3] = data[i + 3];
  }
  return out;
}

// The same swap the other way. The input must hold width * height * 4 bytes, because the sides are
// stored as given and wrap later describes the buffer to cairo by them alone.
Pixmap Pixmap::from_rgba(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba) {
  Pixmap p{width, height, std::vector<std::uint8_t>(rgba.size())};
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    p.data[i] = rgba[i + 2];
    p.data[i + 1] = rgba[i + 1];
    p.data[i + 2] = rgba[i];
    p.data[i + 3] = rgba[i + 3];
  }
  return p;
}

// The path is added under the transform and the matrix is then reset: cairo keeps the points
// already transformed, so the extents come out in device pixels and set_source gets the identity
// matrix it needs. If no source can be set, the target stays as it was.
void fill_path(Pixmap& target, const Path& path, const Transform& transform, const Paint& paint, bool even_odd,
               Blend blend) {
  if (!usable(transform)) return;
  Surface s = wrap(target);
  Context cr = context(s.get());
  if (!cr) return;
  const cairo_matrix_t m = matrix(transform);
  cairo_set_matrix(cr.get(), &m);
  append(cr.get(), path);
  cairo_identity_matrix(cr.get());
  std::optional<Bounds> device;
  {
    double x1, y1, x2, y2;
    cairo_path_extents(cr.get(), &x1, &y1, &x2, &y2);
    device = Bounds{static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2), static_cast<float>(y2)};
  }
  // Declared out here so that the resampled picture lives until after cairo_fill.
  std::optional<Pixmap> sampled;
  if (!set_source(cr.get(), paint, sampled, target, device)) return;
  cairo_set_fill_rule(cr.get(), even_odd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  cairo_set_operator(cr.get(), op(blend));
  cairo_fill(cr.get());
  cairo_surface_flush(s.get());
}

// Unlike in fill_path, the transform stays set through cairo_stroke, so it scales the pen along
// with the path; an uneven scale makes the line thicker in one direction. The negated comparison
// turns away a NaN width as well as zero and negative ones.
void stroke_path(Pixmap& target, const Path& path, const Transform& transform, const paint::Pen& pen,
                 const paint::Color& color) {
  if (!usable(transform) || !(pen.width > 0) || !std::isfinite(pen.width)) return;
  Surface s = wrap(target);
  Context cr = context(s.get());
  if (!cr) return;
  const cairo_matrix_t m = matrix(transform);
  cairo_set_matrix(cr.get(), &m);
  append(cr.get(), path);
  set_pen(cr.get(), pen);
  cairo_set_source_rgba(cr.get(), color.r, color.g, color.b, clamp01(color.a));
  cairo_stroke(cr.get());
  cairo_surface_flush(s.get());
}

namespace {
// The shared work of both coverage functions: a pen means stroke, in which case even_odd is
// ignored, and no pen means fill. The mask comes back at full size even on failure, filled with
// zeros.
Mask coverage(std::uint32_t width, std::uint32_t height, const Path& path, const Transform& transform, bool even_odd,
              const paint::Pen* pen, double tolerance) {
  Mask mask{width, height, {}};
  A8 a = make_a8(width, height);
  if (!a.surface || !usable(transform)) {
    mask.data.assign(std::size_t{width} * height, 0);
    return mask;
  }
  {
    Context cr = context(a.surface.get());
    if (cr) {
      const cairo_matrix_t m = matrix(transform);
      cairo_set_matrix(cr.get(), &m);
      // The tolerance is how far, in device pixels, cairo's straight segments may stray from a
      // curve; smaller values cost more segments.
      cairo_set_tolerance(cr.get(), tolerance);
      append(cr.get(), path);
      // An A8 surface keeps alpha alone, so painting opaque makes each byte the coverage itself.
      cairo_set_source_rgba(cr.get(), 0, 0, 0, 1);
      if (pen) {
        set_pen(cr.get(), *pen);
        if (pen->width > 0 && std::isfinite(pen->width)) cairo_stroke(cr.get());
      } else {
        cairo_set_fill_rule(cr.get(), even_odd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
        cairo_fill(cr.get());
      }
    }
  }
  // Drawing must be complete before the bytes are read behind cairo's back.
  cairo_surface_flush(a.surface.get());
  mask.data.resize(std::size_t{width} * height);
  // Drops the row padding: at width 5 and stride 8, row 2 is read from byte 16 and written at byte
  // 10.
  for (std::uint32_t y = 0; y < height; ++y) {
    std::copy_n(a.bytes.data() + static_cast<std::size_t>(y) * a.stride, width,
                mask.data.data() + std::size_t{y} * width);
  }
  return mask;
}
}  // namespace

Mask fill_coverage(std::uint32_t width, std::uint32_t height, const Path& path, const Transform& transform,
                   bool even_odd) {
  // 0.1 is cairo's default tolerance, so curves are flattened as finely as in fill_path, which
  // leaves the default in place.
  return coverage(width, height, path, transform, even_odd, nullptr, 0.1);
}

Mask stroke_coverage(std::uint32_t width, std::uint32_t height, const Path& path, const Transform& transform,
                     const paint::Pen& pen, double tolerance) {
  return coverage(width, height, path, transform, false, &pen, tolerance);
}

// A mask of another size is ignored and the target left alone, as the rows are paired one to one.
void fill_through(Pixmap& target, const Mask& mask, const Paint& paint, Blend blend) {
  if (mask.width != target.width || mask.height != target.height) return;
  Surface s = wrap(target);
  Context cr = context(s.get());
  if (!cr) return;
  A8 a = make_a8(mask.width, mask.height);
  if (!a.surface) return;
  for (std::uint32_t y = 0; y < mask.height; ++y) {
    std::copy_n(mask.data.data() + std::size_t{y} * mask.width, mask.width,
                a.bytes.data() + static_cast<std::size_t>(y) * a.stride);
  }
  // cairo must be told that the bytes were changed directly, after the copy and before the surface
  // is used.
  cairo_surface_mark_dirty(a.surface.get());
  std::optional<Pixmap> sampled;
  // There is no path to bound the fill, so a turned picture is sampled over the whole target. The
  // context is new, and its matrix is still the identity.
  if (!set_source(cr.get(), paint, sampled, target, std::nullopt)) return;
  cairo_set_operator(cr.get(), op(blend));
  // The mask's alpha scales the source, so a byte of 128 lets about half of it through.
  cairo_mask_surface(cr.get(), a.surface.get(), 0, 0);
  cairo_surface_flush(s.get());
}

void draw_pixmap(Pixmap& target, const Pixmap& source, std::int32_t x, std::int32_t y, float opacity, Blend blend) {
  Surface s = wrap(target);
  Surface src = wrap(source);
  Context cr = context(s.get());
  if (!cr || !src) return;
  cairo_set_source_surface(cr.get(), src.get(), x, y);
  cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_NEAREST);
  cairo_set_operator(cr.get(), op(blend));
  // NaN is caught first because clamp would not replace it, and it counts as fully opaque.
  // Otherwise 1.7 becomes 1 and -0.2 becomes 0.
  const float o = std::isnan(opacity) ? 1.f : std::clamp(opacity, 0.f, 1.f);
  if (o >= 1) {
    cairo_paint(cr.get());
  } else {
    cairo_paint_with_alpha(cr.get(), o);
  }
  cairo_surface_flush(s.get());
}

// The pattern needs the inverse, from target back to source. Its extend mode stays at cairo's
// default, so beyond the source's edges there is transparency, not the repeated edge pixels that
// set_source asks for.
void draw_pixmap_bilinear(Pixmap& target, const Pixmap& source, const Transform& transform, Blend blend) {
  const auto inverse = transform.inverted();
  if (!inverse) return;
  Surface s = wrap(target);
  Surface src = wrap(source);
  Context cr = context(s.get());
  if (!cr || !src) return;
  Pattern p(cairo_pattern_create_for_surface(src.get()));
  const cairo_matrix_t m = matrix(*inverse);
  cairo_pattern_set_matrix(p.get(), &m);
  cairo_pattern_set_filter(p.get(), CAIRO_FILTER_BILINEAR);
  cairo_set_source(cr.get(), p.get());
  cairo_set_operator(cr.get(), op(blend));
  cairo_paint(cr.get());
  cairo_surface_flush(s.get());
}

// Alpha is the last of each pixel's four bytes, so pixel 2 is read from byte 11.
Mask alpha_of(const Pixmap& pixmap) {
  Mask m{pixmap.width, pixmap.height, std::vector<std::uint8_t>(std::size_t{pixmap.width} * pixmap.height)};
  for (std::size_t i = 0; i < m.data.size(); ++i) m.data[i] = pixmap.data[i * 4 + 3];
  return m;
}

}  // namespace bfx_core::booth::compose
