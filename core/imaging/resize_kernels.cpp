/*
 * Computes weighted sums of 8-bit samples in fixed point, down a set of rows or along one row of
 * RGB pixels, in plain, SSE4.1, AVX2 and AVX-512 code. Each sum starts at half a unit, is shifted
 * right by the weights' bit count and is clamped to 0 to 255, so the paths agree byte for byte.
 * vertical_row and horizontal_row branch on a Path that the caller picks, usually from best_path.
 * The vector horizontal code reads weights from Taps::pairs, so lay_out_pairs must run after the
 * weights are set and before horizontal_row. What a wide loop can't take falls to narrower code,
 * in the end to the plain loops.
 */
#include "core/imaging/resize_kernels.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "core/util/cpu.hpp"

namespace bfx_core::imaging::resize::kernels {

namespace {

// Drops the fraction bits and clamps. The shift rounds down, negative values included, so callers
// add half a unit beforehand to get rounding to nearest. With bits = 8, -100 becomes -1 and then
// 0, while 76800 becomes 300 and then 255.
std::uint8_t clamp8(std::int32_t v, int bits) {
  v >>= bits;
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Two weights in one 32-bit lane, as pmaddwd pairs them.
std::int32_t pair(std::int16_t first, std::int16_t second) {
  // The casts to 16 bits keep a negative first weight from sign-extending over the second one:
  // pair(-1, 2) is 0x0002FFFF. The first weight must be in the low half, because the samples are
  // interleaved in that same order.
  return static_cast<std::int32_t>(static_cast<std::uint16_t>(first) |
                                   (static_cast<std::uint32_t>(static_cast<std::uint16_t>(second)) << 16));
}

// ---- plain code (also the tails of the vector paths) ----

void vertical_samples(const std::uint8_t* const* rows, const std::int16_t* k, std::uint32_t count, int bits,
                      std::size_t from, std::size_t to, std::uint8_t* out) {
  // Samples are independent of each other, so this works for any channel count. With bits = 2,
  // weights 3 and 1 and samples 10 and 13, the sum is 2 + 30 + 13 = 45, and 45 >> 2 = 11, the
  // rounded value of 10.75.
  for (std::size_t i = from; i < to; ++i) {
    // bits must be at least 1 for this shift to be valid. The running sum has to fit in 32 signed
    // bits, which limits how large the weights may be in total.
    std::int32_t sum = std::int32_t{1} << (bits - 1);
    for (std::uint32_t t = 0; t < count; ++t) sum += rows[t][i] * k[t];
    out[i] = clamp8(sum, bits);
  }
}

// Taps [from, count) of one output pixel, added to r, g, b.
void horizontal_taps(const std::uint8_t* p, const std::int16_t* k, std::uint32_t from, std::uint32_t count,
                     std::int32_t& r, std::int32_t& g, std::int32_t& b) {
  // `from` lets a vector loop hand over part-way through a pixel. It may already be past count
  // when the last group of four was only partly used; then nothing is added.
  for (std::uint32_t t = from; t < count; ++t) {
    const std::uint8_t* px = p + std::size_t{t} * 3;
    r += px[0] * k[t];
    g += px[1] * k[t];
    b += px[2] * k[t];
  }
}

// This path reads taps.weights directly, with taps.width entries reserved per output pixel of
// which the first count[x] are used. It needs neither taps.pairs nor any readable bytes beyond the
// pixels themselves.
void horizontal_scalar(const std::uint8_t* row, std::uint8_t* out, std::size_t out_width, const Taps& taps) {
  const std::int32_t half = std::int32_t{1} << (taps.bits - 1);
  for (std::size_t x = 0; x < out_width; ++x, out += 3) {
    std::int32_t r = half, g = half, b = half;
    horizontal_taps(row + std::size_t{taps.start[x]} * 3, taps.weights.data() + x * taps.width, 0, taps.count[x], r, g,
                    b);
    out[0] = clamp8(r, taps.bits);
    out[1] = clamp8(g, taps.bits);
    out[2] = clamp8(b, taps.bits);
  }
}

// ---- SSE4.1 ----

__attribute__((target("sse4.1"))) void vertical_sse41(const std::uint8_t* const* rows, const std::int16_t* k,
                                                      std::uint32_t count, int bits, std::size_t samples,
                                                      std::uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i shift = _mm_cvtsi32_si128(bits);
  const __m128i half = _mm_set1_epi32(std::int32_t{1} << (bits - 1));
  std::size_t i = 0;
  // Only whole blocks of 16 are loaded and stored, so neither the source rows nor `out` are
  // touched past `samples`.
  for (; i + 16 <= samples; i += 16) {
    __m128i s0 = half, s1 = half, s2 = half, s3 = half;
    for (std::uint32_t t = 0; t < count; t += 2) {
      const bool two = t + 1 < count;  // an odd last tap pairs with zeros
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t] + i));
      const __m128i b = two ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[t + 1] + i)) : zero;
      const __m128i kk = _mm_set1_epi32(pair(k[t], two ? k[t + 1] : std::int16_t{0}));
      // Interleaving the two rows puts sample i of both side by side. After widening with zeros,
      // one pmaddwd yields a[i] * k[t] + b[i] * k[t + 1] in each 32-bit lane.
      const __m128i lo = _mm_unpacklo_epi8(a, b);
      const __m128i hi = _mm_unpackhi_epi8(a, b);
      s0 = _mm_add_epi32(s0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), kk));
      s1 = _mm_add_epi32(s1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), kk));
      s2 = _mm_add_epi32(s2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), kk));
      s3 = _mm_add_epi32(s3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), kk));
    }
    s0 = _mm_sra_epi32(s0, shift);
    s1 = _mm_sra_epi32(s1, shift);
    s2 = _mm_sra_epi32(s2, shift);
    s3 = _mm_sra_epi32(s3, shift);
    // The two saturating packs do the clamping of clamp8: a lane of 300 stays 300 in 16 bits and
    // becomes 255, 70000 goes through 32767 to 255, and -5 becomes 0. The order s0 to s3 restores
    // the sample order that the unpacking split up.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_packus_epi16(_mm_packs_epi32(s0, s1), _mm_packs_epi32(s2, s3)));
  }
  // At most 15 samples are left here, and the plain loop rounds and clamps them the same way.
  vertical_samples(rows, k, count, bits, i, samples, out);
}

// The laid-out weight pairs of output pixel x, group g: (w0, w1) four times
// at [0], (w2, w3) four times at [4].
const std::int32_t* pairs_of(const Taps& taps, std::size_t x, std::size_t g) {
  // Output pixels are stored in twos, with 16 values per group: the even pixel owns [0..3] and
  // [8..11], the odd one [4..7] and [12..15]. A pixel's second weight pair is therefore 8 values
  // past the returned pointer, not 4. For taps.width = 8, x = 3 and g = 1 the offset is (1 * 2 +
  // 1) * 16 + 4 = 52.
  return taps.pairs.data() + ((x / 2) * (taps.width / 4) + g) * 16 + (x % 2) * 4;
}

// How many groups of four taps (16-byte reads from p) stay before `end`.
std::uint32_t groups_within(const std::uint8_t* p, const std::uint8_t* end, std::uint32_t wanted) {
  // p must not lie past `end`, or the difference wraps to a huge unsigned number and the limit is
  // lost.
  const std::size_t room = static_cast<std::size_t>(end - p);
  if (room < 16) return 0;
  // Each group advances 12 bytes (four pixels) but loads 16, so the last load needs 4 bytes more
  // than its pixels. With 40 bytes of room the loads start at 0, 12 and 24 and end exactly at 40,
  // giving 3 groups; with 39 bytes only 2 fit.
  const std::size_t fit = (room - 16) / 12 + 1;
  return wanted < fit ? wanted : static_cast<std::uint32_t>(fit);
}

// One output pixel with SSE4.1: groups of four taps, the rest in plain code.
__attribute__((target("sse4.1"))) void horizontal_pixel_sse41(const std::uint8_t* row, const std::uint8_t* readable_end,
                                                              std::uint8_t* out, std::size_t x, const Taps& taps) {
  // The bytes of pixels 0 and 1, and of pixels 2 and 3, spread to 16-bit
  // lanes as R0 R1 G0 G1 B0 B1 0 0, ready for pmaddwd with weight pairs.
  const __m128i first_pair = _mm_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1);
  const __m128i second_pair = _mm_setr_epi8(6, -1, 9, -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1);
  const std::uint8_t* p = row + std::size_t{taps.start[x]} * 3;
  const std::uint32_t count = taps.count[x];
  // With 6 taps two groups are wanted. If only 20 bytes are readable, one group fits and the plain
  // code takes taps 4 and 5. If both fit, the second group also multiplies two pixels past the
  // taps, so the padding weights up to taps.width must be 0.
  const std::uint32_t groups = groups_within(p, readable_end, (count + 3) / 4);
  __m128i sum = _mm_set1_epi32(std::int32_t{1} << (taps.bits - 1));
  for (std::uint32_t g = 0; g < groups; ++g) {
    const __m128i source = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + std::size_t{g} * 12));
    const std::int32_t* w = pairs_of(taps, x, g);
    sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_shuffle_epi8(source, first_pair),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(w))));
    sum = _mm_add_epi32(sum, _mm_madd_epi16(_mm_shuffle_epi8(source, second_pair),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 8))));
  }
  // Lanes 0, 1 and 2 hold the red, green and blue sums with the rounding half already in them.
  // They are taken out unshifted so that horizontal_taps can go on adding to them.
  std::int32_t r = _mm_cvtsi128_si32(sum);
  std::int32_t g = _mm_extract_epi32(sum, 1);
  std::int32_t b = _mm_extract_epi32(sum, 2);
  horizontal_taps(p, taps.weights.data() + x * taps.width, groups * 4, count, r, g, b);
  out[0] = clamp8(r, taps.bits);
  out[1] = clamp8(g, taps.bits);
  out[2] = clamp8(b, taps.bits);
}

__attribute__((target("sse4.1"))) void horizontal_sse41(const std::uint8_t* row, const std::uint8_t* readable_end,
                                                        std::uint8_t* out, std::size_t out_width, const Taps& taps) {
  for (std::size_t x = 0; x < out_width; ++x) horizontal_pixel_sse41(row, readable_end, out + x * 3, x, taps);
}

// ---- AVX2 ----

__attribute__((target("avx2"))) void vertical_avx2(const std::uint8_t* const* rows, const std::int16_t* k,
                                                   std::uint32_t count, int bits, std::size_t samples,
                                                   std::uint8_t* out) {
  const __m256i zero = _mm256_setzero_si256();
  const __m128i shift = _mm_cvtsi32_si128(bits);
  const __m256i half = _mm256_set1_epi32(std::int32_t{1} << (bits - 1));
  std::size_t i = 0;
  // The same scheme as vertical_sse41 with twice the width; an odd last tap is again paired with a
  // zero row and a zero weight.
  for (; i + 32 <= samples; i += 32) {
    __m256i s0 = half, s1 = half, s2 = half, s3 = half;
    for (std::uint32_t t = 0; t < count; t += 2) {
      const bool two = t + 1 < count;
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t] + i));
      const __m256i b = two ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t + 1] + i)) : zero;
      const __m256i kk = _mm256_set1_epi32(pair(k[t], two ? k[t + 1] : std::int16_t{0}));
      // Unpacking and packing both work within 128-bit halves, so the bytes
      // come back out in their own order.
      const __m256i lo = _mm256_unpacklo_epi8(a, b);
      const __m256i hi = _mm256_unpackhi_epi8(a, b);
      s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), kk));
      s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), kk));
      s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), kk));
      s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), kk));
    }
    s0 = _mm256_sra_epi32(s0, shift);
    s1 = _mm256_sra_epi32(s1, shift);
    s2 = _mm256_sra_epi32(s2, shift);
    s3 = _mm256_sra_epi32(s3, shift);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_packus_epi16(_mm256_packs_epi32(s0, s1), _mm256_packs_epi32(s2, s3)));
  }
  // The compiler leaves the upper halves dirty here (no vzeroupper on this
  // way out), and every non-VEX instruction after it would pay for that.
  _mm256_zeroupper();
  // This runs after the upper halves are cleared and finishes the up to 31 samples that do not
  // fill a block.
  vertical_samples(rows, k, count, bits, i, samples, out);
}

// ---- AVX-512 ----

// GCC 12 takes the intrinsics' deliberately undefined start values for
// uninitialized variables.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
// As vertical_avx2, 64 samples at a time, the multiply and the add of each
// pair of taps in one instruction (the same integer sums); the row's last
// samples through masked loads and stores.
__attribute__((target("avx512f,avx512bw,avx512vnni,avx2"))) void vertical_avx512(const std::uint8_t* const* rows,
                                                                                 const std::int16_t* k,
                                                                                 std::uint32_t count, int bits,
                                                                                 std::size_t samples,
                                                                                 std::uint8_t* out) {
  const __m512i zero = _mm512_setzero_si512();
  const __m128i shift = _mm_cvtsi32_si128(bits);
  const __m512i half = _mm512_set1_epi32(std::int32_t{1} << (bits - 1));
  for (std::size_t i = 0; i < samples; i += 64) {
    const std::size_t left = samples - i;
    // A shift by 64 would be undefined, so a full block gets its own case. With 5 samples left the
    // mask is binary 11111. The loop condition keeps `left` above 0.
    const __mmask64 mask = left >= 64 ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
    __m512i s0 = half, s1 = half, s2 = half, s3 = half;
    for (std::uint32_t t = 0; t < count; t += 2) {
      const bool two = t + 1 < count;  // an odd last tap pairs with zeros
      // Masked-off bytes are not accessed and read as 0, so the last block can't fault past the
      // end of a row.
      const __m512i a = _mm512_maskz_loadu_epi8(mask, rows[t] + i);
      const __m512i b = two ? _mm512_maskz_loadu_epi8(mask, rows[t + 1] + i) : zero;
      const __m512i kk = _mm512_set1_epi32(pair(k[t], two ? k[t + 1] : std::int16_t{0}));
      // Unpacking and packing both work within 128-bit quarters, so the
      // bytes come back out in their own order.
      const __m512i lo = _mm512_unpacklo_epi8(a, b);
      const __m512i hi = _mm512_unpackhi_epi8(a, b);
      // dpwssd is the form that does not saturate while accumulating, which keeps the sums equal
      // to those of the separate multiply and add.
      s0 = _mm512_dpwssd_epi32(s0, _mm512_unpacklo_epi8(lo, zero), kk);
      s1 = _mm512_dpwssd_epi32(s1, _mm512_unpackhi_epi8(lo, zero), kk);
      s2 = _mm512_dpwssd_epi32(s2, _mm512_unpacklo_epi8(hi, zero), kk);
      s3 = _mm512_dpwssd_epi32(s3, _mm512_unpackhi_epi8(hi, zero), kk);
    }
    s0 = _mm512_sra_epi32(s0, shift);
    s1 = _mm512_sra_epi32(s1, shift);
    s2 = _mm512_sra_epi32(s2, shift);
    s3 = _mm512_sra_epi32(s3, shift);
    _mm512_mask_storeu_epi8(out + i, mask, _mm512_packus_epi16(_mm512_packs_epi32(s0, s1), _mm512_packs_epi32(s2, s3)));
  }
  _mm256_zeroupper();  // as in vertical_avx2
}

// Two output pixels at once, one in each 128-bit half.
__attribute__((target("avx2"))) void horizontal_avx2(const std::uint8_t* row, const std::uint8_t* readable_end,
                                                     std::uint8_t* out, std::size_t out_width, const Taps& taps,
                                                     std::size_t from = 0) {
  const __m256i first_pair = _mm256_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1,  //
                                              0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1);
  const __m256i second_pair = _mm256_setr_epi8(6, -1, 9, -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1,  //
                                               6, -1, 9, -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1);
  const __m128i shift = _mm_cvtsi32_si128(taps.bits);
  const __m256i half = _mm256_set1_epi32(std::int32_t{1} << (taps.bits - 1));
  // The R, G, B bytes of four pixels (one 32-bit lane each) side by side.
  const __m128i compact = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  // `from` must be even: one 256-bit load takes the weights of two neighbouring output pixels, and
  // these lie together only when the first has an even index. Steps of 4 and 2 keep x even through
  // both vector loops.
  std::size_t x = from;
  // Four output pixels at a time, two in each sum, written with two stores.
  // Groups past a pixel's own taps have weights 0 and add nothing.
  for (; x + 3 < out_width; x += 4) {
    const std::uint8_t* p0 = row + std::size_t{taps.start[x]} * 3;
    const std::uint8_t* p1 = row + std::size_t{taps.start[x + 1]} * 3;
    const std::uint8_t* p2 = row + std::size_t{taps.start[x + 2]} * 3;
    const std::uint8_t* p3 = row + std::size_t{taps.start[x + 3]} * 3;
    // The four pixels share one loop, so it runs for the one with the most taps: counts of 5, 6, 6
    // and 9 give (9 + 3) / 4 = 3 groups.
    const std::uint32_t most =
        std::max(std::max(taps.count[x], taps.count[x + 1]), std::max(taps.count[x + 2], taps.count[x + 3]));
    const std::uint32_t wanted = (most + 3) / 4;
    // The last pixel starts no earlier than the others, so its room binds.
    if (groups_within(p3, readable_end, wanted) < wanted) break;
    __m256i first = half, second = half;
    // wa serves pixels x and x + 1, wb serves x + 2 and x + 3. Both move on by 16 values per
    // group, the size of one two-pixel group in taps.pairs.
    const std::int32_t* wa = pairs_of(taps, x, 0);
    const std::int32_t* wb = pairs_of(taps, x + 2, 0);
    for (std::uint32_t g = 0; g < wanted; ++g, wa += 16, wb += 16) {
      const __m256i a = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p0 + g * 12))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1 + g * 12)), 1);
      const __m256i b = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p2 + g * 12))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p3 + g * 12)), 1);
      first = _mm256_add_epi32(first, _mm256_madd_epi16(_mm256_shuffle_epi8(a, first_pair),
                                                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wa))));
      first = _mm256_add_epi32(first, _mm256_madd_epi16(_mm256_shuffle_epi8(a, second_pair),
                                                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wa + 8))));
      second = _mm256_add_epi32(second, _mm256_madd_epi16(_mm256_shuffle_epi8(b, first_pair),
                                                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wb))));
      second =
          _mm256_add_epi32(second, _mm256_madd_epi16(_mm256_shuffle_epi8(b, second_pair),
                                                     _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wb + 8))));
    }
    first = _mm256_sra_epi32(first, shift);
    second = _mm256_sra_epi32(second, shift);
    // Per 128-bit half: pixels x and x + 2 (low), x + 1 and x + 3 (high).
    const __m256i words = _mm256_packs_epi32(first, second);
    // Each half now begins with two pixels of four bytes, the fourth being 0. Interleaving the
    // halves by 32-bit units gives the order x, x + 1, x + 2, x + 3, and `compact` then drops the
    // fourth bytes.
    const __m256i bytes = _mm256_packus_epi16(words, words);
    const __m128i ordered = _mm_unpacklo_epi32(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
    const __m128i rgb = _mm_shuffle_epi8(ordered, compact);
    // Eight bytes here and four below make exactly the 12 bytes of four pixels, so nothing is
    // written past the end of the output row.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x * 3), rgb);
    const auto last = static_cast<std::uint32_t>(_mm_extract_epi32(rgb, 2));
    std::memcpy(out + x * 3 + 8, &last, 4);
  }
  for (; x + 1 < out_width; x += 2) {
    const std::uint8_t* p0 = row + std::size_t{taps.start[x]} * 3;
    const std::uint8_t* p1 = row + std::size_t{taps.start[x + 1]} * 3;
    const std::uint32_t wanted = (std::max(taps.count[x], taps.count[x + 1]) + 3) / 4;
    // The second pixel starts no earlier than the first, so its room binds.
    if (groups_within(p1, readable_end, wanted) < wanted) break;
    __m256i sum = half;
    const std::int32_t* w = pairs_of(taps, x, 0);
    for (std::uint32_t g = 0; g < wanted; ++g, w += 16) {
      const __m256i source = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p0 + g * 12))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1 + g * 12)), 1);
      sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_shuffle_epi8(source, first_pair),
                                                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w))));
      sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_shuffle_epi8(source, second_pair),
                                                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 8))));
    }
    sum = _mm256_sra_epi32(sum, shift);
    // The low four bytes of each half are one pixel's R, G, B and a 0. The repeated `sum` operands
    // only fill the rest of the register.
    const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(sum, sum), sum);
    const auto first = static_cast<std::uint32_t>(_mm256_cvtsi256_si32(packed));
    const auto second = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(packed, 1)));
    // Three bytes, not four: a fourth would spill into the next pixel, or past the row after the
    // last one.
    std::memcpy(out + x * 3, &first, 3);
    std::memcpy(out + x * 3 + 3, &second, 3);
  }
  _mm256_zeroupper();  // as in vertical_avx2
  // Takes an odd last pixel, and also pixels near the end of the source row whose 16-byte loads
  // would cross readable_end.
  for (; x < out_width; ++x) horizontal_pixel_sse41(row, readable_end, out + x * 3, x, taps);
}

// As horizontal_avx2, four output pixels at once, one in each 128-bit
// quarter; `from` and the pixels left over go the AVX2 way.
__attribute__((target("avx512f,avx512bw,avx2"))) void horizontal_avx512(const std::uint8_t* row,
                                                                        const std::uint8_t* readable_end,
                                                                        std::uint8_t* out, std::size_t out_width,
                                                                        const Taps& taps) {
  const __m512i first_pair =
      _mm512_broadcast_i32x4(_mm_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1));
  const __m512i second_pair =
      _mm512_broadcast_i32x4(_mm_setr_epi8(6, -1, 9, -1, 7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1));
  // Dword 0 of each quarter to dwords 0 to 3, then their first three bytes together.
  const __m512i firsts = _mm512_setr_epi32(0, 4, 8, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i squeeze = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m128i shift = _mm_cvtsi32_si128(taps.bits);
  const __m512i half = _mm512_set1_epi32(std::int32_t{1} << (taps.bits - 1));
  std::size_t x = 0;
  for (; x + 3 < out_width; x += 4) {
    const std::uint8_t* p0 = row + std::size_t{taps.start[x]} * 3;
    const std::uint8_t* p1 = row + std::size_t{taps.start[x + 1]} * 3;
    const std::uint8_t* p2 = row + std::size_t{taps.start[x + 2]} * 3;
    const std::uint8_t* p3 = row + std::size_t{taps.start[x + 3]} * 3;
    const std::uint32_t wanted =
        (std::max(std::max(taps.count[x], taps.count[x + 1]), std::max(taps.count[x + 2], taps.count[x + 3])) + 3) / 4;
    // The last pixel starts no earlier than the others, so its room binds.
    if (groups_within(p3, readable_end, wanted) < wanted) break;
    __m512i sum = half;
    const std::int32_t* w01 = pairs_of(taps, x, 0);
    const std::int32_t* w23 = pairs_of(taps, x + 2, 0);
    for (std::uint32_t g = 0; g < wanted; ++g, w01 += 16, w23 += 16) {
      __m512i source = _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p0 + g * 12)));
      source = _mm512_inserti32x4(source, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1 + g * 12)), 1);
      source = _mm512_inserti32x4(source, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p2 + g * 12)), 2);
      source = _mm512_inserti32x4(source, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p3 + g * 12)), 3);
      // Quarters 0 and 1 take their weights from w01 and quarters 2 and 3 from w23, matching the
      // order in which p0 to p3 were inserted into `source`.
      const __m512i first =
          _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(w01))),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w23)), 1);
      const __m512i second =
          _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(w01 + 8))),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w23 + 8)), 1);
      sum = _mm512_add_epi32(sum, _mm512_madd_epi16(_mm512_shuffle_epi8(source, first_pair), first));
      sum = _mm512_add_epi32(sum, _mm512_madd_epi16(_mm512_shuffle_epi8(source, second_pair), second));
    }
    sum = _mm512_sra_epi32(sum, shift);
    const __m512i packed = _mm512_packus_epi16(_mm512_packs_epi32(sum, sum), sum);
    // After packing, each quarter starts with its pixel's R, G, B and 0. The permutation gathers
    // these four dwords into the low 128 bits, where `squeeze` makes them 12 adjacent bytes.
    const __m128i four = _mm_shuffle_epi8(_mm512_castsi512_si128(_mm512_permutexvar_epi32(firsts, packed)), squeeze);
    alignas(16) std::uint8_t bytes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(bytes), four);
    // The vector is 16 bytes wide but only 12 belong to these pixels, hence the detour through a
    // local buffer.
    std::memcpy(out + x * 3, bytes, 12);
  }
  _mm256_zeroupper();  // as in vertical_avx2
  // x is a multiple of 4 here, whether the loop ran out or broke off, so the even start that
  // horizontal_avx2 needs is kept.
  horizontal_avx2(row, readable_end, out, out_width, taps, x);
}
#pragma GCC diagnostic pop

// Tests the widest path first. AVX-512 is chosen only with VNNI, because vertical_avx512 uses
// dpwssd; a processor without it gets a narrower path.
Path detect() {
  const util::CpuFeatures& cpu = util::cpu();
  if (cpu.avx512_vnni) return Path::Avx512;
  if (cpu.avx2) return Path::Avx2;
  if (cpu.sse41) return Path::Sse41;
  return Path::Scalar;
}

}  // namespace

// Detection runs once, on the first call; the initialization of a local static is thread-safe, so
// concurrent first calls get the same answer.
Path best_path() {
  static const Path path = detect();
  return path;
}

// Derived from best_path alone, treating the paths as a ladder in which a processor able to run
// one can run all the narrower ones. The vector code needs this too, as horizontal_avx512 falls
// back to the AVX2 code and that to the SSE4.1 code.
bool available(Path path) {
  switch (path) {
    case Path::Scalar:
      return true;
    case Path::Sse41:
      return best_path() != Path::Scalar;
    case Path::Avx2:
      return best_path() == Path::Avx2 || best_path() == Path::Avx512;
    case Path::Avx512:
      return best_path() == Path::Avx512;
  }
  return false;
}

// The path is not checked against the processor, so pass one for which available() is true;
// otherwise the program may stop on an illegal instruction. `samples` counts bytes, not pixels,
// and each of the `count` rows must hold that many.
void vertical_row(Path path, const std::uint8_t* const* rows, const std::int16_t* weights, std::uint32_t count,
                  int bits, std::size_t samples, std::uint8_t* out) {
  switch (path) {
    case Path::Avx512:
      return vertical_avx512(rows, weights, count, bits, samples, out);
    case Path::Avx2:
      return vertical_avx2(rows, weights, count, bits, samples, out);
    case Path::Sse41:
      return vertical_sse41(rows, weights, count, bits, samples, out);
    case Path::Scalar:
      return vertical_samples(rows, weights, count, bits, 0, samples, out);
  }
}

// readable_end is the end of the bytes that may be loaded from `row`, which can lie past the last
// pixel. More room there lets more pixels stay in the vector loops but does not change the result.
// The plain path ignores it.
void horizontal_row(Path path, const std::uint8_t* row, const std::uint8_t* readable_end, std::uint8_t* out,
                    std::size_t out_width, const Taps& taps) {
  switch (path) {
    case Path::Avx512:
      return horizontal_avx512(row, readable_end, out, out_width, taps);
    case Path::Avx2:
      return horizontal_avx2(row, readable_end, out, out_width, taps);
    case Path::Sse41:
      return horizontal_sse41(row, readable_end, out, out_width, taps);
    case Path::Scalar:
      return horizontal_scalar(row, out, out_width, taps);
  }
}

// Copies the weights into the order in which the vector loops load them, replacing earlier
// contents. It must be run again whenever start, width or weights change. taps.width has to be a
// multiple of 4, since weights after the last whole group would not be copied.
void lay_out_pairs(Taps& taps) {
  const std::size_t out_width = taps.start.size();
  const std::size_t groups = taps.width / 4;
  // An odd number of output pixels is rounded up to a full two-pixel block, and the absent pixel's
  // weights stay 0. For 5 pixels and a width of 8 that is 3 * 2 * 16 = 96 values.
  taps.pairs.assign(((out_width + 1) / 2) * groups * 16, 0);
  for (std::size_t x = 0; x < out_width; ++x) {
    const std::int16_t* k = taps.weights.data() + x * taps.width;
    for (std::size_t g = 0; g < groups; ++g) {
      std::int32_t* w = taps.pairs.data() + ((x / 2) * groups + g) * 16 + (x % 2) * 4;
      for (int i = 0; i < 4; ++i) {
        // Each weight pair is repeated four times, once per 32-bit lane, because R, G, B and the
        // unused lane of a pixel are multiplied by the same two weights. The second pair goes to
        // [8] because [4] belongs to the neighbouring pixel.
        w[i] = pair(k[4 * g], k[4 * g + 1]);
        w[8 + i] = pair(k[4 * g + 2], k[4 * g + 3]);
      }
    }
  }
}

}  // namespace bfx_core::imaging::resize::kernels
