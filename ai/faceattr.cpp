/*
 * Aligns detected faces to a fixed five-point template and runs the attribute models on the
 * result. fit_template turns landmarks into a similarity, align samples the picture through it
 * into a kSide square, and align_reads predicts from the same fit which pixels that sampling
 * touches. The aligned faces then go to quality, expressions or identities, which build planar
 * tensors and hand them to a session. The scalar and AVX2 samplers must give identical bytes, so a
 * change to the arithmetic of one belongs in the other too. No state is kept between calls.
 */
#include "ai/faceattr.hpp"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "ai/sampling.hpp"
#include "core/util/cpu.hpp"

namespace bfx_ai::faceattr {

namespace {

// Sum of the squared distances of the kTemplate points from their mean (about 1046.6 across and
// 1655.4 down). It is tied to kTemplate, as are kTemplateMeanX and kTemplateMeanY in the header:
// changing one point means recomputing all three.
constexpr float kSpread = 2702.0474f;
constexpr std::array<std::pair<float, float>, 5> kTemplate = {
    {{38.2946f, 51.6963f}, {73.5318f, 51.5014f}, {56.0252f, 71.7366f}, {41.5493f, 92.3655f}, {70.7299f, 92.2041f}}};

// Maps a float to an integer whose order is defined for every bit pattern, NaN included, so
// classify can compare without unordered results. For negatives the magnitude bits are flipped,
// because a larger magnitude must rank lower: -0.0 becomes -1, just below +0.0 at 0.
std::int32_t total_order(float value) {
  const auto bits = std::bit_cast<std::int32_t>(value);
  return bits < 0 ? static_cast<std::int32_t>(bits ^ 0x7fffffff) : bits;
}

// Turns one interleaved face into a batch of one with separate colour planes, leaving bytes at
// 0..255; identities uses this where the other models take the scaled output of tensor. Colour 2
// of pixel 1 lands at 2 * 12544 + 1 = 25089. The face must hold kSide * kSide * 3 bytes, as align
// produces.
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

// Least-squares fit in closed form: with both point sets taken from their means, a and b are two
// sums of products divided by kSpread. Landmarks that are the template doubled in size and not
// rotated give a = 2, b = 0. Five coinciding landmarks give a = b = 0, so the whole output samples
// one point.
Similarity fit_template(const face::Detection& d) {
  float ox = 0, oy = 0;
  for (const auto& [x, y] : d.landmarks) {
    ox += x;
    oy += y;
  }
  ox /= 5.0f;
  oy /= 5.0f;
  // a gathers the part of the landmarks that agrees with the upright template, b the part that
  // agrees with it turned by a quarter, matching the signs of the mapping described at Similarity.
  float a = 0, b = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    const float dx = d.landmarks[i].first - ox, dy = d.landmarks[i].second - oy;
    const float tx = kTemplate[i].first - kTemplateMeanX, ty = kTemplate[i].second - kTemplateMeanY;
    a += dx * tx + dy * ty;
    b += dx * ty - dy * tx;
  }
  return {ox, oy, a / kSpread, b / kSpread};
}

namespace {

// One aligned pixel in plain code: black outside the picture.
void align_pixel(const Picture& picture, float x, float y, std::uint8_t* out) {
  const float maxx = static_cast<float>(picture.width) - 1.0f;
  const float maxy = static_cast<float>(picture.height) - 1.0f;
  // Returning leaves `out` untouched, so black depends on the caller having zeroed the buffer, as
  // align does.
  if (!(x >= 0.0f && x <= maxx && y >= 0.0f && y <= maxy)) return;                    // black, NaN included
  const auto x0 = static_cast<std::uint32_t>(x), y0 = static_cast<std::uint32_t>(y);  // floor: both are positive
  // On the last column or row the neighbour is clamped to the pixel itself. The fraction is 0
  // there, so the clamp changes no value and just keeps the read inside the picture.
  const std::uint32_t x1 = std::min(x0 + 1, picture.width - 1), y1 = std::min(y0 + 1, picture.height - 1);
  const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
  const std::size_t stride = std::size_t{picture.width} * 3;
  const std::uint8_t* top = picture.pixels.data() + y0 * stride;
  const std::uint8_t* bottom = picture.pixels.data() + y1 * stride;
  sampling::store_rgb(out, sampling::blend((1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy, top + x0 * 3,
                                           top + x1 * 3, bottom + x0 * 3, bottom + x1 * 3));
}

// The byte at `shift` of every lane, as floats.
__attribute__((target("avx2"))) inline __m256 channel(__m256i lanes, __m128i shift) {
  // The mask also removes the fourth gathered byte, which belongs to the next pixel.
  return _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srl_epi32(lanes, shift), _mm256_set1_epi32(0xff)));
}

// One aligned row, eight pixels at a time through gathers, each lane doing
// the plain code's float operations in its order, so the bytes are the same.
// Lanes outside the picture read nothing and stay black; a group that would
// read past the buffer's end goes pixel by pixel.
__attribute__((target("avx2"))) void align_row_avx2(const Picture& picture, const Similarity& t, float v,
                                                    std::uint8_t* out) {
  const auto stride = static_cast<std::int32_t>(picture.width * 3);
  // A gather fetches four bytes for a three-byte pixel. In a 10 × 10 picture of 300 bytes `last`
  // is 296, while the final pixel starts at 297, so a group touching it must take the scalar way.
  const auto last = static_cast<std::int32_t>(picture.pixels.size()) - 4;  // the last four-byte read
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), half = _mm256_set1_ps(0.5f);
  const __m256 top = _mm256_set1_ps(255.0f);
  const __m256 max_x = _mm256_set1_ps(static_cast<float>(picture.width) - 1.0f);
  const __m256 max_y = _mm256_set1_ps(static_cast<float>(picture.height) - 1.0f);
  const __m256i last_x = _mm256_set1_epi32(static_cast<std::int32_t>(picture.width) - 1);
  const __m256i last_y = _mm256_set1_epi32(static_cast<std::int32_t>(picture.height) - 1);
  const __m256i one_i = _mm256_set1_epi32(1), three = _mm256_set1_epi32(3), below = _mm256_set1_epi32(stride);
  const __m256 a = _mm256_set1_ps(t.a), b = _mm256_set1_ps(t.b);
  const __m256 ox = _mm256_set1_ps(t.ox), oy = _mm256_set1_ps(t.oy);
  // v is fixed for the row, so these two products are computed once; they are still added last, as
  // in the scalar expression, to keep the rounding the same.
  const __m256 bv = _mm256_mul_ps(b, _mm256_set1_ps(v)), av = _mm256_mul_ps(a, _mm256_set1_ps(v));
  // Drops the empty fourth byte of each lane. The shuffle works within each 128-bit half, so the
  // result is two runs of 12 bytes with a gap between them.
  const __m256i squeeze = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                           0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const auto* base = reinterpret_cast<const int*>(picture.pixels.data());
  // kSide is a multiple of eight (14 groups), so there is no tail to handle; another size would
  // have to keep that.
  for (std::uint32_t col = 0; col < kSide; col += 8) {
    const __m256 u =
        _mm256_sub_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(static_cast<std::int32_t>(col)),
                                                          _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7))),
                      _mm256_set1_ps(kTemplateMeanX));
    const __m256 x = _mm256_add_ps(_mm256_add_ps(ox, _mm256_mul_ps(a, u)), bv);
    const __m256 y = _mm256_add_ps(_mm256_sub_ps(oy, _mm256_mul_ps(b, u)), av);
    // The comparisons are ordered, so a NaN coordinate fails them and counts as outside, as in
    // align_pixel.
    const __m256 inside =
        _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(x, zero, _CMP_GE_OQ), _mm256_cmp_ps(x, max_x, _CMP_LE_OQ)),
                      _mm256_and_ps(_mm256_cmp_ps(y, zero, _CMP_GE_OQ), _mm256_cmp_ps(y, max_y, _CMP_LE_OQ)));
    // Outside lanes sample (0, 0), read nothing and are cleared at the end.
    const __m256 xs = _mm256_and_ps(x, inside), ys = _mm256_and_ps(y, inside);
    const __m256i x0 = _mm256_cvttps_epi32(xs), y0 = _mm256_cvttps_epi32(ys);  // floor: both are positive
    const __m256i x1 = _mm256_min_epi32(_mm256_add_epi32(x0, one_i), last_x);
    const __m256i y1 = _mm256_min_epi32(_mm256_add_epi32(y0, one_i), last_y);
    const __m256i row0 = _mm256_mullo_epi32(y0, below), row1 = _mm256_mullo_epi32(y1, below);
    const __m256i col0 = _mm256_mullo_epi32(x0, three), col1 = _mm256_mullo_epi32(x1, three);
    // The lower right neighbour has the largest offset of the four, so testing it alone covers all
    // the gathers.
    const __m256i at11 = _mm256_add_epi32(row1, col1);
    std::uint8_t* dst = out + std::size_t{col} * 3;
    if (_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(at11, _mm256_set1_epi32(last)))) != 0) {
      // The unmasked x and y are passed on, because align_pixel makes its own test for samples
      // outside the picture.
      alignas(32) float xl[8], yl[8];
      _mm256_store_ps(xl, x);
      _mm256_store_ps(yl, y);
      for (int k = 0; k < 8; ++k) align_pixel(picture, xl[k], yl[k], dst + k * 3);
      continue;
    }
    const __m256 fx = _mm256_sub_ps(xs, _mm256_cvtepi32_ps(x0)), fy = _mm256_sub_ps(ys, _mm256_cvtepi32_ps(y0));
    const __m256 gx = _mm256_sub_ps(one, fx), gy = _mm256_sub_ps(one, fy);
    const __m256 w00 = _mm256_mul_ps(gx, gy), w10 = _mm256_mul_ps(fx, gy);
    const __m256 w01 = _mm256_mul_ps(gx, fy), w11 = _mm256_mul_ps(fx, fy);
    const __m256i p00 = _mm256_i32gather_epi32(base, _mm256_add_epi32(row0, col0), 1);
    const __m256i p10 = _mm256_i32gather_epi32(base, _mm256_add_epi32(row0, col1), 1);
    const __m256i p01 = _mm256_i32gather_epi32(base, _mm256_add_epi32(row1, col0), 1);
    const __m256i p11 = _mm256_i32gather_epi32(base, at11, 1);
    __m256i packed = _mm256_setzero_si256();
    // Shifts 0, 8 and 16 take the three colour bytes of each lane in memory order; the fourth is
    // left out.
    for (int shift = 0; shift < 24; shift += 8) {
      const __m128i count = _mm_cvtsi32_si128(shift);
      __m256 sum = _mm256_add_ps(_mm256_mul_ps(w00, channel(p00, count)), _mm256_mul_ps(w10, channel(p10, count)));
      sum = _mm256_add_ps(sum, _mm256_mul_ps(w01, channel(p01, count)));
      sum = _mm256_add_ps(sum, _mm256_mul_ps(w11, channel(p11, count)));
      // As sampling::store_rgb: clamped, rounded half up.
      const __m256 value = _mm256_min_ps(_mm256_max_ps(sum, zero), top);
      const __m256i whole = _mm256_cvttps_epi32(value);
      const __m256i up =
          _mm256_castps_si256(_mm256_cmp_ps(_mm256_sub_ps(value, _mm256_cvtepi32_ps(whole)), half, _CMP_GE_OQ));
      // `up` is -1 in lanes whose fraction is at least one half, so subtracting it adds one: 12.5
      // gives 12 - (-1) = 13. The clamp to 255 keeps the result within its byte, so the OR cannot
      // disturb a neighbouring colour.
      packed = _mm256_or_si256(packed, _mm256_sll_epi32(_mm256_sub_epi32(whole, up), count));
    }
    packed = _mm256_shuffle_epi8(_mm256_and_si256(packed, _mm256_castps_si256(inside)), squeeze);
    alignas(32) std::uint8_t bytes[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(bytes), packed);
    // Two copies of 12 bytes write exactly eight pixels. Storing the full 32 bytes would run past
    // the end of the row in the last group.
    std::memcpy(dst, bytes, 12);
    std::memcpy(dst + 12, bytes + 16, 12);
  }
  // The compiler leaves the upper halves dirty on this way out, and the
  // plain code after it would pay for that on every instruction.
  _mm256_zeroupper();
}

}  // namespace

// Output pixels are visited row by row and each is mapped back into the picture, so no output
// pixel is left without a decision. The AVX2 path is taken when the processor and the picture's
// size allow it, otherwise align_pixel does the same work.
Picture align(const Picture& picture, const face::Detection& d) {
  const Similarity t = fit_template(d);
  // The zero fill is what makes samples outside the picture black, since align_pixel skips them.
  Picture out{kSide, kSide, std::vector<std::uint8_t>(std::size_t{kSide} * kSide * 3, 0)};
  // The vector code reads pixels through 32-bit offsets.
  const bool vector = bfx_core::util::has_avx2() && picture.well_formed() && picture.width > 0 && picture.height > 0 &&
                      picture.pixels.size() >= 4 &&
                      picture.pixels.size() < (std::size_t{1} << 31) - std::size_t{picture.width} * 3;
  for (std::uint32_t row = 0; row < kSide; ++row) {
    const float v = static_cast<float>(row) - kTemplateMeanY;
    std::uint8_t* line = out.pixels.data() + std::size_t{row} * kSide * 3;
    if (vector) {
      align_row_avx2(picture, t, v, line);
      continue;
    }
    for (std::uint32_t col = 0; col < kSide; ++col) {
      const float u = static_cast<float>(col) - kTemplateMeanX;
      align_pixel(picture, t.ox + t.a * u + t.b * v, t.oy - t.b * u + t.a * v, line + std::size_t{col} * 3);
    }
  }
  return out;
}

// Must use the same fit and the same expressions as align; a different order of operations could
// round a sample outside the predicted area.
std::optional<bfx_core::imaging::PixelArea> align_reads(const face::Detection& d, std::uint32_t width,
                                                        std::uint32_t height) {
  const Similarity t = fit_template(d);
  // Rounded float products and sums never decrease when one term grows, so
  // the samples of the grid's four corners bound every other sample.
  float min_x = 0, max_x = 0, min_y = 0, max_y = 0;
  bool first = true;
  for (const float u : {-kTemplateMeanX, static_cast<float>(kSide - 1) - kTemplateMeanX}) {
    for (const float v : {-kTemplateMeanY, static_cast<float>(kSide - 1) - kTemplateMeanY}) {
      const float x = t.ox + t.a * u + t.b * v, y = t.oy - t.b * u + t.a * v;
      // A non-finite corner has no usable bounds, and nullopt keeps this apart from the empty area
      // of a face outside the picture.
      if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
      min_x = first ? x : std::min(min_x, x);
      max_x = first ? x : std::max(max_x, x);
      min_y = first ? y : std::min(min_y, y);
      max_y = first ? y : std::max(max_y, y);
      first = false;
    }
  }
  // A sample at x reads columns floor(x) and floor(x) + 1.
  const auto span = [](float low, float high, std::uint32_t size) {
    // Clamping happens in double before the conversion, because converting an out-of-range value
    // to an unsigned integer is undefined. With low 10.4, high 20.7 and size 100, from is 9 and to
    // is 23: the samples read columns 10 to 21, and one is added on each side.
    const double from = std::clamp(std::floor(static_cast<double>(low)) - 1.0, 0.0, static_cast<double>(size));
    const double to = std::clamp(std::floor(static_cast<double>(high)) + 3.0, from, static_cast<double>(size));
    return std::pair{static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to - from)};
  };
  const auto [x, w] = span(min_x, max_x, width);
  const auto [y, h] = span(min_y, max_y, height);
  if (w == 0 || h == 0) return bfx_core::imaging::PixelArea{};
  return bfx_core::imaging::PixelArea{x, y, w, h};
}

// Same plane layout as raw_tensor but for a whole batch, with bytes scaled to -1..1: 0 gives -1,
// 51 gives -0.6 and 255 gives 1. Each face must have the size align produces; this is not checked
// here.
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
    // Subtracting the maximum leaves the ratios unchanged and keeps exp from overflowing: scores
    // 1000 and 1000 become 1 and 1, then 0.5 each.
    e[i] = std::exp(scores[i] - m);
    sum += e[i];
  }
  Expression out;
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < scores.size(); ++i) {
    out.probabilities.push_back(e[i] / sum);
    // The >= lets a later equal value replace the earlier one, so scores 2, 2, 1 pick index 1.
    if (!best || total_order(out.probabilities[i]) >= total_order(out.probabilities[*best])) best = i;
  }
  // Reached with no scores at all, or when the winner lies beyond the names in kClasses; the check
  // protects the index below.
  if (!best || *best >= kClasses.size()) {
    return std::unexpected(AiError::inference("the expression output does not name one of the seven classes"));
  }
  out.label = std::string(kClasses[*best]);
  out.confidence = out.probabilities[*best];
  return out;
}

// Sends all faces through the model in one batch and returns the output's floats as one flat
// vector. No faces means no run and an empty result.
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
  // One run per face, because classify treats the whole output as the scores of a single face. The
  // first failure ends the call and drops the results gathered so far.
  for (const auto& f : faces) {
    auto out = session.run("data", tensor({f}), {"label"});
    if (!out) return std::unexpected(AiError::inference(out.error()));
    auto e = classify((*out)[0]);
    if (!e) return std::unexpected(e.error());
    result.push_back(std::move(*e));
  }
  return result;
}

// Takes the first input and output the model reports instead of fixed names, and scales each
// feature to length 1, so 3, 4 becomes 0.6, 0.8 and the dot product of two features is their
// cosine.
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
    // Written as !(sum > 0) so that NaN is refused along with zero; the second test catches a sum
    // that overflowed to infinity. Without them the division would spread NaN or zeros through the
    // feature.
    if (!(sum > 0.0f) || !std::isfinite(length)) return std::unexpected(AiError::inference("empty face feature"));
    for (float& x : v) x /= length;
    result.push_back(std::move(v));
  }
  return result;
}

}  // namespace bfx_ai::faceattr
