// Pictures made by the imaging tests.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/imaging/picture.hpp"

namespace bfx_test {

using bfx_core::imaging::RgbPicture;

// A picture whose pixel (x, y) is colour(x, y) = {r, g, b}.
template <class Colour>
RgbPicture make_picture(std::uint32_t w, std::uint32_t h, Colour&& colour) {
  RgbPicture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::array<int, 3> c = colour(x, y);
      std::uint8_t* px = &p.pixels[(std::size_t{y} * w + x) * 3];
      for (int i = 0; i < 3; ++i) px[i] = static_cast<std::uint8_t>(c[i]);
    }
  }
  return p;
}

inline RgbPicture flat_picture(std::uint32_t w, std::uint32_t h, int r, int g, int b) {
  return make_picture(w, h, [&](std::uint32_t, std::uint32_t) { return std::array<int, 3>{r, g, b}; });
}

// Deterministic detail: every pixel different from its neighbours.
inline RgbPicture busy_picture(std::uint32_t w, std::uint32_t h) {
  return make_picture(w, h, [](std::uint32_t x, std::uint32_t y) {
    const std::uint32_t v = (x * 2654435761u) ^ (y * 40503u + 17u);
    return std::array<int, 3>{static_cast<int>(v & 255), static_cast<int>((v >> 8) & 255),
                              static_cast<int>((x * 3 + y * 5) & 255)};
  });
}

// FNV-1a of the bytes: a short fingerprint for golden values.
inline std::uint64_t fingerprint(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t h = 1469598103934665603ULL;
  for (std::uint8_t b : bytes) {
    h ^= b;
    h *= 1099511628211ULL;
  }
  return h;
}

}  // namespace bfx_test
