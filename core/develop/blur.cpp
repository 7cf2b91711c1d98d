#include "core/develop/blur.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "core/develop/parallel.hpp"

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

// Horizontal box filter of radius r over every row, edges repeated.
void box_rows(const float* in, float* out, std::uint32_t width, std::uint32_t height, int r) {
  const std::size_t w = width, span = w + 2 * static_cast<std::size_t>(r) + 1;
  par::for_ranges(
      height,
      [&](std::size_t y0, std::size_t y1) {
        constexpr std::size_t K = 4;
        std::vector<float> ext(K * span);
        auto pad = [&](std::size_t y, std::size_t k) {
          const float* row = in + y * w;
          float* e = ext.data() + k * span;
          std::fill(e, e + r, row[0]);
          std::copy(row, row + w, e + r);
          std::fill(e + r + w, e + span, row[w - 1]);
          return static_cast<const float*>(e);
        };
        std::size_t y = y0;
        for (; y + K <= y1; y += K) {
          const float* const e[K] = {pad(y, 0), pad(y + 1, 1), pad(y + 2, 2), pad(y + 3, 3)};
          float* const d[K] = {out + y * w, out + (y + 1) * w, out + (y + 2) * w, out + (y + 3) * w};
          box_padded<K>(e, d, w, r);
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

// Vertical box filter; columns are independent, swept in blocks for the cache.
void box_cols(const float* in, float* out, std::uint32_t width, std::uint32_t height, int r) {
  const long long h = height;
  par::for_ranges(
      width,
      [&](std::size_t x0, std::size_t x1) {
        constexpr std::size_t B = 64;
        double sum[B];
        const double count = 2.0 * r + 1;
        auto row = [&](long long y) { return in + static_cast<std::size_t>(std::clamp(y, 0LL, h - 1)) * width; };
        for (std::size_t c0 = x0; c0 < x1; c0 += B) {
          const std::size_t m = std::min(B, x1 - c0);
          std::fill(sum, sum + m, 0.0);
          for (long long i = -r; i <= r; ++i) {
            const float* src = row(i) + c0;
            for (std::size_t k = 0; k < m; ++k) sum[k] += src[k];
          }
          for (long long y = 0; y < h; ++y)
            box_col_step(sum, row(y + r + 1) + c0, row(y - r) + c0, out + static_cast<std::size_t>(y) * width + c0, m,
                         count);
        }
      },
      64);
}

}  // namespace

void blur_into(const float* src, float* dst, float* tmp, std::uint32_t width, std::uint32_t height, float radius) {
  const int r = std::max(1, static_cast<int>(std::round(radius * 0.85f)));
  box_rows(src, tmp, width, height, r);
  box_cols(tmp, dst, width, height, r);
  for (int pass = 1; pass < 3; ++pass) {
    box_rows(dst, tmp, width, height, r);
    box_cols(tmp, dst, width, height, r);
  }
}

}  // namespace bfx_core::develop::boxes
