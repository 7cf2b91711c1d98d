/*
 * Turns pictures into unit-length vectors and scores such vectors for aesthetics. `embed` crops
 * each picture to a square, packs all crops into one float tensor, runs the session once and cuts
 * the flat output into vectors of `kDims` numbers. `AestheticModel::load` parses two JSON texts
 * into a model, and `score` then only reads it, combining a linear head with comparisons against
 * prompt vectors.
 */
#include "ai/clip.hpp"

#include <cmath>

#include "core/imaging/resize.hpp"
#include "core/json.hpp"

namespace bfx_ai::clip {

namespace {

namespace resize = bfx_core::imaging::resize;
using bfx_core::json::Json;

// Applied per channel in `embed_crops`, after bytes are scaled to 0..1. In channel 0 a byte of 0
// becomes about -1.79 and 255 about 1.93.
constexpr std::array<float, 3> kMean = {0.48145467f, 0.4578275f, 0.40821072f};
constexpr std::array<float, 3> kStd = {0.26862955f, 0.2613026f, 0.2757771f};
// Compared with a pair's `positive` text character for character, full stop included; `score`
// skips pairs with other texts.
constexpr std::array<std::string_view, 4> kScored = {"Good photo.", "Sharp photo.", "Well-exposed photo.",
                                                     "Beautiful photo."};

// All or nothing: one element that is not a number fails the list, with the key in the message. An
// empty list is accepted.
std::expected<std::vector<float>, std::string> floats(const Json& value, std::string_view key) {
  if (!value.is_array()) return std::unexpected(fmt::format("`{}` must be a list of numbers", key));
  std::vector<float> out;
  for (const auto& v : value) {
    if (!v.is_number()) return std::unexpected(fmt::format("`{}` must be a list of numbers", key));
    out.push_back(v.get<float>());
  }
  return out;
}

// Stops at the shorter vector, so lists of unequal length never read past an end.
float dot(const std::vector<float>& a, const std::vector<float>& b) {
  float sum = 0;
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t j = 0; j < n; ++j) sum += a[j] * b[j];
  return sum;
}

}  // namespace

// Scales the short side to 224 and centres the square on the long one. For 4000 × 3000, 4000 * 224
// / 3000 is cut down to 298, so the resize is 298 × 224 with the crop at x = 37, y = 0. A side of
// 0 counts as 1, which avoids a division by zero.
CropGeometry crop_geometry(std::uint32_t width, std::uint32_t height) {
  std::uint32_t w = kSide, h = kSide;
  const std::uint64_t W = std::max(width, 1u), H = std::max(height, 1u);
  if (H < W) {
    // The product is formed in 64 bits and capped, since an extreme aspect ratio can exceed 32
    // bits.
    w = static_cast<std::uint32_t>(std::min<std::uint64_t>(W * kSide / H, 0xffffffffu));
  } else {
    h = static_cast<std::uint32_t>(std::min<std::uint64_t>(H * kSide / W, 0xffffffffu));
  }
  // Both sides must be at least `kSide`, or the unsigned subtraction below would wrap.
  w = std::max(w, kSide);
  h = std::max(h, kSide);
  return {w, h, (w - kSide) / 2, (h - kSide) / 2};
}

Picture crop224(const Picture& picture) {
  const CropGeometry g = crop_geometry(picture.width, picture.height);
  // Only the centre of the resize is made: the same bytes as cutting it from the whole.
  return resize::convolve_area(picture, g.width, g.height, resize::Filter::CatmullRom, {g.x, g.y, kSide, kSide});
}

// Each crop must be 224 × 224 with three bytes a pixel, because the loop does not look at its
// size. The result can hold fewer vectors than crops if the output is short, so callers must check
// the count.
AiResult<std::vector<std::vector<float>>> embed_crops(runtime::Session& session, const std::vector<Picture>& crops) {
  std::vector<std::vector<float>> result;
  if (crops.empty()) return result;
  if (!session.has_output("image_embeds")) return std::unexpected(AiError::inference("image_embeds output missing"));
  const std::size_t plane = std::size_t{kSide} * kSide;
  runtime::Input in;
  in.shape = {static_cast<std::int64_t>(crops.size()), 3, kSide, kSide};
  in.data.resize(crops.size() * plane * 3);
  for (std::size_t f = 0; f < crops.size(); ++f) {
    float* base = in.data.data() + f * plane * 3;
    for (std::size_t p = 0; p < plane; ++p) {
      for (std::size_t c = 0; c < 3; ++c) {
        // Interleaved bytes become three separate planes of 50176 values: channel 1 of pixel 1 is
        // read from byte 4 and written to `base[50177]`.
        base[c * plane + p] = (static_cast<float>(crops[f].pixels[p * 3 + c]) / 255.0f - kMean[c]) / kStd[c];
      }
    }
  }
  auto out = session.run("pixel_values", in, {"image_embeds"});
  if (!out) return std::unexpected(AiError::inference(out.error()));
  const auto& flat = (*out)[0];
  // Takes only full groups of `kDims`; a shorter rest at the end is dropped.
  for (std::size_t g = 0; g + kDims <= flat.size(); g += kDims) {
    std::vector<float> v(flat.begin() + static_cast<std::ptrdiff_t>(g),
                         flat.begin() + static_cast<std::ptrdiff_t>(g + kDims));
    float sum = 0;
    for (float x : v) sum += x * x;
    // The floor keeps an all-zero vector at zero instead of dividing by zero. Otherwise a vector
    // is scaled to length 1, as (3, 4) would become (0.6, 0.8).
    const float length = std::max(std::sqrt(sum), 1e-12f);
    for (float& x : v) x /= length;
    result.push_back(std::move(v));
  }
  return result;
}

AiResult<std::vector<std::vector<float>>> embed(runtime::Session& session, const std::vector<Picture>& pictures) {
  std::vector<Picture> crops;
  crops.reserve(pictures.size());
  for (const auto& p : pictures) crops.push_back(crop224(p));
  return embed_crops(session, crops);
}

// Returns a model only when both texts are complete; the first problem found ends the load with
// its message. Each check tests for the key before looking at the type of its value.
std::expected<AestheticModel, std::string> AestheticModel::load(std::string_view head, std::string_view prompts) {
  auto h = bfx_core::json::parse(head);
  if (!h) return std::unexpected(h.error());
  auto p = bfx_core::json::parse(prompts);
  if (!p) return std::unexpected(p.error());
  AestheticModel model;
  if (!h->is_object() || !h->contains("weight") || !h->contains("bias") || !(*h)["bias"].is_number()) {
    return std::unexpected(std::string("the head needs `weight` and `bias`"));
  }
  auto weight = floats((*h)["weight"], "weight");
  if (!weight) return std::unexpected(weight.error());
  model.head.weight = std::move(*weight);
  model.head.bias = (*h)["bias"].get<float>();
  if (!p->is_object() || !p->contains("logit_scale") || !(*p)["logit_scale"].is_number() || !p->contains("pairs") ||
      !(*p)["pairs"].is_array()) {
    return std::unexpected(std::string("the prompts need `logit_scale` and `pairs`"));
  }
  model.prompts.logit_scale = (*p)["logit_scale"].get<float>();
  for (const auto& pair : (*p)["pairs"]) {
    if (!pair.is_object() || !pair.contains("positive") || !pair["positive"].is_string() ||
        !pair.contains("negative") || !pair["negative"].is_string() || !pair.contains("pos") || !pair.contains("neg")) {
      return std::unexpected(std::string("a prompt pair needs `positive`, `negative`, `pos` and `neg`"));
    }
    auto pos = floats(pair["pos"], "pos");
    if (!pos) return std::unexpected(pos.error());
    auto neg = floats(pair["neg"], "neg");
    if (!neg) return std::unexpected(neg.error());
    model.prompts.pairs.push_back(
        {pair["positive"].get<std::string>(), pair["negative"].get<std::string>(), std::move(*pos), std::move(*neg)});
  }
  return model;
}

AestheticResult AestheticModel::score(const std::vector<float>& e) const {
  AestheticResult result;
  result.laion = head.bias + dot(head.weight, e);
  for (const auto& pair : prompts.pairs) {
    if (std::find(kScored.begin(), kScored.end(), pair.positive) == kScored.end()) continue;
    const float pv = dot(pair.pos, e);
    const float nv = dot(pair.neg, e);
    // The softmax of the two scaled similarities, written as a sigmoid of their difference. With a
    // scale of 100, 0.25 against 0.24 gives 1 / (1 + exp(-1)), about 0.73; equal similarities give
    // 0.5.
    const float probability = 1.0f / (1.0f + std::exp(prompts.logit_scale * (nv - pv)));
    result.prompts.push_back({pair.positive, pair.negative, probability});
  }
  return result;
}

AiError aesthetic_data_missing() { return AiError::aesthetic_data_missing(); }

}  // namespace bfx_ai::clip
