#include "ai/eyes.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "ai/sampling.hpp"
#include "core/imaging/resize.hpp"
#include "core/util/cpu.hpp"

namespace bfx_ai::eyes {

namespace {

namespace resize = bfx_core::imaging::resize;
using bfx_core::analysis::ai::EyeState;

constexpr std::array<std::size_t, 6> kRight = {33, 160, 158, 133, 153, 144};
constexpr std::array<std::size_t, 6> kLeft = {362, 385, 387, 263, 373, 380};

// Rounded half away from zero and clamped to 0..255 (NaN gives 0).
std::uint8_t to_byte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  const auto whole = static_cast<int>(v);  // exact: v is below 2^23
  return static_cast<std::uint8_t>(whole + (v - static_cast<float>(whole) >= 0.5f ? 1 : 0));
}

float distance(Point a, Point b) { return std::hypot(a.first - b.first, a.second - b.second); }

}  // namespace

std::array<std::uint8_t, 3> bilinear(const Picture& picture, float x, float y) {
  const float fx0 = std::floor(x);
  const float fy0 = std::floor(y);
  const float fx = x - fx0;
  const float fy = y - fy0;
  const auto clampi = [](float v, std::uint32_t size) {
    const float hi = static_cast<float>(size - 1);
    if (!(v >= 0.0f)) return std::uint32_t{0};
    return static_cast<std::uint32_t>(std::min(v, hi));
  };
  const std::uint32_t x0 = clampi(fx0, picture.width), x1 = clampi(fx0 + 1.0f, picture.width);
  const std::uint32_t y0 = clampi(fy0, picture.height), y1 = clampi(fy0 + 1.0f, picture.height);
  const auto px = [&](std::uint32_t xx, std::uint32_t yy, int c) {
    return static_cast<float>(picture.pixels[(std::size_t{yy} * picture.width + xx) * 3 + c]);
  };
  std::array<std::uint8_t, 3> out{};
  for (int c = 0; c < 3; ++c) {
    const float v = (1 - fx) * (1 - fy) * px(x0, y0, c) + fx * (1 - fy) * px(x1, y0, c) +
                    (1 - fx) * fy * px(x0, y1, c) + fx * fy * px(x1, y1, c);
    out[static_cast<std::size_t>(c)] = to_byte(v);
  }
  return out;
}

namespace {

// One row of a cut: pixel k samples (across_x[k] − down_x − 0.5,
// across_y[k] + down_y − 0.5), as the per-pixel sums would. `out` has room
// for 16 bytes past the row's last pixel.
struct CutRow {
  const float* across_x;
  const float* across_y;
  float down_x;
  float down_y;
  std::uint32_t n;
};

// One pixel of a cut row.
void sample_pixel(const Picture& picture, const CutRow& row, std::uint32_t col, std::uint8_t* dst) {
  const float max_x = static_cast<float>(picture.width) - 1.0f;
  const float max_y = static_cast<float>(picture.height) - 1.0f;
  const float x = row.across_x[col] - row.down_x - 0.5f;
  const float y = row.across_y[col] + row.down_y - 0.5f;
  // Inside the picture with all four neighbours: the same sums as `bilinear`
  // without its clamping.
  if (x >= 0.0f && y >= 0.0f && x < max_x && y < max_y) {
    const std::size_t stride = std::size_t{picture.width} * 3;
    const auto ix = static_cast<std::size_t>(x), iy = static_cast<std::size_t>(y);  // floor: both are positive
    const float fx = x - static_cast<float>(ix), fy = y - static_cast<float>(iy);
    const std::uint8_t* p00 = picture.pixels.data() + iy * stride + ix * 3;
    const std::uint8_t* p01 = p00 + stride;
    sampling::store_rgb(
        dst, sampling::blend((1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy, p00, p00 + 3, p01, p01 + 3));
    return;
  }
  const auto px = bilinear(picture, x, y);
  std::copy(px.begin(), px.end(), dst);
}

void sample_row_plain(const Picture& picture, const CutRow& row, std::uint8_t* out) {
  for (std::uint32_t col = 0; col < row.n; ++col) sample_pixel(picture, row, col, out + std::size_t{col} * 3);
}

// The byte at `shift` of every lane, as floats.
__attribute__((target("avx2"))) inline __m256 channel(__m256i lanes, __m128i shift, __m256i bytes) {
  return _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srl_epi32(lanes, shift), bytes));
}

// Eight pixels from `col` on, each lane doing the plain code's float
// operations in its order (no fused multiply-add), so the bytes are the same.
// A group with a pixel near or past the border goes pixel by pixel.
__attribute__((target("avx2"))) inline void sample8_avx2(const Picture& picture, const CutRow& row, std::uint32_t col,
                                                         std::uint8_t* out) {
  const auto stride = static_cast<std::int32_t>(picture.width * 3);
  const __m256 max_x = _mm256_set1_ps(static_cast<float>(picture.width) - 1.0f);
  // One row short of the plain bound: the four-byte reads of the lower right
  // neighbour then stay inside the picture.
  const __m256 max_y = _mm256_set1_ps(static_cast<float>(picture.height) - 2.0f);
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), half = _mm256_set1_ps(0.5f);
  const __m256 top = _mm256_set1_ps(255.0f);
  const __m256 down_x = _mm256_set1_ps(row.down_x), down_y = _mm256_set1_ps(row.down_y);
  const __m256i bytes = _mm256_set1_epi32(0xff);
  const __m256i three = _mm256_set1_epi32(3), below = _mm256_set1_epi32(stride);
  // Lanes of r | g << 8 | b << 16 to twelve bytes at the foot of each half.
  const __m256i squeeze = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                           0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const auto* base = reinterpret_cast<const int*>(picture.pixels.data());
  std::uint8_t* dst = out + std::size_t{col} * 3;
  const __m256 x = _mm256_sub_ps(_mm256_sub_ps(_mm256_loadu_ps(row.across_x + col), down_x), half);
  const __m256 y = _mm256_sub_ps(_mm256_add_ps(_mm256_loadu_ps(row.across_y + col), down_y), half);
  const __m256 inside =
      _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(x, zero, _CMP_GE_OQ), _mm256_cmp_ps(y, zero, _CMP_GE_OQ)),
                    _mm256_and_ps(_mm256_cmp_ps(x, max_x, _CMP_LT_OQ), _mm256_cmp_ps(y, max_y, _CMP_LT_OQ)));
  if (_mm256_movemask_ps(inside) != 0xff) {
    for (std::uint32_t k = col; k < col + 8; ++k) sample_pixel(picture, row, k, out + std::size_t{k} * 3);
    return;
  }
  const __m256i ix = _mm256_cvttps_epi32(x), iy = _mm256_cvttps_epi32(y);  // floor: both are positive
  const __m256 fx = _mm256_sub_ps(x, _mm256_cvtepi32_ps(ix)), fy = _mm256_sub_ps(y, _mm256_cvtepi32_ps(iy));
  const __m256 gx = _mm256_sub_ps(one, fx), gy = _mm256_sub_ps(one, fy);
  const __m256 w00 = _mm256_mul_ps(gx, gy), w10 = _mm256_mul_ps(fx, gy);
  const __m256 w01 = _mm256_mul_ps(gx, fy), w11 = _mm256_mul_ps(fx, fy);
  const __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(iy, below), _mm256_mullo_epi32(ix, three));
  const __m256i at_below = _mm256_add_epi32(at, below);
  const __m256i p00 = _mm256_i32gather_epi32(base, at, 1);
  const __m256i p10 = _mm256_i32gather_epi32(base, _mm256_add_epi32(at, three), 1);
  const __m256i p01 = _mm256_i32gather_epi32(base, at_below, 1);
  const __m256i p11 = _mm256_i32gather_epi32(base, _mm256_add_epi32(at_below, three), 1);
  __m256i packed = _mm256_setzero_si256();
  for (int shift = 0; shift < 24; shift += 8) {
    const __m128i count = _mm_cvtsi32_si128(shift);
    __m256 sum =
        _mm256_add_ps(_mm256_mul_ps(w00, channel(p00, count, bytes)), _mm256_mul_ps(w10, channel(p10, count, bytes)));
    sum = _mm256_add_ps(sum, _mm256_mul_ps(w01, channel(p01, count, bytes)));
    sum = _mm256_add_ps(sum, _mm256_mul_ps(w11, channel(p11, count, bytes)));
    // As sampling::store_rgb: clamped, rounded half up.
    const __m256 v = _mm256_min_ps(_mm256_max_ps(sum, zero), top);
    const __m256i whole = _mm256_cvttps_epi32(v);
    const __m256i up =
        _mm256_castps_si256(_mm256_cmp_ps(_mm256_sub_ps(v, _mm256_cvtepi32_ps(whole)), half, _CMP_GE_OQ));
    packed = _mm256_or_si256(packed, _mm256_sll_epi32(_mm256_sub_epi32(whole, up), count));
  }
  packed = _mm256_shuffle_epi8(packed, squeeze);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(packed));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 12), _mm256_extracti128_si256(packed, 1));
}

__attribute__((target("avx2"))) void sample_row_avx2(const Picture& picture, const CutRow& row, std::uint8_t* out) {
  std::uint32_t col = 0;
  for (; col + 8 <= row.n; col += 8) sample8_avx2(picture, row, col, out);
  // The compiler leaves the upper halves dirty on this way out, and the
  // plain code after it would pay for that on every instruction.
  _mm256_zeroupper();
  for (; col < row.n; ++col) sample_pixel(picture, row, col, out + std::size_t{col} * 3);
}

// Sixteen pixels at a time without gathers. Sixteen neighbouring samples of a
// cut row that is turned by a small angle fall within four picture rows and
// twenty columns: those rows' bytes are loaded once, split by channel into two
// 64-byte tables (32 bytes a row) and every neighbour is picked from them with
// one byte permutation. The float sums are the plain code's, lane by lane. A
// group spread wider, near a border or where the loads would leave the
// picture's buffer goes the eight-lane way.
// GCC 12 takes the intrinsics' deliberately undefined start values for
// uninitialized variables.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#define BFX_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx2")))

// One channel of two 64-byte row windows into a table of 32 bytes each: byte
// i of a row is its pixel i's channel (pixels past 20 repeat that one).
struct alignas(64) Bytes64 : std::array<std::uint8_t, 64> {};
constexpr std::array<Bytes64, 3> kSplit = [] {
  std::array<Bytes64, 3> split{};
  for (int c = 0; c < 3; ++c) {
    for (int i = 0; i < 32; ++i) {
      const auto at = static_cast<std::uint8_t>(3 * std::min(i, 20) + c);
      split[c][i] = at;
      split[c][32 + i] = static_cast<std::uint8_t>(64 + at);
    }
  }
  return split;
}();
// Lanes of r | g << 8 | b << 16 to 48 bytes.
constexpr Bytes64 kSqueeze = [] {
  Bytes64 squeeze{};
  for (int i = 0; i < 48; ++i) squeeze[i] = static_cast<std::uint8_t>((i / 3) * 4 + i % 3);
  return squeeze;
}();

struct Weights16 {
  __m512 w00, w10, w01, w11;
};
// Where the four neighbours of each lane lie in a channel's tables.
struct Taps16 {
  __m512i p00, p10, p01, p11;
};

// The table bytes at `index` (byte 0 of each 32-bit lane) as floats.
BFX_AVX512 inline __m512 pick16(__m512i lo, __m512i hi, __m512i index) {
  return _mm512_cvtepi32_ps(_mm512_maskz_permutex2var_epi8(0x1111111111111111ull, lo, index, hi));
}

// One channel of sixteen samples from its tables, clamped and rounded half
// up as sampling::store_rgb does.
BFX_AVX512 inline __m512i channel16(const Weights16& w, const Taps16& at, __m512i lo, __m512i hi) {
  __m512 sum =
      _mm512_add_ps(_mm512_mul_ps(w.w00, pick16(lo, hi, at.p00)), _mm512_mul_ps(w.w10, pick16(lo, hi, at.p10)));
  sum = _mm512_add_ps(sum, _mm512_mul_ps(w.w01, pick16(lo, hi, at.p01)));
  sum = _mm512_add_ps(sum, _mm512_mul_ps(w.w11, pick16(lo, hi, at.p11)));
  const __m512 v = _mm512_min_ps(_mm512_max_ps(sum, _mm512_setzero_ps()), _mm512_set1_ps(255.0f));
  const __m512i whole = _mm512_cvttps_epi32(v);
  const __mmask16 up =
      _mm512_cmp_ps_mask(_mm512_sub_ps(v, _mm512_cvtepi32_ps(whole)), _mm512_set1_ps(0.5f), _CMP_GE_OQ);
  return _mm512_mask_add_epi32(whole, up, whole, _mm512_set1_epi32(1));
}

BFX_AVX512 void sample_row_avx512(const Picture& picture, const CutRow& row, std::uint8_t* out) {
  const std::size_t stride = std::size_t{picture.width} * 3;
  const std::size_t size = picture.pixels.size();
  const std::uint8_t* pixels = picture.pixels.data();
  const __m512 max_x = _mm512_set1_ps(static_cast<float>(picture.width) - 1.0f);
  const __m512 max_y = _mm512_set1_ps(static_cast<float>(picture.height) - 1.0f);
  const __m512 zero = _mm512_setzero_ps(), one = _mm512_set1_ps(1.0f), half = _mm512_set1_ps(0.5f);
  const __m512 down_x = _mm512_set1_ps(row.down_x), down_y = _mm512_set1_ps(row.down_y);
  const __m512i one_i = _mm512_set1_epi32(1);
  const __m512i row_step = _mm512_set1_epi32(32);
  constexpr int kSpan = 19;  // columns past the first: (19 + 1) · 3 + 2 < 64
  const __m512i split_r = _mm512_load_si512(kSplit[0].data()), split_g = _mm512_load_si512(kSplit[1].data()),
                split_b = _mm512_load_si512(kSplit[2].data());
  const __m512i squeeze = _mm512_load_si512(kSqueeze.data());

  std::uint32_t col = 0;
  for (; col + 16 <= row.n; col += 16) {
    const __m512 x = _mm512_sub_ps(_mm512_sub_ps(_mm512_loadu_ps(row.across_x + col), down_x), half);
    const __m512 y = _mm512_sub_ps(_mm512_add_ps(_mm512_loadu_ps(row.across_y + col), down_y), half);
    const __mmask16 inside = _mm512_cmp_ps_mask(x, zero, _CMP_GE_OQ) & _mm512_cmp_ps_mask(y, zero, _CMP_GE_OQ) &
                             _mm512_cmp_ps_mask(x, max_x, _CMP_LT_OQ) & _mm512_cmp_ps_mask(y, max_y, _CMP_LT_OQ);
    bool windowed = inside == 0xffff;
    __m512i ix{}, iy{};
    std::int32_t x0 = 0, y0 = 0;
    if (windowed) {
      ix = _mm512_cvttps_epi32(x);  // floor: both are positive
      iy = _mm512_cvttps_epi32(y);
      // The positions run monotonically along the row: the least is at one end.
      const std::int32_t x_first = _mm_cvtsi128_si32(_mm512_castsi512_si128(ix));
      const std::int32_t x_last = _mm_extract_epi32(_mm512_extracti32x4_epi32(ix, 3), 3);
      const std::int32_t y_first = _mm_cvtsi128_si32(_mm512_castsi512_si128(iy));
      const std::int32_t y_last = _mm_extract_epi32(_mm512_extracti32x4_epi32(iy, 3), 3);
      x0 = std::min(x_first, x_last);
      y0 = std::min(y_first, y_last);
      const __m512i dx = _mm512_sub_epi32(ix, _mm512_set1_epi32(x0));
      const __m512i dy = _mm512_sub_epi32(iy, _mm512_set1_epi32(y0));
      const __mmask16 fits =
          _mm512_cmple_epu32_mask(dx, _mm512_set1_epi32(kSpan)) & _mm512_cmple_epu32_mask(dy, _mm512_set1_epi32(2));
      const std::size_t last = (std::size_t(y0) + 3) * stride + std::size_t(x0) * 3 + 64;
      windowed = fits == 0xffff && last <= size;
      if (windowed) {
        ix = dx;
        iy = dy;
      }
    }
    if (!windowed) {
      sample8_avx2(picture, row, col, out);
      sample8_avx2(picture, row, col + 8, out);
      continue;
    }
    const std::uint8_t* window = pixels + std::size_t(y0) * stride + std::size_t(x0) * 3;
    const __m512i r0 = _mm512_loadu_si512(window), r1 = _mm512_loadu_si512(window + stride);
    const __m512i r2 = _mm512_loadu_si512(window + 2 * stride), r3 = _mm512_loadu_si512(window + 3 * stride);
    // Rows 0 and 1 in the low table, rows 2 and 3 in the high one.
    const __m512i lo_r = _mm512_permutex2var_epi8(r0, split_r, r1), hi_r = _mm512_permutex2var_epi8(r2, split_r, r3);
    const __m512i lo_g = _mm512_permutex2var_epi8(r0, split_g, r1), hi_g = _mm512_permutex2var_epi8(r2, split_g, r3);
    const __m512i lo_b = _mm512_permutex2var_epi8(r0, split_b, r1), hi_b = _mm512_permutex2var_epi8(r2, split_b, r3);
    const __m512i at = _mm512_add_epi32(_mm512_mullo_epi32(iy, row_step), ix);
    const __m512i at10 = _mm512_add_epi32(at, one_i);
    const __m512i at01 = _mm512_add_epi32(at, row_step);
    const __m512i at11 = _mm512_add_epi32(at01, one_i);

    const __m512 fx = _mm512_sub_ps(x, _mm512_cvtepi32_ps(_mm512_add_epi32(ix, _mm512_set1_epi32(x0))));
    const __m512 fy = _mm512_sub_ps(y, _mm512_cvtepi32_ps(_mm512_add_epi32(iy, _mm512_set1_epi32(y0))));
    const __m512 gx = _mm512_sub_ps(one, fx), gy = _mm512_sub_ps(one, fy);
    const __m512 w00 = _mm512_mul_ps(gx, gy), w10 = _mm512_mul_ps(fx, gy);
    const __m512 w01 = _mm512_mul_ps(gx, fy), w11 = _mm512_mul_ps(fx, fy);
    const Weights16 w{w00, w10, w01, w11};
    const Taps16 taps{at, at10, at01, at11};
    const __m512i red = channel16(w, taps, lo_r, hi_r), green = channel16(w, taps, lo_g, hi_g),
                  blue = channel16(w, taps, lo_b, hi_b);
    const __m512i packed =
        _mm512_or_si512(red, _mm512_or_si512(_mm512_slli_epi32(green, 8), _mm512_slli_epi32(blue, 16)));
    _mm512_mask_storeu_epi8(out + std::size_t{col} * 3, (__mmask64{1} << 48) - 1,
                            _mm512_permutexvar_epi8(squeeze, packed));
  }
  for (; col + 8 <= row.n; col += 8) sample8_avx2(picture, row, col, out);
  _mm256_zeroupper();  // as in sample_row_avx2
  for (; col < row.n; ++col) sample_pixel(picture, row, col, out + std::size_t{col} * 3);
}
#pragma GCC diagnostic pop
#undef BFX_AVX512

}  // namespace

bool sampler_available(Sampler sampler) {
  switch (sampler) {
    case Sampler::Plain:
      return true;
    case Sampler::Avx2:
      return bfx_core::util::has_avx2();
    case Sampler::Avx512:
      return sampling::avx512_here();
  }
  return false;
}

AiResult<Picture> crop(const Picture& picture, const CropParams& p) {
  const Sampler best =
      sampling::avx512_here() ? Sampler::Avx512 : (bfx_core::util::has_avx2() ? Sampler::Avx2 : Sampler::Plain);
  return crop(picture, p, best);
}

AiResult<Picture> crop(const Picture& picture, const CropParams& p, Sampler sampler) {
  const float limit = 4.0f * static_cast<float>(std::max(picture.width, picture.height));
  if (!std::isfinite(p.side) || p.side > limit || !std::isfinite(p.cx) || !std::isfinite(p.cy) ||
      !std::isfinite(p.angle)) {
    return std::unexpected(AiError::inference("the eye cut lies outside the picture"));
  }
  std::uint32_t n = p.side <= 0.0f ? 0 : static_cast<std::uint32_t>(std::ceil(p.side));
  if (n <= kCropSide) n = kCropSide;
  const float c = std::cos(p.angle), s = std::sin(p.angle);
  const float fn = static_cast<float>(n);
  // The column's share of the sample position, p.cx + u·c and p.cy + u·s, is
  // the same on every row: made once, the sums stay the per-pixel ones.
  std::vector<float> across_x(n), across_y(n);
  for (std::uint32_t col = 0; col < n; ++col) {
    const float u = (static_cast<float>(col) + 0.5f) * p.side / fn - p.side / 2.0f;
    across_x[col] = p.cx + u * c;
    across_y[col] = p.cy + u * s;
  }
  // The vector code reads pixels through 32-bit offsets.
  const bool vector = sampler_available(sampler) && picture.well_formed() &&
                      picture.pixels.size() < (std::size_t{1} << 31) - std::size_t{picture.width} * 3 - 8;
  const std::size_t row_bytes = std::size_t{n} * 3;
  // Rows are sampled where they go; the vector code writes up to 16 bytes
  // past a row's end, so the last row of a 256 cut goes through `spare`.
  std::vector<std::uint8_t> spare;
  auto sample = [&](std::uint32_t r, std::uint8_t* target) {
    const float v = (static_cast<float>(r) + 0.5f) * p.side / fn - p.side / 2.0f;
    const CutRow row{across_x.data(), across_y.data(), v * s, v * c, n};
    if (vector && sampler == Sampler::Avx512) {
      sample_row_avx512(picture, row, target);
    } else if (vector && sampler == Sampler::Avx2) {
      sample_row_avx2(picture, row, target);
    } else {
      sample_row_plain(picture, row, target);
    }
  };
  if (n == kCropSide) {
    Picture out{n, n, std::vector<std::uint8_t>(row_bytes * n)};
    for (std::uint32_t r = 0; r + 1 < n; ++r) sample(r, out.pixels.data() + r * row_bytes);
    spare.resize(row_bytes + 16);
    sample(n - 1, spare.data());
    std::memcpy(out.pixels.data() + (n - 1) * row_bytes, spare.data(), row_bytes);
    return out;
  }
  // A larger cut is reduced row by row as it is sampled, so the N × N
  // picture is never held; the result is the whole picture's reduction. The
  // resizer's rows have room for 16 bytes past their end.
  resize::RowResizer reduce(n, n, kCropSide, kCropSide, resize::Filter::Triangle);
  for (std::uint32_t r = 0; r < n; ++r) {
    sample(r, reduce.next_row());
    reduce.commit();
  }
  return reduce.finish();
}

float ear(const std::vector<Point>& pts, const std::array<std::size_t, 6>& i) {
  return (distance(pts[i[1]], pts[i[5]]) + distance(pts[i[2]], pts[i[4]])) /
         (2.0f * std::max(distance(pts[i[0]], pts[i[3]]), 0.001f));
}

AiResult<Landmarks> landmarks(runtime::Session& session, const Picture& crop256) {
  runtime::Input input;
  input.shape = {1, kCropSide, kCropSide, 3};
  input.data.resize(crop256.pixels.size());
  for (std::size_t k = 0; k < crop256.pixels.size(); ++k)
    input.data[k] = static_cast<float>(crop256.pixels[k]) / 255.0f;
  if (!session.has_output("Identity")) return std::unexpected(AiError::inference("landmark output missing"));
  if (!session.has_output("Identity_1")) return std::unexpected(AiError::inference("presence output missing"));
  auto out = session.run("input_12", input, {"Identity", "Identity_1"});
  if (!out) return std::unexpected(AiError::inference(out.error()));
  const auto& flat = (*out)[0];
  if (flat.size() / 3 < kPoints) return std::unexpected(AiError::inference("landmark output too short"));
  Landmarks lm;
  lm.points.reserve(kPoints);
  for (std::size_t k = 0; k < kPoints; ++k) lm.points.emplace_back(flat[3 * k], flat[3 * k + 1]);
  const float logit = (*out)[1].empty() ? -10.0f : (*out)[1][0];
  lm.presence = 1.0f / (1.0f + std::exp(-logit));
  return lm;
}

AiResult<EyeObservation> analyze(runtime::Session& session, const Picture& picture, const face::Detection& d) {
  const auto [x0, y0] = d.landmarks[0];
  const auto [x1, y1] = d.landmarks[1];
  if (!(std::hypot(x1 - x0, y1 - y0) >= 15.0f)) return EyeObservation{};  // all zero, unknown
  CropParams first{d.box[0] + d.box[2] / 2.0f, d.box[1] + d.box[3] / 2.0f, 1.5f * std::max(d.box[2], d.box[3]),
                   std::atan2(y1 - y0, x1 - x0)};
  auto cut = crop(picture, first);
  if (!cut) return std::unexpected(cut.error());
  auto lm1 = landmarks(session, *cut);
  if (!lm1) return std::unexpected(lm1.error());
  const float c1 = std::cos(first.angle), s1 = std::sin(first.angle);
  std::vector<Point> back;
  back.reserve(kPoints);
  for (const auto& [px, py] : lm1->points) {
    const float u = px * first.side / 256.0f - first.side / 2.0f;
    const float v = py * first.side / 256.0f - first.side / 2.0f;
    back.emplace_back(first.cx + u * c1 - v * s1, first.cy + u * s1 + v * c1);
  }
  const float t2 = std::atan2(back[263].second - back[33].second, back[263].first - back[33].first);
  const float c2 = std::cos(t2), s2 = std::sin(t2);
  float xmin = std::numeric_limits<float>::infinity(), xmax = -xmin, ymin = xmin, ymax = -xmin;
  for (const auto& [x, y] : back) {
    const float xr = x * c2 + y * s2;
    const float yr = -x * s2 + y * c2;
    xmin = std::min(xmin, xr);
    xmax = std::max(xmax, xr);
    ymin = std::min(ymin, yr);
    ymax = std::max(ymax, yr);
  }
  const float a = (xmin + xmax) / 2.0f, b = (ymin + ymax) / 2.0f;
  CropParams second{a * c2 - b * s2, a * s2 + b * c2, 1.5f * std::max(xmax - xmin, ymax - ymin), t2};
  auto cut2 = crop(picture, second);
  if (!cut2) return std::unexpected(cut2.error());
  auto lm2 = landmarks(session, *cut2);
  if (!lm2) return std::unexpected(lm2.error());
  EyeObservation eye;
  eye.ear_right = ear(lm2->points, kRight);
  eye.ear_left = ear(lm2->points, kLeft);
  eye.ear = (eye.ear_right + eye.ear_left) / 2.0f;
  eye.presence = lm2->presence;
  if (!(eye.presence >= 0.5f)) {
    eye.state = EyeState::Unknown;
  } else if (eye.ear < 0.15f) {
    eye.state = EyeState::Closed;
  } else if (eye.ear < 0.2f) {
    eye.state = EyeState::Partial;
  } else {
    eye.state = EyeState::Open;
  }
  return eye;
}

}  // namespace bfx_ai::eyes
