/*
 * Finds faces by running one YuNet session twice, with the picture scaled to a long side of 640
 * and then 320. Each pass resizes the picture, pads it with zeros and splits it into float planes,
 * then decodes three grids of cells, at strides 8, 16 and 32. Decoding divides by the scale kept
 * with the pass, so both passes report boxes in source picture coordinates and one suppression
 * over the joined list can drop duplicates across cells, strides and scales. The first failure
 * ends the detection without a partial list.
 */
#include "ai/face.hpp"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "ai/sampling.hpp"
#include "core/imaging/resize.hpp"

namespace bfx_ai::face {

namespace {

namespace resize = bfx_core::imaging::resize;

// A side as an unsigned count: saturating, NaN gives 1.
std::uint32_t side_of(float value) {
  if (std::isnan(value)) return 1;
  // At least 1, so a very thin picture keeps a row: 10000 × 3 at long side 640 would otherwise
  // round to a height of 0.
  if (value <= 1.0f) return 1;
  // The constant is 2^32 once stored as a float; every float below it fits the cast, which would
  // be undefined from there on.
  if (value >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

// Rounds up to a multiple of 32 (360 gives 384, 384 stays), so strides 8, 16 and 32 all divide the
// padded side without remainder.
std::uint32_t pad32(std::uint32_t side) { return side % 32 == 0 ? side : (side / 32 + 1) * 32; }

// The total order of 32-bit floats as an integer key.
std::int32_t total_order(float value) {
  const auto bits = std::bit_cast<std::int32_t>(value);
  // Among negative floats a larger magnitude has larger bits, so all bits but the sign are flipped
  // to reverse them; −0 becomes −1, just below +0.
  return bits < 0 ? static_cast<std::int32_t>(bits ^ 0x7fffffff) : bits;
}

float iou(const Detection& a, const Detection& b) {
  const float w = std::min(a.box[0] + a.box[2], b.box[0] + b.box[2]) - std::max(a.box[0], b.box[0]);
  const float h = std::min(a.box[1] + a.box[3], b.box[1] + b.box[3]) - std::max(a.box[1], b.box[1]);
  // Each extent is clamped before multiplying: for boxes apart on both axes, two negative extents
  // would otherwise make a positive area.
  const float inter = std::max(w, 0.0f) * std::max(h, 0.0f);
  const float uni = a.box[2] * a.box[3] + b.box[2] * b.box[3] - inter;
  // Empty boxes and a NaN union count as no overlap, which also avoids dividing by zero.
  if (!(uni > 0.0f)) return 0.0f;
  return inter / uni;
}

// One channel of a row of RGB pixels as floats.
void split_plain(const std::uint8_t* row, std::uint32_t width, std::uint32_t channel, float* out) {
  for (std::uint32_t x = 0; x < width; ++x) out[x] = row[std::size_t{x} * 3 + channel];
}

// GCC 12 takes the intrinsics' deliberately undefined start values for
// uninitialized variables.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// The same sixteen pixels at a time: each channel byte moved to the foot of
// a 32-bit lane with one permutation. Reads and writes stay within the row.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi"))) void split_avx512(const std::uint8_t* row,
                                                                                  std::uint32_t width,
                                                                                  float* const out[3]) {
  const __m512i lanes = _mm512_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33, 36, 39, 42, 45);
  const __m512i one = _mm512_set1_epi32(1);
  const __m512i index[3] = {lanes, _mm512_add_epi32(lanes, one), _mm512_add_epi32(lanes, _mm512_add_epi32(one, one))};
  for (std::uint32_t x = 0; x < width; x += 16) {
    const std::uint32_t n = std::min<std::uint32_t>(16, width - x);
    const auto bytes =
        static_cast<__mmask64>(n == 16 ? (std::uint64_t{1} << 48) - 1 : (std::uint64_t{1} << (3 * n)) - 1);
    // Bytes outside the mask are neither read nor able to fault: a last group of 5 pixels loads
    // just 15 bytes.
    const __m512i source = _mm512_maskz_loadu_epi8(bytes, row + std::size_t{x} * 3);
    const auto floats = static_cast<__mmask16>((1u << n) - 1);
    for (int c = 0; c < 3; ++c) {
      const __m512i v = _mm512_maskz_permutexvar_epi8(0x1111111111111111ull, index[c], source);
      _mm512_mask_storeu_ps(out[c] + x, floats, _mm512_cvtepi32_ps(v));
    }
  }
}
#pragma GCC diagnostic pop

}  // namespace

// Needs a picture with non-zero sides, which `detect` checks first. At long side 640, 1920 × 1080
// has scale 1/3, becomes 640 × 360 and is padded to 640 × 384. Smaller pictures are enlarged.
PassInput prepare(const Picture& picture, std::uint32_t long_side) {
  PassInput pass;
  const float s = static_cast<float>(long_side) / static_cast<float>(std::max(picture.width, picture.height));
  pass.scale = s;
  pass.width = side_of(std::floor(static_cast<float>(picture.width) * s + 0.5f));
  pass.height = side_of(std::floor(static_cast<float>(picture.height) * s + 0.5f));
  pass.padded_width = pad32(pass.width);
  pass.padded_height = pad32(pass.height);
  const Picture resized = resize::convolve(picture, pass.width, pass.height, resize::Filter::Triangle);
  const std::size_t plane = std::size_t{pass.padded_width} * pass.padded_height;
  pass.tensor.shape = {1, 3, pass.padded_height, pass.padded_width};
  // Every value is written once: the picture's, then the zero padding.
  pass.tensor.data.resize(plane * 3);
  // The planes lie in the order blue, green, red, while the picture's pixels are RGB; `out` below
  // is therefore indexed by source channel and points into the planes in reverse.
  float* blue = pass.tensor.data.data();
  float* green = blue + plane;
  float* red = green + plane;
  const bool wide = sampling::avx512_here();
  const std::uint32_t pad = pass.padded_width - pass.width;
  for (std::uint32_t y = 0; y < pass.height; ++y) {
    const std::uint8_t* row = resized.pixels.data() + std::size_t{y} * pass.width * 3;
    const std::size_t at = std::size_t{y} * pass.padded_width;
    float* const out[3] = {red + at, green + at, blue + at};
    if (wide) {
      split_avx512(row, pass.width, out);
    } else {
      for (std::uint32_t c = 0; c < 3; ++c) split_plain(row, pass.width, c, out[c]);
    }
    for (float* o : out) std::fill_n(o + pass.width, pad, 0.0f);
  }
  // The padding rows under the picture: for 360 rows padded to 384 at width 640, 24 · 640 = 15360
  // values a plane.
  const std::size_t tail = plane - std::size_t{pass.height} * pass.padded_width;
  for (float* p : {red, green, blue}) std::fill_n(p + (plane - tail), tail, 0.0f);
  return pass;
}

AiResult<std::vector<Detection>> decode_stride(int stride, const PassInput& pass, const std::vector<float>& cls,
                                               const std::vector<float>& obj, const std::vector<float>& bbox,
                                               const std::vector<float>& kps) {
  std::vector<Detection> out;
  const auto S = static_cast<std::uint32_t>(stride);
  const std::uint32_t cols = pass.padded_width / S;
  const std::uint32_t rows = pass.padded_height / S;
  const float fs = static_cast<float>(stride);
  const float s = pass.scale;
  for (std::uint32_t row = 0; row < rows; ++row) {
    for (std::uint32_t col = 0; col < cols; ++col) {
      const std::size_t i = std::size_t{row} * cols + col;
      if (i >= cls.size() || i >= obj.size()) continue;
      // The geometric mean of both scores: 0.81 and 0.49 give 0.63.
      const float score = std::sqrt(std::clamp(cls[i], 0.0f, 1.0f) * std::clamp(obj[i], 0.0f, 1.0f));
      if (!(score >= kScoreThreshold)) continue;  // a NaN score is dropped too
      // Checked only for cells that pass the threshold, before their four box values and ten
      // landmark values are read.
      if (4 * i + 3 >= bbox.size() || 10 * i + 9 >= kps.size()) {
        return std::unexpected(AiError::inference(fmt::format("YuNet output for stride {} is too short", stride)));
      }
      const float fc = static_cast<float>(col);
      const float fr = static_cast<float>(row);
      // Centres are offsets from the cell in units of the stride, sizes are logarithms. At stride
      // 8, column 10 and offset 0.5 give 84, or 252 in the source at scale 1/3. Nothing is
      // clamped, so a box may reach past the picture.
      const float cx = (bbox[4 * i] + fc) * fs;
      const float cy = (bbox[4 * i + 1] + fr) * fs;
      const float w = std::exp(bbox[4 * i + 2]) * fs;
      const float h = std::exp(bbox[4 * i + 3]) * fs;
      Detection d;
      d.box = {(cx - w / 2.0f) / s, (cy - h / 2.0f) / s, w / s, h / s};
      for (std::size_t k = 0; k < 5; ++k) {
        d.landmarks[k] = {(kps[10 * i + 2 * k] + fc) * fs / s, (kps[10 * i + 2 * k + 1] + fr) * fs / s};
      }
      d.score = score;
      out.push_back(d);
    }
  }
  return out;
}

std::vector<Detection> nms(std::vector<Detection> candidates) {
  // The order of a stable sort by score, highest first, without moving the
  // candidates: each one's score in total order, inverted, beside its
  // position, sorted a byte at a time from the lowest (each pass keeps the
  // order of equal bytes, so equal scores keep their positions).
  std::vector<std::uint64_t> order(candidates.size()), other(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // Flipping the sign bit makes the signed key sort as unsigned, and inverting it puts high
    // scores first: 1.0 gives 0x407fffff, ahead of 0.5 with 0x40ffffff.
    const auto rank = static_cast<std::uint32_t>(total_order(candidates[i].score)) ^ 0x80000000u;
    order[i] = std::uint64_t{~rank} << 32 | i;
  }
  for (int shift = 32; shift < 64; shift += 8) {
    // Counts are stored one slot up, so after the running sum `start[b]` is the first position for
    // byte b.
    std::array<std::size_t, 257> start{};
    for (const std::uint64_t key : order) ++start[((key >> shift) & 0xff) + 1];
    for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
    for (const std::uint64_t key : order) other[start[(key >> shift) & 0xff]++] = key;
    order.swap(other);
  }
  // Cut after sorting, so the lowest scores go, and before the pairwise overlap tests, whose
  // number it bounds.
  if (order.size() > kMaxCandidates) order.resize(kMaxCandidates);
  std::vector<Detection> kept;
  for (const std::uint64_t key : order) {
    const Detection& c = candidates[static_cast<std::uint32_t>(key)];
    bool suppressed = false;
    // Compared with kept boxes only: a suppressed box cannot suppress another.
    for (const Detection& k : kept) {
      if (iou(k, c) > kOverlapLimit) {
        suppressed = true;
        break;
      }
    }
    if (!suppressed) kept.push_back(c);
  }
  return kept;
}

AiResult<std::vector<Detection>> run_pass(runtime::Session& session, const Picture& picture, std::uint32_t long_side) {
  const PassInput pass = prepare(picture, long_side);
  std::vector<std::string> names;
  // The order of the names fixes the indexing below: the outputs of stride 8 << k start at 4 · k,
  // as cls, obj, bbox, kps.
  for (int s : {8, 16, 32}) {
    for (const char* kind : {"cls", "obj", "bbox", "kps"}) {
      std::string name = fmt::format("{}_{}", kind, s);
      if (!session.has_output(name))
        return std::unexpected(AiError::inference(fmt::format("YuNet output {} missing", name)));
      names.push_back(std::move(name));
    }
  }
  auto outputs = session.run("input", pass.tensor, names);
  if (!outputs) return std::unexpected(AiError::inference(outputs.error()));
  std::vector<Detection> all;
  for (std::size_t k = 0; k < 3; ++k) {
    const auto& o = *outputs;
    auto found = decode_stride(8 << k, pass, o[4 * k], o[4 * k + 1], o[4 * k + 2], o[4 * k + 3]);
    if (!found) return std::unexpected(found.error());
    all.insert(all.end(), found->begin(), found->end());
  }
  return all;
}

AiResult<std::vector<Detection>> detect(runtime::Session& session, const Picture& picture) {
  if (!picture.well_formed() || picture.width == 0 || picture.height == 0) {
    return std::unexpected(AiError::inference("the picture is empty or malformed"));
  }
  auto large = run_pass(session, picture, 640);
  if (!large) return std::unexpected(large.error());
  auto small = run_pass(session, picture, 320);
  if (!small) return std::unexpected(small.error());
  // The 640 pass stays in front, so on equal scores its boxes are considered first.
  large->insert(large->end(), small->begin(), small->end());
  return nms(std::move(*large));
}

}  // namespace bfx_ai::face
