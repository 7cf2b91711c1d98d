// The row lookup of a `Lut`: triples one at a time, or eight at a time with
// AVX2, each giving the bits `Lut::apply` gives.
#include <immintrin.h>

#include <algorithm>
#include <bit>

#include "core/develop/lut.hpp"
#include "core/develop/rgb_lanes.hpp"
#include "core/util/cpu.hpp"

namespace bfx_core::develop::lut {

namespace {

static_assert(sizeof(Rgb) == 3 * sizeof(float), "the table is read as plain floats");

void rows_plain(const Lut& lut, const float* in, float* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const Rgb o = lut.apply({in[3 * i], in[3 * i + 1], in[3 * i + 2]});
    out[3 * i] = o[0];
    out[3 * i + 1] = o[1];
    out[3 * i + 2] = o[2];
  }
}

// Eight lanes each make the float steps of `Lut::apply`, in its order, so
// every lane gives that triple's bits; no fused multiply-add. The cells,
// tetrahedra and weights are found eight at a time; each triple's corners are
// then read whole (four floats) and weighed three channels at once, which is
// faster than gathering each channel of each corner.
class RowsAvx2 {
 public:
  // Whether the lanes can take this table: a whole cube, and a shaper of at
  // least two entries if any, of sizes whose float offsets fit 32 bits.
  static bool takes(const Lut& lut) {
    const std::size_t n = lut.size;
    const bool shaper_fits = !lut.shaper || (lut.shaper->size() >= 2 && lut.shaper->size() <= (1u << 24));
    return shaper_fits && n >= 2 && n <= 512 && lut.table.size() >= n * n * n;
  }

  // One triple's four corners weighed in [r g b -] lanes, in the lookup's
  // order of additions. The first three corners are never the last entry, so
  // their fourth float is the next entry's; the far corner may be, so it is
  // read one float early and moved into place.
  __attribute__((target("avx2"))) static __m128 triple(const float* T, const std::int32_t (&at)[4][8],
                                                       const float (&w)[4][8], int j) {
    const __m128 c0 = _mm_loadu_ps(T + at[0][j]), c1 = _mm_loadu_ps(T + at[1][j]), c2 = _mm_loadu_ps(T + at[2][j]);
    const __m128 c3 = _mm_castsi128_ps(_mm_bsrli_si128(_mm_castps_si128(_mm_loadu_ps(T + at[3][j] - 1)), 4));
    __m128 sum = _mm_add_ps(_mm_mul_ps(c0, _mm_broadcast_ss(&w[0][j])), _mm_mul_ps(c1, _mm_broadcast_ss(&w[1][j])));
    sum = _mm_add_ps(sum, _mm_mul_ps(c2, _mm_broadcast_ss(&w[2][j])));
    return _mm_add_ps(sum, _mm_mul_ps(c3, _mm_broadcast_ss(&w[3][j])));
  }

  __attribute__((target("avx2"))) static void run(const Lut& lut, const float* in, float* out, std::size_t count) {
    const std::int32_t n = static_cast<std::int32_t>(lut.size);
    const float* T = lut.table.data()->data();
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    const __m256 top = _mm256_set1_ps(static_cast<float>(lut.size - 1));
    const __m256i last_cell = _mm256_set1_epi32(n - 2), izero = _mm256_setzero_si256();
    const __m256i stride = _mm256_set1_epi32(n);
    bool unit[3];
    __m256 low[3], span[3];
    for (int k = 0; k < 3; ++k) {
      unit[k] = std::bit_cast<std::uint32_t>(lut.domain_min[k]) == 0 && lut.domain_max[k] == 1.0f;
      low[k] = _mm256_set1_ps(lut.domain_min[k]);
      span[k] = _mm256_set1_ps(lut.domain_max[k] - lut.domain_min[k]);
    }
    // Per tetrahedron (lane of the tables): the float offsets of its two
    // middle corners, and masks saying which fraction is largest, middle and
    // smallest (red or green; neither is blue).
    const std::int32_t dg = n, db = n * n;
    auto offset = [&](unsigned corner) {
      return 3 * (static_cast<std::int32_t>(corner & 1) + static_cast<std::int32_t>(corner >> 1 & 1) * dg +
                  static_cast<std::int32_t>(corner >> 2 & 1) * db);
    };
    alignas(32) std::int32_t second_of[8], third_of[8], red_of[3][8], green_of[3][8];
    for (int c = 0; c < 8; ++c) {
      const Tetra& t = kTetra[c];
      second_of[c] = offset(t.second);
      third_of[c] = offset(t.third);
      const std::uint8_t rank[3] = {t.hi, t.mid, t.lo};
      for (int j = 0; j < 3; ++j) {
        red_of[j][c] = rank[j] == 0 ? -1 : 0;
        green_of[j][c] = rank[j] == 1 ? -1 : 0;
      }
    }
    const __m256i seconds = _mm256_load_si256(reinterpret_cast<const __m256i*>(second_of));
    const __m256i thirds = _mm256_load_si256(reinterpret_cast<const __m256i*>(third_of));
    __m256i reds[3], greens[3];
    for (int j = 0; j < 3; ++j) {
      reds[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(red_of[j]));
      greens[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(green_of[j]));
    }
    const __m256i far = _mm256_set1_epi32(offset(7));
    const float* S = lut.shaper ? lut.shaper->data()->data() : nullptr;
    const std::int32_t m = lut.shaper ? static_cast<std::int32_t>(lut.shaper->size()) : 2;
    const __m256 shaper_top = _mm256_set1_ps(static_cast<float>(m - 1));
    const __m256i shaper_last = _mm256_set1_epi32(m - 2);
    __m256 shaper_low[3], shaper_span[3];
    for (int k = 0; k < 3; ++k) {
      shaper_low[k] = _mm256_set1_ps(lut.shaper_min[k]);
      shaper_span[k] = _mm256_set1_ps(lut.shaper_max[k] - lut.shaper_min[k]);
    }

    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
      const float* p = in + 3 * i;
      const rgb_lanes::Channels loaded = rgb_lanes::load8(p);
      __m256 c[3] = {loaded.r, loaded.g, loaded.b};
      if (S) {
        // The shaper's curves. A NaN has no defined entry index in the
        // lookup, so eight triples with one go to the plain lookup.
        __m256 t[3], nan = _mm256_setzero_ps();
#pragma GCC unroll 8
        for (int k = 0; k < 3; ++k) {
          const __m256 v = _mm256_div_ps(_mm256_sub_ps(c[k], shaper_low[k]), shaper_span[k]);
          t[k] = _mm256_min_ps(one, _mm256_max_ps(zero, v));
          nan = _mm256_or_ps(nan, _mm256_cmp_ps(t[k], t[k], _CMP_UNORD_Q));
        }
        if (_mm256_movemask_ps(nan) != 0) {
          rows_plain(lut, p, out + 3 * i, 8);
          continue;
        }
#pragma GCC unroll 8
        for (int k = 0; k < 3; ++k) {
          const __m256 x = _mm256_mul_ps(t[k], shaper_top);
          const __m256i at = _mm256_min_epi32(_mm256_cvttps_epi32(x), shaper_last);
          const __m256 f = _mm256_sub_ps(x, _mm256_cvtepi32_ps(at));
          const __m256i e = _mm256_add_epi32(at, _mm256_add_epi32(at, at));
          c[k] = _mm256_add_ps(_mm256_mul_ps(_mm256_i32gather_ps(S + k, e, 4), _mm256_sub_ps(one, f)),
                               _mm256_mul_ps(_mm256_i32gather_ps(S + k + 3, e, 4), f));
        }
      }

      __m256 fr[3];
      __m256i idx[3];
      // Unrolled: as loops, GCC keeps these vectors in memory.
#pragma GCC unroll 8
      for (int k = 0; k < 3; ++k) {
        const __m256 u = unit[k] ? c[k] : _mm256_div_ps(_mm256_sub_ps(c[k], low[k]), span[k]);
        // std::clamp's max then min: a NaN passes both and stays.
        const __m256 x = _mm256_mul_ps(_mm256_min_ps(one, _mm256_max_ps(zero, u)), top);
        // A NaN converts to INT_MIN, which the max takes to index 0 as the
        // lookup's failed x >= 0 does.
        idx[k] = _mm256_max_epi32(_mm256_min_epi32(_mm256_cvttps_epi32(x), last_cell), izero);
        fr[k] = _mm256_sub_ps(x, _mm256_cvtepi32_ps(idx[k]));
      }
      const __m256i base = _mm256_add_epi32(
          idx[0], _mm256_mullo_epi32(stride, _mm256_add_epi32(idx[1], _mm256_mullo_epi32(stride, idx[2]))));
      const __m256i e0 = _mm256_add_epi32(base, _mm256_add_epi32(base, base));

      const __m256 rg = _mm256_cmp_ps(fr[0], fr[1], _CMP_GT_OQ);
      const __m256 first =
          _mm256_blendv_ps(_mm256_cmp_ps(fr[2], fr[1], _CMP_GT_OQ), _mm256_cmp_ps(fr[1], fr[2], _CMP_GT_OQ), rg);
      const __m256 last =
          _mm256_blendv_ps(_mm256_cmp_ps(fr[2], fr[0], _CMP_GT_OQ), _mm256_cmp_ps(fr[0], fr[2], _CMP_GT_OQ), rg);
      const __m256i code =
          _mm256_or_si256(_mm256_and_si256(_mm256_castps_si256(rg), _mm256_set1_epi32(4)),
                          _mm256_or_si256(_mm256_and_si256(_mm256_castps_si256(first), _mm256_set1_epi32(2)),
                                          _mm256_and_si256(_mm256_castps_si256(last), _mm256_set1_epi32(1))));
      __m256 f[3];  // largest, middle, smallest fraction
#pragma GCC unroll 8
      for (int j = 0; j < 3; ++j) {
        const __m256 is_red = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(reds[j], code));
        const __m256 is_green = _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(greens[j], code));
        f[j] = _mm256_blendv_ps(_mm256_blendv_ps(fr[2], fr[1], is_green), fr[0], is_red);
      }
      const __m256 w0 = _mm256_sub_ps(one, f[0]), w1 = _mm256_sub_ps(f[0], f[1]), w2 = _mm256_sub_ps(f[1], f[2]),
                   w3 = f[2];
      const __m256i e1 = _mm256_add_epi32(e0, _mm256_permutevar8x32_epi32(seconds, code));
      const __m256i e2 = _mm256_add_epi32(e0, _mm256_permutevar8x32_epi32(thirds, code));
      const __m256i e3 = _mm256_add_epi32(e0, far);
      alignas(32) std::int32_t at[4][8];
      alignas(32) float w[4][8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(at[0]), e0);
      _mm256_store_si256(reinterpret_cast<__m256i*>(at[1]), e1);
      _mm256_store_si256(reinterpret_cast<__m256i*>(at[2]), e2);
      _mm256_store_si256(reinterpret_cast<__m256i*>(at[3]), e3);
      _mm256_store_ps(w[0], w0);
      _mm256_store_ps(w[1], w1);
      _mm256_store_ps(w[2], w2);
      _mm256_store_ps(w[3], w3);
      float* q = out + 3 * i;
#pragma GCC unroll 8
      for (int j = 0; j < 8; j += 4, q += 12) {
        const __m128 s0 = triple(T, at, w, j), s1 = triple(T, at, w, j + 1), s2 = triple(T, at, w, j + 2),
                     s3 = triple(T, at, w, j + 3);
        // Four triples into twelve floats.
        _mm_storeu_ps(q, _mm_insert_ps(s0, s1, 0x30));
        _mm_storeu_ps(q + 4, _mm_shuffle_ps(s1, s2, _MM_SHUFFLE(1, 0, 2, 1)));
        _mm_storeu_ps(q + 8,
                      _mm_shuffle_ps(_mm_shuffle_ps(s2, s3, _MM_SHUFFLE(0, 0, 2, 2)), s3, _MM_SHUFFLE(2, 1, 2, 0)));
      }
    }
    _mm256_zeroupper();  // before the plain code of the last triples
    rows_plain(lut, in + 3 * i, out + 3 * i, count - i);
  }
};

}  // namespace

void Lut::apply_rows(const float* in, float* out, std::size_t count) const {
  apply_rows(in, out, count, util::best_vector_path());
}

void Lut::apply_rows(const float* in, float* out, std::size_t count, VectorPath path) const {
  if (path == VectorPath::Avx2 && util::has_avx2() && RowsAvx2::takes(*this))
    return RowsAvx2::run(*this, in, out, count);
  rows_plain(*this, in, out, count);
}

}  // namespace bfx_core::develop::lut
