// Set bits of a 64-bit word. std::popcount compiles to a libgcc call on the
// baseline x86-64 the build targets (no POPCNT assumed); this inline form is
// several times faster in the hash searches.
#pragma once

#include <cstdint>

namespace bfx_core::similarity {

inline int bits_set(std::uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<int>((x * 0x0101010101010101ull) >> 56);
}

}  // namespace bfx_core::similarity
