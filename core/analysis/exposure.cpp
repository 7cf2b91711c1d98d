/*
 * Measures exposure from one pass over the pixels, which fills a 256-bin luma histogram and counts
 * clipped highlights and shadows. analyze reads the percentiles from the histogram, lets tone_key
 * classify them and has exposure_score turn the result into 0 to 100. The order is binding,
 * because each step reads report fields that earlier steps filled. The noise score curve and the
 * JSON conversion of both records are here too.
 */
#include "core/analysis/exposure.hpp"

#include <cmath>

#include "core/analysis/numeric.hpp"

namespace bfx_core::analysis {

using json::Json;
using numeric::fmax;
using numeric::fmin;

namespace exposure {

namespace {

// Walks up the bins until ceil(f × n) pixels are covered: with n = 5 and f = 0.5 that is the third
// darkest. The target is at least 1, so an empty bin 0 cannot satisfy it. If the counts hold fewer
// pixels than the target, as for an empty picture, the result is 255.
float percentile(const std::array<std::uint64_t, 256>& counts, double n, double f) {
  const double target = std::max(std::ceil(f * n), 1.0);
  std::uint64_t cumulative = 0;
  for (std::size_t b = 0; b < 256; ++b) {
    cumulative += counts[b];
    if (static_cast<double>(cumulative) >= target) return static_cast<float>(b);
  }
  return 255.0f;
}

ToneKey tone_key(const ExposureReport& r, float bias) {
  if (r.median < 70.0f) {
    // A dark picture is low-key if it has real highlights, was deliberately underexposed by bias,
    // or has strong contrast. Median 15 with p99 60 gives a ratio of 4 and passes; median 40 with
    // p99 100 gives 2.5 and needs the bias. The floor of 5 prevents division by a zero median.
    if (r.p99 >= 185.0f || bias <= -0.7f || (r.p99 / fmax(r.median, 5.0f) >= 3.5f && r.p99 >= 60.0f)) {
      return ToneKey::LowKey;
    }
    return ToneKey::Underexposed;
  }
  if (r.median > 175.0f) {
    if (r.highlight_clip < 0.25f && r.p01 <= 90.0f) return ToneKey::HighKey;
    // Positive compensation excuses more clipping: median 200 with 0.3 clipped is high-key at +1
    // EV but overexposed at 0.
    if (bias >= 0.7f) return r.highlight_clip < 0.35f ? ToneKey::HighKey : ToneKey::Overexposed;
    return ToneKey::Overexposed;
  }
  if (r.highlight_clip > 0.18f) return ToneKey::Overexposed;
  if (r.shadow_clip > 0.35f && r.p99 < 150.0f) return ToneKey::Underexposed;
  return ToneKey::Normal;
}

float exposure_score(const ExposureReport& r) {
  // The first 2% of clipped highlights cost nothing: 0.12 clipped loses 0.10 × 220 = 22 points,
  // and the loss stops at 45.
  const float base = 100.0f - fmin(fmax(r.highlight_clip - 0.02f, 0.0f) * 220.0f, 45.0f);
  float score;
  // Low-key pictures may clip a quarter of their pixels to black before losing points, others 6%.
  // At 0.30 clipped that costs 6 points against 28.8.
  if (r.key == ToneKey::LowKey) {
    score = base - fmin(fmax(r.shadow_clip - 0.25f, 0.0f) * 120.0f, 30.0f);
    if (r.p99 < 140.0f) score -= fmin((140.0f - r.p99) / 80.0f * 25.0f, 25.0f);
  } else {
    score = base - fmin(fmax(r.shadow_clip - 0.06f, 0.0f) * 120.0f, 30.0f);
    switch (r.key) {
      case ToneKey::Normal:
        if (r.range_use < 0.45f) score -= (0.45f - r.range_use) * 60.0f;
        break;
      case ToneKey::Underexposed: {
        const float u1 = fmax(70.0f - r.median, 0.0f) / 70.0f * 15.0f;
        const float u2 = fmax(185.0f - r.p99, 0.0f) / 185.0f * 45.0f;
        // Underexposure costs a flat 20 plus both shortfalls: median 35 and p99 92.5 lose 20 + 7.5
        // + 22.5 = 50.
        score -= (u2 + 20.0f) + u1;
        break;
      }
      case ToneKey::Overexposed: {
        const float o1 = fmax(r.median - 175.0f, 0.0f) / 80.0f * 15.0f;
        const float o2 = fmax(r.p01 - 90.0f, 0.0f) / 165.0f * 30.0f;
        score -= (o2 + 20.0f) + o1;
        break;
      }
      default:
        break;
    }
  }
  return numeric::clamp(score, 0.0f, 100.0f);
}

}  // namespace

ExposureReport analyze(const RgbView& picture, std::optional<float> bias) {
  // Four histograms taken in turn, so that runs of equal bins do not wait on
  // each other's increments; added up afterwards.
  std::array<std::array<std::uint32_t, 256>, 4> partial{};
  std::uint64_t highlights = 0, shadows = 0;
  const std::size_t pixels = picture.whole_pixels();
  const std::uint8_t* px = picture.pixels.data();
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint32_t r = px[3 * i], g = px[3 * i + 1], b = px[3 * i + 2];
    // Integer weights that sum to 10000 keep the luma exact, and adding 5000 rounds it, so white
    // lands in bin 255 and the index stays in range.
    const std::uint32_t y = 2126 * r + 7152 * g + 722 * b;
    ++partial[i & 3][(y + 5000) / 10000];
    // One bright channel is enough: pure red counts as a highlight although its luma falls in bin
    // 54. Shadows go by luma below 4.5, which is bins 0 to 4.
    highlights += (r >= 250 || g >= 250 || b >= 250) ? 1 : 0;
    shadows += y < 45000 ? 1 : 0;
  }
  std::array<std::uint64_t, 256> counts{};
  for (const auto& part : partial) {
    for (std::size_t b = 0; b < 256; ++b) counts[b] += part[b];
  }
  double bin_sum = 0.0;
  for (std::size_t b = 0; b < 256; ++b) bin_sum += static_cast<double>(b) * static_cast<double>(counts[b]);

  // At least 1, so an empty picture does not divide by zero.
  const std::uint64_t total = std::max<std::uint64_t>(picture.pixel_count(), 1);
  const double n = static_cast<double>(total);
  ExposureReport r;
  r.median = percentile(counts, n, 0.5);
  r.p01 = percentile(counts, n, 0.01);
  r.p99 = percentile(counts, n, 0.99);
  r.mean = static_cast<float>(bin_sum / n);
  r.highlight_clip = static_cast<float>(highlights) / static_cast<float>(total);
  r.shadow_clip = static_cast<float>(shadows) / static_cast<float>(total);
  r.key = tone_key(r, bias.value_or(0.0f));
  r.range_use = (r.p99 - r.p01) / 255.0f;
  r.score = exposure_score(r);

  // Bins are scaled to the fullest one, which becomes 65535; one half as full becomes 32768.
  // Starting at 1 avoids 0 / 0 when nothing was counted.
  std::uint64_t fullest = 1;
  for (auto c : counts) fullest = std::max(fullest, c);
  r.histogram.resize(256);
  for (std::size_t b = 0; b < 256; ++b) {
    const double scaled = std::round(static_cast<double>(counts[b]) / static_cast<double>(fullest) * 65535.0);
    r.histogram[b] = static_cast<std::uint16_t>(std::clamp(scaled, 0.0, 65535.0));
  }
  return r;
}

}  // namespace exposure

bool ExposureReport::operator==(const ExposureReport& o) const {
  return mean == o.mean && median == o.median && p01 == o.p01 && p99 == o.p99 && highlight_clip == o.highlight_clip &&
         shadow_clip == o.shadow_clip && range_use == o.range_use && key == o.key && score == o.score;
}

Json ExposureReport::to_json(JsonForm form) const { return write_in(*this, form, false); }

std::expected<ExposureReport, std::string> ExposureReport::from_json(const Json& value) {
  return json_table().read(value, json::RecordReader::Form::ObjectOrArray);
}

// A falling S-curve centred on 3.6: sigma 2.8 scores about 73, 3.6 scores 50 and 4.4 about 27.
NoiseSummary NoiseSummary::of(float sigma) {
  return NoiseSummary{sigma, 100.0f - 100.0f / (1.0f + std::exp((sigma - 3.6f) / -0.8f))};
}

Json NoiseSummary::to_json(JsonForm form) const { return write_in(*this, form, false); }

std::expected<NoiseSummary, std::string> NoiseSummary::from_json(const Json& value) {
  return json_table().read(value, json::RecordReader::Form::ObjectOrArray);
}

}  // namespace bfx_core::analysis
