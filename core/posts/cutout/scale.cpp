// Cut-outs at render size: the mask and edge picture cropped and resampled
// to a part of a photo, the guided upsampling of the mask along the part's
// own edges, the look of the edge colours, and the PNG forms.
#include <png.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>

#include "core/develop/parallel.hpp"
#include "core/export/encode.hpp"
#include "core/posts/cutout/cutout.hpp"
#include "core/posts/looks/looks.hpp"

namespace bfx_core::posts::cutout {

namespace {

using imaging::resize::Filter;
using imaging::resize::SourceRect;

// The largest picture a stored cut-out PNG may hold.
constexpr std::uint64_t kMaxPngPixels = std::uint64_t{1} << 28;

// Belongs to the thread that called part_alpha. A call that only resamples leaves the previous
// value in place.
thread_local double t_bilateral_share = 0.0;

// Lets one refinement run at a time in the whole process. The local static is made on first use,
// which the language guarantees to be free of races.
std::mutex& refining() {
  static std::mutex m;
  return m;
}

// Resampled crop, or the whole picture with the triangle filter when the
// buffer is short or the crop refused.
std::vector<std::uint8_t> resample(std::span<const std::uint8_t> samples, std::uint32_t w, std::uint32_t h,
                                   std::uint32_t channels, std::optional<Crop> crop, std::uint32_t ow, std::uint32_t oh,
                                   Filter filter) {
  // The first factor is widened so the product is formed in std::size_t, not in 32 bits.
  const std::size_t need = std::size_t{w} * h * channels;
  if (w > 0 && h > 0 && samples.size() >= need) {
    const SourceRect rect =
        crop ? SourceRect{crop->x, crop->y, crop->width, crop->height} : SourceRect{0, 0, double(w), double(h)};
    auto out = imaging::resize::convolve_rect(samples.first(need), w, h, channels, rect, ow, oh, filter);
    if (!out.empty()) return out;
  }
  // There is nothing to sample from, so the caller gets zeros in the size it asked for.
  if (w == 0 || h == 0) return std::vector<std::uint8_t>(std::size_t{ow} * oh * channels, 0);
  // A short buffer reads as if padded with zeros.
  std::vector<std::uint8_t> whole(need, 0);
  std::copy_n(samples.begin(), std::min(samples.size(), need), whole.begin());
  auto out =
      imaging::resize::convolve_rect(whole, w, h, channels, {0, 0, double(w), double(h)}, ow, oh, Filter::Triangle);
  if (out.empty()) out.assign(std::size_t{ow} * oh * channels, 0);
  return out;
}

// convolve_rect's result made in fixed bands of 64 output rows side by side
// on the worker pool: a band's taps are those of the whole, so the bytes are
// the same whatever the split. None when the resampler refuses the request.
std::optional<std::vector<std::uint8_t>> banded(std::span<const std::uint8_t> samples, std::uint32_t w, std::uint32_t h,
                                                std::uint32_t channels, SourceRect rect, std::uint32_t ow,
                                                std::uint32_t oh, Filter filter) {
  constexpr std::uint32_t kBand = 64;
  // Stricter than resample: a longer buffer is refused as well, and the caller then takes its own
  // fallback.
  if (samples.size() != std::size_t{w} * h * channels) return std::nullopt;
  const double step = rect.height / oh;
  // Rounds up so the rest gets a band of its own: 130 rows make bands of 64, 64 and 2.
  const std::uint32_t bands = (oh + kBand - 1) / kBand;
  std::vector<std::uint8_t> out(std::size_t{ow} * oh * channels);
  // Atomic because several bands may set it at once; it is read only after the loop over the
  // bands.
  std::atomic<bool> refused = false;
  develop::par::for_each(bands, [&](std::size_t b) {
    const auto first = static_cast<std::uint32_t>(b * kBand);
    const std::uint32_t rows = std::min(kBand, oh - first);
    const double top = rect.y + first * step;
    // The last band takes exactly what is left of the rectangle, so rounding in the step cannot
    // move its lower edge.
    const double height = first + rows == oh ? rect.y + rect.height - top : rows * step;
    auto part =
        imaging::resize::convolve_rect(samples, w, h, channels, {rect.x, top, rect.width, height}, ow, rows, filter);
    if (part.size() != std::size_t{ow} * rows * channels) {
      refused = true;
      return;
    }
    // Bands write ranges that do not overlap, so the shared buffer needs no lock.
    std::copy(part.begin(), part.end(), out.begin() + static_cast<std::ptrdiff_t>(std::size_t{first} * ow * channels));
  });
  if (refused) return std::nullopt;
  return out;
}

// Reads the header first, so the size limit is tested before any pixel memory is allocated. The
// format is set only after that, and libpng then converts whatever the file stores to that 8-bit
// layout. The channel count passed in has to match the format, since it sizes the buffer.
template <class Picture>
std::expected<Picture, std::string> decode_png(std::span<const std::uint8_t> bytes, png_uint_32 format,
                                               std::uint32_t channels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    std::string why = image.message;
    png_image_free(&image);
    return std::unexpected(why.empty() ? std::string("not a PNG picture") : why);
  }
  // The product is formed in 64 bits; 65536 × 65536 would wrap to 0 in 32 bits and pass the test.
  if (image.width == 0 || image.height == 0 || std::uint64_t{image.width} * image.height > kMaxPngPixels) {
    png_image_free(&image);
    return std::unexpected(std::string("the picture is too large"));
  }
  image.format = format;
  Picture out{image.width, image.height, std::vector<std::uint8_t>(std::size_t{image.width} * image.height * channels)};
  // A row stride of 0 tells libpng that the rows are tightly packed, which is how the buffer was
  // sized.
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    std::string why = image.message;
    png_image_free(&image);
    return std::unexpected(why);
  }
  return out;
}

}  // namespace

Mask resize_gray(const Mask& picture, std::optional<Crop> crop, std::uint32_t width, std::uint32_t height,
                 Filter filter) {
  // A side of 0 becomes 1, so the result has at least one pixel.
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  return {width, height, resample(picture.pixels, picture.width, picture.height, 1, crop, width, height, filter)};
}

Rgba resize_edge(const Rgba& picture, std::optional<Crop> crop, std::uint32_t width, std::uint32_t height) {
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  // Colours weighted by their alpha, so transparent black does not darken
  // the edge it is averaged with.
  std::vector<std::uint8_t> weighted(picture.pixels);
  for (std::size_t i = 0; i + 3 < weighted.size(); i += 4) {
    const unsigned a = weighted[i + 3];
    // Rounded to the nearest level: colour 200 at alpha 128 gives (25600 + 127) / 255 = 100.
    for (int c = 0; c < 3; ++c) weighted[i + c] = static_cast<std::uint8_t>((weighted[i + c] * a + 127) / 255);
  }
  Rgba out{width, height, resample(weighted, picture.width, picture.height, 4, crop, width, height, Filter::Triangle)};
  for (std::size_t i = 0; i + 3 < out.pixels.size(); i += 4) {
    const unsigned a = out.pixels[i + 3];
    // Undoes the weighting: 100 at alpha 128 gives (25500 + 64) / 128 = 199, one level lost to
    // rounding. Separate rounding of colour and alpha can leave a colour above its alpha, such as
    // 3 over 2, which would give 383, hence the limit of 255. Alpha 0 has no colour to recover and
    // must not be a divisor.
    for (int c = 0; c < 3; ++c) {
      out.pixels[i + c] =
          a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (out.pixels[i + c] * 255u + a / 2) / a));
    }
  }
  return out;
}

// Returns a mask of the photo's size for the region, whose sides are fractions of the mask. When
// the mask is fine enough it is only resampled. Otherwise mask and photo are both brought to a low
// grid of about the crop's own size. Output pixels in solid places then take the bilinear mask
// value, and the others average nearby low values, weighted by distance and by how well the
// photo's colours match.
Mask part_alpha(const Mask& mask, Region region, const imaging::RgbPicture& photo) {
  const std::uint32_t W = std::max<std::uint32_t>(photo.width, 1), H = std::max<std::uint32_t>(photo.height, 1);
  const double mw = mask.width, mh = mask.height;
  // The start stays within the last mask pixel and the sides keep at least 0.001. A region at 0.5
  // with width 0 on a mask 100 wide gives x0 = 50 and cw = 0.001, so the divisions by cw and the
  // crop stay valid.
  const double x0 = std::min(std::max(double(region.x) * mw, 0.0), std::max(mw - 1.0, 0.0));
  const double x1 = std::min((double(region.x) + region.w) * mw, mw);
  const double cw = std::max(x1 - x0, 0.001);
  const double y0 = std::min(std::max(double(region.y) * mh, 0.0), std::max(mh - 1.0, 0.0));
  const double y1 = std::min((double(region.y) + region.h) * mh, mh);
  const double ch = std::max(y1 - y0, 0.001);
  const Crop crop{x0, y0, cw, ch};
  // Only the width decides: a crop 100 wide shown at 140 gives 1.4 and is resampled, at 400 it
  // gives 4 and is refined. The refinement reads the photo's pixels directly, so a malformed or
  // empty photo has to leave here.
  if (W / cw < 1.5 || !photo.well_formed() || photo.width == 0 || photo.height == 0) {
    return resize_gray(mask, crop, W, H, Filter::Lanczos3);
  }
  // Taken after the early return, so plain resampling never waits for a refinement.
  std::lock_guard lock(refining());
  // Rounds to the nearest whole side and keeps it within 2 and the largest 32-bit value, so the
  // cast is in range and a sliver of a crop still has two low pixels.
  const auto side = [](double v) {
    return static_cast<std::uint32_t>(std::clamp(std::floor(v + 0.5), 2.0, 4294967295.0));
  };
  const std::uint32_t rw = side(cw), rh = side(ch);
  const std::size_t low_pixels = std::size_t{rw} * rh;
  auto low_bytes = banded(mask.pixels, mask.width, mask.height, 1, {crop.x, crop.y, crop.width, crop.height}, rw, rh,
                          Filter::Triangle);
  if (!low_bytes) low_bytes = resize_gray(mask, crop, rw, rh, Filter::Triangle).pixels;
  // The photo goes to the same rw × rh grid, so entry i of the mask and entry i of the guide
  // describe the same place.
  auto guide_bytes = banded(photo.pixels, photo.width, photo.height, 3,
                            {0, 0, double(photo.width), double(photo.height)}, rw, rh, Filter::Box);
  if (!guide_bytes) {
    guide_bytes = resample(photo.pixels, photo.width, photo.height, 3, std::nullopt, rw, rh, Filter::Triangle);
  }
  // Written whole below, row by row on the pool: not cleared first.
  const std::unique_ptr<float[]> low_values(new float[low_pixels]), guide_values(new float[low_pixels * 3]);
  float* const low = low_values.get();
  float* const guide = guide_values.get();
  develop::par::for_each(rh, [&](std::size_t y) {
    for (std::size_t i = y * rw; i < (y + 1) * rw; ++i) {
      low[i] = (*low_bytes)[i] / 255.0f;
      for (std::size_t c = 0; c < 3; ++c) guide[i * 3 + c] = (*guide_bytes)[i * 3 + c] / 255.0f;
    }
  });
  // Solid: the 3 × 3 neighbourhood is all subject or all background.
  std::vector<std::uint8_t> solid(low_pixels, 0);
  develop::par::for_each(rh, [&](std::size_t row) {
    const auto y = static_cast<std::uint32_t>(row);
    for (std::uint32_t x = 0; x < rw; ++x) {
      bool high = true, none = true;
      // The test for 0 comes before the subtraction, because an unsigned y - 1 would wrap at the
      // first row.
      for (std::uint32_t yy = y > 0 ? y - 1 : 0; yy <= std::min(rh - 1, y + 1); ++yy) {
        for (std::uint32_t xx = x > 0 ? x - 1 : 0; xx <= std::min(rw - 1, x + 1); ++xx) {
          const float v = low[std::size_t{yy} * rw + xx];
          // Five levels of tolerance at each end let nearly pure values count as solid.
          high = high && v >= 250.0f / 255.0f;
          none = none && v <= 5.0f / 255.0f;
        }
      }
      // One byte per pixel lets rows be written at the same time; a vector<bool> could pack two
      // rows into one byte.
      solid[std::size_t{y} * rw + x] = high || none;
    }
  });
  // For one output column or row: f is its centre in low pixel coordinates, h the low pixel at or
  // before it, and w the weights of low pixels h - 1 to h + 2.
  struct Taps {
    double f = 0;
    std::int64_t h = 0;
    std::array<double, 4> w{};
  };
  const auto table = [](std::uint32_t out, std::uint32_t in) {
    std::vector<Taps> t(out);
    for (std::uint32_t i = 0; i < out; ++i) {
      // Pixel centres are matched: with 400 columns over 100, column 0 lands at 0.5 / 4 - 0.5 =
      // -0.375, so h is -1 and the taps are -2 to 1.
      t[i].f = (i + 0.5) * in / out - 0.5;
      t[i].h = static_cast<std::int64_t>(std::floor(t[i].f));
      for (int k = 0; k < 4; ++k) {
        const double d = static_cast<double>(t[i].h - 1 + k) - t[i].f;
        // A Gaussian with a deviation of 0.6 low pixels, as 2 × 0.6² = 0.72.
        t[i].w[k] = std::exp(-(d * d) / 0.72);
      }
    }
    return t;
  };
  const auto columns = table(W, rw), rows = table(H, rh);
  std::array<double, 256> range{};
  // Weights by squared colour distance, in steps of 1/1024: a distance of 0.02 reads entry 20,
  // about 0.38. The 256 entries cover distances below 0.25, where the weight is already almost
  // nothing.
  for (int i = 0; i < 256; ++i) range[i] = std::exp(-(i / 1024.0) / 0.02);
  // Where each output column and row falls in the low picture: its nearest
  // low pixel and its bilinear pair, worked out once.
  struct Place {
    std::uint32_t near = 0, from = 0, to = 0;
    double t = 0;
  };
  const auto places = [](const std::vector<Taps>& taps, std::uint32_t low_size) {
    std::vector<Place> out(taps.size());
    for (std::size_t i = 0; i < taps.size(); ++i) {
      // Clamped so the border repeats its outer pixel: -0.375 becomes 0 with t = 0. At the far end
      // from and to are the same pixel.
      const double f = std::min(std::max(taps[i].f, 0.0), double(low_size - 1));
      out[i].near = static_cast<std::uint32_t>(
          std::min<std::int64_t>(low_size - 1, static_cast<std::int64_t>(std::floor(std::max(taps[i].f, 0.0) + 0.5))));
      out[i].from = static_cast<std::uint32_t>(std::floor(f));
      out[i].to = std::min(out[i].from + 1, low_size - 1);
      out[i].t = f - out[i].from;
    }
    return out;
  };
  const auto across = places(columns, rw), down = places(rows, rh);
  Mask out{W, H, std::vector<std::uint8_t>(std::size_t{W} * H)};
  // One count per row, each written by a single task, so the counting needs no atomic.
  std::vector<std::uint32_t> bilateral(H, 0);
  // Each row writes only its own bytes, so they never depend on the split.
  develop::par::for_each(H, [&](std::size_t y) {
    const Taps& ry = rows[y];
    const Place& py = down[y];
    const float* top_row = low + std::size_t{py.from} * rw;
    const float* bottom_row = low + std::size_t{py.to} * rw;
    const std::uint8_t* solid_row = solid.data() + std::size_t{py.near} * rw;
    std::uint8_t* target = out.pixels.data() + y * W;
    const std::uint8_t* colour = photo.pixels.data() + y * W * 3;
    std::uint32_t count = 0;
    for (std::uint32_t x = 0; x < W; ++x) {
      const Place& px = across[x];
      const double top = top_row[px.from] + (double(top_row[px.to]) - top_row[px.from]) * px.t;
      const double bottom = bottom_row[px.from] + (double(bottom_row[px.to]) - bottom_row[px.from]) * px.t;
      double value = top + (bottom - top) * py.t;
      // Away from edges the bilinear value stands. Near one it is only the fallback, and the
      // weighted average replaces it.
      if (!solid_row[px.near]) {
        ++count;
        const Taps& cx = columns[x];
        const std::uint8_t* g = colour + std::size_t{x} * 3;
        const double g0 = g[0] / 255.0, g1 = g[1] / 255.0, g2 = g[2] / 255.0;
        double sum = 0, weights = 0;
        for (int j = 0; j < 4; ++j) {
          const std::int64_t ty = ry.h - 1 + j;
          // Taps outside the low picture are skipped, and the division by the sum of weights makes
          // up for them.
          if (ty < 0 || ty >= rh) continue;
          for (int i = 0; i < 4; ++i) {
            const std::int64_t tx = cx.h - 1 + i;
            if (tx < 0 || tx >= rw) continue;
            const std::size_t li = static_cast<std::size_t>(ty) * rw + static_cast<std::size_t>(tx);
            const float* q = guide + li * 3;
            const double d0 = g0 - q[0], d1 = g1 - q[1], d2 = g2 - q[2];
            const double dd = d0 * d0 + d1 * d1 + d2 * d2;
            // The limit also guards the index: a distance just below 0.25 reads entry 255, the
            // last one.
            const double r = dd < 0.25 ? range[static_cast<std::size_t>(dd * 1024.0)] : 0.0;
            // The tiny constant keeps every weight above zero when no guide colour matches; the
            // distance weights then decide alone.
            const double w = ry.w[j] * cx.w[i] * (0.000001 + r);
            sum += w * low[li];
            weights += w;
          }
        }
        if (weights > 0) value = sum / weights;
      }
      target[x] = static_cast<std::uint8_t>(std::floor(255.0 * std::clamp(value, 0.0, 1.0) + 0.5));
    }
    bilateral[y] = count;
  });
  std::uint64_t total = 0;
  for (std::uint32_t c : bilateral) total += c;
  // Stored here and not in the loop, because each worker has its own copy of a thread-local
  // variable.
  t_bilateral_share = static_cast<double>(total) / (double(W) * H);
  return out;
}

double last_bilateral_share() { return t_bilateral_share; }

// Applies the look to the colours only; alpha is never written. Fully transparent pixels are left
// out, so a look cannot turn their black into a colour. With nothing visible or nothing to
// develop, the picture is returned untouched.
void look_edge(Rgba& edge, const booth::tpl::PhotoAdjust& look, const develop::lut::Library& luts) {
  std::vector<std::size_t> visible;
  for (std::size_t i = 0; i + 3 < edge.pixels.size(); i += 4) {
    if (edge.pixels[i + 3] != 0) visible.push_back(i);
  }
  if (visible.empty() || !looks::develop_of(look)) return;
  // Only the visible pixels, packed into a picture at most 2048 wide.
  const std::size_t n = visible.size();
  const auto width = static_cast<std::uint32_t>(std::min<std::size_t>(n, 2048));
  // Rounds up: 5000 pixels make 2048 × 3, and the 1144 spare slots stay black and are not copied
  // back.
  const auto height = static_cast<std::uint32_t>((n + 2047) / 2048);
  imaging::RgbPicture packed{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3, 0)};
  for (std::size_t k = 0; k < n; ++k) std::copy_n(edge.pixels.data() + visible[k], 3, packed.pixels.data() + k * 3);
  // Neighbours in the packed picture need not be neighbours in the edge, so this suits looks that
  // treat each pixel by itself.
  looks::apply(packed, look, luts);
  for (std::size_t k = 0; k < n; ++k) std::copy_n(packed.pixels.data() + k * 3, 3, edge.pixels.data() + visible[k]);
}

Result<std::vector<std::uint8_t>> edge_picture(const std::filesystem::path& cache_root, std::string_view project_uuid,
                                               std::int64_t photo_id, std::string_view stamp,
                                               const std::optional<booth::tpl::PhotoAdjust>& look,
                                               const develop::lut::Library& luts) {
  const auto path = cache::ProjectCache(cache_root / project_uuid).edge_path(photo_id, stamp);
  auto bytes = read_cache_file(path);
  if (!bytes) return fail(bytes.error());
  // Without a look to apply, the stored bytes are returned undecoded. A damaged file therefore
  // shows as a decode error only when a look is asked for.
  if (!look || !looks::develop_of(*look)) return std::move(*bytes);
  auto edge = rgba_of_png(*bytes);
  if (!edge) return fail(CoreError::decode(edge.error()));
  look_edge(*edge, *look, luts);
  auto png = png_of(*edge);
  if (!png) return fail(CoreError::decode(png.error().text()));
  return png;
}

Result<std::vector<std::uint8_t>> png_of(const Mask& mask) {
  return exports::encode::png_of({mask.pixels, {}}, mask.width, mask.height, 1, {}, {});
}

Result<std::vector<std::uint8_t>> png_of(const Rgba& picture) {
  return exports::encode::png_of({picture.pixels, {}}, picture.width, picture.height, 4, {}, {});
}

std::expected<Mask, std::string> grey_of_png(std::span<const std::uint8_t> bytes) {
  return decode_png<Mask>(bytes, PNG_FORMAT_GRAY, 1);
}

std::expected<Rgba, std::string> rgba_of_png(std::span<const std::uint8_t> bytes) {
  return decode_png<Rgba>(bytes, PNG_FORMAT_RGBA, 4);
}

}  // namespace bfx_core::posts::cutout
