#include "core/develop/blur.hpp"

#include <immintrin.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>

#include "core/develop/parallel.hpp"
#include "core/util/cpu.hpp"

namespace bfx_core::develop::boxes {

namespace {

// `rows` padded rows (their ends repeated r times) of width w into running
// means of radius r. The rows are independent; interleaving them keeps
// several running sums in flight while each sum adds in the same order as a
// single row's would.
template <std::size_t K>
void box_padded(const float* const (&ext)[K], float* const (&dst)[K], std::size_t w, int r) {
  double sum[K];
  for (std::size_t k = 0; k < K; ++k) {
    sum[k] = 0;
    for (int i = 0; i <= 2 * r; ++i) sum[k] += ext[k][i];
  }
  const double n = 2.0 * r + 1;
  const std::size_t ahead = 2 * static_cast<std::size_t>(r) + 1;
  for (std::size_t x = 0; x < w; ++x)
    for (std::size_t k = 0; k < K; ++k) {
      dst[k][x] = static_cast<float>(sum[k] / n);
      sum[k] += ext[k][x + ahead] - ext[k][x];
    }
}

// Eight padded rows as box_padded<8>, the sums of rows 0-3 and 4-7 in one
// vector each: 4 × 4 blocks of the rows are turned so that a vector holds
// one column of four rows, each lane taking its row's steps in order.
__attribute__((target("avx2"))) void box_padded8_avx2(const float* const (&ext)[8], float* const (&dst)[8],
                                                      std::size_t w, int r) {
  const std::size_t ahead = 2 * static_cast<std::size_t>(r) + 1;
  const __m256d n = _mm256_set1_pd(2.0 * r + 1);
  __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
  std::size_t i = 0;
  for (; i + 4 <= ahead; i += 4) {
    __m128 a0 = _mm_loadu_ps(ext[0] + i), a1 = _mm_loadu_ps(ext[1] + i), a2 = _mm_loadu_ps(ext[2] + i),
           a3 = _mm_loadu_ps(ext[3] + i);
    __m128 b0 = _mm_loadu_ps(ext[4] + i), b1 = _mm_loadu_ps(ext[5] + i), b2 = _mm_loadu_ps(ext[6] + i),
           b3 = _mm_loadu_ps(ext[7] + i);
    _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
    _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
    s0 = _mm256_add_pd(s0, _mm256_cvtps_pd(a0));
    s1 = _mm256_add_pd(s1, _mm256_cvtps_pd(b0));
    s0 = _mm256_add_pd(s0, _mm256_cvtps_pd(a1));
    s1 = _mm256_add_pd(s1, _mm256_cvtps_pd(b1));
    s0 = _mm256_add_pd(s0, _mm256_cvtps_pd(a2));
    s1 = _mm256_add_pd(s1, _mm256_cvtps_pd(b2));
    s0 = _mm256_add_pd(s0, _mm256_cvtps_pd(a3));
    s1 = _mm256_add_pd(s1, _mm256_cvtps_pd(b3));
  }
  for (; i < ahead; ++i) {
    s0 = _mm256_add_pd(s0, _mm256_cvtps_pd(_mm_setr_ps(ext[0][i], ext[1][i], ext[2][i], ext[3][i])));
    s1 = _mm256_add_pd(s1, _mm256_cvtps_pd(_mm_setr_ps(ext[4][i], ext[5][i], ext[6][i], ext[7][i])));
  }
  std::size_t x = 0;
  for (; x + 4 <= w; x += 4) {
    // a_k[j], b_k[j]: the change of row k (k + 4) after column x + j.
    __m128 a0 = _mm_sub_ps(_mm_loadu_ps(ext[0] + x + ahead), _mm_loadu_ps(ext[0] + x));
    __m128 a1 = _mm_sub_ps(_mm_loadu_ps(ext[1] + x + ahead), _mm_loadu_ps(ext[1] + x));
    __m128 a2 = _mm_sub_ps(_mm_loadu_ps(ext[2] + x + ahead), _mm_loadu_ps(ext[2] + x));
    __m128 a3 = _mm_sub_ps(_mm_loadu_ps(ext[3] + x + ahead), _mm_loadu_ps(ext[3] + x));
    __m128 b0 = _mm_sub_ps(_mm_loadu_ps(ext[4] + x + ahead), _mm_loadu_ps(ext[4] + x));
    __m128 b1 = _mm_sub_ps(_mm_loadu_ps(ext[5] + x + ahead), _mm_loadu_ps(ext[5] + x));
    __m128 b2 = _mm_sub_ps(_mm_loadu_ps(ext[6] + x + ahead), _mm_loadu_ps(ext[6] + x));
    __m128 b3 = _mm_sub_ps(_mm_loadu_ps(ext[7] + x + ahead), _mm_loadu_ps(ext[7] + x));
    _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
    _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
    __m128 o0 = _mm256_cvtpd_ps(_mm256_div_pd(s0, n)), p0 = _mm256_cvtpd_ps(_mm256_div_pd(s1, n));
    s0 = _mm256_add_pd(s0, _mm256_cvtps_pd(a0));
    s1 = _mm256_add_pd(s1, _mm256_cvtps_pd(b0));
    __m128 o1 = _mm256_cvtpd_ps(_mm256_div_pd(s0, n)), p1 = _mm256_cvtpd_ps(_mm256_div_pd(s1, n));
    s0 = _mm256_add_pd(s0, _mm256_cvtps_pd(a1));
    s1 = _mm256_add_pd(s1, _mm256_cvtps_pd(b1));
    __m128 o2 = _mm256_cvtpd_ps(_mm256_div_pd(s0, n)), p2 = _mm256_cvtpd_ps(_mm256_div_pd(s1, n));
    s0 = _mm256_add_pd(s0, _mm256_cvtps_pd(a2));
    s1 = _mm256_add_pd(s1, _mm256_cvtps_pd(b2));
    __m128 o3 = _mm256_cvtpd_ps(_mm256_div_pd(s0, n)), p3 = _mm256_cvtpd_ps(_mm256_div_pd(s1, n));
    s0 = _mm256_add_pd(s0, _mm256_cvtps_pd(a3));
    s1 = _mm256_add_pd(s1, _mm256_cvtps_pd(b3));
    _MM_TRANSPOSE4_PS(o0, o1, o2, o3);
    _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
    _mm_storeu_ps(dst[0] + x, o0);
    _mm_storeu_ps(dst[1] + x, o1);
    _mm_storeu_ps(dst[2] + x, o2);
    _mm_storeu_ps(dst[3] + x, o3);
    _mm_storeu_ps(dst[4] + x, p0);
    _mm_storeu_ps(dst[5] + x, p1);
    _mm_storeu_ps(dst[6] + x, p2);
    _mm_storeu_ps(dst[7] + x, p3);
  }
  double sum[8];
  _mm256_storeu_pd(sum, s0);
  _mm256_storeu_pd(sum + 4, s1);
  const double count = 2.0 * r + 1;
  for (; x < w; ++x)
    for (std::size_t k = 0; k < 8; ++k) {
      dst[k][x] = static_cast<float>(sum[k] / count);
      sum[k] += ext[k][x + ahead] - ext[k][x];
    }
}

// Horizontal box filter of radius r over every row, edges repeated.
void box_rows(const float* in, float* out, std::uint32_t width, std::uint32_t height, int r, Path path) {
  const std::size_t w = width, span = w + 2 * static_cast<std::size_t>(r) + 1;
  par::for_ranges(
      height,
      [&](std::size_t y0, std::size_t y1) {
        constexpr std::size_t K = 8;
        // Left uninitialised: every value read is written first.
        const auto ext = std::make_unique_for_overwrite<float[]>(K * span);
        auto pad = [&](std::size_t y, std::size_t k) {
          const float* row = in + y * w;
          float* e = ext.get() + k * span;
          std::fill(e, e + r, row[0]);
          std::copy(row, row + w, e + r);
          std::fill(e + r + w, e + span, row[w - 1]);
          return static_cast<const float*>(e);
        };
        std::size_t y = y0;
        if (path == Path::avx2)
          for (; y + 8 <= y1; y += 8) {
            const float* const e[8] = {pad(y, 0),     pad(y + 1, 1), pad(y + 2, 2), pad(y + 3, 3),
                                       pad(y + 4, 4), pad(y + 5, 5), pad(y + 6, 6), pad(y + 7, 7)};
            float* const d[8] = {out + y * w,       out + (y + 1) * w, out + (y + 2) * w, out + (y + 3) * w,
                                 out + (y + 4) * w, out + (y + 5) * w, out + (y + 6) * w, out + (y + 7) * w};
            box_padded8_avx2(e, d, w, r);
          }
        for (; y + 4 <= y1; y += 4) {
          const float* const e[4] = {pad(y, 0), pad(y + 1, 1), pad(y + 2, 2), pad(y + 3, 3)};
          float* const d[4] = {out + y * w, out + (y + 1) * w, out + (y + 2) * w, out + (y + 3) * w};
          box_padded<4>(e, d, w, r);
        }
        for (; y < y1; ++y) {
          const float* const e[1] = {pad(y, 0)};
          float* const d[1] = {out + y * w};
          box_padded<1>(e, d, w, r);
        }
      },
      16);
}

// One step of the vertical running sums of m columns, two columns a
// vector: each column's sum takes the same steps as a scalar one would.
void box_col_step(double* __restrict sum, const float* __restrict add, const float* __restrict sub,
                  float* __restrict dst, std::size_t m, double count) {
  using V2 = double __attribute__((vector_size(16)));
  const V2 n = {count, count};
  std::size_t k = 0;
  for (; k + 2 <= m; k += 2) {
    V2 s;
    std::memcpy(&s, sum + k, sizeof s);
    const V2 q = s / n;
    dst[k] = static_cast<float>(q[0]);
    dst[k + 1] = static_cast<float>(q[1]);
    const V2 delta = {add[k] - sub[k], add[k + 1] - sub[k + 1]};
    s += delta;
    std::memcpy(sum + k, &s, sizeof s);
  }
  for (; k < m; ++k) {
    dst[k] = static_cast<float>(sum[k] / count);
    sum[k] += add[k] - sub[k];
  }
}

// box_col_step four columns a vector, eight in flight.
__attribute__((target("avx2"))) void box_col_step_avx2(double* __restrict sum, const float* __restrict add,
                                                       const float* __restrict sub, float* __restrict dst,
                                                       std::size_t m, double count) {
  const __m256d n = _mm256_set1_pd(count);
  std::size_t k = 0;
  for (; k + 8 <= m; k += 8) {
    __m256d s0 = _mm256_loadu_pd(sum + k), s1 = _mm256_loadu_pd(sum + k + 4);
    _mm_storeu_ps(dst + k, _mm256_cvtpd_ps(_mm256_div_pd(s0, n)));
    _mm_storeu_ps(dst + k + 4, _mm256_cvtpd_ps(_mm256_div_pd(s1, n)));
    const __m128 d0 = _mm_sub_ps(_mm_loadu_ps(add + k), _mm_loadu_ps(sub + k));
    const __m128 d1 = _mm_sub_ps(_mm_loadu_ps(add + k + 4), _mm_loadu_ps(sub + k + 4));
    _mm256_storeu_pd(sum + k, _mm256_add_pd(s0, _mm256_cvtps_pd(d0)));
    _mm256_storeu_pd(sum + k + 4, _mm256_add_pd(s1, _mm256_cvtps_pd(d1)));
  }
  for (; k + 4 <= m; k += 4) {
    const __m256d s = _mm256_loadu_pd(sum + k);
    _mm_storeu_ps(dst + k, _mm256_cvtpd_ps(_mm256_div_pd(s, n)));
    const __m128 d = _mm_sub_ps(_mm_loadu_ps(add + k), _mm_loadu_ps(sub + k));
    _mm256_storeu_pd(sum + k, _mm256_add_pd(s, _mm256_cvtps_pd(d)));
  }
  for (; k < m; ++k) {
    dst[k] = static_cast<float>(sum[k] / count);
    sum[k] += add[k] - sub[k];
  }
}

// Vertical box filter; columns are independent. Each thread sweeps one strip
// of whole rows from top to bottom, as wide as the threads allow: narrow
// strips would read the plane in short pieces a row apart.
void box_cols(const float* in, float* out, std::uint32_t width, std::uint32_t height, int r, Path path) {
  const long long h = height;
  const auto threads = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  par::for_ranges(
      width,
      [&](std::size_t x0, std::size_t x1) {
        const std::size_t m = x1 - x0;
        const auto sums = std::make_unique_for_overwrite<double[]>(m);
        double* sum = sums.get();
        const double count = 2.0 * r + 1;
        auto row = [&](long long y) { return in + static_cast<std::size_t>(std::clamp(y, 0LL, h - 1)) * width; };
        std::fill(sum, sum + m, 0.0);
        for (long long i = -r; i <= r; ++i) {
          const float* src = row(i) + x0;
          for (std::size_t k = 0; k < m; ++k) sum[k] += src[k];
        }
        for (long long y = 0; y < h; ++y) {
          const float* add = row(y + r + 1) + x0;
          const float* sub = row(y - r) + x0;
          float* dst = out + static_cast<std::size_t>(y) * width + x0;
          if (path == Path::avx2)
            box_col_step_avx2(sum, add, sub, dst, m, count);
          else
            box_col_step(sum, add, sub, dst, m, count);
        }
      },
      std::max<std::size_t>(64, (width + threads - 1) / threads));
}

}  // namespace

Path best_path() { return util::has_avx2() ? Path::avx2 : Path::plain; }

bool available(Path path) { return path == Path::plain || util::has_avx2(); }

void blur_into(const float* src, float* dst, float* tmp, std::uint32_t width, std::uint32_t height, float radius,
               Path path) {
  const int r = std::max(1, static_cast<int>(std::round(radius * 0.85f)));
  box_rows(src, tmp, width, height, r, path);
  box_cols(tmp, dst, width, height, r, path);
  for (int pass = 1; pass < 3; ++pass) {
    box_rows(dst, tmp, width, height, r, path);
    box_cols(tmp, dst, width, height, r, path);
  }
}

void blur_into(const float* src, float* dst, float* tmp, std::uint32_t width, std::uint32_t height, float radius) {
  blur_into(src, dst, tmp, width, height, radius, best_path());
}

}  // namespace bfx_core::develop::boxes
