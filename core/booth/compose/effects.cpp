/*
 * Blurs, spreads and shifts one-byte-per-pixel masks and uses them to bake an outline and a shadow
 * beneath a layer's drawing. bake runs the whole path: it draws the content, spreads its alpha
 * with dilate for the outline, takes the alpha again to blur and move it for the shadow, and trims
 * the result to the canvas. Wide shadows pass through shrunk first, so blur_mask handles fewer
 * pixels. soften stands apart and blurs an RGB picture in place with a sampled Gaussian.
 */
#include "core/booth/compose/effects.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/booth/compose/numbers.hpp"
#include "core/develop/parallel.hpp"

namespace bfx_core::booth::compose {

using namespace num;

namespace {

// NaN is handled first because clamp would return it and casting it to an integer is undefined.
// The 64-bit result leaves room to negate and add.
std::int64_t sat_i64_of_i32(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<std::int64_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

}  // namespace

// Each output is the mean of 2 * radius + 1 inputs. Inputs beyond the ends count as 0 while the
// divisor stays full, so values fade at the borders: with radius 1, 9 0 0 becomes 3 3 0. The
// running sum makes the cost independent of the radius, and scratch keeps the inputs that must
// still leave the sum after their places are overwritten.
void box_blur(std::span<float> lines, std::size_t length, std::size_t count, std::size_t element_stride,
              std::size_t line_stride, std::size_t radius, std::vector<float>& scratch) {
  if (length == 0) return;
  scratch.resize(length);
  const float divisor = static_cast<float>(2 * radius + 1);
  for (std::size_t l = 0; l < count; ++l) {
    const std::size_t start = l * line_stride;
    for (std::size_t k = 0; k < length; ++k) scratch[k] = lines[start + k * element_stride];
    // The running sum over [k - r, k + r].
    double sum = 0;
    for (std::size_t k = 0; k <= std::min(radius, length - 1); ++k) sum += scratch[k];
    for (std::size_t k = 0; k < length; ++k) {
      lines[start + k * element_stride] = static_cast<float>(sum / divisor);
      const std::size_t enter = k + radius + 1;
      if (enter < length) sum += scratch[enter];
      if (k >= radius) sum -= scratch[k - radius];
    }
  }
}

std::array<std::uint32_t, 3> box_widths(double sigma) {
  const double s = std::max(sigma, 0.0);
  double wl = std::floor(std::sqrt(12 * s * s / 3 + 1));
  if (std::fmod(wl, 2.0) == 0) wl -= 1;
  wl = std::max(wl, 1.0);
  const double m = round_half((12 * s * s - 3 * wl * wl - 12 * wl - 9) / (-4 * wl - 4));
  std::array<std::uint32_t, 3> out{};
  for (int i = 0; i < 3; ++i) out[i] = static_cast<std::uint32_t>(i < m ? wl : wl + 2);
  return out;
}

// Convolves n interleaved values per position at once. The kernel holds one half of a symmetric
// curve, indexed by distance, so both neighbours at distance k share a weight. padded needs R
// extra positions before and after the real ones, which is why position i sits at i + R.
void gaussian_line(std::span<const float> padded, std::size_t n, std::span<const float> kernel,
                   std::span<const float> sums, std::span<float> out) {
  const std::size_t R = kernel.size() - 1;
  for (std::size_t i = 0; i < sums.size(); ++i) {
    for (std::size_t c = 0; c < n; ++c) {
      float acc = kernel[0] * padded[(i + R) * n + c];
      for (std::size_t k = 1; k <= R; ++k)
        acc += kernel[k] * (padded[(i + R - k) * n + c] + padded[(i + R + k) * n + c]);
      out[i * n + c] = acc / sums[i];
    }
  }
}

void soften(imaging::RgbPicture& picture, double sigma) {
  // The negated comparison also catches NaN; such pictures or sigmas leave the pixels as they are.
  if (!(sigma >= 0.25) || !std::isfinite(sigma) || picture.width == 0 || picture.height == 0 ||
      !picture.well_formed()) {
    return;
  }
  const std::size_t R = static_cast<std::size_t>(std::max(std::ceil(3 * sigma), 1.0));
  std::vector<float> kernel(R + 1);
  for (std::size_t k = 0; k <= R; ++k) {
    kernel[k] = static_cast<float>(std::exp(-static_cast<double>(k * k) / (2 * sigma * sigma)));
  }
  // Adds up just the weights that fall inside the line. Near a border the zero padding lowers the
  // weighted total, and dividing by this smaller sum makes up for it, so a flat colour does not
  // darken at the edge.
  const auto sums_of = [&](std::size_t n) {
    std::vector<float> sums(n);
    for (std::size_t i = 0; i < n; ++i) {
      float s = 0;
      const std::size_t from = i >= R ? i - R : 0, to = std::min(n - 1, i + R);
      for (std::size_t j = from; j <= to; ++j) s += kernel[i > j ? i - j : j - i];
      sums[i] = s;
    }
    return sums;
  };
  const std::size_t W = picture.width, H = picture.height;
  const std::vector<float> row_sums = sums_of(W), column_sums = sums_of(H);
  const auto byte = [](float v) { return static_cast<std::uint8_t>(std::clamp(round_half(v), 0.0, 255.0)); };
  std::uint8_t* px = picture.pixels.data();
  // Rows are independent, so ranges run in parallel with their own buffers. The column pass reads
  // the rounded rows and must not start before they are done.
  develop::par::for_ranges(H, [&](std::size_t begin, std::size_t end) {
    std::vector<float> padded((W + 2 * R) * 3, 0.f), out(W * 3);
    for (std::size_t y = begin; y < end; ++y) {
      std::uint8_t* row = px + y * W * 3;
      for (std::size_t i = 0; i < W * 3; ++i) padded[R * 3 + i] = row[i];
      gaussian_line(padded, 3, kernel, row_sums, out);
      for (std::size_t i = 0; i < W * 3; ++i) row[i] = byte(out[i]);
    }
  });
  const std::size_t blocks = (W + 127) / 128;
  // Blocks of 128 columns let tasks write separate pixels, and strips of 8 let gaussian_line take
  // several columns in one walk down the picture. A width of 20 makes one block with strips of 8,
  // 8 and 4, so n is 24, 24 and 12.
  develop::par::for_each(blocks, [&](std::size_t b) {
    const std::size_t x0 = b * 128, x1 = std::min(W, x0 + 128);
    std::vector<float> padded((H + 2 * R) * 24, 0.f), out(H * 24);
    for (std::size_t s = x0; s < x1; s += 8) {
      const std::size_t strip = std::min<std::size_t>(8, x1 - s), n = strip * 3;
      for (std::size_t y = 0; y < H; ++y) {
        for (std::size_t i = 0; i < n; ++i) padded[(y + R) * n + i] = px[(y * W + s) * 3 + i];
      }
      // The zero rows above and below the column stay zero.
      std::fill(padded.begin(), padded.begin() + static_cast<std::ptrdiff_t>(R * n), 0.f);
      // A narrower last strip needs this: with its smaller n the lower padding can land where the
      // previous strip's pixels were, and they would bleed into the bottom rows.
      std::fill(padded.begin() + static_cast<std::ptrdiff_t>((H + R) * n),
                padded.begin() + static_cast<std::ptrdiff_t>((H + 2 * R) * n), 0.f);
      gaussian_line(std::span<const float>(padded.data(), (H + 2 * R) * n), n, kernel, column_sums,
                    std::span<float>(out.data(), H * n));
      for (std::size_t y = 0; y < H; ++y) {
        for (std::size_t i = 0; i < n; ++i) px[(y * W + s) * 3 + i] = byte(out[y * n + i]);
      }
    }
  });
}

namespace effects {

// Running maximum from x - n to x + n, with zeros outside the line. Blocks are as long as the
// window, so a window touches at most two: suffix holds the maximum from the window's start to its
// block's end, prefix the one from the second block's start to the window's end. For 0 5 0 0 and n
// = 1 the padded blocks are 0 0 5 and 0 0 0, and the result is 5 5 5 0.
void max_filter(std::span<const std::uint8_t> source, std::size_t n, std::span<std::uint8_t> destination,
                std::vector<std::uint8_t>& prefix, std::vector<std::uint8_t>& suffix) {
  const std::size_t L = source.size();
  if (n == 0) {
    std::copy(source.begin(), source.end(), destination.begin());
    return;
  }
  const std::size_t block = 2 * n + 1;
  const std::size_t padded = L + 2 * n;
  // Whole blocks over the padded line.
  const std::size_t total = (padded + block - 1) / block * block;
  prefix.assign(total, 0);
  suffix.assign(total, 0);
  const auto at = [&](std::size_t i) -> std::uint8_t { return i >= n && i - n < L ? source[i - n] : 0; };
  for (std::size_t b = 0; b < total; b += block) {
    std::uint8_t run = 0;
    for (std::size_t i = b; i < b + block; ++i) prefix[i] = run = std::max(run, at(i));
    run = 0;
    for (std::size_t i = b + block; i-- > b;) suffix[i] = run = std::max(run, at(i));
  }
  for (std::size_t x = 0; x < L; ++x) destination[x] = std::max(suffix[x], prefix[x + 2 * n]);
}

// Spreads the mask by a disc made of five centred rectangles with corners near the circle at 9,
// 27, 45, 63 and 81 degrees. Radius 10 gives half sizes 10 x 2, 9 x 5, 7 x 7, 5 x 9 and 2 x 10.
// The maximum under each is taken along rows, then columns. A mask of the wrong size gives zeros.
std::vector<std::uint8_t> dilate(const std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height,
                                 double radius) {
  std::vector<std::uint8_t> out(mask.size(), 0);
  if (width == 0 || height == 0 || mask.size() != std::size_t{width} * height) return out;
  const double r = std::max(std::isnan(radius) ? 0.0 : radius, 0.0);
  constexpr double kPi = 3.14159265358979323846;
  std::size_t rx[5], ry[5], largest = 0;
  for (int i = 0; i < 5; ++i) {
    const double a = (9.0 + 18.0 * i) * kPi / 180.0;
    const auto half = [](double v) { return static_cast<std::size_t>(std::clamp(round_half(v), 0.0, 4294967295.0)); };
    rx[i] = half(r * std::cos(a));
    ry[i] = half(r * std::sin(a));
    largest = std::max(largest, ry[i]);
  }
  // Bands limit the size of the buffers. Each band also reads up to ry rows above and below
  // itself, so its height does not change the result.
  const std::size_t band =
      largest < 33 ? std::min<std::size_t>(height, 64) : std::min<std::size_t>(height, 2 * largest);
  std::vector<double> acc;
  std::vector<std::uint8_t> rows, line_out, prefix, suffix;
  for (std::size_t top = 0; top < height; top += band) {
    const std::size_t bottom = std::min<std::size_t>(height, top + band);
    const std::size_t bh = bottom - top;
    acc.assign(bh * width, 1.0);
    for (int i = 0; i < 5; ++i) {
      // The rows this band's columns reach.
      const std::size_t from = top >= ry[i] ? top - ry[i] : 0;
      const std::size_t to = std::min<std::size_t>(height, bottom + ry[i]);
      rows.assign((to - from) * width, 0);
      line_out.resize(width);
      for (std::size_t y = from; y < to; ++y) {
        // A reach beyond the whole line finds nothing more, so the cap keeps the padded buffers
        // small for a huge radius.
        max_filter({mask.data() + y * width, width}, std::min<std::size_t>(rx[i], width + 1),
                   {rows.data() + (y - from) * width, width}, prefix, suffix);
      }
      // The columns' running maximum, all columns at once row by row (the
      // same van Herk blocks as max_filter, laid along the rows).
      const std::size_t L = to - from, n = std::min<std::size_t>(ry[i], L + 1);
      const std::size_t block = 2 * n + 1, total = (L + 2 * n + block - 1) / block * block;
      prefix.assign(total * width, 0);
      suffix.assign(total * width, 0);
      // Null stands for a padding row of zeros, which can never raise the running maximum.
      const auto padded = [&](std::size_t r) -> const std::uint8_t* {
        return r >= n && r - n < L ? rows.data() + (r - n) * width : nullptr;
      };
      for (std::size_t b = 0; b < total; b += block) {
        for (std::size_t r = b; r < b + block; ++r) {
          std::uint8_t* out_row = prefix.data() + r * width;
          const std::uint8_t* in = padded(r);
          if (r == b) {
            if (in) std::copy_n(in, width, out_row);
          } else {
            const std::uint8_t* prev = out_row - width;
            if (in) {
              for (std::size_t x = 0; x < width; ++x) out_row[x] = std::max(prev[x], in[x]);
            } else {
              std::copy_n(prev, width, out_row);
            }
          }
        }
        for (std::size_t r = b + block; r-- > b;) {
          std::uint8_t* out_row = suffix.data() + r * width;
          const std::uint8_t* in = padded(r);
          if (r == b + block - 1) {
            if (in) std::copy_n(in, width, out_row);
          } else {
            const std::uint8_t* next = out_row + width;
            if (in) {
              for (std::size_t x = 0; x < width; ++x) out_row[x] = std::max(next[x], in[x]);
            } else {
              std::copy_n(next, width, out_row);
            }
          }
        }
      }
      for (std::size_t y = top; y < bottom; ++y) {
        const std::size_t r = y - from;  // the window [r, r + 2n] of the padded rows
        const std::uint8_t* sfx = suffix.data() + r * width;
        const std::uint8_t* pfx = prefix.data() + (r + 2 * n) * width;
        double* a = acc.data() + (y - top) * width;
        // acc holds the share left uncovered so far. Two rectangles that see 128 while the others
        // see 0 leave (127 / 255) squared, about 0.248, which ends as 192; a single 255 brings it
        // to 0 and the pixel to 255.
        for (std::size_t x = 0; x < width; ++x) a[x] *= 1.0 - std::max(sfx[x], pfx[x]) / 255.0;
      }
    }
    for (std::size_t j = 0; j < bh * width; ++j) {
      out[top * width + j] = static_cast<std::uint8_t>(std::clamp(round_half(255.0 * (1.0 - acc[j])), 0.0, 255.0));
    }
  }
  return out;
}

// Averages cells of f x f pixels, with a cell for leftover pixels too. That cell still divides by
// the full area, as if zeros lay beyond: width 10 with f = 4 gives 3 columns, and in a fully set
// mask the last one holds (2040 + 8) / 16 = 128.
Shrunk shrunk(const std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height, std::uint32_t factor) {
  const std::uint32_t f = std::max(factor, 1u);
  Shrunk s;
  s.width = (width + f - 1) / f;
  s.height = (height + f - 1) / f;
  s.mask.assign(std::size_t{s.width} * s.height, 0);
  if (mask.size() != std::size_t{width} * height) return s;
  std::vector<std::uint64_t> sums(s.width);
  const std::uint64_t area = std::uint64_t{f} * f;
  for (std::uint32_t oy = 0; oy < s.height; ++oy) {
    std::fill(sums.begin(), sums.end(), 0);
    for (std::uint32_t y = oy * f; y < std::min(height, (oy + 1) * f); ++y) {
      const std::uint8_t* row = mask.data() + std::size_t{y} * width;
      for (std::uint32_t x = 0; x < width; ++x) sums[x / f] += row[x];
    }
    for (std::uint32_t ox = 0; ox < s.width; ++ox) {
      s.mask[std::size_t{oy} * s.width + ox] = static_cast<std::uint8_t>((sums[ox] + area / 2) / area);
    }
  }
  return s;
}

// Works in place and fills the uncovered part with 0; a move by a whole side or more clears the
// mask. The absolute value is taken in 64 bits because the smallest 32-bit number has no positive
// counterpart.
void shift(std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height, std::int32_t dx,
           std::int32_t dy) {
  if (dx == 0 && dy == 0) return;
  if (std::abs(std::int64_t{dx}) >= width || std::abs(std::int64_t{dy}) >= height) {
    std::fill(mask.begin(), mask.end(), 0);
    return;
  }
  const std::int64_t w = width, h = height;
  const auto move_row = [&](std::int64_t y) {
    std::uint8_t* dst = mask.data() + y * w;
    const std::int64_t sy = y - dy;
    if (sy < 0 || sy >= h) {
      std::memset(dst, 0, static_cast<std::size_t>(w));
      return;
    }
    const std::uint8_t* src = mask.data() + sy * w;
    const std::size_t n = static_cast<std::size_t>(w - std::abs(std::int64_t{dx}));
    if (dx >= 0) {
      std::memmove(dst + dx, src, n);
      std::memset(dst, 0, static_cast<std::size_t>(dx));
    } else {
      std::memmove(dst, src - dx, n);
      std::memset(dst + n, 0, static_cast<std::size_t>(-dx));
    }
  };
  // A row must be read before it is overwritten. With dy = 2, row 5 takes row 3, so the walk
  // starts at the bottom; otherwise it starts at the top.
  if (dy > 0) {
    for (std::int64_t y = h; y-- > 0;) move_row(y);
  } else {
    for (std::int64_t y = 0; y < h; ++y) move_row(y);
  }
}

// Approximates a Gaussian with up to three box passes along rows, then along columns, rounding to
// bytes in between. Values fade at the mask's borders as in box_blur. A sigma so small that the
// widths are all 1 changes nothing.
void blur_mask(std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height, double sigma) {
  if (mask.empty() || width == 0 || height == 0 || mask.size() != std::size_t{width} * height) return;
  const auto widths = box_widths(std::isnan(sigma) ? 0.0 : sigma);
  if (std::all_of(widths.begin(), widths.end(), [](std::uint32_t w) { return w < 3; })) return;
  std::vector<float> line, scratch;
  const auto stage = [&](std::size_t length, std::size_t count, std::size_t step, std::size_t stride) {
    line.resize(length);
    for (std::size_t l = 0; l < count; ++l) {
      for (std::size_t k = 0; k < length; ++k) line[k] = mask[l * stride + k * step];
      for (std::uint32_t w : widths) {
        if (w >= 3) box_blur(line, length, 1, 1, length, (w - 1) / 2, scratch);
      }
      for (std::size_t k = 0; k < length; ++k) {
        mask[l * stride + k * step] = static_cast<std::uint8_t>(std::clamp(round_half(line[k]), 0.0, 255.0));
      }
    }
  };
  stage(width, height, 1, width);
  stage(height, width, width, 1);
}

std::optional<EffectLayer> bake(const Content& content, const Bounds& bounds, const PreparedEffects& effects,
                                std::uint32_t width, std::uint32_t height) {
  const double margin =
      std::isnan(effects.margin) ? 0.0 : std::ceil(std::max(static_cast<double>(effects.margin), 0.0));
  const std::int64_t m = sat_i64_of_i32(margin);
  if (!bounds.valid()) return std::nullopt;
  const double fx0 = std::floor(bounds.left), fy0 = std::floor(bounds.top);
  const double fx1 = std::ceil(bounds.right), fy1 = std::ceil(bounds.bottom);
  if (!(fx1 > fx0) || !(fy1 > fy0) || std::fabs(fx0) > 4e18 || std::fabs(fx1) > 4e18 || std::fabs(fy0) > 4e18 ||
      std::fabs(fy1) > 4e18) {
    return std::nullopt;
  }
  const double lo_x = static_cast<double>(-m), lo_y = static_cast<double>(-m);
  const double hi_x = static_cast<double>(width) + static_cast<double>(m);
  const double hi_y = static_cast<double>(height) + static_cast<double>(m);
  // The pixmap may reach a margin beyond the canvas, so content just outside can still cast its
  // outline or shadow inside. A canvas 1000 wide, bounds 950.2 to 1100 and margin 20 give X0 = 930
  // and X1 = 1020: 90 pixels, which the trim below cuts to 70.
  const double X0 = std::max(fx0 - m, lo_x), Y0 = std::max(fy0 - m, lo_y);
  const double X1 = std::min(fx1 + m, hi_x), Y1 = std::min(fy1 + m, hi_y);
  if (!(X1 > X0) || !(Y1 > Y0) || X1 - X0 >= 536870912.0) return std::nullopt;
  const auto X = static_cast<std::int32_t>(X0), Y = static_cast<std::int32_t>(Y0);
  const auto w = static_cast<std::uint32_t>(X1 - X0), h = static_cast<std::uint32_t>(Y1 - Y0);
  auto pixmap = Pixmap::make(w, h);
  if (!pixmap) return std::nullopt;
  content(*pixmap, Transform::translate(static_cast<float>(-X), static_cast<float>(-Y)));
  // The order matters: the outline spreads the alpha of the content alone and goes beneath it,
  // while the shadow then takes the alpha of both.
  if (effects.outline) {
    Mask dilated{w, h, dilate(alpha_of(*pixmap).data, w, h, effects.outline->width)};
    paint::Color c = effects.outline->color;
    c.a = clamp01(c.a);
    fill_through(*pixmap, dilated, Paint{c}, Blend::DestinationOver);
  }
  if (effects.shadow) {
    const PreparedEffects::Shadow& s = *effects.shadow;
    paint::Color c = s.color;
    c.a = clamp01(c.a);
    Mask mask = alpha_of(*pixmap);
    const double b = s.blur;
    // Wide blurs run on a reduced mask: blur 20 gives f = 5 and sigma 4, blur 40 gives k = 10,
    // capped to f = 8, and sigma 5. The transform that enlarges the shadow again also applies dx
    // and dy.
    const auto k = b >= 8.0 ? static_cast<std::uint32_t>(std::floor(0.25 * b)) : 0u;
    if (b >= 8.0 && k >= 2) {
      const std::uint32_t f = std::min(k, 8u);
      Shrunk small = shrunk(mask.data, w, h, f);
      blur_mask(small.mask, small.width, small.height, b / f);
      auto shadow = Pixmap::make(small.width, small.height);
      if (!shadow) return std::nullopt;
      fill_through(*shadow, Mask{small.width, small.height, std::move(small.mask)}, Paint{c}, Blend::SourceOver);
      draw_pixmap_bilinear(*pixmap, *shadow,
                           Transform::translate(static_cast<float>(s.dx), static_cast<float>(s.dy)) *
                               Transform::scale(static_cast<float>(f), static_cast<float>(f)),
                           Blend::DestinationOver);
    } else {
      blur_mask(mask.data, w, h, b);
      shift(mask.data, w, h, s.dx, s.dy);
      fill_through(*pixmap, mask, Paint{c}, Blend::DestinationOver);
    }
  }
  if (width == 0 || height == 0 || width > 2147483647u || height > 2147483647u) return std::nullopt;
  const std::int64_t ix0 = std::max<std::int64_t>(X, 0), iy0 = std::max<std::int64_t>(Y, 0);
  const std::int64_t ix1 = std::min<std::int64_t>(std::int64_t{X} + w, width);
  const std::int64_t iy1 = std::min<std::int64_t>(std::int64_t{Y} + h, height);
  if (ix1 <= ix0 || iy1 <= iy0) return std::nullopt;
  if (ix0 == X && iy0 == Y && ix1 == std::int64_t{X} + w && iy1 == std::int64_t{Y} + h) {
    return EffectLayer{std::move(*pixmap), X, Y};
  }
  const auto cw = static_cast<std::uint32_t>(ix1 - ix0), ch = static_cast<std::uint32_t>(iy1 - iy0);
  // Packs the kept rows in the same buffer. cw is at most w, so a row never moves to a later
  // position and going from the top overwrites nothing still to be read. Source and target may
  // overlap, hence memmove.
  for (std::uint32_t y = 0; y < ch; ++y) {
    std::memmove(
        pixmap->data.data() + std::size_t{y} * cw * 4,
        pixmap->data.data() + (static_cast<std::size_t>(iy0 - Y + y) * w + static_cast<std::size_t>(ix0 - X)) * 4,
        std::size_t{cw} * 4);
  }
  pixmap->data.resize(std::size_t{cw} * ch * 4);
  pixmap->width = cw;
  pixmap->height = ch;
  return EffectLayer{std::move(*pixmap), static_cast<std::int32_t>(ix0), static_cast<std::int32_t>(iy0)};
}

}  // namespace effects

}  // namespace bfx_core::booth::compose
