#include "core/develop/grain.hpp"

namespace bfx_core::develop {

using grain::octave;
using grain::unit;

float grain_field(std::uint64_t x, std::uint64_t y, std::uint32_t salt, float cell) {
  const auto x32 = static_cast<std::uint32_t>(x), y32 = static_cast<std::uint32_t>(y);
  const float wn = 1.732f * unit((x32 * 0x9E3779B1u) ^ (y32 * 0x85EBCA77u) ^ (salt * 0xC2B2AE3Du + 0x159571E8u));
  if (cell <= 1) return wn * cell;
  const float u = (static_cast<float>(x) + 0.5f) / cell, v = (static_cast<float>(y) + 0.5f) / cell;
  const float n = 1.648f * (octave(u, v, salt) + octave(u + 0.5f, v + 0.5f, salt + 1));
  if (cell >= 2) return n;
  return std::sqrt(cell - 1) * n + std::sqrt(2 - cell) * wn;
}

float dither(std::uint64_t x, std::uint64_t y, int channel) {
  static constexpr std::uint32_t salt[3] = {0, 0xCB1AB31Fu, 0x9635663Eu};
  std::uint32_t h = (static_cast<std::uint32_t>(x) * 0x8DA6B343u) ^ (static_cast<std::uint32_t>(y) * 0xD8163841u);
  h ^= salt[channel];
  return static_cast<float>(mix32(h)) * 0x1p-24f * 0.998f + 0.001f;
}

}  // namespace bfx_core::develop
