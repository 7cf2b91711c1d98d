// The classic descriptor "classic-v1": colour layout, edge structure and colour
// content of a picture in 384 values; and the embedding blob form of vectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/analysis/plane.hpp"
#include "core/util/cpu.hpp"

namespace bfx_core::analysis::descriptor {

inline constexpr std::string_view kModelKey = "classic-v1";
inline constexpr std::size_t kLength = 384;

// The 384 L2-normalised values of a picture (any size, squeezed to 64 × 64).
std::vector<float> compute(const RgbView& picture);

// The 64 × 64 RGB picture the descriptor is made from: a separable tent-kernel
// resize widened by the reduction ratio. Stored descriptors depend on these
// exact weights, so they must never change.
std::vector<std::uint8_t> resize_64(const RgbView& picture);
// The same through the plain or the AVX2 loop, which give the same bytes.
std::vector<std::uint8_t> resize_64(const RgbView& picture, util::VectorPath path);

}  // namespace bfx_core::analysis::descriptor

namespace bfx_core::analysis::embedding {

// Little-endian 32-bit floats, no header.
std::vector<std::uint8_t> to_blob(std::span<const float> values);
// Whole 4-byte pieces as little-endian floats; leftover bytes are ignored.
std::vector<float> from_blob(std::span<const std::uint8_t> blob);

}  // namespace bfx_core::analysis::embedding
