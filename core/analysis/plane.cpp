#include "core/analysis/plane.hpp"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>

#include "core/analysis/numeric.hpp"
#include "core/imaging/resize.hpp"
#include "core/util/cpu.hpp"

namespace bfx_core::analysis::plane {

namespace {

// The luma of n pixels; every path to a luma sample goes through here.
void luma_of(const std::uint8_t* px, std::size_t n, float* out) {
  for (std::size_t i = 0; i < n; ++i) {
    const float r = px[i * 3], g = px[i * 3 + 1], b = px[i * 3 + 2];
    out[i] = (r * 0.2126f + g * 0.7152f) + b * 0.0722f;
  }
}

// luma_of for one row already in the cache, eight pixels at a time where the
// processor has AVX2: each lane does the plain sum in its order (no fused
// multiply-add), so the floats are the same. (A whole plane's pass waits on
// memory instead, and gains nothing from it.)
__attribute__((target("avx2"))) void luma_row_avx2(const std::uint8_t* px, std::size_t n, float* out) {
  // The bytes of four pixels to 32-bit lanes of one channel.
  const __m256i red = _mm256_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1,  //
                                       0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1);
  const __m256i green = _mm256_setr_epi8(1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1,  //
                                         1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1);
  const __m256i blue = _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1,  //
                                        2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
  const __m256 kr = _mm256_set1_ps(0.2126f), kg = _mm256_set1_ps(0.7152f), kb = _mm256_set1_ps(0.0722f);
  std::size_t i = 0;
  // Pixels i + 4 .. i + 7 are read as 16 bytes from pixel i + 4, which stays within the row.
  for (; i + 8 <= n && (i + 4) * 3 + 16 <= n * 3; i += 8) {
    const __m256i bytes =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(px + i * 3))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + (i + 4) * 3)), 1);
    const __m256 r = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(bytes, red));
    const __m256 g = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(bytes, green));
    const __m256 b = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(bytes, blue));
    _mm256_storeu_ps(out + i,
                     _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(r, kr), _mm256_mul_ps(g, kg)), _mm256_mul_ps(b, kb)));
  }
  // Plain code follows; the upper halves left dirty would slow every non-VEX instruction after it.
  _mm256_zeroupper();
  luma_of(px + i * 3, n - i, out + i);
}

void luma_row(const std::uint8_t* px, std::size_t n, float* out) {
  if (util::has_avx2()) return luma_row_avx2(px, n, out);
  luma_of(px, n, out);
}

// The noise kernel's absolute responses along row y (odd) of a plane `w`
// wide, from rows y - 1, y and y + 1, at every second column from 1.
void noise_responses(const float* up, const float* mid, const float* down, std::size_t w, std::vector<float>& out) {
  for (std::size_t x = 1; x + 2 <= w; x += 2) {
    float acc = 0.0f;
    acc += up[x - 1];
    acc += -2.0f * up[x];
    acc += up[x + 1];
    acc += -2.0f * mid[x - 1];
    acc += 4.0f * mid[x];
    acc += -2.0f * mid[x + 1];
    acc += down[x - 1];
    acc += -2.0f * down[x];
    acc += down[x + 1];
    out.push_back(std::fabs(acc));
  }
}

float median_sigma(std::vector<float>& responses) {
  if (responses.empty()) return 0.0f;
  return numeric::select_total(responses, responses.size() / 2) / 4.047f;
}

std::size_t response_count(std::size_t w, std::size_t h) { return ((w - 1) / 2) * ((h - 1) / 2); }

}  // namespace

Plane Plane::luma(const RgbView& picture) {
  const std::size_t n = picture.whole_pixels();
  // Only a short buffer leaves samples unwritten; they read as black.
  Plane p = n == picture.pixel_count() ? Plane(picture.width, picture.height, Uninitialised{})
                                       : Plane(picture.width, picture.height);
  luma_of(picture.pixels.data(), n, p.data.data());
  return p;
}

imaging::Size luma_size(const imaging::RgbPicture& picture, std::uint32_t max_edge) {
  const std::uint32_t longer = std::max(picture.width, picture.height);
  std::uint32_t w = std::max(picture.width, 1u), h = std::max(picture.height, 1u);
  if (max_edge < longer) {
    const double scale = static_cast<double>(max_edge) / static_cast<double>(longer);
    w = std::max(numeric::round_u32(picture.width * scale), 1u);
    h = std::max(numeric::round_u32(picture.height * scale), 1u);
  }
  return {w, h};
}

Plane Plane::luma_at(const imaging::RgbPicture& picture, std::uint32_t max_edge) {
  const auto [w, h] = luma_size(picture, max_edge);
  if (w == picture.width && h == picture.height) return luma(RgbView{picture.width, picture.height, picture.pixels});
  const imaging::RgbPicture fitted = imaging::resize::resize_rgb(picture, w, h);
  return luma(RgbView{fitted.width, fitted.height, fitted.pixels});
}

LumaWindows luma_windows_at(const imaging::RgbPicture& picture, std::uint32_t max_edge,
                            std::span<const Window> windows) {
  const auto [width, height] = luma_size(picture, max_edge);
  const std::size_t w = width, h = height;
  LumaWindows out;
  std::vector<Window> cut;
  for (Window win : windows) {
    win.right = std::min(win.right, w);
    win.bottom = std::min(win.bottom, h);
    win.left = std::min(win.left, win.right);
    win.top = std::min(win.top, win.bottom);
    cut.push_back(win);
    out.windows.emplace_back(win.right - win.left, win.bottom - win.top, Plane::Uninitialised{});
  }
  const bool noise = w > 2 && h > 2;
  std::vector<float> responses;
  if (noise) responses.reserve(response_count(w, h));
  // The last three rows of luma, row y at slot y % 3.
  Samples rows(3 * w);
  // luma_at is luma of resize_rgb's result (an equal size included), which
  // resize_rgb_rows gives row by row.
  imaging::resize::resize_rgb_rows(picture, width, height, [&](std::uint32_t y, const std::uint8_t* rgb) {
    float* luma = rows.data() + (y % 3) * w;
    luma_row(rgb, w, luma);
    for (std::size_t k = 0; k < cut.size(); ++k) {
      const Window& win = cut[k];
      if (y < win.top || y >= win.bottom) continue;
      std::copy(luma + win.left, luma + win.right, out.windows[k].data.data() + (y - win.top) * out.windows[k].width);
    }
    // An odd row is a kernel centre once the row below it is in.
    if (noise && y >= 2 && y % 2 == 0) {
      noise_responses(rows.data() + ((y - 2) % 3) * w, rows.data() + ((y - 1) % 3) * w, luma, w, responses);
    }
  });
  if (noise) out.sigma = median_sigma(responses);
  return out;
}

Plane Plane::blur3() const {
  Plane horizontal(width, height, Uninitialised{});
  if (width == 0 || height == 0) return horizontal;
  for (std::size_t y = 0; y < height; ++y) {
    const float* in = row(y);
    float* out = horizontal.data.data() + y * width;
    for (std::size_t x = 0; x < width; ++x) {
      const float left = in[x == 0 ? 0 : x - 1];
      const float right = in[x + 1 < width ? x + 1 : width - 1];
      out[x] = (in[x] * 0.5f + left * 0.25f) + right * 0.25f;
    }
  }
  Plane out(width, height, Uninitialised{});
  for (std::size_t y = 0; y < height; ++y) {
    const float* above = horizontal.row(y == 0 ? 0 : y - 1);
    const float* centre = horizontal.row(y);
    const float* below = horizontal.row(y + 1 < height ? y + 1 : height - 1);
    float* o = out.data.data() + y * width;
    for (std::size_t x = 0; x < width; ++x) o[x] = below[x] * 0.25f + (centre[x] * 0.5f + above[x] * 0.25f);
  }
  return out;
}

std::pair<Plane, Plane> Plane::sobel() const {
  Plane gx(width, height), gy(width, height);
  if (width <= 2 || height <= 2) return {std::move(gx), std::move(gy)};
  for (std::size_t y = 1; y + 1 < height; ++y) {
    const float* up = row(y - 1);
    const float* mid = row(y);
    const float* down = row(y + 1);
    float* ox = gx.data.data() + y * width;
    float* oy = gy.data.data() + y * width;
    for (std::size_t x = 1; x + 1 < width; ++x) {
      ox[x] = (2.0f * mid[x + 1] + up[x + 1] + down[x + 1]) - (2.0f * mid[x - 1] + up[x - 1] + down[x - 1]);
      oy[x] = (2.0f * down[x] + down[x - 1] + down[x + 1]) - (2.0f * up[x] + up[x - 1] + up[x + 1]);
    }
  }
  return {std::move(gx), std::move(gy)};
}

namespace {

// The running mean along rows, eight rows at a time: each row's arithmetic is
// that of a lone line (the start sum over i = -r..r with the ends repeated,
// then one add of the difference per step), while the eight running sums
// advance side by side instead of waiting on each other.
void blur_rows(const Plane& in, Plane& out, std::size_t radius, float n) {
  constexpr std::size_t kBlock = 8;
  const std::size_t w = in.width, last = w - 1;
  for (std::size_t y0 = 0; y0 < in.height; y0 += kBlock) {
    const std::size_t rows = std::min(kBlock, in.height - y0);
    std::array<const float*, kBlock> src{};
    std::array<float*, kBlock> dst{};
    std::array<float, kBlock> sum{};
    for (std::size_t j = 0; j < rows; ++j) {
      src[j] = in.row(y0 + j);
      dst[j] = out.data.data() + (y0 + j) * w;
      for (std::size_t i = 0; i <= radius; ++i) sum[j] += src[j][0];
      for (std::size_t i = 1; i <= radius; ++i) sum[j] += src[j][std::min(i, last)];
    }
    for (std::size_t k = 0; k < w; ++k) {
      const std::size_t add = std::min(k + radius + 1, last), sub = k >= radius ? k - radius : 0;
      for (std::size_t j = 0; j < rows; ++j) {
        dst[j][k] = sum[j] / n;
        sum[j] += src[j][add] - src[j][sub];
      }
    }
  }
}

// The lines that step one row down at a time ((0, 1), (1, 1), (-1, 1)) are
// swept row by row, so that the running sums of neighbouring lines advance
// together instead of walking the plane one column at a time.
// The inner step of blur_downwards for x in [first, last]: each line's sum
// written out over n, then moved one sample along the line.
struct InnerStep {
  float* o;
  float* line_sums;
  const float* ahead;
  const float* behind;
  std::ptrdiff_t add_shift, sub_shift;  // ahead[x + add_shift], behind[x - sub_shift]
  float n;
};

void inner_step(const InnerStep& s, std::ptrdiff_t first, std::ptrdiff_t last) {
  for (std::ptrdiff_t x = first; x <= last; ++x) {
    s.o[x] = s.line_sums[x] / s.n;
    s.line_sums[x] += s.ahead[x + s.add_shift] - s.behind[x - s.sub_shift];
  }
}

// The same eight lines at a time where the processor has AVX2: the same
// division, subtraction and addition in each lane, so the floats are the same.
__attribute__((target("avx2"))) void inner_step_avx2(const InnerStep& s, std::ptrdiff_t first, std::ptrdiff_t last) {
  const __m256 by = _mm256_set1_ps(s.n);
  std::ptrdiff_t x = first;
  for (; x + 7 <= last; x += 8) {
    const __m256 sum = _mm256_loadu_ps(s.line_sums + x);
    const __m256 step =
        _mm256_sub_ps(_mm256_loadu_ps(s.ahead + (x + s.add_shift)), _mm256_loadu_ps(s.behind + (x - s.sub_shift)));
    _mm256_storeu_ps(s.o + x, _mm256_div_ps(sum, by));
    _mm256_storeu_ps(s.line_sums + x, _mm256_add_ps(sum, step));
  }
  // Plain code follows; the upper halves left dirty would slow every non-VEX instruction after it.
  _mm256_zeroupper();
  inner_step(s, x, last);
}

void blur_downwards(const Plane& in, Plane& out, int dx, std::size_t radius, float n) {
  const std::size_t w = in.width, h = in.height;
  // Lines are numbered so that pixel (x, y) lies on line x - y·dx + offset.
  const std::size_t lines = dx == 0 ? w : w + h - 1;
  const std::ptrdiff_t offset = dx == 1 ? static_cast<std::ptrdiff_t>(h) - 1 : 0;
  struct Line {
    std::size_t sx, sy, count;
  };
  std::vector<Line> info(lines);
  for (std::size_t id = 0; id < lines; ++id) {
    Line& l = info[id];
    if (dx == 0) {
      l = {id, 0, h};
    } else if (dx == 1) {
      const auto d = static_cast<std::ptrdiff_t>(id) - offset;  // x - y
      if (d >= 0) {
        l = {static_cast<std::size_t>(d), 0, std::min(w - static_cast<std::size_t>(d), h)};
      } else {
        l = {0, static_cast<std::size_t>(-d), std::min(w, h - static_cast<std::size_t>(-d))};
      }
    } else if (id < w) {  // x + y
      l = {id, 0, std::min(id + 1, h)};
    } else {
      l = {w - 1, id - (w - 1), std::min(w, h - (id - (w - 1)))};
    }
  }
  auto sample = [&](const Line& l, std::size_t j) {
    const auto x = static_cast<std::ptrdiff_t>(l.sx) + static_cast<std::ptrdiff_t>(j) * dx;
    return in.data[(l.sy + j) * w + static_cast<std::size_t>(x)];
  };
  std::vector<float> sums(lines, 0.0f);
  const bool avx2 = util::has_avx2();
  auto start = [&](std::size_t id) {
    const Line& l = info[id];
    float sum = 0.0f;
    for (std::size_t i = 0; i <= radius; ++i) sum += sample(l, 0);
    for (std::size_t i = 1; i <= radius; ++i) sum += sample(l, std::min(i, l.count - 1));
    sums[id] = sum;
  };
  const auto r = static_cast<std::ptrdiff_t>(radius);
  const auto width = static_cast<std::ptrdiff_t>(w);
  // Away from the line ends (rows r .. h - r - 2, and the columns below) no
  // sample is clamped and no line starts, so the step is a plain element-wise
  // update of the neighbouring lines' sums.
  const std::ptrdiff_t inner_first = dx == -1 ? r + 1 : r;
  const std::ptrdiff_t inner_last = dx == 0 ? width - 1 : (dx == 1 ? width - r - 2 : width - 1 - r);
  for (std::size_t y = 0; y < h; ++y) {
    const float* ahead = y + radius + 1 < h ? in.row(y + radius + 1) : nullptr;
    const float* behind = y >= radius ? in.row(y - radius) : nullptr;
    float* o = out.data.data() + y * w;
    const bool inner_row = radius >= 1 && y >= radius && y + radius + 2 <= h;
    const std::ptrdiff_t first = inner_row ? std::max<std::ptrdiff_t>(inner_first, 0) : width;
    const std::ptrdiff_t last = inner_row ? std::min(inner_last, width - 1) : -1;
    auto general = [&](std::ptrdiff_t x) {
      const auto id = static_cast<std::size_t>(x - static_cast<std::ptrdiff_t>(y) * dx + offset);
      const Line& l = info[id];
      const std::size_t k = y - l.sy;
      if (k == 0) start(id);
      o[x] = sums[id] / n;
      const float add = (k + radius + 1 <= l.count - 1) ? ahead[x + (r + 1) * dx] : sample(l, l.count - 1);
      const float sub = k >= radius ? behind[x - r * dx] : sample(l, 0);
      sums[id] += add - sub;
    };
    std::ptrdiff_t x = 0;
    for (; x < std::min(first, width); ++x) general(x);
    if (first <= last) {
      float* line_sums = sums.data() + (offset - static_cast<std::ptrdiff_t>(y) * dx);
      const std::ptrdiff_t add_shift = (r + 1) * dx, sub_shift = r * dx;
      const InnerStep step{o, line_sums, ahead, behind, add_shift, sub_shift, n};
      if (avx2) {
        inner_step_avx2(step, first, last);
      } else {
        inner_step(step, first, last);
      }
      x = last + 1;
    }
    for (x = std::max(x, last + 1); x < width; ++x) general(x);
  }
}

}  // namespace

Plane Plane::line_blur(int dx, int dy, std::size_t length) const {
  Plane out;
  line_blur_into(out, dx, dy, length);
  return out;
}

void Plane::line_blur_into(Plane& out, int dx, int dy, std::size_t length) const {
  assert((dx == 1 && dy == 0) || (dx == 1 && dy == 1) || (dx == 0 && dy == 1) || (dx == -1 && dy == 1));
  out.width = width;
  out.height = height;
  out.data.resize(width * height);
  if (width == 0 || height == 0) return;
  const std::size_t radius = length / 2;
  const float n = static_cast<float>(length | 1);
  if (dy == 0) {
    blur_rows(*this, out, radius, n);
  } else {
    blur_downwards(*this, out, dx, radius, n);
  }
}

float noise_sigma(const Plane& plane) {
  const std::size_t w = plane.width, h = plane.height;
  if (w <= 2 || h <= 2) return 0.0f;
  std::vector<float> responses;
  responses.reserve(response_count(w, h));
  for (std::size_t y = 1; y + 2 <= h; y += 2)
    noise_responses(plane.row(y - 1), plane.row(y), plane.row(y + 1), w, responses);
  return median_sigma(responses);
}

}  // namespace bfx_core::analysis::plane
