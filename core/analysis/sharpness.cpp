/*
 * Measures sharpness by blurring the plane once more and seeing how much of the neighbour
 * differences is lost: a sharp area loses much, an already blurred one little. analyze() cuts the
 * plane into tiles, sums the differences of each tile along four directions, turns the sums into
 * blur shares and one sharpness per tile, and draws the subject, focus point and motion figures
 * from those. region() does the same for a single rectangle on a small crop. The closing part
 * fills the summary from an analysis and packs a focus map into bytes and back.
 */
#include "core/analysis/sharpness.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "core/analysis/numeric.hpp"
#include "core/util/cpu.hpp"

namespace bfx_core::analysis::sharpness {

using plane::Plane;

namespace {

// The noise allowances: k is the mean neighbour difference that noise of
// deviation σ alone gives, T the least mean difference that counts as detail.
struct Allowance {
  float k;
  float t;
  // Two independent normal samples of deviation σ differ by 2σ/√π on average, and 1.7724539 is √π.
  // For σ = 1, k is about 1.128 and t is 1.4; at σ of 0.25 or less t stays at its floor of 0.8.
  explicit Allowance(float sigma) : k(2.0f * sigma / 1.7724539f), t(numeric::fmax(0.8f * sigma + 0.6f, 0.8f)) {}
};

// b of one direction, or none when the area is not informative along it.
std::optional<float> blur_share(const DirectionalSums& s, const Allowance& a) {
  const float n = static_cast<float>(s.count);
  const float kn = a.k * n;
  const float s_prime = s.differences - kn;
  // Callers must rule out a count of 0 first: 0 / 0 is NaN, this comparison would be false, and a
  // NaN share would be passed on instead of none.
  if (a.t >= s_prime / n) return std::nullopt;
  // The share of the differences that survives the extra blur, with the noise part taken off both
  // sums. For σ = 1, 100 pixels, differences 1000 and excess 800: s_prime is 887.2, the excess
  // left is 687.2, and b is 200 / 887.2, about 0.23.
  return numeric::clamp((s_prime - numeric::fmax(s.excess - kn, 0.0f)) / s_prime, 0.0f, 1.0f);
}

float sharpness_of(const std::array<float, 4>& b) {
  float m = 0.0f;
  for (float v : b) m = numeric::fmax(m, v);
  const float mean = (((b[0] + b[1]) + b[2]) + b[3]) * 0.25f;
  // Half the weight goes to the most blurred direction, so blur along one line is not averaged
  // away. Shares 0.8, 0.2, 0.2, 0.2 give 1 - (0.4 + 0.175) = 0.425, where the plain mean would
  // give 0.65.
  return 1.0f - (0.5f * m + 0.5f * mean);
}

// The neighbour differences along a row at `offset` and their excess over
// the blurred copy's, for x in [from, to): the plain form.
void difference_row(const float* p, const float* b, std::ptrdiff_t offset, std::size_t from, std::size_t to,
                    float* diff_row, float* excess_row) {
  for (std::size_t x = from; x < to; ++x) {
    const auto at = static_cast<std::ptrdiff_t>(x);
    const float diff = std::fabs(p[at] - p[at - offset]);
    const float excess = diff - std::fabs(b[at] - b[at - offset]);
    diff_row[x] = diff;
    excess_row[x] = excess > 0.0f ? excess : 0.0f;  // max(excess, 0), a NaN counting as 0
  }
}

// The same eight at a time where the processor has AVX2: the same subtractions,
// the sign bit cleared as fabs clears it, and max(excess, 0), which gives the
// second operand, 0, for a NaN and for either zero, as the comparison above.
__attribute__((target("avx2"))) void difference_row_avx2(const float* p, const float* b, std::ptrdiff_t offset,
                                                         std::size_t from, std::size_t to, float* diff_row,
                                                         float* excess_row) {
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 zero = _mm256_setzero_ps();
  std::size_t x = from;
  // Stops while eight whole samples remain before `to`, so no load or store runs past the range;
  // the plain form finishes the last seven or fewer.
  for (; x + 8 <= to; x += 8) {
    const auto at = static_cast<std::ptrdiff_t>(x);
    const __m256 diff =
        _mm256_and_ps(_mm256_sub_ps(_mm256_loadu_ps(p + at), _mm256_loadu_ps(p + at - offset)), magnitude);
    const __m256 blurred =
        _mm256_and_ps(_mm256_sub_ps(_mm256_loadu_ps(b + at), _mm256_loadu_ps(b + at - offset)), magnitude);
    _mm256_storeu_ps(diff_row + x, diff);
    _mm256_storeu_ps(excess_row + x, _mm256_max_ps(_mm256_sub_ps(diff, blurred), zero));
  }
  // Plain code follows; the upper halves left dirty would slow every non-VEX instruction after it.
  _mm256_zeroupper();
  difference_row(p, b, offset, x, to, diff_row, excess_row);
}

// The sums of every tile along one direction, from the plane and its blurred
// copy. Row by row, the neighbour differences are made first, element by
// element (eight at a time with AVX2); then each tile adds its part of the
// row in pixel order, the tiles of a band side by side, so that their running
// sums do not wait on each other. Every tile still adds its pixels in raster
// order.
void band_sums(const Plane& plane, const Plane& blurred, Direction dir, std::size_t t, std::size_t cols,
               std::size_t rows, std::vector<std::array<DirectionalSums, 4>>& sums, std::size_t d) {
  const std::size_t w = plane.width, h = plane.height;
  // Subtracting the offset leads to the neighbour one step back along the direction. For (-1, 1)
  // it is w - 1, the sample above and to the right, which is why the first row and both outer
  // columns are left out of the sums.
  const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(dir.dy) * static_cast<std::ptrdiff_t>(w) + dir.dx;
  std::vector<std::size_t> x0(cols), x1(cols);
  for (std::size_t tx = 0; tx < cols; ++tx) {
    // Tile bounds without the outer columns. The outer max keeps x1 from falling below x0, since
    // the unsigned x1 - x0 would wrap: with w = 33 and t = 16 the third tile starts at 32, the
    // limit is 32 too, and the tile is empty.
    x0[tx] = std::max<std::size_t>(tx * t, 1);
    x1[tx] = std::max(x0[tx], std::min(tx * t + t, w - 1));
  }
  // The two row buffers are indexed by the plane's x, and their first and last entries are never
  // read; s and v hold one running sum per tile of the current band.
  std::vector<float> diff_row(w), excess_row(w), s(cols), v(cols);
  const bool avx2 = util::has_avx2();
  for (std::size_t ty = 0; ty < rows; ++ty) {
    const std::size_t y0 = std::max<std::size_t>(ty * t, 1), y1 = std::min(ty * t + t, h - 1);
    std::fill(s.begin(), s.end(), 0.0f);
    std::fill(v.begin(), v.end(), 0.0f);
    for (std::size_t y = y0; y < y1; ++y) {
      const float* p = plane.data.data() + y * w;
      const float* b = blurred.data.data() + y * w;
      if (avx2) {
        difference_row_avx2(p, b, offset, 1, w - 1, diff_row.data(), excess_row.data());
      } else {
        difference_row(p, b, offset, 1, w - 1, diff_row.data(), excess_row.data());
      }
      // Four tiles side by side: eight running sums held in registers.
      std::size_t tx = 0;
      for (; tx + 4 <= cols; tx += 4) {
        std::size_t common = t;
        // The shortest of the four sets the shared loop. In the first group that is at most t - 1,
        // because tile 0 starts at column 1, and the wider tiles add their remaining columns
        // afterwards.
        for (std::size_t k = 0; k < 4; ++k) common = std::min(common, x1[tx + k] - x0[tx + k]);
        const float *d0 = diff_row.data() + x0[tx], *d1 = diff_row.data() + x0[tx + 1],
                    *d2 = diff_row.data() + x0[tx + 2], *d3 = diff_row.data() + x0[tx + 3];
        const float *e0 = excess_row.data() + x0[tx], *e1 = excess_row.data() + x0[tx + 1],
                    *e2 = excess_row.data() + x0[tx + 2], *e3 = excess_row.data() + x0[tx + 3];
        // Local copies, because a store into s or v could, as far as the compiler knows, change
        // the float rows being read, which would force memory traffic at each step.
        float s0 = s[tx], s1 = s[tx + 1], s2 = s[tx + 2], s3 = s[tx + 3];
        float v0 = v[tx], v1 = v[tx + 1], v2 = v[tx + 2], v3 = v[tx + 3];
        for (std::size_t i = 0; i < common; ++i) {
          s0 += d0[i];
          v0 += e0[i];
          s1 += d1[i];
          v1 += e1[i];
          s2 += d2[i];
          v2 += e2[i];
          s3 += d3[i];
          v3 += e3[i];
        }
        s[tx] = s0, s[tx + 1] = s1, s[tx + 2] = s2, s[tx + 3] = s3;
        v[tx] = v0, v[tx + 1] = v1, v[tx + 2] = v2, v[tx + 3] = v3;
        // A shorter tile ends early; a longer one goes on where it stopped.
        for (std::size_t k = 0; k < 4; ++k) {
          for (std::size_t x = x0[tx + k] + common; x < x1[tx + k]; ++x) {
            s[tx + k] += diff_row[x];
            v[tx + k] += excess_row[x];
          }
        }
      }
      for (; tx < cols; ++tx) {
        for (std::size_t x = x0[tx]; x < x1[tx]; ++x) {
          s[tx] += diff_row[x];
          v[tx] += excess_row[x];
        }
      }
    }
    for (std::size_t tx = 0; tx < cols; ++tx) {
      // y1 can be at or below y0 in a thin last band; the unsigned difference would then wrap, so
      // the count is set to 0 instead.
      const std::size_t count = y1 > y0 ? (x1[tx] - x0[tx]) * (y1 - y0) : 0;
      sums[ty * cols + tx][d] = DirectionalSums{s[tx], v[tx], count};
    }
  }
}

}  // namespace

DirectionalSums directional_sums(const Plane& plane, const Plane& blurred, Direction d, Rect rect) {
  DirectionalSums out;
  // Comes before the subtractions below, where width - 1 of an empty plane would wrap to a huge
  // bound.
  if (plane.width < 2 || plane.height < 2) return out;
  const std::size_t x0 = std::max<std::size_t>(rect.left, 1);
  const std::size_t x1 = std::min(rect.right, plane.width - 1);
  const std::size_t y0 = std::max<std::size_t>(rect.top, 1);
  const std::size_t y1 = std::min(rect.bottom, plane.height - 1);
  // Nothing left inside the border: the count stays 0, which region() turns into no result.
  if (x0 >= x1 || y0 >= y1) return out;
  const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(d.dy) * static_cast<std::ptrdiff_t>(plane.width) + d.dx;
  float s = 0.0f, v = 0.0f;
  for (std::size_t y = y0; y < y1; ++y) {
    const float* p = plane.data.data() + y * plane.width;
    const float* b = blurred.data.data() + y * plane.width;
    for (std::size_t x = x0; x < x1; ++x) {
      const auto i = static_cast<std::ptrdiff_t>(x);
      const float diff = std::fabs(p[i] - p[i - offset]);
      const float blurred_diff = std::fabs(b[i] - b[i - offset]);
      s += diff;
      const float excess = diff - blurred_diff;
      v += excess > 0.0f ? excess : 0.0f;
    }
  }
  out.differences = s;
  out.excess = v;
  out.count = (x1 - x0) * (y1 - y0);
  return out;
}

SharpnessAnalysis analyze(const Plane& plane, float sigma) {
  SharpnessAnalysis result;
  if (plane.width < 32 || plane.height < 32) return result;

  // The tile side is a twelfth of the longer side, at least 16, and the grid is rounded up. A 1600
  // × 1067 plane gets tiles of 133 in 13 columns and 9 rows, the last column being only 4 pixels
  // wide before the border is cut.
  const std::size_t t = std::max<std::size_t>(std::max(plane.width, plane.height) / 12, 16);
  result.cols = (plane.width + t - 1) / t;
  result.rows = (plane.height + t - 1) / t;
  result.tiles.assign(result.cols * result.rows, std::nullopt);

  // One re-blurred copy at a time, its buffer reused for the next direction.
  std::vector<std::array<DirectionalSums, 4>> sums(result.cols * result.rows);
  Plane blurred;
  for (std::size_t d = 0; d < 4; ++d) {
    plane.line_blur_into(blurred, kDirections[d].dx, kDirections[d].dy, kBlurLength);
    // Must run before the next pass overwrites the blurred copy; it fills only slot d of each
    // tile.
    band_sums(plane, blurred, kDirections[d], t, result.cols, result.rows, sums, d);
  }

  const Allowance allowance(sigma);
  struct Informative {
    std::size_t tx, ty;
    float value;
    std::array<float, 4> b;
  };
  std::vector<Informative> informative;
  for (std::size_t ty = 0; ty < result.rows; ++ty) {
    for (std::size_t tx = 0; tx < result.cols; ++tx) {
      const auto& tile = sums[ty * result.cols + tx];
      // The count depends on the tile's bounds alone, so the first direction speaks for all four,
      // and blur_share is never asked to divide by 0.
      if (tile[0].count == 0) continue;  // a tile with no columns or no rows
      std::array<float, 4> b{};
      bool all = true;
      for (std::size_t d = 0; d < 4 && all; ++d) {
        auto share = blur_share(tile[d], allowance);
        if (share) {
          b[d] = *share;
        } else {
          all = false;
        }
      }
      // One uninformative direction drops the whole tile, which then stays without a value; a tile
      // with detail along only some of the directions would otherwise get a share made of noise.
      if (!all) continue;
      const float s = sharpness_of(b);
      result.tiles[ty * result.cols + tx] = s;
      informative.push_back({tx, ty, s, b});
    }
  }
  if (informative.empty()) return result;

  const std::size_t n = informative.size();
  std::vector<float> ascending;
  ascending.reserve(n);
  for (const auto& i : informative) ascending.push_back(i.value);
  numeric::sort_total(ascending);

  // The sharpest twentieth, but at least 2 tiles: 80 tiles give 4, 59 give 2. The min covers a
  // single informative tile, where reading a second would run off the front of the list.
  std::size_t q = n / 20 >= 3 ? n / 20 : 2;
  q = std::min(q, n);
  float top = 0.0f;
  for (std::size_t i = 0; i < q; ++i) top += ascending[n - 1 - i];
  result.subject = top / static_cast<float>(q);
  result.global = ascending[numeric::quantile_index(0.5, n)];

  // Coverage counts tiles reaching 85 % of the subject's sharpness, 0.68 for a subject of 0.8. It
  // is a share of the informative tiles, while `informative` is a share of the whole grid.
  const float near_peak = 0.85f * result.subject;
  std::size_t close = 0;
  for (float v : ascending) close += v >= near_peak ? 1 : 0;
  result.coverage = static_cast<float>(close) / static_cast<float>(n);
  result.informative = static_cast<float>(n) / static_cast<float>(result.cols * result.rows);

  float fx = 0.0f, fy = 0.0f;
  std::size_t sharpest = 0;
  for (const auto& i : informative) {
    // Subject is a mean, so often fewer than q tiles pass. Their centres are averaged as fractions
    // of the grid: column 5 of 12 counts as 5.5 / 12, about 0.46.
    if (!(i.value >= result.subject)) continue;
    fx += (static_cast<float>(i.tx) + 0.5f) / static_cast<float>(result.cols);
    fy += (static_cast<float>(i.ty) + 0.5f) / static_cast<float>(result.rows);
    ++sharpest;
  }
  if (sharpest > 0)
    result.focus_point = std::pair{fx / static_cast<float>(sharpest), fy / static_cast<float>(sharpest)};

  // Motion is judged on the sharper tiles only, from the 0.6 quantile up, so that the most blurred
  // tiles do not decide the direction.
  const float p = ascending[numeric::quantile_index(0.6, n)];
  std::array<float, 4> mean_b{};
  std::size_t counted = 0;
  for (const auto& i : informative) {
    if (!(i.value >= p)) continue;
    for (std::size_t d = 0; d < 4; ++d) mean_b[d] += i.b[d];
    ++counted;
  }
  if (counted == 0) return result;
  for (float& v : mean_b) v /= static_cast<float>(counted);
  std::size_t strongest = 0;
  for (std::size_t d = 1; d < 4; ++d) {
    if (mean_b[d] >= mean_b[strongest]) strongest = d;
  }
  // Flipping bit 1 pairs 0 with 2 and 1 with 3. kDirections must therefore keep perpendicular
  // directions two places apart.
  const std::size_t across = strongest ^ 2;
  // The lead of the strongest blur over the one across it, relative to the strongest: 0.6 against
  // 0.3 gives 0.5. The floor of 0.05 damps tiny shares, so 0.02 against 0 gives 0.4 and not 1.
  result.anisotropy =
      numeric::clamp((mean_b[strongest] - mean_b[across]) / numeric::fmax(mean_b[strongest], 0.05f), 0.0f, 1.0f);
  if (result.anisotropy > 0.2f) result.motion_angle = kDirections[strongest].angle;
  return result;
}

Rect region_window(Rect rect, std::size_t width, std::size_t height) {
  constexpr std::size_t margin = 9;
  // Clipping first keeps right + margin from overflowing when a caller passes a very large bound.
  rect.right = std::min(rect.right, width);
  rect.bottom = std::min(rect.bottom, height);
  // The margin gives the blur samples from outside the rectangle where the plane has them. A left
  // of 5 becomes 0, as 5 - 9 would wrap.
  return Rect{rect.left >= margin ? rect.left - margin : 0, rect.top >= margin ? rect.top - margin : 0,
              std::min(rect.right + margin, width), std::min(rect.bottom + margin, height)};
}

std::optional<float> region(const Plane& plane, Rect rect, float sigma) {
  rect.right = std::min(rect.right, plane.width);
  rect.bottom = std::min(rect.bottom, plane.height);
  // Written as sums so that an inverted rectangle is refused too; a difference would wrap and
  // pass. A side of 17 is the smallest accepted.
  if (rect.right <= rect.left + 16 || rect.bottom <= rect.top + 16) return std::nullopt;

  const Rect window = region_window(rect, plane.width, plane.height);
  const std::size_t cx0 = window.left, cy0 = window.top, cx1 = window.right, cy1 = window.bottom;
  Plane crop(cx1 - cx0, cy1 - cy0, Plane::Uninitialised{});
  for (std::size_t y = cy0; y < cy1; ++y) {
    // The rows are copied in full, which the uninitialised crop needs: the blur reads all of its
    // samples.
    std::copy_n(plane.row(y) + cx0, crop.width, crop.data.data() + (y - cy0) * crop.width);
  }
  // The rectangle in crop coordinates: a left of 20 has its window at 11 and so becomes 9. Only
  // these pixels are summed, the margin just feeds the blur.
  const Rect inner{rect.left - cx0, rect.top - cy0, rect.right - cx0, rect.bottom - cy0};

  const Allowance allowance(sigma);
  std::array<float, 4> b{};
  for (std::size_t d = 0; d < 4; ++d) {
    const Plane blurred = crop.line_blur(kDirections[d].dx, kDirections[d].dy, kBlurLength);
    const DirectionalSums sums = directional_sums(crop, blurred, kDirections[d], inner);
    if (sums.count == 0) return std::nullopt;
    auto share = blur_share(sums, allowance);
    if (!share) return std::nullopt;
    b[d] = *share;
  }
  return sharpness_of(b);
}

}  // namespace bfx_core::analysis::sharpness

namespace bfx_core::analysis {

SharpnessSummary SharpnessSummary::from(const sharpness::SharpnessAnalysis& a, float score) {
  return SharpnessSummary{a.subject,    a.global,       a.coverage,    a.informative,
                          a.anisotropy, a.motion_angle, a.focus_point, score};
}

json::Json SharpnessSummary::to_json(JsonForm form) const { return write_in(*this, form, false); }

std::expected<SharpnessSummary, std::string> SharpnessSummary::from_json(const json::Json& value) {
  return json_table().read(value, json::RecordReader::Form::ObjectOrArray);
}

json::Json FocusMap::to_json() const { return json_table().write(*this); }

std::vector<std::uint8_t> FocusMap::to_blob() const {
  std::vector<std::uint8_t> blob;
  blob.reserve(4 + values.size());
  // Low byte first, columns before rows, then one byte per value: 300 columns are stored as 0x2c,
  // 0x01, and a 3 × 2 map takes 10 bytes.
  blob.push_back(static_cast<std::uint8_t>(cols & 0xff));
  blob.push_back(static_cast<std::uint8_t>(cols >> 8));
  blob.push_back(static_cast<std::uint8_t>(rows & 0xff));
  blob.push_back(static_cast<std::uint8_t>(rows >> 8));
  blob.insert(blob.end(), values.begin(), values.end());
  return blob;
}

std::optional<FocusMap> FocusMap::from_blob(std::span<const std::uint8_t> blob) {
  if (blob.size() < 4) return std::nullopt;
  FocusMap map;
  map.cols = static_cast<std::uint16_t>(blob[0] | (blob[1] << 8));
  map.rows = static_cast<std::uint16_t>(blob[2] | (blob[3] << 8));
  // The length must match exactly, so a cut or padded blob is refused. The size check above keeps
  // size() - 4 from wrapping, and the cast makes the product of two 16-bit sides size_t, not int.
  if (blob.size() - 4 != static_cast<std::size_t>(map.cols) * map.rows) return std::nullopt;
  map.values.assign(blob.begin() + 4, blob.end());
  return map;
}

}  // namespace bfx_core::analysis
