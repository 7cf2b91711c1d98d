// The compositor's drawing surface over cairo: premultiplied 8-bit pixmaps
// and A8 coverage masks, fills and strokes of paths under a transform, paints
// (solid, gradient, picture), and pixmaps drawn onto pixmaps. Pixmaps keep
// cairo's own byte order (B, G, R, A on this processor) so cairo draws them
// without copies; `rgba` and `from_rgba` convert at the edges.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "core/booth/compose/geometry.hpp"
#include "core/util/cpu.hpp"

namespace bfx_core::booth::compose {

inline constexpr std::uint32_t kMaxPixmapWidth = 536'870'911;

struct Pixmap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> data;  // width × height × 4, premultiplied B, G, R, A

  // A transparent pixmap; none when a side is 0, the sides are beyond what
  // the rasteriser draws, or the memory cannot be had.
  static std::optional<Pixmap> make(std::uint32_t width, std::uint32_t height);
  // Premultiplied R, G, B, A bytes in the usual order, and back.
  std::vector<std::uint8_t> rgba() const;
  static Pixmap from_rgba(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba);
};

// One coverage byte a pixel, width × height, no padding.
struct Mask {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> data;
};

// A picture as a paint: its pixmap under a transform onto the target, pad
// spreading, bicubic (nearest for whole-pixel translations).
struct PicturePaint {
  const Pixmap* pixmap = nullptr;
  Transform transform;
};

using Paint = std::variant<paint::Color, paint::GradientPaint, PicturePaint>;

enum class Blend : std::uint8_t { SourceOver, DestinationOver, Plus };

// (v + ((v + 128) >> 8) + 128) >> 8: v / 255 rounded, exactly.
inline std::uint32_t div255(std::uint32_t v) { return (v + ((v + 128) >> 8) + 128) >> 8; }

// Fills `path` (in the coordinates `transform` maps onto the target).
void fill_path(Pixmap& target, const Path& path, const Transform& transform, const Paint& paint, bool even_odd,
               Blend blend = Blend::SourceOver);
// Strokes `path` under `transform` (the pen's width is in path units).
void stroke_path(Pixmap& target, const Path& path, const Transform& transform, const paint::Pen& pen,
                 const paint::Color& color);
// The coverage of `path` filled (non-zero or even-odd) on a width × height
// mask under `transform`; the stroke form strokes instead.
Mask fill_coverage(std::uint32_t width, std::uint32_t height, const Path& path, const Transform& transform,
                   bool even_odd);
Mask stroke_coverage(std::uint32_t width, std::uint32_t height, const Path& path, const Transform& transform,
                     const paint::Pen& pen, double tolerance);
// Fills the whole target with `paint` through a mask of the target's size.
void fill_through(Pixmap& target, const Mask& mask, const Paint& paint, Blend blend);
// Draws `source` with its top-left pixel at (x, y), nearest, with opacity.
void draw_pixmap(Pixmap& target, const Pixmap& source, std::int32_t x, std::int32_t y, float opacity,
                 Blend blend = Blend::SourceOver);
// Draws `source` under a transform with bilinear filtering.
void draw_pixmap_bilinear(Pixmap& target, const Pixmap& source, const Transform& transform, Blend blend);
// The alpha plane of a pixmap.
Mask alpha_of(const Pixmap& pixmap);

namespace detail {
// A turned picture sampled bicubically over the device rectangle (x0, y0, w,
// h); every path gives the same bits (the paints pick by the processor).
std::optional<Pixmap> sample_turned(const PicturePaint& picture, std::int32_t x0, std::int32_t y0, std::uint32_t w,
                                    std::uint32_t h, util::VectorPath path);
}  // namespace detail

}  // namespace bfx_core::booth::compose
