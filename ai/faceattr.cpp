#include "ai/faceattr.hpp"

#include <bit>
#include <cmath>

#include "ai/sampling.hpp"

namespace bfx_ai::faceattr {

namespace {

constexpr float kSpread = 2702.0474f;
constexpr std::array<std::pair<float, float>, 5> kTemplate = {
    {{38.2946f, 51.6963f}, {73.5318f, 51.5014f}, {56.0252f, 71.7366f}, {41.5493f, 92.3655f}, {70.7299f, 92.2041f}}};

std::int32_t total_order(float value) {
  const auto bits = std::bit_cast<std::int32_t>(value);
  return bits < 0 ? static_cast<std::int32_t>(bits ^ 0x7fffffff) : bits;
}

runtime::Input raw_tensor(const Picture& face) {
  runtime::Input in;
  const std::size_t plane = std::size_t{kSide} * kSide;
  in.shape = {1, 3, kSide, kSide};
  in.data.resize(plane * 3);
  for (std::size_t p = 0; p < plane; ++p) {
    for (std::size_t c = 0; c < 3; ++c) in.data[c * plane + p] = static_cast<float>(face.pixels[p * 3 + c]);
  }
  return in;
}

}  // namespace

Similarity fit_template(const face::Detection& d) {
  float ox = 0, oy = 0;
  for (const auto& [x, y] : d.landmarks) {
    ox += x;
    oy += y;
  }
  ox /= 5.0f;
  oy /= 5.0f;
  float a = 0, b = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    const float dx = d.landmarks[i].first - ox, dy = d.landmarks[i].second - oy;
    const float tx = kTemplate[i].first - kTemplateMeanX, ty = kTemplate[i].second - kTemplateMeanY;
    a += dx * tx + dy * ty;
    b += dx * ty - dy * tx;
  }
  return {ox, oy, a / kSpread, b / kSpread};
}

Picture align(const Picture& picture, const face::Detection& d) {
  const auto [ox, oy, a, b] = fit_template(d);
  Picture out{kSide, kSide, std::vector<std::uint8_t>(std::size_t{kSide} * kSide * 3, 0)};
  const float maxx = static_cast<float>(picture.width) - 1.0f;
  const float maxy = static_cast<float>(picture.height) - 1.0f;
  const std::size_t stride = std::size_t{picture.width} * 3;
  for (std::uint32_t row = 0; row < kSide; ++row) {
    for (std::uint32_t col = 0; col < kSide; ++col) {
      const float u = static_cast<float>(col) - kTemplateMeanX, v = static_cast<float>(row) - kTemplateMeanY;
      const float x = ox + a * u + b * v;
      const float y = oy - b * u + a * v;
      if (!(x >= 0.0f && x <= maxx && y >= 0.0f && y <= maxy)) continue;                  // black, NaN included
      const auto x0 = static_cast<std::uint32_t>(x), y0 = static_cast<std::uint32_t>(y);  // floor: both are positive
      const std::uint32_t x1 = std::min(x0 + 1, picture.width - 1), y1 = std::min(y0 + 1, picture.height - 1);
      const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
      const std::uint8_t* top = picture.pixels.data() + y0 * stride;
      const std::uint8_t* bottom = picture.pixels.data() + y1 * stride;
      sampling::store_rgb(out.pixels.data() + (std::size_t{row} * kSide + col) * 3,
                          sampling::blend((1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy, top + x0 * 3,
                                          top + x1 * 3, bottom + x0 * 3, bottom + x1 * 3));
    }
  }
  return out;
}

runtime::Input tensor(const std::vector<Picture>& faces) {
  runtime::Input in;
  const std::size_t plane = std::size_t{kSide} * kSide;
  in.shape = {static_cast<std::int64_t>(faces.size()), 3, kSide, kSide};
  in.data.resize(faces.size() * plane * 3);
  for (std::size_t f = 0; f < faces.size(); ++f) {
    float* base = in.data.data() + f * plane * 3;
    for (std::size_t p = 0; p < plane; ++p) {
      for (std::size_t c = 0; c < 3; ++c) {
        base[c * plane + p] = (static_cast<float>(faces[f].pixels[p * 3 + c]) / 255.0f - 0.5f) * 2.0f;
      }
    }
  }
  return in;
}

AiResult<Expression> classify(const std::vector<float>& scores) {
  float m = -std::numeric_limits<float>::infinity();
  for (float s : scores) {
    if (!std::isnan(s)) m = std::max(m, s);
  }
  std::vector<float> e(scores.size());
  float sum = 0;
  for (std::size_t i = 0; i < scores.size(); ++i) {
    e[i] = std::exp(scores[i] - m);
    sum += e[i];
  }
  Expression out;
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < scores.size(); ++i) {
    out.probabilities.push_back(e[i] / sum);
    if (!best || total_order(out.probabilities[i]) >= total_order(out.probabilities[*best])) best = i;
  }
  if (!best || *best >= kClasses.size()) {
    return std::unexpected(AiError::inference("the expression output does not name one of the seven classes"));
  }
  out.label = std::string(kClasses[*best]);
  out.confidence = out.probabilities[*best];
  return out;
}

AiResult<std::vector<float>> quality(runtime::Session& session, const std::vector<Picture>& faces) {
  if (faces.empty()) return std::vector<float>{};
  if (!session.has_output("output")) return std::unexpected(AiError::inference("quality output missing"));
  auto out = session.run("input", tensor(faces), {"output"});
  if (!out) return std::unexpected(AiError::inference(out.error()));
  return std::move((*out)[0]);
}

AiResult<std::vector<Expression>> expressions(runtime::Session& session, const std::vector<Picture>& faces) {
  std::vector<Expression> result;
  if (faces.empty()) return result;
  if (!session.has_output("label")) return std::unexpected(AiError::inference("expression output missing"));
  for (const auto& f : faces) {
    auto out = session.run("data", tensor({f}), {"label"});
    if (!out) return std::unexpected(AiError::inference(out.error()));
    auto e = classify((*out)[0]);
    if (!e) return std::unexpected(e.error());
    result.push_back(std::move(*e));
  }
  return result;
}

AiResult<std::vector<std::vector<float>>> identities(runtime::Session& session, const std::vector<Picture>& faces) {
  std::vector<std::vector<float>> result;
  if (faces.empty()) return result;
  if (session.input_names().empty() || session.output_names().empty()) {
    return std::unexpected(AiError::inference("the recognition model has no input or output"));
  }
  for (const auto& f : faces) {
    auto out = session.run(session.input_names()[0], raw_tensor(f), {session.output_names()[0]});
    if (!out) return std::unexpected(AiError::inference(out.error()));
    std::vector<float> v = std::move((*out)[0]);
    float sum = 0;
    for (float x : v) sum += x * x;
    const float length = std::sqrt(sum);
    if (!(sum > 0.0f) || !std::isfinite(length)) return std::unexpected(AiError::inference("empty face feature"));
    for (float& x : v) x /= length;
    result.push_back(std::move(v));
  }
  return result;
}

}  // namespace bfx_ai::faceattr
