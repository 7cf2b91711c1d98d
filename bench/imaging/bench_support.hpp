// Inputs shared by the picture benchmarks, made once per process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "bench/smoke.hpp"
#include "core/imaging/picture.hpp"
#include "core/tests/jpeg_fixture.hpp"

namespace bfx_bench {

using bfx_core::imaging::RgbPicture;

// A camera-like scene: smooth gradients with fine texture and noise, so that
// entropy decoding and resampling do realistic work.
inline RgbPicture camera_scene(std::uint32_t w, std::uint32_t h) {
  RgbPicture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  std::uint32_t noise = 12345;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const int n = static_cast<int>((noise >> 24) & 15) - 8;
      const int texture = static_cast<int>(((x / 3) ^ (y / 5)) & 15);
      std::uint8_t* px = &p.pixels[(std::size_t{y} * w + x) * 3];
      const int r = static_cast<int>(x * 200 / w) + texture + n + 20;
      const int g = static_cast<int>(y * 180 / h) + texture / 2 + n + 30;
      const int b = 120 + static_cast<int>((x + y) % 97) / 2 + n;
      px[0] = static_cast<std::uint8_t>(r < 0 ? 0 : (r > 255 ? 255 : r));
      px[1] = static_cast<std::uint8_t>(g < 0 ? 0 : (g > 255 ? 255 : g));
      px[2] = static_cast<std::uint8_t>(b < 0 ? 0 : (b > 255 ? 255 : b));
    }
  }
  return p;
}

// A baseline JPEG with 4:2:0 chroma at quality 92, as cameras write them.
inline std::vector<std::uint8_t> camera_jpeg(const RgbPicture& p) {
  return bfx_test::encode_samples_jpeg(p.pixels.data(), p.width, p.height, 3, {92, false, false});
}

// The 24-megapixel (6000 × 4000) camera-like JPEG, made once.
inline const std::vector<std::uint8_t>& camera_jpeg_24mp() {
  static const std::vector<std::uint8_t> bytes = camera_jpeg(camera_scene(dimension(6000), dimension(4000)));
  return bytes;
}

// The same JPEG as a file in the temporary folder (BFX_BENCH_JPEG_FILE when
// set), written once and kept for later runs and for djpeg.
inline std::filesystem::path camera_jpeg_24mp_file() {
  if (const char* given = std::getenv("BFX_BENCH_JPEG_FILE")) return given;
  const auto path = std::filesystem::temp_directory_path() / full_or_tiny("bfx-bench-24mp.jpg", "bfx-bench-smoke.jpg");
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    const auto& bytes = camera_jpeg_24mp();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  return path;
}

}  // namespace bfx_bench
