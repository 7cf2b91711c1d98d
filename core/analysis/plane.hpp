// The luma plane shared by the noise, sharpness and composition measurements,
// and its filters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "core/imaging/picture.hpp"

namespace bfx_core::analysis {

// An 8-bit RGB picture as the measurements read it: rows top to bottom, three
// bytes a pixel. Only whole pixels inside width × height count; a buffer
// shorter than that reads as black for the missing pixels.
struct RgbView {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> pixels;

  std::size_t pixel_count() const { return static_cast<std::size_t>(width) * height; }
  // Pixels actually present in the buffer (never more than width × height).
  std::size_t whole_pixels() const {
    const std::size_t present = pixels.size() / 3;
    return present < pixel_count() ? present : pixel_count();
  }
};

}  // namespace bfx_core::analysis

namespace bfx_core::analysis::plane {

// Leaves new samples uninitialised: a filter writes every sample of its
// output, and clearing a few megabytes first would cost more than the filter.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using Samples = std::vector<float, UninitialisedAllocator<float>>;

// A single-channel picture of 32-bit floats on the 0..255 scale, row-major.
struct Plane {
  Samples data;
  std::size_t width = 0;
  std::size_t height = 0;

  Plane() = default;
  // All samples 0.
  Plane(std::size_t w, std::size_t h) : data(w * h, 0.0f), width(w), height(h) {}
  // Samples left for the caller to write, every one of them.
  struct Uninitialised {};
  Plane(std::size_t w, std::size_t h, Uninitialised) : width(w), height(h) { data.resize(w * h); }

  // Y = (R × 0.2126 + G × 0.7152) + B × 0.0722 of every pixel, at the picture's size.
  static Plane luma(const RgbView& picture);
  // The luma of the picture fitted so that its longer side is at most
  // `max_edge` (each side rounded, at least 1); resized first when needed.
  static Plane luma_at(const imaging::RgbPicture& picture, std::uint32_t max_edge);

  float at(std::size_t x, std::size_t y) const { return data[y * width + x]; }
  float& at(std::size_t x, std::size_t y) { return data[y * width + x]; }
  const float* row(std::size_t y) const { return data.data() + y * width; }

  // Separable [1/4, 1/2, 1/4] blur, edges replicated.
  Plane blur3() const;
  // Sobel gradients (gx, gy); the border is 0.
  std::pair<Plane, Plane> sobel() const;
  // Running mean of `length | 1` samples along lines of direction (dx, dy),
  // one of (1, 0), (1, 1), (0, 1), (-1, 1); line ends repeat.
  Plane line_blur(int dx, int dy, std::size_t length) const;
  // The same into `out`, whose buffer is reused (it takes this plane's size).
  void line_blur_into(Plane& out, int dx, int dy, std::size_t length) const;
};

// Median-based noise deviation on the 0..255 scale (Laplacian-difference kernel
// at every second pixel); 0 for planes with a side of 2 or less.
float noise_sigma(const Plane& plane);

// The size of Plane::luma_at's result.
imaging::Size luma_size(const imaging::RgbPicture& picture, std::uint32_t max_edge);

// A rectangle of a plane; right and bottom exclusive.
struct Window {
  std::size_t left = 0, top = 0, right = 0, bottom = 0;
};

// What is read of a luma_at plane: its noise deviation and some windows of it.
struct LumaWindows {
  float sigma = 0;
  std::vector<Plane> windows;  // in the order asked; each cut to the plane
};

// noise_sigma(Plane::luma_at(picture, max_edge)) and the given windows of
// that plane, the same values, made one row at a time: the resized picture
// and the whole plane are never held, so the pass stays in the cache.
LumaWindows luma_windows_at(const imaging::RgbPicture& picture, std::uint32_t max_edge,
                            std::span<const Window> windows);

}  // namespace bfx_core::analysis::plane
