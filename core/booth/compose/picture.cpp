/*
 * Turns a source picture into premultiplied B, G, R, A pixels sized for where they land on the
 * canvas. Control runs from picture_painting, which premultiplies an RGBA image, through picture,
 * which works out the visible part and how it is mirrored or turned, to resample, which filters
 * the source and pads its edges. Photos and cut-outs use the same resample path but get their
 * channel order at different points: cut-outs in cutout_block, photos in the final row copy. Input
 * that cannot be drawn comes back as an empty optional or NoPainting rather than an exception.
 */
#include <immintrin.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "core/booth/compose/compositor.hpp"
#include "core/booth/compose/numbers.hpp"
#include "core/imaging/resize.hpp"
#include "core/log.hpp"
#include "core/util/cpu.hpp"

namespace bfx_core::booth::compose {

using namespace num;

namespace {

// Pixels [from, to) of an RGB row as opaque B, G, R, A.
void bgra_of_rgb(const std::uint8_t* rgb, std::uint8_t* bgra, std::uint32_t from, std::uint32_t to) {
  for (std::uint32_t x = from; x < to; ++x) {
    bgra[x * 4] = rgb[x * 3 + 2];
    bgra[x * 4 + 1] = rgb[x * 3 + 1];
    bgra[x * 4 + 2] = rgb[x * 3];
    bgra[x * 4 + 3] = 255;
  }
}

// The same, four pixels a shuffle while sixteen bytes can be read; the
// bytes are only moved, so the result is the plain loop's.
__attribute__((target("ssse3"))) void bgra_of_rgb_ssse3(const std::uint8_t* rgb, std::uint8_t* bgra, std::uint32_t n) {
  // An index of -1 makes the shuffle write zero, which leaves the fourth byte of each pixel free
  // for the OR with opaque to set to 255.
  const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  std::uint32_t x = 0;
  // A load takes 16 bytes, a little over five RGB pixels, so six must remain even though four are
  // converted. With n = 9 the loop runs once, since 4 + 6 > 9, and the plain loop finishes pixels
  // 4 to 8.
  for (; std::uint64_t{x} + 6 <= n; x += 4) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rgb + std::size_t{x} * 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bgra + std::size_t{x} * 4),
                     _mm_or_si128(_mm_shuffle_epi8(in, order), opaque));
  }
  bgra_of_rgb(rgb, bgra, x, n);
}

// At four bytes a pixel, a row this wide takes 2,147,483,644 bytes, so the 32-bit x * 4 indices in
// bgra_of_rgb cannot wrap for sizes that picture lets through.
constexpr std::uint32_t kMaxPictureWidth = 536'870'911;

// The premultiplied sub-picture of a cut-out: the photo's colour (blended
// with the edge picture where it has alpha), alpha from the mask.
std::vector<std::uint8_t> cutout_block(const PictureSource& source, std::uint32_t x0, std::uint32_t y0, std::uint32_t w,
                                       std::uint32_t h) {
  const imaging::RgbPicture& photo = *source.photo;
  std::vector<std::uint8_t> out(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // The photo, mask and edge picture share one index, so all three must have the photo's
      // dimensions; resample checks this before calling.
      const std::size_t i = std::size_t{y0 + y} * photo.width + x0 + x;
      std::uint32_t c[3] = {photo.pixels[i * 3], photo.pixels[i * 3 + 1], photo.pixels[i * 3 + 2]};
      if (source.edge) {
        const std::uint8_t* e = source.edge->rgba.data() + i * 4;
        const std::uint32_t a = e[3];
        if (a > 0) {
          // A rounded blend: e = 200, a = 128 over c = 100 gives (25600 + 12700 + 127) / 255 =
          // 150. The edge's alpha affects the colour only, never the output alpha.
          for (int k = 0; k < 3; ++k) c[k] = (e[k] * a + c[k] * (255 - a) + 127) / 255;
        }
      }
      const std::uint32_t m = (*source.mask)[i];
      std::uint8_t* o = out.data() + (std::size_t{y} * w + x) * 4;
      // Stored in cairo's order: B, G, R, A.
      o[0] = static_cast<std::uint8_t>((c[2] * m + 127) / 255);
      o[1] = static_cast<std::uint8_t>((c[1] * m + 127) / 255);
      o[2] = static_cast<std::uint8_t>((c[0] * m + 127) / 255);
      o[3] = static_cast<std::uint8_t>(m);
    }
  }
  return out;
}

}  // namespace

// Scales colour and alpha alike, so the pixels stay premultiplied. Opacity becomes a 16.16 factor:
// 0.5 gives k = 32768 and turns 255 into 128, while 1 gives 65536 and changes nothing. The opacity
// must not be NaN, which clamp would pass on to the integer conversion.
void fade(std::vector<std::uint8_t>& bytes, float opacity) {
  const double o = std::clamp(static_cast<double>(opacity), 0.0, 1.0);
  const auto k = static_cast<std::uint32_t>(std::floor(o * 65536.0 + 0.5));
  for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>((b * k + 32768) >> 16);
}

// The window is the rectangle of the source, in source pixels, that fills the width by height
// output; it may reach past the source. Only the overlapping part is filtered, and the rest
// repeats the nearest edge pixels.
std::optional<Pixmap> resample(const PictureSource& source, const Window& window, std::uint32_t width,
                               std::uint32_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  std::uint32_t src_w = 0, src_h = 0;
  if (source.kind == PictureSource::Kind::Premultiplied) {
    if (!source.premultiplied) return std::nullopt;
    src_w = source.premultiplied->width;
    src_h = source.premultiplied->height;
    if (source.premultiplied->data.size() != std::size_t{src_w} * src_h * 4) return std::nullopt;
  } else {
    if (!source.photo || !source.photo->well_formed()) return std::nullopt;
    src_w = source.photo->width;
    src_h = source.photo->height;
    if (source.kind == PictureSource::Kind::Cutout) {
      if (!source.mask || source.mask->size() != std::size_t{src_w} * src_h) return std::nullopt;
      if (source.edge && source.edge->rgba.size() != std::size_t{src_w} * src_h * 4) return std::nullopt;
    }
  }
  if (src_w == 0 || src_h == 0) return std::nullopt;
  const double sx = window.width / width, sy = window.height / height;
  // Written as !(sx > 0) so that NaN is refused along with zero and negative scales.
  if (!(sx > 0) || !(sy > 0) || !std::isfinite(sx) || !std::isfinite(sy)) return std::nullopt;
  // Finds the output pixels [d0, d1) that lie wholly inside the source, and the source range [s0,
  // s1] they cover. With origin -10, scale 2, 100 output and 150 source pixels, d0 = 5 and d1 =
  // 80, covering 0 to 150.
  const auto span = [](double origin, double scale, std::uint32_t out, std::uint32_t in, std::uint32_t& d0,
                       std::uint32_t& d1, double& s0, double& s1) {
    const double a = std::clamp(std::ceil(-origin / scale), 0.0, static_cast<double>(out));
    const double b = std::clamp(std::floor((in - origin) / scale), a, static_cast<double>(out));
    d0 = static_cast<std::uint32_t>(a);
    d1 = static_cast<std::uint32_t>(b);
    s0 = std::clamp(origin + d0 * scale, 0.0, static_cast<double>(in));
    s1 = std::clamp(origin + d1 * scale, s0, static_cast<double>(in));
  };
  std::uint32_t dx0, dx1, dy0, dy1;
  double sx0, sx1, sy0, sy1;
  span(window.x, sx, width, src_w, dx0, dx1, sx0, sx1);
  span(window.y, sy, height, src_h, dy0, dy1, sy0, sy1);
  if (dx1 <= dx0 || dy1 <= dy0 || sx1 <= sx0 || sy1 <= sy0) return std::nullopt;
  const std::uint32_t bw = dx1 - dx0, bh = dy1 - dy0;
  using imaging::resize::Filter;
  // Only the horizontal reduction decides: a photo or cut-out shrunk four times or more takes
  // CatmullRom, so 4000 source pixels into 1000 does and 3999 does not.
  const Filter filter = source.kind == PictureSource::Kind::Premultiplied || (sx1 - sx0) < 4.0 * bw
                            ? Filter::Lanczos3
                            : Filter::CatmullRom;
  std::vector<std::uint8_t> block;
  std::uint32_t channels = 4;
  try {
    switch (source.kind) {
      case PictureSource::Kind::Photo:
        channels = 3;
        block = imaging::resize::convolve_rect(source.photo->pixels, src_w, src_h, 3, {sx0, sy0, sx1 - sx0, sy1 - sy0},
                                               bw, bh, filter);
        break;
      case PictureSource::Kind::Premultiplied:
        block = imaging::resize::convolve_rect(source.premultiplied->data, src_w, src_h, 4,
                                               {sx0, sy0, sx1 - sx0, sy1 - sy0}, bw, bh, filter);
        break;
      case PictureSource::Kind::Cutout: {
        // Lanczos3 reaches three pixels each way, widened by the scale when shrinking. The block
        // therefore carries that margin, 7 pixels at a scale of 2, so the filter sees real
        // neighbours. The rectangle passed on is relative to the block's corner.
        const double mx = std::max(sx, 1.0) * 3 + 1, my = std::max(sy, 1.0) * 3 + 1;
        const auto x0 = static_cast<std::uint32_t>(std::clamp(std::floor(sx0 - mx), 0.0, static_cast<double>(src_w)));
        const auto y0 = static_cast<std::uint32_t>(std::clamp(std::floor(sy0 - my), 0.0, static_cast<double>(src_h)));
        const auto x1 = static_cast<std::uint32_t>(
            std::clamp(std::ceil(sx1 + mx), static_cast<double>(x0), static_cast<double>(src_w)));
        const auto y1 = static_cast<std::uint32_t>(
            std::clamp(std::ceil(sy1 + my), static_cast<double>(y0), static_cast<double>(src_h)));
        const std::vector<std::uint8_t> sub = cutout_block(source, x0, y0, x1 - x0, y1 - y0);
        block = imaging::resize::convolve_rect(sub, x1 - x0, y1 - y0, 4, {sx0 - x0, sy0 - y0, sx1 - sx0, sy1 - sy0}, bw,
                                               bh, filter);
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    log::warn("booth", "booth picture resize failed: out of memory");
    return std::nullopt;
  }
  // The row copies below read bw * channels bytes from each of bh rows, so a block of another size
  // must stop here.
  if (block.size() != std::size_t{bw} * bh * channels) {
    log::warn("booth", "booth picture resize failed: the resizer gave no pixels");
    return std::nullopt;
  }
  auto out = Pixmap::make(width, height);
  if (!out) return std::nullopt;
  // Each block row goes straight to its place in the pixmap's order (B, G,
  // R, A), the first and last pixels padding out to the sides.
  const bool shuffle = util::cpu().sse41;
  for (std::uint32_t y = 0; y < height; ++y) {
    // Rows above or below the block repeat its first or last row: with dy0 = 5 and dy1 = 80, y = 3
    // reads row 0 and y = 90 reads row 74.
    const std::uint32_t by = std::clamp(y, dy0, dy1 - 1) - dy0;
    const std::uint8_t* b = block.data() + std::size_t{by} * bw * channels;
    std::uint8_t* o = out->data.data() + std::size_t{y} * width * 4;
    std::uint8_t* inside = o + std::size_t{dx0} * 4;
    if (channels == 3) {
      if (shuffle) {
        bgra_of_rgb_ssse3(b, inside, bw);
      } else {
        bgra_of_rgb(b, inside, 0, bw);
      }
    } else {
      std::copy_n(b, std::size_t{bw} * 4, inside);
    }
    for (std::uint32_t x = 0; x < dx0; ++x) std::copy_n(inside, 4, o + std::size_t{x} * 4);
    const std::uint8_t* last = inside + (std::size_t{bw} - 1) * 4;
    for (std::uint32_t x = dx1; x < width; ++x) std::copy_n(last, 4, o + std::size_t{x} * 4);
  }
  return out;
}

// The box is in the layer's coordinates before its transform, while allowed is in canvas pixels.
// Only their overlap is resampled, which bounds the work for a layer lying mostly off the canvas.
std::optional<PlacedPicture> picture(const PictureSource& source, const Window& window, const Bounds& box,
                                     const Placement& placement, const Bounds& allowed) {
  auto mapped = outline::bounds(box, placement.transform);
  if (!mapped) return std::nullopt;
  Bounds vis{std::max(mapped->left, allowed.left), std::max(mapped->top, allowed.top),
             std::min(mapped->right, allowed.right), std::min(mapped->bottom, allowed.bottom)};
  if (!vis.valid() || !(vis.right > vis.left) || !(vis.bottom > vis.top)) return std::nullopt;
  const double bw = static_cast<double>(box.right) - box.left, bh = static_cast<double>(box.bottom) - box.top;
  const double s_x = window.width / bw, s_y = window.height / bh;
  if (!std::isfinite(s_x) || !std::isfinite(s_y)) return std::nullopt;
  PlacedPicture placed;
  // Without a rotation the pixmap is made on whole canvas pixels, mirroring is done by moving
  // pixels, and the transform is a plain translation.
  if (placement.turn != 2) {
    const double x0 = std::floor(vis.left), x1 = std::ceil(vis.right);
    const double y0 = std::floor(vis.top), y1 = std::ceil(vis.bottom);
    const double W = x1 - x0, H = y1 - y0;
    if (!(W > 0) || !(H > 0) || W > kMaxPictureWidth || H > 4294967295.0) return std::nullopt;
    double lx = x0, ly = y0;
    // A mirrored layer shows its far side first, so the window starts at the reflection of x1
    // about the placement's centre. With x = 100, w = 200 and x1 = 250, that is 400 - 250 = 150.
    if (placement.turn == 1) lx = 2.0 * placement.x + placement.w - x1;
    if (placement.y_reversed) ly = 2.0 * placement.y + placement.h - y1;
    const Window win{(lx - box.left) * s_x + window.x, (ly - box.top) * s_y + window.y, W * s_x, H * s_y};
    auto pixels = resample(source, win, static_cast<std::uint32_t>(W), static_cast<std::uint32_t>(H));
    if (!pixels) return std::nullopt;
    const std::uint32_t w = pixels->width, h = pixels->height;
    if (placement.turn == 1) {
      for (std::uint32_t y = 0; y < h; ++y) {
        // Reversing whole 32-bit pixels keeps the byte order within each one.
        auto* r = reinterpret_cast<std::uint32_t*>(pixels->data.data() + std::size_t{y} * w * 4);
        std::reverse(r, r + w);
      }
    }
    if (placement.y_reversed) {
      for (std::uint32_t y = 0; y < h / 2; ++y) {
        std::swap_ranges(pixels->data.begin() + static_cast<std::ptrdiff_t>(std::size_t{y} * w * 4),
                         pixels->data.begin() + static_cast<std::ptrdiff_t>(std::size_t{y + 1} * w * 4),
                         pixels->data.begin() + static_cast<std::ptrdiff_t>(std::size_t{h - 1 - y} * w * 4));
      }
    }
    placed.pixmap = std::move(*pixels);
    placed.transform = Transform::translate(static_cast<float>(x0), static_cast<float>(y0));
  } else {
    const auto inverse = placement.transform.inverted();
    if (!inverse) return std::nullopt;
    // For a rotated layer the visible area is taken back into the layer's own coordinates and cut
    // to the box, leaving the rotation to the placed transform.
    auto local = outline::bounds(vis, *inverse);
    if (!local) return std::nullopt;
    const Bounds v{std::max(local->left, box.left), std::max(local->top, box.top), std::min(local->right, box.right),
                   std::min(local->bottom, box.bottom)};
    if (!v.valid() || !(v.right > v.left) || !(v.bottom > v.top)) return std::nullopt;
    const double vw = static_cast<double>(v.right) - v.left, vh = static_cast<double>(v.bottom) - v.top;
    const std::uint32_t W = std::max(sat_u32(std::ceil(vw)), 1u), H = std::max(sat_u32(std::ceil(vh)), 1u);
    if (W > kMaxPictureWidth) return std::nullopt;
    const Window win{(v.left - box.left) * s_x + window.x, (v.top - box.top) * s_y + window.y, vw * s_x, vh * s_y};
    auto pixels = resample(source, win, W, H);
    if (!pixels) return std::nullopt;
    placed.pixmap = std::move(*pixels);
    // The scale makes up for rounding the size up: 100.4 units resampled to 101 pixels are drawn
    // at 100.4 / 101.
    placed.transform = placement.transform * Transform::translate(v.left, v.top) *
                       Transform::scale(static_cast<float>(vw / W), static_cast<float>(vh / H));
  }
  if (placed.pixmap.data.size() != std::size_t{placed.pixmap.width} * placed.pixmap.height * 4) return std::nullopt;
  return placed;
}

Painting picture_painting(const RgbaPicture& image, const Window& window, const Bounds& box, Path clip,
                          const Placement& placement, float opacity, const Bounds& allowed) {
  if (image.rgba.size() != std::size_t{image.width} * image.height * 4) return NoPainting{};
  Pixmap pre{image.width, image.height, std::vector<std::uint8_t>(image.rgba.size())};
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    const std::uint32_t a = image.rgba[i + 3];
    const auto mul = [a](std::uint32_t c) {
      const std::uint32_t x = c * a;
      // Division by 255 with rounding, without a divide: c = 200 and a = 128 give x = 25600 and a
      // result of 100.
      return static_cast<std::uint8_t>((x + ((x + 128) >> 8) + 128) >> 8);
    };
    pre.data[i] = mul(image.rgba[i + 2]);
    pre.data[i + 1] = mul(image.rgba[i + 1]);
    pre.data[i + 2] = mul(image.rgba[i]);
    pre.data[i + 3] = static_cast<std::uint8_t>(a);
  }
  PictureSource source;
  source.kind = PictureSource::Kind::Premultiplied;
  // The source only points at pre, which must outlive the call to picture; the result owns its own
  // pixels.
  source.premultiplied = &pre;
  auto placed = picture(source, window, box, placement, allowed);
  if (!placed) return NoPainting{};
  // A NaN opacity skips the fade and leaves the pixels at full strength.
  if (!std::isnan(opacity) && opacity < 1 && !placed->pixmap.data.empty()) fade(placed->pixmap.data, opacity);
  return PicturePainting{std::move(clip), std::move(*placed)};
}

}  // namespace bfx_core::booth::compose
