// An engine's matte made into the cut-out posts use: the soft edge
// re-estimated from the preview's own colours (local subject and background
// colours, the pixel's place on the line between them), smoothed by a guided
// filter along the picture's edges, and the subject's colours un-mixed from
// the background for the edge picture.
#include <algorithm>
#include <cmath>

#include "core/i18n.hpp"
#include "core/imaging/decode.hpp"
#include "core/posts/cutout/cutout.hpp"
#include "core/posts/cutout/matte.hpp"
#include "formats/jpeg.hpp"

namespace bfx_core::posts::cutout {

namespace {

using matte::Colour;

// Eases 0..1 with flat ends: 0.25 gives 0.156 and 0.5 stays 0.5. Outside that range the curve
// turns back, so callers clamp first.
float smooth(float t) { return t * t * (3.0f - 2.0f * t); }

// The weights are those for linear light and add up to 1, so a grey keeps its own value. Pass
// linear colours, not sRGB bytes.
float luminance(const Colour& c) { return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2]; }

// The distance from the grey of equal luminance: 0 for any grey, about 0.84 for pure red (1, 0,
// 0).
float chroma(const Colour& c) {
  const float l = luminance(c);
  const float r = c[0] - l, g = c[1] - l, b = c[2] - l;
  return std::sqrt(r * r + g * g + b * b);
}

// The inverse of the `to_linear` table in `finish`. Values outside 0..1 are clamped, and the
// result is rounded: linear 0.5 becomes 188.
std::uint8_t srgb_byte(float y) {
  const double v = std::clamp(static_cast<double>(y), 0.0, 1.0);
  const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
  return static_cast<std::uint8_t>(std::clamp(std::floor(e * 255.0 + 0.5), 0.0, 255.0));
}

// Every pixel within 3 of a partly transparent one (alpha strictly between
// 0.01 and 0.99), as indices in row-major order.
std::vector<std::uint32_t> band_of(const std::vector<float>& alpha, std::uint32_t w, std::uint32_t h) {
  // Marks along the rows first, then spreads those marks along the columns, which covers a 7 × 7
  // square around each soft pixel without visiting 49 neighbours for each.
  constexpr std::uint32_t r = 3;
  std::vector<std::uint8_t> across(alpha.size(), 0);
  bool any = false;
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::size_t row = std::size_t{y} * w;
    for (std::uint32_t x = 0; x < w; ++x) {
      const float a = alpha[row + x];
      if (!(a > 0.01f && a < 0.99f)) continue;
      any = true;
      // The coordinates are unsigned, so the start is tested before subtracting: x = 1 starts at 0
      // instead of wrapping round. x = 10 marks 7 to 13.
      const std::uint32_t from = x > r ? x - r : 0, to = std::min(w - 1, x + r);
      std::fill(across.begin() + static_cast<std::ptrdiff_t>(row + from),
                across.begin() + static_cast<std::ptrdiff_t>(row + to + 1), 1);
    }
  }
  std::vector<std::uint32_t> band;
  if (!any) return band;
  std::vector<std::uint8_t> marked(alpha.size(), 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint32_t from = y > r ? y - r : 0, to = std::min(h - 1, y + r);
    for (std::uint32_t x = 0; x < w; ++x) {
      if (!across[std::size_t{y} * w + x]) continue;
      for (std::uint32_t yy = from; yy <= to; ++yy) marked[std::size_t{yy} * w + x] = 1;
    }
  }
  // Collecting in index order gives a sorted band without duplicates. `finish` relies on this when
  // it takes the first and last rows from the band's two ends.
  for (std::size_t i = 0; i < marked.size(); ++i) {
    if (marked[i]) band.push_back(static_cast<std::uint32_t>(i));
  }
  return band;
}

std::string preview_unreadable() { return i18n::tr("the preview could not be read", "pratinjau tidak dapat dibaca"); }

}  // namespace

// Runs in stages: size the matte, refine alpha in the soft band, smooth it, un-mix the edge
// colours, then store both pictures. Only band pixels are recomputed; all others keep the matte's
// byte.
CutoutStatus finish(Cutouts& cutouts, const cache::ProjectCache& cache, const CutKey& key, std::int64_t rev,
                    std::span<const std::uint8_t> picture, const Mask& given) {
  const auto header = bfx_formats::jpeg::info(picture);
  if (!header || header->width == 0 || header->height == 0) return CutoutStatus::failed(rev, preview_unreadable());
  const std::uint32_t W = header->width, H = header->height;
  const std::size_t N = std::size_t{W} * H;
  // An engine's matte without pixels would be resampled into nothing.
  if (given.width == 0 || given.height == 0 || given.pixels.size() < std::size_t{given.width} * given.height) {
    return CutoutStatus::failed(rev, i18n::tr("the mask has no pixels", "masker tidak berisi piksel"));
  }
  Mask matte = given.width == W && given.height == H
                   ? given
                   : resize_gray(given, std::nullopt, W, H, imaging::resize::Filter::Lanczos3);
  // The test above lets a buffer longer than its picture through; the surplus is dropped here so
  // that the count below and every later index see exactly N pixels.
  matte.pixels.resize(N);
  const auto solid = static_cast<std::size_t>(
      std::count_if(matte.pixels.begin(), matte.pixels.end(), [](std::uint8_t v) { return v >= 128; }));
  // At least 0.2 % of the pixels must be 128 or more. A 1000 × 1000 preview needs 2000 of them;
  // with 1999 the photo is remembered as having no subject, and `ensure` won't ask the engine
  // again for this key.
  if (static_cast<double>(solid) < 0.002 * static_cast<double>(N)) {
    cutouts.remember_no_subject(key);
    return CutoutStatus::no_subject(rev);
  }
  auto decoded = imaging::decode::decode_jpeg_scaled(picture, std::max(W, H));
  if (!decoded) return CutoutStatus::failed(rev, decoded.error().user_message());
  const imaging::RgbPicture& rgb = decoded->picture;
  // One index addresses the matte, the colours and both outputs, so a decoded picture of another
  // size than the header's would be read out of step or out of bounds.
  if (rgb.width != W || rgb.height != H || !rgb.well_formed()) return CutoutStatus::failed(rev, preview_unreadable());

  // Mixing subject and background is a straight line only in linear light, so the sRGB bytes are
  // converted before any estimate. The table saves a power per channel.
  std::array<float, 256> to_linear{};
  for (int v = 0; v < 256; ++v) {
    const double x = v / 255.0;
    to_linear[v] = static_cast<float>(x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4));
  }
  std::vector<Colour> linear(N);
  std::vector<float> alpha(N);
  for (std::size_t i = 0; i < N; ++i) {
    linear[i] = {to_linear[rgb.pixels[3 * i]], to_linear[rgb.pixels[3 * i + 1]], to_linear[rgb.pixels[3 * i + 2]]};
    alpha[i] = matte.pixels[i] / 255.0f;
  }

  Mask out{W, H, matte.pixels};
  // Starts fully transparent, so pixels that are never written carry no edge colour. A matte
  // without soft pixels yields an empty band, and this blank picture is still stored with the
  // mask.
  Rgba edge{W, H, std::vector<std::uint8_t>(N * 4, 0)};
  const std::vector<std::uint32_t> band = band_of(alpha, W, H);
  if (!band.empty()) {
    // The two calls differ only in which pixels count as known: nearly solid ones for the subject,
    // nearly empty ones for the background. Both results are indexed by the position k in the
    // band, not by the pixel i.
    const auto fore = matte::refine(linear, alpha, W, H, band, [](float a) { return a > 0.95f; });
    const auto back = matte::refine(linear, alpha, W, H, band, [](float a) { return a < 0.05f; });
    // A copy, so that each pixel is judged from the engine's alpha and not from neighbours already
    // changed. Outside the band it stays the matte.
    std::vector<float> estimate = alpha;
    std::vector<float> confidence(band.size());
    for (std::size_t k = 0; k < band.size(); ++k) {
      const std::uint32_t i = band[k];
      const Colour& C = linear[i];
      const Colour& F = fore[k];
      const Colour& B = back[k];
      const float d0 = F[0] - B[0], d1 = F[1] - B[1], d2 = F[2] - B[2];
      const float dd = d0 * d0 + d1 * d1 + d2 * d2;
      // Keeps the divisions finite where subject and background have the same colour.
      const float m = std::max(dd, 0.000001f);
      // The pixel's place on the line from background to subject. With greys B = 0.2, F = 0.8 and
      // C = 0.5, the sum is 0.54 and dd is 1.08, so the estimate is 0.5.
      const float ah = std::clamp(((C[0] - B[0]) * d0 + (C[1] - B[1]) * d1 + (C[2] - B[2]) * d2) / m, 0.0f, 1.0f);
      // How well the two colours can be told apart: a squared distance up to 0.004 gives 0, from
      // 0.03 on it gives 1. With near-equal colours the place on the line would be mostly noise.
      const float s = std::clamp((dd - 0.004f) / 0.026f, 0.0f, 1.0f);
      const float e0 = C[0] - (B[0] + ah * d0), e1 = C[1] - (B[1] + ah * d1), e2 = C[2] - (B[2] + ah * d2);
      // How far the pixel lies off the line, as a share of the line's length. Up to 0.04 costs
      // nothing, 0.10 gives 0.5, and from 0.16 on the mixture does not explain the colour and the
      // confidence falls to 0.
      const float r = std::clamp((std::sqrt((e0 * e0 + e1 * e1 + e2 * e2) / m) - 0.04f) / 0.12f, 0.0f, 1.0f);
      const float c = smooth(s) * (1.0f - smooth(r));
      const float a = alpha[i];
      // Moves from the engine's alpha towards the estimate by the confidence: a = 0.6, ah = 0.8
      // and c = 0.5 give 0.7. At confidence 0 the engine's value stands.
      float next = a + (ah - a) * c;
      // A pixel the engine marked solid loses at most 0.15.
      if (a >= 0.98f) next = std::max(next, a - 0.15f);
      estimate[i] = next;
      confidence[k] = c;
    }
    // The guided filter (radius 2, eps 0.0001) with the luminance as guide.
    // Its result is read only in the band, and a band pixel's value depends
    // only on the pixels within 4 of it, so the filter runs on the band's
    // bounding box grown by 4 (clipped to the picture): the same values.
    std::uint32_t bx0 = W, by0 = H, bx1 = 0, by1 = 0;
    for (const std::uint32_t i : band) {
      bx0 = std::min(bx0, i % W);
      bx1 = std::max(bx1, i % W);
    }
    by0 = band.front() / W;
    by1 = band.back() / W;
    constexpr std::uint32_t kReach = 4;
    const std::uint32_t rx0 = bx0 > kReach ? bx0 - kReach : 0, ry0 = by0 > kReach ? by0 - kReach : 0;
    const std::uint32_t rw = std::min(W - 1, bx1 + kReach) - rx0 + 1, rh = std::min(H - 1, by1 + kReach) - ry0 + 1;
    const std::size_t M = std::size_t{rw} * rh;
    // Turns a picture index into a region index. It holds only for pixels inside the region, since
    // the unsigned subtractions would wrap for others.
    const auto at = [&](std::uint32_t i) { return std::size_t{i / W - ry0} * rw + (i % W - rx0); };
    // Summed-area tables of I, p, I·I and I·p over the region give each
    // window's mean in four lookups (a mean of row means over a clipped
    // window is its sum over its area); A and K are needed only within 2
    // of the band, their means only in it.
    const std::size_t stride = std::size_t{rw} + 1;
    // The extra row and column stay zero, so windows touching the region's top or left need no
    // special case. Doubles are used because a small window sum is the difference of large totals.
    std::vector<std::array<double, 4>> table(stride * (std::size_t{rh} + 1), {0.0, 0.0, 0.0, 0.0});
    std::vector<float> I(M);
    for (std::uint32_t y = 0; y < rh; ++y) {
      std::array<double, 4> run{0.0, 0.0, 0.0, 0.0};
      for (std::uint32_t x = 0; x < rw; ++x) {
        const std::size_t i = std::size_t{y + ry0} * W + x + rx0, j = std::size_t{y} * rw + x;
        I[j] = luminance(linear[i]);
        const float pv = estimate[i];
        run[0] += I[j];
        run[1] += pv;
        run[2] += I[j] * I[j];
        run[3] += I[j] * pv;
        const auto& up = table[std::size_t{y} * stride + x + 1];
        auto& e = table[(std::size_t{y} + 1) * stride + x + 1];
        for (int c = 0; c < 4; ++c) e[c] = up[c] + run[c];
      }
    }
    constexpr std::uint32_t kRadius = 2;
    // Half-open bounds, clipped to the region: 5 × 5 inside, 3 × 3 in a corner. The margin of 4
    // means that a window used for the result is clipped only where the picture itself ends.
    const auto window = [&](std::uint32_t x, std::uint32_t y) {
      const std::uint32_t x0 = x > kRadius ? x - kRadius : 0, x1 = std::min(rw, x + kRadius + 1);
      const std::uint32_t y0 = y > kRadius ? y - kRadius : 0, y1 = std::min(rh, y + kRadius + 1);
      return std::array<std::uint32_t, 4>{x0, x1, y0, y1};
    };
    // A band pixel averages A and K over its window, so these must exist up to 2 pixels outside
    // the band. Entries not marked stay 0 and are not read.
    std::vector<std::uint8_t> needed(M, 0);
    for (const std::uint32_t i : band) {
      const std::size_t j = at(i);
      const auto [x0, x1, y0, y1] = window(static_cast<std::uint32_t>(j % rw), static_cast<std::uint32_t>(j / rw));
      for (std::uint32_t y = y0; y < y1; ++y) std::fill_n(needed.begin() + std::size_t{y} * rw + x0, x1 - x0, 1);
    }
    std::vector<float> A(M), K(M);
    for (std::size_t j = 0; j < M; ++j) {
      if (!needed[j]) continue;
      const auto [x0, x1, y0, y1] = window(static_cast<std::uint32_t>(j % rw), static_cast<std::uint32_t>(j / rw));
      const auto& a = table[std::size_t{y1} * stride + x1];
      const auto& b = table[std::size_t{y0} * stride + x1];
      const auto& c = table[std::size_t{y1} * stride + x0];
      const auto& d = table[std::size_t{y0} * stride + x0];
      const double inverse = 1.0 / (double(x1 - x0) * double(y1 - y0));
      std::array<float, 4> m{};
      for (int k = 0; k < 4; ++k) m[k] = static_cast<float>((a[k] - b[k] - c[k] + d[k]) * inverse);
      // Covariance over variance, so alpha follows the luminance across an edge. On flat colour
      // the variance is near 0, A goes to 0 and K to the mean alpha, which is plain smoothing. The
      // 0.0001 sets the turn: a variance and covariance of 0.0001 each give A = 0.5.
      A[j] = (m[3] - m[0] * m[1]) / (m[2] - m[0] * m[0] + 0.0001f);
      K[j] = m[1] - A[j] * m[0];
    }
    for (std::size_t k = 0; k < band.size(); ++k) {
      const std::uint32_t i = band[k];
      const std::size_t j = at(i);
      const auto [x0, x1, y0, y1] = window(static_cast<std::uint32_t>(j % rw), static_cast<std::uint32_t>(j / rw));
      double sa = 0, sk = 0;
      for (std::uint32_t y = y0; y < y1; ++y) {
        for (std::uint32_t x = x0; x < x1; ++x) {
          sa += A[std::size_t{y} * rw + x];
          sk += K[std::size_t{y} * rw + x];
        }
      }
      const double n = double(x1 - x0) * double(y1 - y0);
      const auto mA = static_cast<float>(sa / n), mK = static_cast<float>(sk / n);
      float v = std::clamp(mA * I[j] + mK, 0.0f, 1.0f);
      // Snaps faint remains to empty and nearly solid pixels to solid: 0.05 becomes 0 and 0.97
      // becomes 1, so smoothing leaves no haze in the background or thin spots in the subject.
      if (v < 0.06f) v = 0.0f;
      if (v > 0.96f) v = 1.0f;
      out.pixels[i] = static_cast<std::uint8_t>(std::floor(255.0f * v + 0.5f));
      const float c = confidence[k];
      // Leaves the edge pixel blank where the mask is empty or where the confidence would round to
      // an alpha of 0 anyway.
      if (out.pixels[i] == 0 || 255.0f * c < 0.5f) continue;
      const Colour& C = linear[i];
      const Colour& F = fore[k];
      const Colour& B = back[k];
      // Solves C = v·F + (1 - v)·B for the subject's colour. With v = 0.5, B = 0.2 and C = 0.5 the
      // factor is 2 and E is 0.8. The cap of 2.5 takes hold below v = 0.4, where dividing by a
      // small alpha would blow up noise.
      const float kk = std::min(1.0f / std::max(v, 0.001f), 2.5f);
      Colour E{B[0] + kk * (C[0] - B[0]), B[1] + kk * (C[1] - B[1]), B[2] + kk * (C[2] - B[2])};
      // Un-mixing can yield colours stronger than any nearby. E is pulled towards its own grey
      // until its chroma is at most 1.05 times the larger of the pixel's and the subject's; its
      // luminance does not change.
      const float limit = 1.05f * std::max(chroma(C), chroma(F));
      if (const float ce = chroma(E); ce > limit) {
        const float l = luminance(E);
        for (float& e : E) e = l + (e - l) * limit / ce;
      }
      // The fainter the pixel, the less its own colour tells: up to v = 0.1 the local subject
      // colour is used alone, from 0.45 on the un-mixed one alone.
      const float t = smooth(std::clamp((v - 0.1f) / 0.35f, 0.0f, 1.0f));
      std::uint8_t* px = edge.pixels.data() + std::size_t{i} * 4;
      for (int ch = 0; ch < 3; ++ch) {
        // Holds each channel between the subject's colour and the pixel's own, whichever way round
        // they lie, so an overshoot can't bring in a new hue.
        const float e = std::clamp(E[ch], std::min(F[ch], C[ch]), std::max(F[ch], C[ch]));
        px[ch] = srgb_byte(t * e + (1.0f - t) * F[ch]);
      }
      // This alpha is the confidence in the colour, not how opaque the subject is; the opacity is
      // in the mask.
      px[3] = static_cast<std::uint8_t>(std::clamp(std::floor(255.0f * c + 0.5f), 0.0f, 255.0f));
    }
  }

  // Both pictures are encoded before either is written, so an encoding error leaves the cache
  // untouched.
  auto mask_png = png_of(out);
  if (!mask_png) return CutoutStatus::failed(rev, mask_png.error().text());
  auto edge_png = png_of(edge);
  if (!edge_png) return CutoutStatus::failed(rev, edge_png.error().text());
  // The edge first: the mask is what makes the cut current.
  if (auto written = cache.write_edge(key.photo, key.stamp, *edge_png); !written) {
    return CutoutStatus::failed(rev, written.error().user_message());
  }
  // If this write fails, the edge file may remain without its mask. `ensure` checks the mask file
  // alone, so a leftover edge picture doesn't make the photo ready.
  if (auto written = cache.write_mask(key.photo, key.stamp, *mask_png); !written) {
    return CutoutStatus::failed(rev, written.error().user_message());
  }
  // Kept only once both files are written, so memory doesn't offer a cut that failed to reach the
  // cache. The pictures are moved, so `out` and `edge` must not be read after this.
  auto cut = std::make_shared<Cut>();
  cut->mask = std::move(out);
  cut->edge = std::move(edge);
  cutouts.keep(key, cut);
  return CutoutStatus::ready(rev, key.stamp);
}

}  // namespace bfx_core::posts::cutout
