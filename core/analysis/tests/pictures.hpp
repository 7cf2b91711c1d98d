// Generated pictures for the analysis tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "core/analysis/plane.hpp"

namespace bfx_test {

struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;

  Picture() = default;
  Picture(std::uint32_t w, std::uint32_t h, std::uint8_t r = 0, std::uint8_t g = 0, std::uint8_t b = 0)
      : width(w), height(h), pixels(static_cast<std::size_t>(w) * h * 3) {
    for (std::size_t i = 0; i < pixels.size(); i += 3) {
      pixels[i] = r;
      pixels[i + 1] = g;
      pixels[i + 2] = b;
    }
  }
  bfx_core::analysis::RgbView view() const { return {width, height, pixels}; }
  std::uint8_t* at(std::uint32_t x, std::uint32_t y) {
    return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 3;
  }
  void set(std::uint32_t x, std::uint32_t y, std::uint8_t v) {
    auto* p = at(x, y);
    p[0] = p[1] = p[2] = v;
  }
};

inline Picture grey(std::uint32_t w, std::uint32_t h, std::uint8_t v) { return Picture(w, h, v, v, v); }

// Black and white squares of `cell` pixels.
inline Picture checkerboard(std::uint32_t w, std::uint32_t h, std::uint32_t cell, std::uint8_t dark = 30,
                            std::uint8_t light = 220) {
  Picture p(w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) p.set(x, y, ((x / cell) + (y / cell)) % 2 ? light : dark);
  }
  return p;
}

// Mean over a window of `length` pixels along (dx, dy), edges clamped.
inline Picture smear(const Picture& in, int dx, int dy, int length) {
  Picture out(in.width, in.height);
  const int w = static_cast<int>(in.width), h = static_cast<int>(in.height);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int k = -length / 2; k < length - length / 2; ++k) {
          const int sx = std::clamp(x + k * dx, 0, w - 1), sy = std::clamp(y + k * dy, 0, h - 1);
          sum += in.pixels[(static_cast<std::size_t>(sy) * in.width + sx) * 3 + c];
        }
        out.pixels[(static_cast<std::size_t>(y) * in.width + x) * 3 + c] =
            static_cast<std::uint8_t>((sum + length / 2) / length);
      }
    }
  }
  return out;
}

// A square box blur of the given radius (both directions).
inline Picture blur(const Picture& in, int radius) {
  return smear(smear(in, 1, 0, 2 * radius + 1), 0, 1, 2 * radius + 1);
}

// Adds Gaussian noise of deviation `sigma`, from a fixed start value: to every
// channel on its own, or (`grey`) the same to the three channels of a pixel.
inline Picture noisy(const Picture& in, double sigma, unsigned start = 7, bool grey = false) {
  Picture out = in;
  std::mt19937 gen(start);
  std::normal_distribution<double> dist(0.0, sigma);
  auto shifted = [](std::uint8_t v, double d) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(v + d), 0L, 255L));
  };
  for (std::size_t i = 0; i < out.pixels.size(); i += 3) {
    const double shared = grey ? dist(gen) : 0.0;
    for (std::size_t c = 0; c < 3; ++c) out.pixels[i + c] = shifted(out.pixels[i + c], grey ? shared : dist(gen));
  }
  return out;
}

// A mosaic of square blocks of random grey, sharp at every block edge.
inline Picture mosaic(std::uint32_t w, std::uint32_t h, std::uint32_t block = 6, unsigned start = 11) {
  Picture p(w, h);
  std::mt19937 gen(start);
  std::uniform_int_distribution<int> dist(20, 235);
  const std::uint32_t bw = (w + block - 1) / block, bh = (h + block - 1) / block;
  std::vector<std::uint8_t> shades(static_cast<std::size_t>(bw) * bh);
  for (auto& s : shades) s = static_cast<std::uint8_t>(dist(gen));
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) p.set(x, y, shades[(y / block) * bw + x / block]);
  }
  return p;
}

// A photograph-like picture: the mosaic's blocks (a side of w/96, at least 4)
// over a red gradient across and a blue one down, with grain from `grain`.
inline Picture graded_mosaic(std::uint32_t w, std::uint32_t h, unsigned start, std::uint32_t grain) {
  Picture p = mosaic(w, h, std::max<std::uint32_t>(w / 96, 4), start);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* px = p.at(x, y);
      grain = grain * 1103515245u + 12345u;
      const int noise = static_cast<int>((grain >> 16) % 7) - 3;
      px[0] = static_cast<std::uint8_t>(std::clamp((px[0] + x * 255 / w) / 2 + noise, 0u, 255u));
      px[1] = static_cast<std::uint8_t>(std::clamp(px[1] + noise, 0, 255));
      px[2] = static_cast<std::uint8_t>(std::clamp((px[2] + y * 255 / h) / 2 + noise, 0u, 255u));
    }
  }
  return p;
}

// Dark ground below a bright sky, the boundary through the centre tilted by
// `degrees` and softened over a few pixels as a lens renders it.
inline Picture horizon(double degrees, std::uint32_t w = 700, std::uint32_t h = 500) {
  Picture p(w, h);
  const double angle = degrees * 3.14159265358979 / 180.0;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const double distance = (y - h / 2.0) * std::cos(angle) - (x - w / 2.0) * std::sin(angle);
      const double ground = std::clamp(0.5 + distance / 3.0, 0.0, 1.0);
      p.set(x, y, static_cast<std::uint8_t>(std::lround(200.0 - 160.0 * ground)));
    }
  }
  return p;
}

}  // namespace bfx_test
