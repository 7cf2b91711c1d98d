/*
 * Samples a picture's encoded luminance and turns its mean and its low and high percentiles into
 * tone settings. Exposure comes first, because its gain is applied to both percentiles before
 * highlights, whites and blacks are derived from them.
 */
#include "core/develop/auto_tone.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/develop/color.hpp"

namespace bfx_core::develop {

namespace {
float round_to(float v) { return std::round(v); }
}  // namespace

Develop auto_tone(const imaging::RgbPicture& picture) {
  Develop d;
  const std::size_t count = std::size_t{picture.width} * picture.height;
  // An empty picture keeps the default settings; past here n is at least 1, so n - 1 cannot wrap.
  if (!picture.well_formed() || count == 0) return d;
  // 24,000,000 pixels give a stride of 120 and 200,000 samples; below 400,000 every pixel is read.
  const std::size_t stride = std::max<std::size_t>(1, count / 200000);
  const auto& dec = decode_lut::table();
  std::vector<float> samples;
  samples.reserve(count / stride + 1);
  for (std::size_t i = 0; i < count; i += stride) {
    const std::uint8_t* p = picture.pixels.data() + i * 3;
    samples.push_back(srgb_encode(0.2126f * dec[p[0]] + 0.7152f * dec[p[1]] + 0.0722f * dec[p[2]]));
  }
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  const float last = static_cast<float>(n - 1);
  const float lo = samples[static_cast<std::size_t>(0.005f * last)];
  const float hi = samples[static_cast<std::size_t>(0.995f * last)];
  double sum = 0;
  for (float s : samples) sum += s;
  const float mean = static_cast<float>(sum / static_cast<double>(n));

  // A linear mean a quarter of the target gives 0.6 * 2 = 1.2 stops; the 0.0001 floor keeps the
  // logarithm finite for black.
  const float t =
      std::clamp(0.6f * std::log2(0.14731899f / std::max(srgb_decode(std::max(mean, 0.0f)), 0.0001f)), -1.5f, 1.5f);
  d.exposure = round_to(100 * t) / 100;
  const float gain = std::exp2(t);
  const float lo2 = srgb_encode(std::max(0.0f, srgb_decode(std::max(lo, 0.0f)) * gain));
  const float hi2 = srgb_encode(std::max(0.0f, srgb_decode(std::max(hi, 0.0f)) * gain));
  d.highlights = round_to(std::clamp(hi2 > 1 ? -120 * (hi2 - 1) : -10.0f, -100.0f, 100.0f));
  // A hi2 of 0.91 gives 0.09 / 0.18 * 60 = 30.
  d.whites = round_to(std::clamp((1 - std::min(hi2, 1.0f)) / 0.18f * 100 * 0.6f, -100.0f, 100.0f));
  d.blacks = round_to(std::clamp(lo2 / -0.06f * 100 * 0.4f, -100.0f, 100.0f));
  d.shadows = mean < 0.3f ? 25.0f : 10.0f;
  d.vibrance = 10;
  return d;
}

}  // namespace bfx_core::develop
