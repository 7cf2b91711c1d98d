/*
 * Turns face features into stored bytes and back, and does the scalar arithmetic on them. Decoding
 * and encoding undo each other for whole floats, and sums and products stop at the shorter length,
 * so unequal lengths never read past an end.
 */
#include "core/catalog/people_features.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "core/catalog/people.hpp"

namespace bfx_core::catalog::people {

// Element-wise sum over the first feature's length.
void add_into(std::vector<float>& sum, std::span<const float> feature) {
  const std::size_t n = std::min(sum.size(), feature.size());
  for (std::size_t i = 0; i < n; ++i) sum[i] += feature[i];
}

std::vector<float> decode_feature(std::span<const std::uint8_t> blob) {
  // One to three trailing bytes are dropped: 10 bytes give two floats, an empty blob gives none.
  std::vector<float> out(blob.size() / 4);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::uint32_t bits =
        static_cast<std::uint32_t>(blob[4 * i]) | static_cast<std::uint32_t>(blob[4 * i + 1]) << 8 |
        static_cast<std::uint32_t>(blob[4 * i + 2]) << 16 | static_cast<std::uint32_t>(blob[4 * i + 3]) << 24;
    out[i] = std::bit_cast<float>(bits);
  }
  return out;
}

std::vector<std::uint8_t> encode_feature(std::span<const float> feature) {
  std::vector<std::uint8_t> out(feature.size() * 4);
  for (std::size_t i = 0; i < feature.size(); ++i) {
    const auto bits = std::bit_cast<std::uint32_t>(feature[i]);
    // Low byte first on any machine, as the decoder expects: 1.0f, bits 0x3F800000, is stored as
    // 00 00 80 3F.
    for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<std::uint8_t>(bits >> (8 * b));
  }
  return out;
}

float dot(std::span<const float> a, std::span<const float> b) {
  float sum = 0.0f;
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

bool is_usable(bool pinned, double width, double score) {
  // A NaN width or score fails its comparison, so only a pin lets such a face through.
  return pinned || (width >= kMinFaceWidth && score >= kMinFaceScore);
}

}  // namespace bfx_core::catalog::people
