// The 8-bit convolution passes of the resizer, in plain code and with SSE4.1,
// AVX2 and AVX-512. Every path sums the same integer products, so all give
// the same bits; the tests compare them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bfx_core::imaging::resize::kernels {

// Weights are 16-bit fixed point with at most this many fraction bits, so
// that sums of 8-bit samples stay within 32 bits.
inline constexpr int kMaxBits = 22;

// The taps of one axis: output pixel i reads `count[i]` source pixels from
// `start[i]` with the weights at weights[i * width], which have `bits`
// fraction bits and sum to exactly 1 << bits; unused weights are 0 and
// `width` is a multiple of 4.
struct Taps {
  std::vector<std::uint32_t> start;
  std::vector<std::uint32_t> count;
  std::vector<std::int16_t> weights;
  std::size_t width = 0;
  int bits = 14;
  // The horizontal pass's weights laid out for the vector code: for every two
  // output pixels and every group of four taps, the pairs (w0, w1) and
  // (w2, w3) four times over, the first pixel's in the low 128 bits and the
  // second's in the high 128 bits. Made by lay_out_pairs.
  std::vector<std::int32_t> pairs;
};

// Fills taps.pairs from taps.weights.
void lay_out_pairs(Taps& taps);

enum class Path { Scalar, Sse41, Avx2, Avx512 };

// The fastest path this processor runs.
Path best_path();
bool available(Path path);

// One output row of the vertical pass: sample i is the weighted sum of
// rows[t][i] for t < count; each row holds `samples` bytes.
void vertical_row(Path path, const std::uint8_t* const* rows, const std::int16_t* weights, std::uint32_t count,
                  int bits, std::size_t samples, std::uint8_t* out);

// One row of RGB pixels resampled to `out_width` pixels. Bytes up to
// `readable_end` may be read (at least the row itself); the vector code reads
// up to 16 bytes at a time and keeps within it.
void horizontal_row(Path path, const std::uint8_t* row, const std::uint8_t* readable_end, std::uint8_t* out,
                    std::size_t out_width, const Taps& taps);

}  // namespace bfx_core::imaging::resize::kernels
