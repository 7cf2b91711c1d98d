#include "core/develop/grain.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/develop/rgb_lanes.hpp"
#include "core/util/cpu.hpp"

namespace bfx_core::develop {

using grain::octave;
using grain::unit;

float grain_field(std::uint64_t x, std::uint64_t y, std::uint32_t salt, float cell) {
  const auto x32 = static_cast<std::uint32_t>(x), y32 = static_cast<std::uint32_t>(y);
  const float wn =
      1.732f * unit((x32 * grain::kHashX) ^ (y32 * grain::kHashY) ^ (salt * grain::kHashSalt + grain::kWhiteSalt));
  if (cell <= 1) return wn * cell;
  const float u = (static_cast<float>(x) + 0.5f) / cell, v = (static_cast<float>(y) + 0.5f) / cell;
  const float n = 1.648f * (octave(u, v, salt) + octave(u + 0.5f, v + 0.5f, salt + 1));
  if (cell >= 2) return n;
  return std::sqrt(cell - 1) * n + std::sqrt(2 - cell) * wn;
}

float dither(std::uint64_t x, std::uint64_t y, int channel) {
  std::uint32_t h =
      (static_cast<std::uint32_t>(x) * grain::kDitherX) ^ (static_cast<std::uint32_t>(y) * grain::kDitherY);
  h ^= grain::kDitherSalt[channel];
  return static_cast<float>(mix32(h)) * 0x1p-24f * 0.998f + 0.001f;
}

namespace grain {

namespace {

// What eight lanes need of one `OctaveRow`: the row parts of its two corner
// hashes and its row weight.
struct OctaveLanes {
  std::uint32_t row0, row1;
  float weight;
  // When set, the two rows' corner values of the columns from `base` on
  // (`columns` of them), made once for a stretch of the row.
  const float* corners0 = nullptr;
  const float* corners1 = nullptr;
  std::uint32_t base = 0, columns = 0;
};

OctaveLanes lanes_of(const OctaveRow& o) {
  const std::uint32_t s = o.salt() * kHashSalt;
  return {(o.row() * kHashY) ^ s, ((o.row() + 1) * kHashY) ^ s, o.row_weight(), nullptr, nullptr, 0, 0};
}

// What eight lanes need of one `FieldRow`.
struct FieldLanes {
  enum class Kind { White, Mixed, Value } kind;
  float cell;
  std::uint32_t white_row;  // the row and salt part of the white noise's hash
  OctaveLanes first, second;
  float value_weight, white_weight;
};

FieldLanes lanes_of(const FieldRow& f) {
  const float cell = f.cell();
  // The plain path's tests in its order: cells of 1 and less are white noise only.
  const auto kind = cell <= 1 ? FieldLanes::Kind::White : cell >= 2 ? FieldLanes::Kind::Value : FieldLanes::Kind::Mixed;
  return {kind,
          cell,
          (f.y32() * kHashY) ^ (f.salt() * kHashSalt + kWhiteSalt),
          lanes_of(f.first()),
          lanes_of(f.second()),
          f.value_weight(),
          f.white_weight()};
}

// Each lane below does one pixel's float steps of the plain path, in its
// order and without fused multiply-adds, so both paths give the same bits.

__attribute__((target("avx2"))) inline __m256i splat(std::uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }

__attribute__((target("avx2"))) inline __m256 lerp8(__m256 a, __m256 b, __m256 t) {
  return _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), t));
}

// `unit` of eight hashes.
__attribute__((target("avx2"))) inline __m256 unit8(__m256i v) {
  __m256i h = _mm256_xor_si256(v, splat(kUnitKey));
  h = _mm256_xor_si256(h, _mm256_srli_epi32(h, 15));
  h = _mm256_mullo_epi32(h, splat(kMixFirst));
  h = _mm256_xor_si256(h, _mm256_srli_epi32(h, 12));
  h = _mm256_mullo_epi32(h, splat(kMixSecond));
  h = _mm256_xor_si256(_mm256_srli_epi32(h, 8), _mm256_srli_epi32(h, 23));
  // Below 2^24, so the conversion is exact as the plain one.
  return _mm256_sub_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(h), _mm256_set1_ps(0x1p-23f)), _mm256_set1_ps(1.0f));
}

// The low 32 bits of the 64-bit integer of whole, non-negative floats. Below
// 2^31 that is the 32-bit conversion; `Wide` also takes larger ones, whose
// low bits are the mantissa shifted left (none left from 2^55 on).
template <bool Wide>
__attribute__((target("avx2"))) inline __m256i low_bits(__m256 whole) {
  const __m256i narrow = _mm256_cvttps_epi32(whole);
  if constexpr (!Wide) {
    return narrow;
  } else {
    const __m256i bits = _mm256_castps_si256(whole);
    const __m256i mantissa = _mm256_or_si256(_mm256_and_si256(bits, splat(0x7FFFFFu)), splat(0x800000u));
    const __m256i shift = _mm256_sub_epi32(_mm256_srli_epi32(bits, 23), splat(127 + 23));
    const __m256i wide = _mm256_sllv_epi32(mantissa, shift);
    const __m256 big = _mm256_cmp_ps(whole, _mm256_set1_ps(0x1p31f), _CMP_GE_OQ);
    return _mm256_blendv_epi8(narrow, wide, _mm256_castps_si256(big));
  }
}

// `OctaveRow::at` of eight positions.
template <bool Wide>
__attribute__((target("avx2"))) inline __m256 octave8(const OctaveLanes& o, __m256 u) {
  const __m256 fi = _mm256_floor_ps(u);
  const __m256i i = low_bits<Wide>(fi);
  const __m256 fu = _mm256_sub_ps(u, fi);
  const __m256 su =
      _mm256_mul_ps(_mm256_mul_ps(fu, fu), _mm256_sub_ps(_mm256_set1_ps(3), _mm256_mul_ps(_mm256_set1_ps(2), fu)));
  const __m256i r0 = splat(o.row0), r1 = splat(o.row1);
  __m256 c00, c10, c01, c11;
  // Where the eight lie within seven cells from the first lane's, the corner
  // values of those eight cell columns are made once and picked per lane.
  const __m256i first = _mm256_permutevar8x32_epi32(i, _mm256_setzero_si256());
  const __m256i at = _mm256_sub_epi32(i, first);
  const __m256i near = _mm256_cmpeq_epi32(_mm256_min_epu32(at, splat(6)), at);
  if (_mm256_movemask_epi8(near) == -1) {
    __m256 u0, u1;
    const std::uint32_t from = static_cast<std::uint32_t>(_mm256_cvtsi256_si32(first)) - o.base;
    if (o.corners0 && from < o.columns && o.columns - from >= 8) {
      u0 = _mm256_loadu_ps(o.corners0 + from), u1 = _mm256_loadu_ps(o.corners1 + from);
    } else {
      const __m256i columns = _mm256_add_epi32(first, _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
      const __m256i a = _mm256_mullo_epi32(columns, splat(kHashX));
      u0 = unit8(_mm256_xor_si256(a, r0)), u1 = unit8(_mm256_xor_si256(a, r1));
    }
    const __m256i next = _mm256_add_epi32(at, splat(1));
    c00 = _mm256_permutevar8x32_ps(u0, at), c10 = _mm256_permutevar8x32_ps(u0, next);
    c01 = _mm256_permutevar8x32_ps(u1, at), c11 = _mm256_permutevar8x32_ps(u1, next);
  } else {
    // (i + 1) kHashX wraps as i kHashX + kHashX does.
    const __m256i a0 = _mm256_mullo_epi32(i, splat(kHashX)), a1 = _mm256_add_epi32(a0, splat(kHashX));
    c00 = unit8(_mm256_xor_si256(a0, r0)), c10 = unit8(_mm256_xor_si256(a1, r0));
    c01 = unit8(_mm256_xor_si256(a0, r1)), c11 = unit8(_mm256_xor_si256(a1, r1));
  }
  return lerp8(lerp8(c00, c10, su), lerp8(c01, c11, su), _mm256_set1_ps(o.weight));
}

// `FieldRow::at` of eight pixels: their 32-bit columns and their columns as floats.
template <bool Wide>
__attribute__((target("avx2"))) inline __m256 field8(const FieldLanes& f, __m256i x32, __m256 xf) {
  using Kind = FieldLanes::Kind;
  __m256 white = _mm256_setzero_ps();
  if (f.kind != Kind::Value) {
    white = _mm256_mul_ps(_mm256_set1_ps(1.732f),
                          unit8(_mm256_xor_si256(_mm256_mullo_epi32(x32, splat(kHashX)), splat(f.white_row))));
    if (f.kind == Kind::White) return _mm256_mul_ps(white, _mm256_set1_ps(f.cell));
  }
  const __m256 u = _mm256_div_ps(_mm256_add_ps(xf, _mm256_set1_ps(0.5f)), _mm256_set1_ps(f.cell));
  const __m256 n = _mm256_mul_ps(
      _mm256_set1_ps(1.648f),
      _mm256_add_ps(octave8<Wide>(f.first, u), octave8<Wide>(f.second, _mm256_add_ps(u, _mm256_set1_ps(0.5f)))));
  if (f.kind == Kind::Value) return n;
  return _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(f.value_weight), n),
                       _mm256_mul_ps(_mm256_set1_ps(f.white_weight), white));
}

template <bool Wide>
__attribute__((target("avx2"))) inline __m256 grain8(const FieldLanes (&f)[3], float roughness, __m256i x32,
                                                     __m256 xf) {
  const __m256 g0 = field8<Wide>(f[0], x32, xf), g4 = field8<Wide>(f[1], x32, xf), g2 = field8<Wide>(f[2], x32, xf);
  return _mm256_add_ps(_mm256_add_ps(g0, _mm256_mul_ps(_mm256_set1_ps(0.55f), g4)),
                       _mm256_mul_ps(_mm256_set1_ps(roughness), g2));
}

// The most pixels one stretch of a row makes its corner tables for, and
// the most columns a table holds.
constexpr std::size_t kStretch = 64, kTableColumns = 48;

// Corner tables of one octave for the pixels x0 to x0 + count - 1 (count
// at most kStretch, below 2^30) at cell positions u = (x + 0.5) / cell +
// shift, as the lanes make them. Large cells repeat a column's corners over
// many pixels, which then take them from the table instead of hashing
// eight columns a block. A table that would not save hashing is not made.
__attribute__((target("avx2"))) void corner_tables(OctaveLanes& o, float cell, float shift, std::uint64_t x0,
                                                   std::size_t count, float (&t0)[kTableColumns],
                                                   float (&t1)[kTableColumns]) {
  o.corners0 = o.corners1 = nullptr;
  auto column = [&](std::uint64_t x) {
    float u = (static_cast<float>(x) + 0.5f) / cell;
    if (shift != 0) u = u + shift;
    return static_cast<std::uint32_t>(std::floor(u));
  };
  const std::size_t blocks = (count + 7) / 8;
  const std::uint32_t base = column(x0), last = column(x0 + blocks * 8 - 1);
  // The last block's first column may start a load of eight.
  const std::size_t columns = (std::size_t{last - base} + 8 + 7) / 8 * 8;
  if (columns > kTableColumns || columns >= blocks * 8) return;
  for (std::size_t c = 0; c < columns; c += 8) {
    const __m256i at =
        _mm256_add_epi32(splat(base + static_cast<std::uint32_t>(c)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256i a = _mm256_mullo_epi32(at, splat(kHashX));
    _mm256_storeu_ps(t0 + c, unit8(_mm256_xor_si256(a, splat(o.row0))));
    _mm256_storeu_ps(t1 + c, unit8(_mm256_xor_si256(a, splat(o.row1))));
  }
  o.corners0 = t0, o.corners1 = t1;
  o.base = base, o.columns = static_cast<std::uint32_t>(columns);
}

__attribute__((target("avx2"))) void fill_stretch(const FieldLanes (&f)[3], float roughness, std::uint64_t x0,
                                                  std::size_t count, float* out);

__attribute__((target("avx2"))) void fill_avx2(const FieldLanes (&given)[3], float roughness, std::uint64_t x0,
                                               std::size_t count, float* out) {
  FieldLanes f[3] = {given[0], given[1], given[2]};
  alignas(32) float tables[3][2][2][kTableColumns];
  for (std::size_t k = 0; k < count; k += kStretch) {
    const std::size_t n = std::min(kStretch, count - k);
    const std::uint64_t x = x0 + k;
    // Cell positions below 2^30 only: the lanes' 32-bit conversions serve there.
    const bool tabled = x + kStretch < (std::uint64_t{1} << 30);
    for (std::size_t i = 0; i < 3; ++i) {
      if (tabled && f[i].kind != FieldLanes::Kind::White) {
        corner_tables(f[i].first, f[i].cell, 0, x, n, tables[i][0][0], tables[i][0][1]);
        corner_tables(f[i].second, f[i].cell, 0.5f, x, n, tables[i][1][0], tables[i][1][1]);
      } else {
        f[i].first.corners0 = f[i].second.corners0 = nullptr;
      }
    }
    fill_stretch(f, roughness, x, n, out + k);
  }
}

__attribute__((target("avx2"))) void fill_stretch(const FieldLanes (&f)[3], float roughness, std::uint64_t x0,
                                                  std::size_t count, float* out) {
  const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  for (std::size_t k = 0; k < count; k += 8) {
    const std::uint64_t x = x0 + k;
    const __m256i x32 = _mm256_add_epi32(splat(static_cast<std::uint32_t>(x)), lane);
    __m256 g;
    if (x < (std::uint64_t{1} << 30) - 7) {
      // Columns and cell positions below 2^30: the 32-bit conversions serve.
      g = grain8<false>(f, roughness, x32, _mm256_cvtepi32_ps(x32));
    } else {
      alignas(32) float xs[8];
      for (std::uint64_t j = 0; j < 8; ++j) xs[j] = static_cast<float>(x + j);
      g = grain8<true>(f, roughness, x32, _mm256_load_ps(xs));
    }
    if (count - k >= 8) {
      _mm256_storeu_ps(out + k, g);
    } else {
      alignas(32) float last[8];
      _mm256_store_ps(last, g);
      std::memcpy(out + k, last, (count - k) * sizeof(float));
    }
  }
}

// std::clamp(v, 0, 1) of eight: max and min return their second operand for
// NaN and test as the clamp does, so each lane gives the clamp's result.
__attribute__((target("avx2"))) inline __m256 unit_clamp8(__m256 v) {
  return _mm256_min_ps(_mm256_set1_ps(1.0f), _mm256_max_ps(_mm256_setzero_ps(), v));
}

// The grain weight of `add_to_pixel` of eight pixels, in its steps.
__attribute__((target("avx2"))) inline __m256 weight8(const rgb_lanes::Channels& c) {
  const __m256 luma = _mm256_add_ps(
      _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(0.2126f), c.r), _mm256_mul_ps(_mm256_set1_ps(0.7152f), c.g)),
      _mm256_mul_ps(_mm256_set1_ps(0.0722f), c.b));
  const __m256 yv = unit_clamp8(luma);
  return _mm256_sqrt_ps(
      _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(4.0f), yv), _mm256_sub_ps(_mm256_set1_ps(1.0f), yv)));
}

void add_to_row_plain(float* rgb, const float* noise, std::size_t count, float norm, float strength) {
  for (std::size_t k = 0; k < count; ++k) {
    Rgb c{rgb[3 * k], rgb[3 * k + 1], rgb[3 * k + 2]};
    add_to_pixel(c, norm, strength, [&] { return noise[k]; });
    std::memcpy(rgb + 3 * k, c.data(), sizeof c);
  }
}

// `add_to_pixel` of eight pixels at a time.
__attribute__((target("avx2"))) void add_to_row_avx2(float* rgb, const float* noise, std::size_t count, float norm,
                                                     float strength) {
  std::size_t k = 0;
  for (; k + 8 <= count; k += 8) {
    float* p = rgb + 3 * k;
    rgb_lanes::Channels c = rgb_lanes::load8(p);
    const __m256 w = weight8(c);
    const __m256 grained = _mm256_cmp_ps(w, _mm256_set1_ps(0.0001f), _CMP_GE_OQ);
    if (_mm256_movemask_ps(grained) == 0) continue;
    const __m256 delta = _mm256_mul_ps(
        _mm256_mul_ps(_mm256_mul_ps(w, _mm256_loadu_ps(noise + k)), _mm256_set1_ps(norm)), _mm256_set1_ps(strength));
    c.r = _mm256_blendv_ps(c.r, unit_clamp8(_mm256_add_ps(c.r, delta)), grained);
    c.g = _mm256_blendv_ps(c.g, unit_clamp8(_mm256_add_ps(c.g, delta)), grained);
    c.b = _mm256_blendv_ps(c.b, unit_clamp8(_mm256_add_ps(c.b, delta)), grained);
    rgb_lanes::store8(p, c);
  }
  add_to_row_plain(rgb + 3 * k, noise + k, count - k, norm, strength);
}

// How far a grained channel's v 255 + 0.5 may move when its encoded floats
// move by up to err, for a pixel with grain weight w (at least 0.05) and
// noise scale k = |n norm strength|: the error through the luminance, the
// weight's square root (steepest near black and white, so bounded by w) and
// the grain's delta, with room for each step's float rounding.
inline float rounding_reach(float err, float w, float k) {
  return 255 * (err + 1e-6f + k * (4.1f * (err + 1e-6f) / w + 1e-6f)) + 1e-4f;
}

std::size_t add_to_bytes_plain(const float* est, const float* noise, std::size_t count, float norm, float strength,
                               float err, std::uint8_t* out, std::uint32_t* unsure, std::size_t first) {
  std::size_t left = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const float* c = est + 3 * k;
    const float yv = std::clamp(0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2], 0.0f, 1.0f);
    const float w = std::sqrt(4 * yv * (1 - yv));
    bool sure = w >= 0.05f;
    if (sure) {
      const float delta = w * noise[k] * norm * strength;
      const float reach = rounding_reach(err, w, std::fabs(noise[k] * norm * strength));
      for (int ch = 0; ch < 3; ++ch) {
        const float s = std::clamp(c[ch] + delta, 0.0f, 1.0f) * 255 + 0.5f;
        sure = sure && std::fabs(s - std::nearbyint(s)) > reach;
        out[3 * k + static_cast<std::size_t>(ch)] = static_cast<std::uint8_t>(std::min(s, 255.0f));
      }
    }
    if (!sure) unsure[left++] = static_cast<std::uint32_t>(first + k);
  }
  return left;
}

// The same eight pixels at a time.
__attribute__((target("avx2"))) std::size_t add_to_bytes_avx2(const float* est, const float* noise, std::size_t count,
                                                              float norm, float strength, float err, std::uint8_t* out,
                                                              std::uint32_t* unsure) {
  std::size_t left = 0, k = 0;
  const __m256 abs_mask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  for (; k + 8 <= count; k += 8) {
    const rgb_lanes::Channels c = rgb_lanes::load8(est + 3 * k);
    const __m256 w = weight8(c);
    __m256 sure = _mm256_cmp_ps(w, _mm256_set1_ps(0.05f), _CMP_GE_OQ);
    const __m256 scale =
        _mm256_mul_ps(_mm256_mul_ps(_mm256_loadu_ps(noise + k), _mm256_set1_ps(norm)), _mm256_set1_ps(strength));
    const __m256 delta = _mm256_mul_ps(
        _mm256_mul_ps(_mm256_mul_ps(w, _mm256_loadu_ps(noise + k)), _mm256_set1_ps(norm)), _mm256_set1_ps(strength));
    // rounding_reach, side by side.
    const __m256 e = _mm256_set1_ps(err + 1e-6f);
    const __m256 through =
        _mm256_add_ps(_mm256_div_ps(_mm256_mul_ps(_mm256_set1_ps(4.1f), e), w), _mm256_set1_ps(1e-6f));
    const __m256 reach = _mm256_add_ps(
        _mm256_mul_ps(_mm256_set1_ps(255.0f), _mm256_add_ps(e, _mm256_mul_ps(_mm256_and_ps(scale, abs_mask), through))),
        _mm256_set1_ps(1e-4f));
    __m256i bytes[3];
    const __m256 channels[3] = {c.r, c.g, c.b};
    for (int ch = 0; ch < 3; ++ch) {
      const __m256 v = unit_clamp8(_mm256_add_ps(channels[ch], delta));
      const __m256 s = _mm256_add_ps(_mm256_mul_ps(v, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f));
      const __m256 off =
          _mm256_and_ps(_mm256_sub_ps(s, _mm256_round_ps(s, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC)), abs_mask);
      sure = _mm256_and_ps(sure, _mm256_cmp_ps(off, reach, _CMP_GT_OQ));
      bytes[ch] = _mm256_cvttps_epi32(_mm256_min_ps(s, _mm256_set1_ps(255.0f)));
    }
    alignas(32) std::int32_t b[3][8];
    for (int ch = 0; ch < 3; ++ch) _mm256_store_si256(reinterpret_cast<__m256i*>(b[ch]), bytes[ch]);
    for (std::size_t j = 0; j < 8; ++j)
      for (std::size_t ch = 0; ch < 3; ++ch) out[3 * (k + j) + ch] = static_cast<std::uint8_t>(b[ch][j]);
    for (int open = ~_mm256_movemask_ps(sure) & 0xff; open != 0; open &= open - 1)
      unsure[left++] =
          static_cast<std::uint32_t>(k + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(open))));
  }
  return left +
         add_to_bytes_plain(est + 3 * k, noise + k, count - k, norm, strength, err, out + 3 * k, unsure + left, k);
}

}  // namespace

std::size_t add_to_bytes(const float* est, const float* noise, std::size_t count, float norm, float strength, float err,
                         std::uint8_t* out, std::uint32_t* unsure, VectorPath path) {
  if (path == VectorPath::Avx2 && util::has_avx2())
    return add_to_bytes_avx2(est, noise, count, norm, strength, err, out, unsure);
  return add_to_bytes_plain(est, noise, count, norm, strength, err, out, unsure, 0);
}

void add_to_row(float* rgb, const float* noise, std::size_t count, float norm, float strength, VectorPath path) {
  if (path == VectorPath::Avx2 && util::has_avx2()) return add_to_row_avx2(rgb, noise, count, norm, strength);
  add_to_row_plain(rgb, noise, count, norm, strength);
}

void GrainRow::fill(std::uint64_t x0, std::size_t count, float* out, VectorPath path) {
  // A NaN cell goes the plain way, whose integer conversions of NaN the lanes do not copy.
  const bool cells = !std::isnan(f0_.cell()) && !std::isnan(f4_.cell()) && !std::isnan(f2_.cell());
  if (path == VectorPath::Avx2 && util::has_avx2() && cells) {
    const FieldLanes f[3] = {lanes_of(f0_), lanes_of(f4_), lanes_of(f2_)};
    fill_avx2(f, roughness_, x0, count, out);
    return;
  }
  for (std::size_t k = 0; k < count; ++k) out[k] = at(x0 + k);
}

}  // namespace grain

}  // namespace bfx_core::develop
