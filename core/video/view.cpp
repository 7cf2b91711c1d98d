/*
 * Bakes a video look into a 3D colour table and puts 8-bit pixels through such tables. build_for
 * turns the look into a recipe, replaces each entry of an identity table with the colour shown for
 * it, and keeps the result in a process-wide cache guarded by a mutex. apply converts a frame in
 * parallel, through a lookup prepared for 8-bit input or, for tables that do not fit it, through
 * the table's own. rgba8 packs a table into bytes with an opaque alpha.
 */
#include "core/video/view.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "core/develop/camera_log.hpp"
#include "core/develop/color.hpp"
#include "core/develop/parallel.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace bfx_core::video::view {

namespace {

using develop::Rgb;
using develop::camera_log::Curve;
using develop::lut::LutSpace;

// Profiles that differ just in their primaries share a curve; the primaries travel separately as
// the look's gamut. No curve means the values are already display values and are not decoded.
std::optional<Curve> curve_of(LogProfile p) {
  switch (p) {
    case LogProfile::Rec709:
      return std::nullopt;
    case LogProfile::SLog2:
      return Curve::SLog2;
    case LogProfile::SLog3:
    case LogProfile::SLog3Cine:
      return Curve::SLog3;
    case LogProfile::FLog:
      return Curve::FLog;
    case LogProfile::FLog2:
    case LogProfile::FLog2C:
      return Curve::FLog2;
    case LogProfile::NLog:
      return Curve::NLog;
    case LogProfile::CanonLog:
      return Curve::CanonLog;
    case LogProfile::CLog2:
      return Curve::CanonLog2;
    case LogProfile::CLog3:
      return Curve::CanonLog3;
    case LogProfile::VLog:
      return Curve::VLog;
    case LogProfile::DLog:
      return Curve::DLog;
    case LogProfile::Hlg:
      return Curve::Hlg;
    case LogProfile::Pq:
      return Curve::Pq;
  }
  // Reached for a value outside the enumerators. With no default label in the switch, compilers
  // can warn when a new profile is left out.
  return std::nullopt;
}

// A tone curve that maps 0 to 0 and 1 to about 0.80. For large x it approaches 2.51 / 2.43, about
// 1.03, so callers have to hold the result to 1. For x of 0 or more the denominator stays
// positive.
float filmic(float x) { return x * (2.51f * x + 0.03f) / (x * (2.43f * x + 0.59f) + 0.14f); }
float clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }

// What one bake needs. The LUT is borrowed: build_for's shared pointer keeps it alive until the
// table is filled.
struct Recipe {
  std::optional<Curve> curve;
  develop::camera_log::Gamut gamut;
  const develop::lut::Loaded* lut;  // null without a LUT
  bool full_range;
  bool for_video;
};

// Takes a camera value to a display value. Pictures use the develop module's rendering; video is
// decoded to linear light, moved to Rec.709 primaries, toned and encoded with a 1/2.4 power,
// channel by channel.
Rgb log_to_display(const Recipe& r, const Rgb& v) {
  if (!r.curve) return v;
  if (!r.for_video) return develop::camera_log::to_display(*r.curve, r.gamut, v);
  Rgb lin{develop::camera_log::decode(*r.curve, v[0]), develop::camera_log::decode(*r.curve, v[1]),
          develop::camera_log::decode(*r.curve, v[2])};
  lin = develop::mul(develop::camera_log::to_rec709(r.gamut), lin);
  Rgb out{};
  for (int k = 0; k < 3; ++k) {
    // std::max hands back a NaN given as its first argument, so it is replaced before the clamp.
    // The clamp itself removes negatives, which the change of primaries gives for colours outside
    // Rec.709.
    float x = std::isnan(lin[k]) ? 0.0f : lin[k];
    x = std::max(filmic(std::max(x, 0.0f) * 0.6f), 0.0f);
    out[k] = x > 1.0f ? 1.0f : std::pow(x, 1.0f / 2.4f);
  }
  return out;
}

// The colour to show for one camera value. The range step comes first because both the curves and
// log-space LUTs work on the camera's code values; a display LUT comes last, on the converted
// colour.
Rgb shown(const Recipe& r, Rgb v) {
  if (!r.full_range) {
    // Places 0..1 on the ten-bit video range: 0 becomes 64 / 1023 and 1 becomes 940 / 1023.
    for (float& c : v) c = (876.0f * c + 64.0f) / 1023.0f;
  }
  // Such a LUT does the log conversion itself, so the profile's curve and gamut are skipped;
  // decoding first would convert twice.
  if (r.lut && r.lut->space != LutSpace::Display) {
    Rgb out = r.lut->lut.apply(v);
    for (float& c : out) {
      c = clamp01(c);
      // The LUT's output is treated as encoded with a 2.4 power. Pictures are shown as sRGB and
      // need it re-encoded, while video keeps it.
      if (!r.for_video) c = develop::srgb_encode(std::pow(c, 2.4f));
    }
    return out;
  }
  const Rgb d = log_to_display(r, v);
  if (!r.lut) return d;
  Rgb out = r.lut->lut.apply(d);
  for (float& c : out) c = clamp01(c);
  return out;
}

// profile, gamut, LUT id, LUT space, full range, for video, points
using Key = std::tuple<int, int, std::string, int, bool, bool, std::uint32_t>;

// The mutex guards the map, not the tables. Views are handed out as shared pointers, so a table
// stays alive for its holders after the map has dropped it.
struct Built {
  std::mutex mutex;
  std::map<Key, View> views;
};
// Built on first use; C++ makes the initialisation of a local static happen once even when several
// threads arrive together.
Built& BUILT() {
  static Built built;
  return built;
}

// Rounds halves up: 0.1 is 25.5 on the byte scale and becomes 26.
std::uint8_t to_byte(float x) {
  if (x > 1.0f) return 255;
  return static_cast<std::uint8_t>(std::min(std::floor(std::max(x, 0.0f) * 255.0f + 0.5f), 255.0f));
}

// The view's own tetrahedral lookup (`Lut::apply`) specialised for 8-bit
// input, giving the same floats: each channel's cell offset and fraction come
// from a table of its 256 values, the tetrahedron from a table of the five
// comparisons the lookup makes (no branch to mispredict on noisy footage),
// and the four corners are weighed four floats at a time in the lookup's
// order of additions.
class Lookup {
 public:
  // Keeps a pointer into the view's table, so the view must outlive this object and its table must
  // not be resized. Needs at least 2 points per axis, since n - 2 below would wrap; apply checks
  // this first.
  explicit Lookup(const develop::lut::Lut& view) : table_(&view.table[0][0]) {
    const std::size_t n = view.size;
    const std::size_t stride[3] = {1, n, n * n};
    for (int k = 0; k < 3; ++k) {
      for (int v = 0; v < 256; ++v) {
        const float c = static_cast<float>(v) / 255.0f;
        const float t = std::clamp((c - view.domain_min[k]) / (view.domain_max[k] - view.domain_min[k]), 0.0f, 1.0f);
        const float x = t * static_cast<float>(n - 1);
        // The cell stops at n - 2 so that its upper corner exists. With 17 points, 255 gives x =
        // 16, cell 15 and fraction 1, which is the last entry reached from below.
        const std::size_t i = x >= 0 ? std::min(static_cast<std::size_t>(x), n - 2) : 0;
        // Counted in floats, so the three channels' offsets can simply be added. Cell 8 on green
        // with 17 points is 8 * 17 * 3 = 408.
        offset_[k][v] = static_cast<std::uint32_t>(i * stride[k] * 3);
        fraction_[k][v] = x - static_cast<float>(i);
      }
    }
    const std::uint32_t dr = 3, dg = static_cast<std::uint32_t>(3 * n), db = static_cast<std::uint32_t>(3 * n * n);
    // second and third corners and which fractions weigh them, as the lookup's branches choose
    const Tetrahedron cases[6] = {{dr, dr + dg, 0, 1, 2}, {dr, dr + db, 0, 2, 1}, {db, dr + db, 2, 0, 1},
                                  {db, dg + db, 2, 1, 0}, {dg, dg + db, 1, 2, 0}, {dg, dr + dg, 1, 0, 2}};
    // Fills all 32 patterns, including those no real fractions produce, so map can index without a
    // check. Both directions of green against blue and red against blue are kept because a tie
    // makes both false.
    for (int bits = 0; bits < 32; ++bits) {
      const bool r_g = bits & 1, g_b = bits & 2, r_b = bits & 4, b_g = bits & 8, b_r = bits & 16;
      // Fractions 0.2, 0.7, 0.5 set g_b and b_r, pattern 18, and choose case 4: green, then green
      // with blue, weighed by 0.7, 0.5 and 0.2.
      const int which = r_g ? (g_b ? 0 : r_b ? 1 : 2) : (b_g ? 3 : b_r ? 4 : 5);
      tetrahedra_[bits] = cases[which];
    }
    far_ = dr + dg + db;
    // The float index of the last entry's red, which map compares with to avoid reading past the
    // table.
    last_ = static_cast<std::uint32_t>((n * n * n - 1) * 3);
  }

  // Converts one pixel of three bytes in place; no members change, so threads can share one
  // object.
  void map(std::uint8_t* p) const {
    const float f[3] = {fraction_[0][p[0]], fraction_[1][p[1]], fraction_[2][p[2]]};
    const std::uint32_t base = offset_[0][p[0]] + offset_[1][p[1]] + offset_[2][p[2]];
    const unsigned bits = static_cast<unsigned>(f[0] > f[1]) | static_cast<unsigned>(f[1] > f[2]) << 1 |
                          static_cast<unsigned>(f[0] > f[2]) << 2 | static_cast<unsigned>(f[2] > f[1]) << 3 |
                          static_cast<unsigned>(f[2] > f[0]) << 4;
    const Tetrahedron& t = tetrahedra_[bits];
    const float a = f[t.first], b = f[t.second], c = f[t.third];
    // The weights add up to 1, and none is negative because a, b and c fall in order. Fractions
    // 0.7, 0.5 and 0.2 give 0.3, 0.2, 0.3 and 0.2.
    const float w0 = 1 - a, w1 = a - b, w2 = b - c, w3 = c;
    const float* c0 = table_ + base;
    const float* c1 = c0 + t.corner1;
    const float* c2 = c0 + t.corner2;
#if defined(__SSE2__)
    // Four floats from each corner; the fourth lane is the next entry's red
    // and is never stored. The very last entry has no next one.
    alignas(16) float tail[4] = {0, 0, 0, 0};
    const float* c3 = c0 + far_;
    // Loading four floats here would read one past the table's end. The other three corners lie
    // before the far one, so they have an entry after them.
    if (base + far_ == last_) {
      std::copy_n(c3, 3, tail);
      c3 = tail;
    }
    // Adds in the same order as the scalar branch. Float addition is not associative, and another
    // order could tip a value over a rounding boundary.
    __m128 sum =
        _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(c0), _mm_set1_ps(w0)), _mm_mul_ps(_mm_loadu_ps(c1), _mm_set1_ps(w1)));
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_loadu_ps(c2), _mm_set1_ps(w2)));
    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_loadu_ps(c3), _mm_set1_ps(w3)));
    // to_byte four at a time: above 1 is 255 (the sum is held to 255), the
    // rest rounds half up from 0 (truncation is the floor there).
    const __m128 scaled =
        _mm_add_ps(_mm_mul_ps(_mm_max_ps(sum, _mm_setzero_ps()), _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f));
    const __m128i whole = _mm_cvttps_epi32(_mm_min_ps(scaled, _mm_set1_ps(255.0f)));
    alignas(16) std::int32_t out[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(out), whole);
    p[0] = static_cast<std::uint8_t>(out[0]);
    p[1] = static_cast<std::uint8_t>(out[1]);
    p[2] = static_cast<std::uint8_t>(out[2]);
#else
    const float* c3 = c0 + far_;
    for (int k = 0; k < 3; ++k) p[k] = to_byte(((c0[k] * w0 + c1[k] * w1) + c2[k] * w2) + c3[k] * w3);
#endif
  }

 private:
  struct Tetrahedron {
    std::uint32_t corner1, corner2;     // float offsets from the cell's first corner
    std::uint8_t first, second, third;  // channels by falling fraction
  };
  // Borrowed from the view given to the constructor.
  const float* table_;
  std::uint32_t offset_[3][256];
  float fraction_[3][256];
  Tetrahedron tetrahedra_[32];
  std::uint32_t far_ = 0;
  std::uint32_t last_ = 0;
};

}  // namespace

View build_for(const VideoLook& look, bool full_range, bool for_video, std::uint32_t points, const LutSource& luts) {
  // Null tells the caller there is nothing to apply. Fewer than 2 points leave no cell to
  // interpolate in.
  if (look.native || points < 2) return nullptr;
  std::shared_ptr<const develop::lut::Loaded> lut;
  if (look.lut_id && luts) lut = luts(*look.lut_id);
  // Holds what shapes the table. A LUT that could not be loaded gives an empty id and space -1, so
  // the look shares its entry with the same look without a LUT. A loaded LUT is represented by id
  // and space, not by its contents.
  const Key key{static_cast<int>(look.profile),
                static_cast<int>(look.gamut),
                lut ? *look.lut_id : std::string(),
                lut ? static_cast<int>(lut->space) : -1,
                full_range,
                for_video,
                points};
  Built& built = BUILT();
  {
    // Held for the search alone, so a long bake does not block other callers. Two threads may then
    // bake the same key; the tables are equal and the later one replaces the earlier in the map.
    std::lock_guard lock(built.mutex);
    if (auto hit = built.views.find(key); hit != built.views.end()) return hit->second;
  }
  const Recipe recipe{curve_of(look.profile), look.gamut, lut.get(), full_range, for_video};
  auto table = std::make_shared<develop::lut::Lut>();
  table->size = points;
  table->table = develop::lut::identity_table(points);
  // An identity entry holds its own input colour, so each can be overwritten with its result
  // independently of the rest.
  for (Rgb& entry : table->table) entry = shown(recipe, entry);
  View view = std::move(table);
  std::lock_guard lock(built.mutex);
  // Drops the whole cache instead of choosing a victim. With 16 views held, the next one stored is
  // left alone in the map.
  if (built.views.size() >= kMaxCachedViews) built.views.clear();
  built.views.insert_or_assign(key, view);
  return view;
}

// Works in place on whole pixels; one or two spare bytes at the end stay untouched.
void apply(const develop::lut::Lut& view, std::span<std::uint8_t> rgb) {
  const std::size_t pixels = rgb.size() / 3;
  if (pixels == 0) return;
  const std::size_t n = view.size;
  // Lookup ignores a shaper and trusts the table to be complete, so a table with a shaper, too few
  // points or missing entries must not reach it.
  if (view.shaper || n < 2 || view.table.size() < n * n * n) {
    // Not a baked view: the table's own lookup, pixel by pixel.
    develop::par::for_ranges(
        pixels,
        [&](std::size_t first, std::size_t last) {
          for (std::size_t i = first; i < last; ++i) {
            std::uint8_t* p = rgb.data() + i * 3;
            const Rgb mapped = view.apply({p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f});
            for (int k = 0; k < 3; ++k) p[k] = to_byte(mapped[k]);
          }
        },
        4096);
    return;
  }
  // Prepared once per call and read by all the workers, which write to separate pixels.
  const Lookup lookup(view);
  constexpr std::size_t kStretch = 1 << 14;
  // Rounds up so the rest gets its own stretch: 120,000 pixels make 8 stretches, the last with
  // 5,312 pixels. The min below cuts that one short at the end of the frame.
  const std::size_t stretches = (pixels + kStretch - 1) / kStretch;
  develop::par::for_ranges(stretches, [&](std::size_t first, std::size_t last) {
    const std::size_t end = std::min(pixels, last * kStretch);
    for (std::size_t i = first * kStretch; i < end; ++i) lookup.map(rgb.data() + i * 3);
  });
}

// Keeps the table's order, red fastest, so a 17-point view gives 17 * 17 * 17 * 4 = 19,652 bytes.
std::vector<std::uint8_t> rgba8(const develop::lut::Lut& view) {
  std::vector<std::uint8_t> out;
  out.reserve(view.table.size() * 4);
  for (const Rgb& e : view.table) {
    // Clamping first keeps the value within 0..255, where the cast to a byte is defined.
    for (float c : e) out.push_back(static_cast<std::uint8_t>(std::floor(clamp01(c) * 255.0f + 0.5f)));
    out.push_back(255);
  }
  return out;
}

std::size_t cached_views() {
  std::lock_guard lock(BUILT().mutex);
  return BUILT().views.size();
}

// Empties the cache, so the next build_for bakes again. Views already handed out stay usable by
// their holders.
void forget_views() {
  std::lock_guard lock(BUILT().mutex);
  BUILT().views.clear();
}

}  // namespace bfx_core::video::view
