#include "core/develop/blur.hpp"

#include <immintrin.h>
#include <sys/mman.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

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

// The running sums of eight rows over `blocks` runs of four columns, rows
// 0-3 and 4-7 in one vector each: each 4 × 4 block of differences is turned
// so that a vector holds one column of four rows, and each lane takes its
// row's steps in order. leave[k] and enter[k] point at the values leaving
// and entering row k's window at the first column, out[k] at its output.
__attribute__((target("avx2"))) inline void rows8_avx2(__m256d& s0, __m256d& s1, const float* const (&leave)[8],
                                                       const float* const (&enter)[8], float* const (&out)[8],
                                                       std::size_t blocks, __m256d n) {
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t x = 4 * b;
    __m128 a0 = _mm_sub_ps(_mm_loadu_ps(enter[0] + x), _mm_loadu_ps(leave[0] + x));
    __m128 a1 = _mm_sub_ps(_mm_loadu_ps(enter[1] + x), _mm_loadu_ps(leave[1] + x));
    __m128 a2 = _mm_sub_ps(_mm_loadu_ps(enter[2] + x), _mm_loadu_ps(leave[2] + x));
    __m128 a3 = _mm_sub_ps(_mm_loadu_ps(enter[3] + x), _mm_loadu_ps(leave[3] + x));
    __m128 b0 = _mm_sub_ps(_mm_loadu_ps(enter[4] + x), _mm_loadu_ps(leave[4] + x));
    __m128 b1 = _mm_sub_ps(_mm_loadu_ps(enter[5] + x), _mm_loadu_ps(leave[5] + x));
    __m128 b2 = _mm_sub_ps(_mm_loadu_ps(enter[6] + x), _mm_loadu_ps(leave[6] + x));
    __m128 b3 = _mm_sub_ps(_mm_loadu_ps(enter[7] + x), _mm_loadu_ps(leave[7] + x));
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
    _mm_storeu_ps(out[0] + x, o0);
    _mm_storeu_ps(out[1] + x, o1);
    _mm_storeu_ps(out[2] + x, o2);
    _mm_storeu_ps(out[3] + x, o3);
    _mm_storeu_ps(out[4] + x, p0);
    _mm_storeu_ps(out[5] + x, p1);
    _mm_storeu_ps(out[6] + x, p2);
    _mm_storeu_ps(out[7] + x, p3);
  }
}

// Eight rows of width w into running means of radius r, as box_padded<8>
// over the rows with their ends repeated, but reading the rows in place:
// only the first columns' leaving values and the last columns' entering
// values, which lie beyond the row's ends, are gathered into `edges`
// (room for 16 × (min(r, w) + 8) values).
__attribute__((target("avx2"))) void box_rows8_avx2(const float* const (&row)[8], float* const (&dst)[8], std::size_t w,
                                                    int r, float* edges) {
  const auto rr = static_cast<long long>(r), wl = static_cast<long long>(w);
  auto at = [&](std::size_t k, long long i) { return row[k][std::clamp(i, 0LL, wl - 1)]; };
  const __m256d n = _mm256_set1_pd(2.0 * r + 1);
  __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
  for (long long i = -rr; i <= rr; ++i) {
    s0 = _mm256_add_pd(s0, _mm256_cvtps_pd(_mm_setr_ps(at(0, i), at(1, i), at(2, i), at(3, i))));
    s1 = _mm256_add_pd(s1, _mm256_cvtps_pd(_mm_setr_ps(at(4, i), at(5, i), at(6, i), at(7, i))));
  }
  // Runs of four columns from x read the leaving values x - r ... x + 3 - r
  // in place once x >= r, and the entering values x + r + 1 ... x + r + 4
  // while x + r + 4 < w; before `inside_from` and from `inside_to` they come
  // from `edges`.
  const std::size_t w4 = w & ~std::size_t{3};
  const std::size_t inside_from = std::min(w4, (static_cast<std::size_t>(r) + 3) & ~std::size_t{3});
  const std::size_t inside_to =
      w >= static_cast<std::size_t>(r) + 5 ? std::min(w4, ((w - r - 5) & ~std::size_t{3}) + 4) : 0;
  const std::size_t room = std::min<std::size_t>(static_cast<std::size_t>(r), w) + 8;
  float* head[8];
  float* tail[8];
  for (std::size_t k = 0; k < 8; ++k) {
    head[k] = edges + k * room;
    tail[k] = edges + (8 + k) * room;
    for (std::size_t x = 0; x < inside_from; ++x) head[k][x] = at(k, static_cast<long long>(x) - rr);
    for (std::size_t x = inside_to; x < w4; ++x) tail[k][x - inside_to] = at(k, static_cast<long long>(x) + rr + 1);
  }
  // The runs in three stretches, each with its own sources.
  const std::size_t cut[4] = {0, std::min(inside_from, inside_to), std::max(inside_from, inside_to), w4};
  for (int part = 0; part < 3; ++part) {
    const std::size_t x = cut[part];
    if (cut[part + 1] == x) continue;
    const float* leave[8];
    const float* enter[8];
    float* out[8];
    for (std::size_t k = 0; k < 8; ++k) {
      leave[k] = x < inside_from ? head[k] + x : row[k] + (x - r);
      enter[k] = x < inside_to ? row[k] + (x + r + 1) : tail[k] + (x - inside_to);
      out[k] = dst[k] + x;
    }
    rows8_avx2(s0, s1, leave, enter, out, (cut[part + 1] - x) / 4, n);
  }
  double sum[8];
  _mm256_storeu_pd(sum, s0);
  _mm256_storeu_pd(sum + 4, s1);
  const double count = 2.0 * r + 1;
  for (std::size_t x = w4; x < w; ++x)
    for (std::size_t k = 0; k < 8; ++k) {
      dst[k][x] = static_cast<float>(sum[k] / count);
      sum[k] += at(k, static_cast<long long>(x) + rr + 1) - at(k, static_cast<long long>(x) - rr);
    }
}

// Horizontal box filter of radius r over every row, edges repeated. The
// work is split in groups of eight rows, the vector path's unit.
// Rows are reached through in_row(y) and out_row(y) for y in [0, height), so
// the same loop serves a whole plane and a band in a ring of rows.
template <class InRow, class OutRow>
void box_rows_at(const InRow& in_row, const OutRow& out_row, std::uint32_t width, std::uint32_t height, int r,
                 VectorPath path) {
  const std::size_t w = width, span = w + 2 * static_cast<std::size_t>(r) + 1;
  par::for_ranges((std::size_t{height} + 7) / 8,
                  [&](std::size_t g0, std::size_t g1) {
                    const std::size_t y0 = 8 * g0, y1 = std::min<std::size_t>(8 * g1, height);
                    constexpr std::size_t K = 4;
                    // Left uninitialised: every value read is written first.
                    const auto ext = std::make_unique_for_overwrite<float[]>(K * span);
                    auto pad = [&](std::size_t y, std::size_t k) {
                      const float* row = in_row(y);
                      float* e = ext.get() + k * span;
                      std::fill(e, e + r, row[0]);
                      std::copy(row, row + w, e + r);
                      std::fill(e + r + w, e + span, row[w - 1]);
                      return static_cast<const float*>(e);
                    };
                    std::size_t y = y0;
                    if (path == VectorPath::Avx2) {
                      const auto edges = std::make_unique_for_overwrite<float[]>(
                          16 * (std::min<std::size_t>(static_cast<std::size_t>(r), w) + 8));
                      for (; y + 8 <= y1; y += 8) {
                        const float* const rows[8] = {in_row(y),     in_row(y + 1), in_row(y + 2), in_row(y + 3),
                                                      in_row(y + 4), in_row(y + 5), in_row(y + 6), in_row(y + 7)};
                        float* const d[8] = {out_row(y),     out_row(y + 1), out_row(y + 2), out_row(y + 3),
                                             out_row(y + 4), out_row(y + 5), out_row(y + 6), out_row(y + 7)};
                        box_rows8_avx2(rows, d, w, r, edges.get());
                      }
                    }
                    for (; y + 4 <= y1; y += 4) {
                      const float* const e[4] = {pad(y, 0), pad(y + 1, 1), pad(y + 2, 2), pad(y + 3, 3)};
                      float* const d[4] = {out_row(y), out_row(y + 1), out_row(y + 2), out_row(y + 3)};
                      box_padded<4>(e, d, w, r);
                    }
                    for (; y < y1; ++y) {
                      const float* const e[1] = {pad(y, 0)};
                      float* const d[1] = {out_row(y)};
                      box_padded<1>(e, d, w, r);
                    }
                  },
                  2);
}

void box_rows(const float* in, float* out, std::uint32_t width, std::uint32_t height, int r, VectorPath path) {
  const std::size_t w = width;
  box_rows_at([&](std::size_t y) { return in + y * w; }, [&](std::size_t y) { return out + y * w; }, width, height, r,
              path);
}

// One column step of a single column, as every lane of the vector steps.
inline void box_col_one(double& sum, float add, float sub, float& dst, double count) {
  dst = static_cast<float>(sum / count);
  sum += add - sub;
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
  for (; k < m; ++k) box_col_one(sum[k], add[k], sub[k], dst[k], count);
}

// box_col_step four columns a vector, eight in flight. Over a whole plane
// the means go round the cache (`Stream`: streaming stores from the row's
// first 16-byte boundary on): a plain store first reads its line, and with
// several threads those reads took about half of the column pass's memory
// bandwidth. The caller fences the stores before its results are read. A
// band, read again at once by the next step, is better kept in the cache.
template <bool Stream>
__attribute__((target("avx2"))) void box_col_step_avx2(double* __restrict sum, const float* __restrict add,
                                                       const float* __restrict sub, float* __restrict dst,
                                                       std::size_t m, double count) {
  auto put = [](float* to, __m128 v) {
    if constexpr (Stream)
      _mm_stream_ps(to, v);
    else
      _mm_store_ps(to, v);
  };
  const __m256d n = _mm256_set1_pd(count);
  const std::size_t head = std::min(m, (16 - reinterpret_cast<std::uintptr_t>(dst) % 16) % 16 / sizeof(float));
  std::size_t k = 0;
  for (; k < head; ++k) box_col_one(sum[k], add[k], sub[k], dst[k], count);
  for (; k + 8 <= m; k += 8) {
    __m256d s0 = _mm256_loadu_pd(sum + k), s1 = _mm256_loadu_pd(sum + k + 4);
    put(dst + k, _mm256_cvtpd_ps(_mm256_div_pd(s0, n)));
    put(dst + k + 4, _mm256_cvtpd_ps(_mm256_div_pd(s1, n)));
    const __m128 d0 = _mm_sub_ps(_mm_loadu_ps(add + k), _mm_loadu_ps(sub + k));
    const __m128 d1 = _mm_sub_ps(_mm_loadu_ps(add + k + 4), _mm_loadu_ps(sub + k + 4));
    _mm256_storeu_pd(sum + k, _mm256_add_pd(s0, _mm256_cvtps_pd(d0)));
    _mm256_storeu_pd(sum + k + 4, _mm256_add_pd(s1, _mm256_cvtps_pd(d1)));
  }
  for (; k + 4 <= m; k += 4) {
    const __m256d s = _mm256_loadu_pd(sum + k);
    put(dst + k, _mm256_cvtpd_ps(_mm256_div_pd(s, n)));
    const __m128 d = _mm_sub_ps(_mm_loadu_ps(add + k), _mm_loadu_ps(sub + k));
    _mm256_storeu_pd(sum + k, _mm256_add_pd(s, _mm256_cvtps_pd(d)));
  }
  for (; k < m; ++k) box_col_one(sum[k], add[k], sub[k], dst[k], count);
}

// Vertical box filter of the rows [y0, y1) of a plane of `height` rows;
// columns are independent. in_row(y) gives the input row y (in range) and
// out_row(y) the output row; `sums` holds each column's running sum, set
// up here when y0 is 0 and carried to the next call otherwise, so a plane
// filtered in bands gets the bits of one call over all of it. Each thread
// sweeps one strip of whole rows from top to bottom, as wide as the threads
// allow: narrow strips would read the plane in short runs a row apart.
// `stream` sends the means round the cache (box_col_step_avx2).
template <class InRow, class OutRow>
void box_cols_at(const InRow& in_row, const OutRow& out_row, double* sums, std::uint32_t width, std::uint32_t height,
                 std::size_t y0, std::size_t y1, int r, VectorPath path, bool stream) {
  const long long h = height;
  const auto threads = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  par::for_ranges(
      width,
      [&](std::size_t x0, std::size_t x1) {
        const std::size_t m = x1 - x0;
        double* sum = sums + x0;
        const double count = 2.0 * r + 1;
        auto row = [&](long long y) { return in_row(static_cast<std::size_t>(std::clamp(y, 0LL, h - 1))); };
        if (y0 == 0) {
          std::fill(sum, sum + m, 0.0);
          for (long long i = -r; i <= r; ++i) {
            const float* src = row(i) + x0;
            for (std::size_t k = 0; k < m; ++k) sum[k] += src[k];
          }
        }
        for (auto y = static_cast<long long>(y0); y < static_cast<long long>(y1); ++y) {
          const float* add = row(y + r + 1) + x0;
          const float* sub = row(y - r) + x0;
          float* dst = out_row(static_cast<std::size_t>(y)) + x0;
          if (path == VectorPath::Avx2 && stream)
            box_col_step_avx2<true>(sum, add, sub, dst, m, count);
          else if (path == VectorPath::Avx2)
            box_col_step_avx2<false>(sum, add, sub, dst, m, count);
          else
            box_col_step(sum, add, sub, dst, m, count);
        }
        _mm_sfence();
      },
      std::max<std::size_t>(64, (width + threads - 1) / threads));
}

void box_cols(const float* in, float* out, std::uint32_t width, std::uint32_t height, int r, VectorPath path) {
  const std::size_t w = width;
  const auto sums = std::make_unique_for_overwrite<double[]>(w);
  box_cols_at([&](std::size_t y) { return in + y * w; }, [&](std::size_t y) { return out + y * w; }, sums.get(), width,
              height, 0, height, r, path, true);
}

int box_radius(float radius) { return std::max(1, static_cast<int>(std::round(radius * 0.85f))); }

}  // namespace

void blur_into(const float* src, float* dst, float* tmp, std::uint32_t width, std::uint32_t height, float radius,
               VectorPath path) {
  if (width == 0 || height == 0) return;
  if (!util::runs(path)) path = VectorPath::Plain;
  const int r = box_radius(radius);
  box_rows(src, tmp, width, height, r, path);
  box_cols(tmp, dst, width, height, r, path);
  for (int pass = 1; pass < 3; ++pass) {
    box_rows(dst, tmp, width, height, r, path);
    box_cols(tmp, dst, width, height, r, path);
  }
}

void blur_into(const float* src, float* dst, float* tmp, std::uint32_t width, std::uint32_t height, float radius) {
  blur_into(src, dst, tmp, width, height, radius, util::best_vector_path());
}

FreshFloats::FreshFloats(std::size_t count) {
  if (count == 0) return;
  const std::size_t bytes = count * sizeof(float);
  data_.reset(static_cast<float*>(std::malloc(bytes)));
  if (!data_) throw std::bad_alloc();
  // Only the whole 2 MB pages inside the block: rounding the block up to
  // them would hold up to 2 MB more a ring. Only advice: without huge pages
  // the block is still good memory.
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(data_.get());
  const std::uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1), end = (start + bytes) & ~(kHuge - 1);
  if (end > first) (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

std::uint64_t BandedBlur::bytes(std::uint32_t width, std::uint32_t height, float radius, std::size_t chunk) {
  chunk = std::max<std::size_t>(1, chunk);
  const std::uint64_t cap = std::min<std::size_t>(height, chunk + 2 * static_cast<std::size_t>(box_radius(radius)) + 2);
  const std::uint64_t band = std::min<std::size_t>(chunk, height);
  return std::uint64_t{width} * (3 * (4 * cap + 8) + 4 * band);
}

BandedBlur::BandedBlur(std::uint32_t width, std::uint32_t height, float radius, std::size_t chunk, VectorPath path)
    : width_(width),
      height_(height),
      r_(box_radius(radius)),
      chunk_(std::max<std::size_t>(1, chunk)),
      path_(util::runs(path) ? path : VectorPath::Plain) {
  // A stage writes `chunk` new rows while its next step still reads back to
  // r rows before the first row it has not given out, and that row is at
  // most r + 1 rows behind the rows it holds.
  cap_ = std::min<std::size_t>(height, chunk_ + 2 * static_cast<std::size_t>(r_) + 2);
  for (auto& st : stages_) {
    st.ring = FreshFloats(cap_ * width);
    st.sums.resize(width);
  }
  // One band for the three stages: a stage's rows are taken into the next
  // stage's ring before that stage writes its own into the band, and each
  // stage writes again only once the stages after it are done with it.
  band_ = FreshFloats(std::min<std::size_t>(chunk_, height) * width);
}

std::size_t BandedBlur::lag(float radius) { return 3 * (static_cast<std::size_t>(box_radius(radius)) + 1); }

BandedBlur::BandedBlur(std::uint32_t width, std::uint32_t height, float radius, std::size_t chunk)
    : BandedBlur(width, height, radius, chunk, util::best_vector_path()) {}

void BandedBlur::push(const float* rows, std::size_t count, const Emit& emit) {
  if (width_ == 0 || count == 0) return;
  feed(0, rows, std::min(count, height_ - stages_[0].in), emit);
}

void BandedBlur::feed(std::size_t s, const float* rows, std::size_t count, const Emit& emit) {
  Stage& st = stages_[s];
  const std::size_t w = width_, first = st.in;
  float* ring = st.ring.data();
  auto slot = [&](std::size_t y) { return ring + y % cap_ * w; };
  box_rows_at([&](std::size_t j) { return rows + j * w; }, [&](std::size_t j) { return slot(first + j); }, width_,
              static_cast<std::uint32_t>(count), r_, path_);
  st.in += count;
  // Row y takes the rows y - r ... y + r + 1 (edges repeated), so it is
  // ready once the row y + r + 1 or the last one has come.
  const auto lag = static_cast<std::size_t>(r_) + 1;
  const std::size_t ready = st.in == height_ ? height_ : (st.in > lag ? st.in - lag : 0);
  while (st.out < ready) {
    const std::size_t y0 = st.out, k = std::min(chunk_, ready - y0);
    float* band = band_.data();
    box_cols_at([&](std::size_t y) { return static_cast<const float*>(slot(y)); },
                [&](std::size_t y) { return band + (y - y0) * w; }, st.sums.data(), width_, height_, y0, y0 + k, r_,
                path_, false);
    st.out += k;
    if (s + 1 < stages_.size())
      feed(s + 1, band, k, emit);
    else
      emit(y0, k, band);
  }
}

}  // namespace bfx_core::develop::boxes
