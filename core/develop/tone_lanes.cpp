#include "core/develop/tone_lanes.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <numbers>
#include <utility>

#include "core/develop/fast_math.hpp"
#include "core/develop/grain.hpp"
#include "core/develop/rgb_lanes.hpp"
#include "core/util/cpu.hpp"

namespace bfx_core::develop::lanes {

namespace {

// The same lane code twice: four lanes for every x86-64, and eight lanes
// compiled for AVX2 only, reached only when the processor has it.
namespace four {
using F = float __attribute__((vector_size(16)));
using I = std::int32_t __attribute__((vector_size(16)));
using U = std::uint32_t __attribute__((vector_size(16)));

F gather(const float* base, I idx) { return F{base[idx[0]], base[idx[1]], base[idx[2]], base[idx[3]]}; }

bool any(I m) { return _mm_movemask_ps(reinterpret_cast<__m128>(m)) != 0; }
int lanes_of(I m) { return _mm_movemask_ps(reinterpret_cast<__m128>(m)); }

void deinterleave(const float* p, F& r, F& g, F& b) {
  r = F{p[0], p[3], p[6], p[9]};
  g = F{p[1], p[4], p[7], p[10]};
  b = F{p[2], p[5], p[8], p[11]};
}

void interleave(float* p, F r, F g, F b) {
  for (std::size_t j = 0; j < 4; ++j) p[3 * j] = r[j], p[3 * j + 1] = g[j], p[3 * j + 2] = b[j];
}

// `chroma_of` of finite lanes: the squares summed in doubles, two lanes a
// vector, and the square root rounded once, as the one-pixel step does.
F chroma_lanes(F a, F b) {
  const __m128 va = reinterpret_cast<__m128>(a), vb = reinterpret_cast<__m128>(b);
  auto half = [](__m128d x, __m128d y) {
    return _mm_cvtpd_ps(_mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(x, x), _mm_mul_pd(y, y))));
  };
  const __m128 lo = half(_mm_cvtps_pd(va), _mm_cvtps_pd(vb));
  const __m128 hi = half(_mm_cvtps_pd(_mm_movehl_ps(va, va)), _mm_cvtps_pd(_mm_movehl_ps(vb, vb)));
  return reinterpret_cast<F>(_mm_movelh_ps(lo, hi));
}

// `srgb_encode` (the C library's power) lane by lane.
F encode_exact_of(F l) {
  F out;
  for (std::size_t j = 0; j < 4; ++j) out[j] = srgb_encode(l[j]);
  return out;
}

// No bounds: every lane calls the C library's log2.
int log2_bounds(F, F&, F&) { return 0xf; }

#include "core/develop/tone_lanes.inc"
}  // namespace four

#pragma GCC push_options
#pragma GCC target("avx2")
namespace eight {
using F = float __attribute__((vector_size(32)));
using I = std::int32_t __attribute__((vector_size(32)));
using U = std::uint32_t __attribute__((vector_size(32)));

F gather(const float* base, I idx) {
  return reinterpret_cast<F>(_mm256_i32gather_ps(base, reinterpret_cast<__m256i>(idx), 4));
}

bool any(I m) { return _mm256_movemask_ps(reinterpret_cast<__m256>(m)) != 0; }
int lanes_of(I m) { return _mm256_movemask_ps(reinterpret_cast<__m256>(m)); }

void deinterleave(const float* p, F& r, F& g, F& b) {
  const rgb_lanes::Channels c = rgb_lanes::load8(p);
  r = reinterpret_cast<F>(c.r), g = reinterpret_cast<F>(c.g), b = reinterpret_cast<F>(c.b);
}

void interleave(float* p, F r, F g, F b) {
  rgb_lanes::store8(p, {reinterpret_cast<__m256>(r), reinterpret_cast<__m256>(g), reinterpret_cast<__m256>(b)});
}

// `chroma_of` of finite lanes, four lanes a vector of doubles.
F chroma_lanes(F a, F b) {
  const __m256 va = reinterpret_cast<__m256>(a), vb = reinterpret_cast<__m256>(b);
  auto half = [](__m256d x, __m256d y) {
    return _mm256_cvtpd_ps(_mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(x, x), _mm256_mul_pd(y, y))));
  };
  const __m128 lo = half(_mm256_cvtps_pd(_mm256_castps256_ps128(va)), _mm256_cvtps_pd(_mm256_castps256_ps128(vb)));
  const __m128 hi = half(_mm256_cvtps_pd(_mm256_extractf128_ps(va, 1)), _mm256_cvtps_pd(_mm256_extractf128_ps(vb, 1)));
  return reinterpret_cast<F>(_mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1));
}

using D = double __attribute__((vector_size(32)));
using L = std::int64_t __attribute__((vector_size(32)));

// Eight lanes' positive normal floats (their bits) as m 2^e, m in
// [√½, √2), in two halves of four doubles.
struct Split {
  D m, e;
};
inline void split_of(I bits, Split (&out)[2]) {
  const I e = (bits - 0x3f3504f3) >> 23;  // 0x3f3504f3: √½
  const __m256 m = reinterpret_cast<__m256>(bits - (e << 23));
  const __m256i ev = reinterpret_cast<__m256i>(e);
  out[0] = {reinterpret_cast<D>(_mm256_cvtps_pd(_mm256_castps256_ps128(m))),
            reinterpret_cast<D>(_mm256_cvtepi32_pd(_mm256_castsi256_si128(ev)))};
  out[1] = {reinterpret_cast<D>(_mm256_cvtps_pd(_mm256_extractf128_ps(m, 1))),
            reinterpret_cast<D>(_mm256_cvtepi32_pd(_mm256_extracti128_si256(ev, 1)))};
}

// log2 of four doubles m 2^e, m in [√½, √2), within 1e-12 (relative), from
// the odd series in t = (m - 1) / (m + 1). (A float reciprocal with a
// Newton step in place of the division was slower.)
inline D log2_of_pd(const Split& s) {
  const D t = (s.m - 1.0) / (s.m + 1.0);  // |t| < 0.172
  const D t2 = t * t;
  constexpr double c = 2.8853900817779268147;  // 2 / ln 2
  // The series' terms in pairs (Estrin's scheme): short chains of steps,
  // which the processor overlaps.
  const D t4 = t2 * t2;
  const D sum = (c + t2 * (c / 3)) + t4 * ((c / 5 + t2 * (c / 7)) + t4 * ((c / 9 + t2 * (c / 11)) + t4 * (c / 13)));
  return s.e + t * sum;
}

// (m 2^e)^q of four doubles, within 1e-11 (relative): the log2 above, then
// 2 to the fraction by its Taylor series, and the integer part into the
// exponent.
inline D pow_of(const Split& s, double q) {
  const D y = q * log2_of_pd(s);
  const D k =
      reinterpret_cast<D>(_mm256_round_pd(reinterpret_cast<__m256d>(y), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
  const D z = (y - k) * 0.69314718055994530942;  // |z| <= ln 2 / 2
  const D z2 = z * z, z4 = z2 * z2;
  const D p = ((1.0 + z) + z2 * (0.5 + z * (1.0 / 6))) +
              z4 * (((1.0 / 24) + z * (1.0 / 120)) + z2 * ((1.0 / 720) + z * (1.0 / 5040)) +
                    z4 * ((1.0 / 40320) + z * (1.0 / 362880)));
  constexpr double kShift = 6755399441055744.0;  // 1.5 * 2^52: k lands in the low bits
  const L ki = reinterpret_cast<L>(k + kShift) - reinterpret_cast<L>(D{} + kShift);
  return reinterpret_cast<D>(reinterpret_cast<L>(p) + (ki << 52));
}

// `srgb_encode` of eight lanes. The power of each lane from 0.0031308 up
// to 2 comes from pow_of, rounded to float, where it lies more than 1/256
// of the float's ulp from a rounding midpoint: there the C library's powf
// gives the same float, checked over every float of that range (pow_of is
// within 0.0002 ulp, the library's own misroundings all lie within 0.002
// ulp of a midpoint). The lanes nearer one, and those out of the range,
// call the library.
F encode_exact_of(F l) {
  l = l > 0.0f ? l : F{};
  const I straight = l <= 0.0031308f;
  const I ranged = ~straight & (l < 2.0f);
  Split halves[2];
  split_of(reinterpret_cast<I>(ranged ? l : F{} + 1.0f), halves);
  constexpr double q = 0.41666666f;
  const D lo = pow_of(halves[0], q), hi = pow_of(halves[1], q);
  // The 29 low bits of a double's mantissa are what its rounding to float
  // drops: their distance from 2^28 is its distance from a midpoint, in
  // 2^-29 of the float's ulp (powers from 0.09 to 1.34: normal floats).
  auto unsure = [](D v) {
    constexpr std::int64_t kWindow = std::int64_t{1} << 21;
    const L off = (reinterpret_cast<L>(v) & ((std::int64_t{1} << 29) - 1)) - (std::int64_t{1} << 28);
    return _mm256_movemask_pd(reinterpret_cast<__m256d>((off > -kWindow) & (off < kWindow)));
  };
  const __m128 a = _mm256_cvtpd_ps(reinterpret_cast<__m256d>(lo));
  const __m128 b = _mm256_cvtpd_ps(reinterpret_cast<__m256d>(hi));
  const F power = reinterpret_cast<F>(_mm256_insertf128_ps(_mm256_castps128_ps256(a), b, 1));
  F out = straight ? 12.92f * l : 1.055f * power - 0.055f;
  const int near = unsure(lo) | unsure(hi) << 4;
  const int call = ~_mm256_movemask_ps(reinterpret_cast<__m256>(straight)) &
                   (~_mm256_movemask_ps(reinterpret_cast<__m256>(ranged)) | near) & 0xff;
  for (int left = call; left != 0; left &= left - 1) {
    const int j = __builtin_ctz(static_cast<unsigned>(left));
    out[j] = srgb_encode(l[j]);
  }
  return out;
}

// Two floats around the C library's log2 of each lane, whose rounding to
// float is monotonic: its double result lies within 2^-28 of ours
// (relative), 2^-24 where |log2| is below 1/8 (near 1, where it is looser).
// Checked over every positive float (the test compares the curve's
// positions over its range). Returns the lanes without bounds: zero,
// subnormal, infinite or NaN.
int log2_bounds(F x, F& lo, F& hi) {
  const I bits = reinterpret_cast<I>(x);
  const I normal = (bits >= 0x00800000) & (bits < 0x7f800000);
  Split halves[2];
  split_of(normal ? bits : I{} + 0x3f800000, halves);
  auto half = [](const Split& h) {
    const D y = log2_of_pd(h);
    const D ay = y < 0.0 ? -y : y;
    const D err = ay * (ay < 0.125 ? D{} + 0x1p-24 : D{} + 0x1p-28);
    return std::pair{_mm256_cvtpd_ps(reinterpret_cast<__m256d>(y - err)),
                     _mm256_cvtpd_ps(reinterpret_cast<__m256d>(y + err))};
  };
  const auto [l0, h0] = half(halves[0]);
  const auto [l1, h1] = half(halves[1]);
  lo = reinterpret_cast<F>(_mm256_insertf128_ps(_mm256_castps128_ps256(l0), l1, 1));
  hi = reinterpret_cast<F>(_mm256_insertf128_ps(_mm256_castps128_ps256(h0), h1, 1));
  return ~lanes_of(normal) & 0xff;
}

#include "core/develop/tone_lanes.inc"
}  // namespace eight
#pragma GCC pop_options

// Eight lanes only where the processor runs them.
bool eight_lanes(VectorPath path) { return path == VectorPath::Avx2 && util::has_avx2(); }

}  // namespace

float log2(float x) { return four::log2_of(four::splat(x))[0]; }

float tone_get(const Tone& tone, float x) { return four::tone_get_of(tone, four::splat(x))[0]; }

void exact_tone_row(const Tone& tone, const float* in, float* out, std::size_t count, VectorPath path) {
  if (eight_lanes(path))
    eight::exact_tone_of(tone, in, out, count);
  else
    four::exact_tone_of(tone, in, out, count);
}

void tone_row(const TonePass& pass, float* p, std::uint32_t width, const float* mask, float* dark, float* lum,
              float* before, VectorPath path) {
  if (eight_lanes(path))
    eight::tone_row_of(pass, p, width, mask, dark, lum, before);
  else
    four::tone_row_of(pass, p, width, mask, dark, lum, before);
}

void luminance_row(const float* p, std::size_t count, float* lum, float* before, VectorPath path) {
  if (eight_lanes(path))
    eight::luminance_of(p, count, lum, before);
  else
    four::luminance_of(p, count, lum, before);
}

void ratio_row(float* p, std::size_t channels, std::size_t count, const float* lum, const float* before, float* dark,
               VectorPath path) {
  if (eight_lanes(path))
    eight::ratio_of(p, channels, count, lum, before, dark);
  else
    four::ratio_of(p, channels, count, lum, before, dark);
}

void colour_in_row(const ColourIn& in, float* p, std::uint32_t width, float* L, float* A, float* B, VectorPath path) {
  if (eight_lanes(path))
    eight::colour_in_of(in, p, width, L, A, B);
  else
    four::colour_in_of(in, p, width, L, A, B);
}

void encode_row(float* p, std::uint32_t width, bool wide, VectorPath path) {
  if (eight_lanes(path))
    eight::encode_out_of(p, width, wide, p3_to_709());
  else
    four::encode_out_of(p, width, wide, p3_to_709());
}

void encode_exact_row(float* v, std::size_t count, VectorPath path) {
  if (eight_lanes(path))
    eight::encode_exact_row_of(v, count);
  else
    four::encode_exact_row_of(v, count);
}

void gamut_row(float* p, std::uint32_t width, VectorPath path) {
  if (eight_lanes(path))
    eight::gamut_of(p, width);
  else
    four::gamut_of(p, width);
}

void colour_row(const ColourLanes& colour, const float* L, const float* A, const float* B, float* p,
                std::uint32_t width, VectorPath path) {
  if (eight_lanes(path))
    eight::colour_of(colour, L, A, B, p, width);
  else
    four::colour_of(colour, L, A, B, p, width);
}

void encode_estimate_row(const float* in, float* out, std::size_t count, VectorPath path) {
  if (eight_lanes(path))
    eight::encode_estimate_of(in, out, count);
  else
    four::encode_estimate_of(in, out, count);
}

void clamp_unit_row(const float* in, float* out, std::size_t count, VectorPath path) {
  if (eight_lanes(path))
    eight::clamp_unit_of(in, out, count);
  else
    four::clamp_unit_of(in, out, count);
}

void round_bytes_row(const float* in, std::uint8_t* out, std::size_t count, VectorPath path) {
  if (eight_lanes(path))
    eight::round_bytes_of(in, out, count);
  else
    four::round_bytes_of(in, out, count);
}

void quantise_row(const float* p, std::uint8_t* out, std::uint32_t count, std::uint64_t x0, std::uint64_t y,
                  VectorPath path) {
  if (eight_lanes(path))
    eight::quantise_of(p, out, count, x0, y);
  else
    four::quantise_of(p, out, count, x0, y);
}

}  // namespace bfx_core::develop::lanes
