#include "core/analysis/descriptor.hpp"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace bfx_core::analysis::descriptor {

namespace {

constexpr std::size_t kSide = 64;

// Normalises to unit length when the length exceeds 1e-9.
void normalise(std::span<float> values) {
  float sum = 0.0f;
  for (float v : values) sum += v * v;
  const float length = std::sqrt(sum);
  if (length > 0.000000001f) {
    for (float& v : values) v /= length;
  }
}

// Source taps and weights of one output sample along one axis.
struct Taps {
  std::size_t first = 0;
  std::vector<float> weights;
};

std::vector<Taps> tent_taps(std::size_t source, std::size_t target) {
  std::vector<Taps> out(target);
  const float scale = static_cast<float>(source) / static_cast<float>(target);
  const float support = std::max(scale, 1.0f);
  const auto last = static_cast<std::ptrdiff_t>(source) - 1;
  for (std::size_t i = 0; i < target; ++i) {
    const float centre = (static_cast<float>(i) + 0.5f) * scale;
    auto lo = static_cast<std::ptrdiff_t>(std::floor(centre - support));
    auto hi = static_cast<std::ptrdiff_t>(std::ceil(centre + support));
    lo = std::clamp<std::ptrdiff_t>(lo, 0, last);
    hi = std::clamp<std::ptrdiff_t>(hi, 0, last);
    Taps& t = out[i];
    t.first = static_cast<std::size_t>(lo);
    float sum = 0.0f;
    for (std::ptrdiff_t j = lo; j <= hi; ++j) {
      const float distance = std::fabs((static_cast<float>(j) + 0.5f - centre) / support);
      const float w = std::max(1.0f - distance, 0.0f);
      t.weights.push_back(w);
      sum += w;
    }
    if (sum > 0.0f) {
      for (float& w : t.weights) w /= sum;
    } else {
      // A one-sample source can leave every weight at zero; take the nearest sample.
      t.weights.assign(1, 1.0f);
    }
  }
  return out;
}

// One output row's share of a source row: the source row, the output row
// and the tap's weight.
struct Use {
  std::size_t source;
  std::size_t output;
  float weight;
};

// acc_u += float(src) * w_u for every use of one source row of `n` bytes: the
// plain form, a multiply and then an add per element.
void take_row(const std::uint8_t* src, std::size_t n, const Use* uses, std::size_t count, float* vertical,
              std::size_t stride) {
  for (std::size_t u = 0; u < count; ++u) {
    float* acc = vertical + uses[u].output * stride;
    const float w = uses[u].weight;
    for (std::size_t i = 0; i < n; ++i) acc[i] += static_cast<float>(src[i]) * w;
  }
}

// The same eight elements at a time: each lane does the plain multiply and
// add (no fused multiply-add), so the floats are the same; the row's bytes are
// converted once for all its uses.
__attribute__((target("avx2"))) void take_row_avx2(const std::uint8_t* src, std::size_t n, const Use* uses,
                                                   std::size_t count, float* vertical, std::size_t stride) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 v =
        _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i))));
    for (std::size_t u = 0; u < count; ++u) {
      float* acc = vertical + uses[u].output * stride + i;
      _mm256_storeu_ps(acc, _mm256_add_ps(_mm256_loadu_ps(acc), _mm256_mul_ps(v, _mm256_set1_ps(uses[u].weight))));
    }
  }
  // Plain code follows; the upper halves left dirty would slow every non-VEX instruction after it.
  _mm256_zeroupper();
  if (i < n) take_row(src + i, n - i, uses, count, vertical + i, stride);
}

}  // namespace

std::vector<std::uint8_t> resize_64(const RgbView& picture) { return resize_64(picture, util::best_vector_path()); }

std::vector<std::uint8_t> resize_64(const RgbView& picture, util::VectorPath path) {
  std::vector<std::uint8_t> out(kSide * kSide * 3, 0);
  const std::size_t w = picture.width, h = picture.height;
  if (w == 0 || h == 0) return out;
  const auto columns = tent_taps(w, kSide);
  const auto rows = tent_taps(h, kSide);
  const std::size_t present = picture.whole_pixels();
  const std::uint8_t* px = picture.pixels.data();
  const std::size_t stride = w * 3;

  // Vertical pass first: each of the 64 output rows is a weighted sum of whole
  // source rows, taken tap by tap, so the work is element-wise along the row.
  // The tents overlap, so a source row feeds two or three output rows: it is
  // read once for all of them, in source order, which keeps each output row's
  // sum in its taps' order. A zero weight and a missing pixel (black) add +0
  // to a sum that is never negative, which leaves it as it is, so both are
  // skipped.
  std::vector<Use> uses;
  for (std::size_t y = 0; y < kSide; ++y) {
    const Taps& t = rows[y];
    for (std::size_t k = 0; k < t.weights.size(); ++k) {
      if (t.weights[k] != 0.0f) uses.push_back(Use{t.first + k, y, t.weights[k]});
    }
  }
  std::stable_sort(uses.begin(), uses.end(), [](const Use& a, const Use& b) { return a.source < b.source; });
  const bool avx2 = path == util::VectorPath::Avx2;
  std::vector<float> vertical(kSide * stride, 0.0f);
  for (std::size_t at = 0; at < uses.size();) {
    const std::size_t row = uses[at].source;
    std::size_t end = at;
    while (end < uses.size() && uses[end].source == row) ++end;
    const std::size_t start = row * w;
    if (start < present) {
      const std::size_t available = std::min(w, present - start) * 3;
      const std::uint8_t* src = px + start * 3;
      if (avx2) {
        take_row_avx2(src, available, uses.data() + at, end - at, vertical.data(), stride);
      } else {
        take_row(src, available, uses.data() + at, end - at, vertical.data(), stride);
      }
    }
    at = end;
  }
  for (std::size_t y = 0; y < kSide; ++y) {
    const float* line = vertical.data() + y * stride;
    for (std::size_t x = 0; x < kSide; ++x) {
      const Taps& t = columns[x];
      const float* src = line + t.first * 3;
      float r = 0.0f, g = 0.0f, b = 0.0f;
      for (std::size_t k = 0; k < t.weights.size(); ++k) {
        const float wk = t.weights[k];
        r += src[3 * k] * wk;
        g += src[3 * k + 1] * wk;
        b += src[3 * k + 2] * wk;
      }
      std::uint8_t* o = out.data() + (y * kSide + x) * 3;
      o[0] = static_cast<std::uint8_t>(std::clamp(std::round(r), 0.0f, 255.0f));
      o[1] = static_cast<std::uint8_t>(std::clamp(std::round(g), 0.0f, 255.0f));
      o[2] = static_cast<std::uint8_t>(std::clamp(std::round(b), 0.0f, 255.0f));
    }
  }
  return out;
}

std::vector<float> compute(const RgbView& picture) {
  const std::vector<std::uint8_t> small = resize_64(picture);
  std::vector<float> values(kLength, 0.0f);
  auto pixel = [&](std::size_t x, std::size_t y, std::size_t c) {
    return static_cast<float>(small[(y * kSide + x) * 3 + c]);
  };

  // Colour layout: 8 × 8 blocks of mean (Y, Cb, Cr), each channel zero-mean.
  std::span<float> layout(values.data(), 192);
  for (std::size_t by = 0; by < 8; ++by) {
    for (std::size_t bx = 0; bx < 8; ++bx) {
      float sy = 0.0f, scb = 0.0f, scr = 0.0f;
      for (std::size_t y = by * 8; y < by * 8 + 8; ++y) {
        for (std::size_t x = bx * 8; x < bx * 8 + 8; ++x) {
          const float r = pixel(x, y, 0), g = pixel(x, y, 1), b = pixel(x, y, 2);
          sy += (0.299f * r + 0.587f * g) + 0.114f * b;
          scb += ((128.0f - 0.168736f * r) - 0.331264f * g) + 0.5f * b;
          scr += ((128.0f + 0.5f * r) - 0.418688f * g) - 0.081312f * b;
        }
      }
      const std::size_t at = (by * 8 + bx) * 3;
      layout[at] = sy * (1.0f / 64.0f);
      layout[at + 1] = scb * (1.0f / 64.0f);
      layout[at + 2] = scr * (1.0f / 64.0f);
    }
  }
  for (std::size_t c = 0; c < 3; ++c) {
    float sum = 0.0f;
    for (std::size_t blk = 0; blk < 64; ++blk) sum += layout[blk * 3 + c];
    const float mean = sum / 64.0f;
    for (std::size_t blk = 0; blk < 64; ++blk) layout[blk * 3 + c] -= mean;
  }
  normalise(layout);

  // Edge structure: 4 × 4 cells × 8 gradient orientations.
  std::span<float> edges(values.data() + 192, 128);
  std::array<float, kSide * kSide> grey{};
  for (std::size_t y = 0; y < kSide; ++y) {
    for (std::size_t x = 0; x < kSide; ++x) {
      grey[y * kSide + x] = (0.299f * pixel(x, y, 0) + 0.587f * pixel(x, y, 1)) + 0.114f * pixel(x, y, 2);
    }
  }
  constexpr float pi = 3.14159274f;
  for (std::size_t y = 0; y < kSide; ++y) {
    for (std::size_t x = 0; x < kSide; ++x) {
      const float gx = grey[y * kSide + std::min<std::size_t>(x + 1, 63)] - grey[y * kSide + (x == 0 ? 0 : x - 1)];
      const float gy = grey[std::min<std::size_t>(y + 1, 63) * kSide + x] - grey[(y == 0 ? 0 : y - 1) * kSide + x];
      const float m = std::sqrt(gx * gx + gy * gy);
      if (!(m >= 1.0f)) continue;
      float theta = std::fmod(std::atan2(gy, gx), pi);
      if (theta < 0.0f) theta += pi;
      const auto bin = std::min<std::size_t>(static_cast<std::size_t>(std::floor(theta / pi * 8.0f)), 7);
      const std::size_t cell = (y / 16) * 4 + x / 16;
      edges[cell * 8 + bin] += m;
    }
  }
  for (std::size_t cell = 0; cell < 16; ++cell) normalise(edges.subspan(cell * 8, 8));
  normalise(edges);

  // Colour content: 64-bin RGB histogram, square roots of the shares.
  std::span<float> colour(values.data() + 320, 64);
  std::array<std::uint32_t, 64> counts{};
  for (std::size_t i = 0; i < kSide * kSide; ++i) {
    ++counts[(small[3 * i] / 64) * 16 + (small[3 * i + 1] / 64) * 4 + small[3 * i + 2] / 64];
  }
  for (std::size_t i = 0; i < 64; ++i) colour[i] = std::sqrt(static_cast<float>(counts[i]) * (1.0f / 4096.0f));
  normalise(colour);

  normalise(values);
  return values;
}

}  // namespace bfx_core::analysis::descriptor

namespace bfx_core::analysis::embedding {

std::vector<std::uint8_t> to_blob(std::span<const float> values) {
  std::vector<std::uint8_t> blob(values.size() * 4);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto bits = std::bit_cast<std::uint32_t>(values[i]);
    for (std::size_t b = 0; b < 4; ++b) blob[4 * i + b] = static_cast<std::uint8_t>(bits >> (8 * b));
  }
  return blob;
}

std::vector<float> from_blob(std::span<const std::uint8_t> blob) {
  std::vector<float> values(blob.size() / 4);
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::uint32_t bits = 0;
    for (std::size_t b = 0; b < 4; ++b) bits |= static_cast<std::uint32_t>(blob[4 * i + b]) << (8 * b);
    values[i] = std::bit_cast<float>(bits);
  }
  return values;
}

}  // namespace bfx_core::analysis::embedding
