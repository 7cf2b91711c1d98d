#include "core/imaging/resize.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "core/imaging/resize_kernels.hpp"

namespace bfx_core::imaging::resize {

namespace {

constexpr double kPi = 3.14159265358979323846;

// sin(πx) from additions and multiplications only. The C library's sine may
// differ in the last bit between machines (it picks FMA code paths at run
// time), and a kernel weight that moved by one bit could move a rounded pixel
// and with it a stored perceptual hash.
double sin_pi(double x) {
  const double half_turns = std::floor(x * 0.5 + 0.5);
  double r = x - 2.0 * half_turns;  // [-1, 1]
  if (r > 0.5) {
    r = 1.0 - r;
  } else if (r < -0.5) {
    r = -1.0 - r;
  }
  const double t = r * kPi;  // |t| <= π/2: the Taylor series to t^17 is exact to ~1e-14
  const double t2 = t * t;
  double p = 1.0 / 355687428096000.0;
  p = -1.0 / 1307674368000.0 + t2 * p;
  p = 1.0 / 6227020800.0 + t2 * p;
  p = -1.0 / 39916800.0 + t2 * p;
  p = 1.0 / 362880.0 + t2 * p;
  p = -1.0 / 5040.0 + t2 * p;
  p = 1.0 / 120.0 + t2 * p;
  p = -1.0 / 6.0 + t2 * p;
  p = 1.0 + t2 * p;
  return t * p;
}

double lanczos3(double x) {
  if (x == 0.0) return 1.0;
  if (x <= -3.0 || x >= 3.0) return 0.0;
  return 3.0 * sin_pi(x) * sin_pi(x / 3.0) / (kPi * kPi * x * x);
}

// Keys' cubic with B = 0, C = 0.5 (a = -0.5).
double catmull_rom(double x) {
  constexpr double a = -0.5;
  x = std::fabs(x);
  if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
  if (x < 2.0) return (((x - 5.0) * x + 8.0) * x - 4.0) * a;
  return 0.0;
}

double triangle(double x) {
  x = std::fabs(x);
  return x < 1.0 ? 1.0 - x : 0.0;
}

double support_of(detail::Filter filter) {
  switch (filter) {
    case detail::Filter::Lanczos3:
      return 3.0;
    case detail::Filter::CatmullRom:
      return 2.0;
    case detail::Filter::Triangle:
      return 1.0;
    case detail::Filter::Box:
      return 0.5;
  }
  return 1.0;
}

// Normalised weights of one axis before quantization: output pixel i reads
// count[i] source pixels from start[i] with weights[i * width ..].
struct Weights {
  std::vector<std::uint32_t> start;
  std::vector<std::uint32_t> count;
  std::vector<double> weights;
  std::size_t width = 0;
};

std::size_t checked_product(std::size_t a, std::size_t b) {
  std::size_t n = 0;
  if (__builtin_mul_overflow(a, b, &n)) throw std::bad_alloc();
  return n;
}

// The span [offset, offset + span) of the source axis is what the output
// covers; a negative span means the whole axis.
Weights make_weights(std::uint32_t in_size, std::uint32_t out_size, detail::Filter filter, double offset = 0.0,
                     double span = -1.0) {
  const double scale = (span < 0.0 ? static_cast<double>(in_size) : span) / out_size;
  const double filter_scale = scale < 1.0 ? 1.0 : scale;
  const double support = support_of(filter) * filter_scale;
  Weights w;
  // Room for every tap, rounded up to whole groups of four for the vector code.
  w.width = (static_cast<std::size_t>(std::ceil(support)) * 2 + 1 + 3) & ~std::size_t{3};
  w.start.resize(out_size);
  w.count.resize(out_size);
  w.weights.assign(checked_product(out_size, w.width), 0.0);
  const double inverse_scale = 1.0 / filter_scale;
  for (std::uint32_t i = 0; i < out_size; ++i) {
    const double center = offset + (i + 0.5) * scale;
    std::int64_t first = static_cast<std::int64_t>(center - support + 0.5);
    if (first < 0) first = 0;
    std::int64_t last = static_cast<std::int64_t>(center + support + 0.5);
    if (last > in_size) last = in_size;
    const std::size_t n =
        std::min<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(last - first, 0)), w.width);
    double* k = w.weights.data() + i * w.width;
    double total = 0.0;
    for (std::size_t x = 0; x < n; ++x) {
      k[x] =
          detail::kernel(filter, (static_cast<double>(x) + static_cast<double>(first) - center + 0.5) * inverse_scale);
      total += k[x];
    }
    if (total != 0.0) {
      for (std::size_t x = 0; x < n; ++x) k[x] /= total;
    }
    w.start[i] = static_cast<std::uint32_t>(first);
    w.count[i] = static_cast<std::uint32_t>(n);
  }
  return w;
}

// Rounded half away from zero to `bits` fraction bits.
template <class Fixed>
Fixed to_fixed(double v, int bits) {
  const double scaled = v * static_cast<double>(std::int64_t{1} << bits);
  return static_cast<Fixed>(scaled < 0.0 ? scaled - 0.5 : scaled + 0.5);
}

// Quantizes the weights of one output pixel to `bits` fraction bits so that
// they sum to exactly 1 << bits (the remainder of the rounding goes to the
// largest weight): a flat picture then stays exactly flat.
template <class Fixed>
void quantize(const double* w, std::size_t n, int bits, Fixed* out) {
  std::int64_t total = 0;
  std::size_t largest = 0;
  for (std::size_t x = 0; x < n; ++x) {
    out[x] = to_fixed<Fixed>(w[x], bits);
    total += out[x];
    if (w[x] > w[largest]) largest = x;
  }
  if (n > 0 && total != 0) out[largest] = static_cast<Fixed>(out[largest] + ((std::int64_t{1} << bits) - total));
}

// 16-bit weights with as many fraction bits as the largest weight allows
// (more for strong reductions, whose weights are small), at most kMaxBits.
kernels::Taps taps8(std::uint32_t in_size, std::uint32_t out_size, detail::Filter filter, double offset = 0.0,
                    double span = -1.0) {
  const Weights w = make_weights(in_size, out_size, filter, offset, span);
  double largest = 0.0;
  for (double v : w.weights) largest = std::max(largest, std::fabs(v));
  // Room below 32767 for the rounding remainder (at most one unit a tap).
  const double limit = 32767.0 - static_cast<double>(w.width);
  int bits = 1;
  while (bits < kernels::kMaxBits && largest * static_cast<double>(std::int64_t{1} << (bits + 1)) <= limit) ++bits;
  kernels::Taps taps;
  taps.start = w.start;
  taps.count = w.count;
  taps.weights.assign(w.weights.size(), 0);
  taps.width = w.width;
  taps.bits = bits;
  for (std::size_t i = 0; i < w.start.size(); ++i) {
    quantize(w.weights.data() + i * w.width, w.count[i], bits, taps.weights.data() + i * w.width);
  }
  return taps;
}

std::size_t sample_count(std::uint32_t width, std::uint32_t height) {
  return checked_product(checked_product(width, height), 3);
}

// The 8-bit separable convolution, fed one input row at a time (top first).
// The vertical pass runs first, so that the vector-friendly pass does the
// larger share of a reduction; each output row is produced as soon as its
// input rows are in, so a decoder can feed rows while it decodes. An axis
// whose size does not change is left out.
class Convolution {
 public:
  // Only `area` of the result is made, from the source columns it needs; each
  // of its pixels is the whole result's (the taps are the whole axis's).
  // With a sink, each row of the area goes to it as soon as it is made and
  // only that one row is held.
  Convolution(std::uint32_t in_w, std::uint32_t in_h, std::uint32_t out_w, std::uint32_t out_h, detail::Filter filter,
              kernels::Path path, detail::Area area, const RowSink* sink = nullptr)
      : sink_(sink),
        out_w_(area.width),
        first_row_(area.y),
        end_row_(area.y + area.height),
        path_(path),
        vertical_(out_h != in_h),
        horizontal_(out_w != in_w) {
    if (vertical_) vertical_taps_ = taps8(in_h, out_h, filter);
    from_ = area.x;
    std::uint32_t to = area.x + area.width;
    if (horizontal_ && area.x == 0 && area.width == out_w) {
      horizontal_taps_ = taps8(in_w, out_w, filter);
      kernels::lay_out_pairs(horizontal_taps_);
      to = in_w;
    } else if (horizontal_) {
      const kernels::Taps whole = taps8(in_w, out_w, filter);
      from_ = *std::min_element(whole.start.begin() + area.x, whole.start.begin() + area.x + area.width);
      to = from_;
      kernels::Taps& taps = horizontal_taps_;
      taps.width = whole.width;
      taps.bits = whole.bits;
      for (std::uint32_t x = area.x; x < area.x + area.width; ++x) {
        taps.start.push_back(whole.start[x] - from_);
        taps.count.push_back(whole.count[x]);
        taps.weights.insert(taps.weights.end(), whole.weights.begin() + static_cast<std::ptrdiff_t>(x * whole.width),
                            whole.weights.begin() + static_cast<std::ptrdiff_t>((x + 1) * whole.width));
        to = std::max(to, whole.start[x] + whole.count[x]);
      }
      kernels::lay_out_pairs(taps);
    }
    columns_ = to - from_;
    // Rows a vertical tap window can span; older rows are no longer needed.
    window_ = vertical_ ? vertical_taps_.width : 1;
    rows_.resize(window_);
    tap_rows_.resize(window_);
    if (vertical_ && horizontal_) middle_.resize(std::size_t{columns_} * 3 + 16);  // 16: room for vector reads
    out_.resize(sink_ ? sample_count(area.width, 1) : sample_count(area.width, area.height));
    emitted_ = first_row_;
  }

  std::size_t window() const { return window_; }

  // The next input row; it must stay readable, up to `readable_end`, until
  // window() more rows have been pushed.
  void push(const std::uint8_t* row, const std::uint8_t* readable_end) {
    rows_[pushed_ % window_] = {row, readable_end};
    ++pushed_;
    while (emitted_ < end_row_ && ready(emitted_)) emit(emitted_++);
  }

  bool done() const { return emitted_ == end_row_; }
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  struct Row {
    const std::uint8_t* data;
    const std::uint8_t* readable_end;
  };

  bool ready(std::size_t y) const {
    if (!vertical_) return y < pushed_;
    return std::size_t{vertical_taps_.start[y]} + vertical_taps_.count[y] <= pushed_;
  }

  void emit(std::size_t y) {
    std::uint8_t* target = sink_ ? out_.data() : out_.data() + (y - first_row_) * out_w_ * 3;
    const std::size_t in_samples = std::size_t{columns_} * 3;
    Row source = rows_[y % window_];
    source.data += std::size_t{from_} * 3;
    if (vertical_) {
      const std::uint32_t start = vertical_taps_.start[y];
      const std::uint32_t count = vertical_taps_.count[y];
      for (std::uint32_t t = 0; t < count; ++t)
        tap_rows_[t] = rows_[(start + t) % window_].data + std::size_t{from_} * 3;
      std::uint8_t* vertical_out = horizontal_ ? middle_.data() : target;
      kernels::vertical_row(path_, tap_rows_.data(), vertical_taps_.weights.data() + y * vertical_taps_.width, count,
                            vertical_taps_.bits, in_samples, vertical_out);
      source = {middle_.data(), middle_.data() + middle_.size()};
    }
    if (horizontal_) {
      kernels::horizontal_row(path_, source.data, source.readable_end, target, out_w_, horizontal_taps_);
    } else if (!vertical_) {
      std::memcpy(target, source.data, in_samples);
    }
    if (sink_) (*sink_)(static_cast<std::uint32_t>(y), target);
  }

  const RowSink* sink_;
  std::uint32_t out_w_;                // of the area
  std::uint32_t first_row_, end_row_;  // the area's rows of the result
  std::uint32_t from_ = 0;             // the first source column read
  std::uint32_t columns_ = 0;          // source columns read
  kernels::Path path_;
  bool vertical_, horizontal_;
  kernels::Taps vertical_taps_, horizontal_taps_;
  std::size_t window_ = 1;
  std::vector<Row> rows_;
  std::vector<const std::uint8_t*> tap_rows_;
  std::vector<std::uint8_t> middle_;
  std::vector<std::uint8_t> out_;
  std::size_t pushed_ = 0;
  std::size_t emitted_ = 0;
};

// `in` holds in_w × in_h × 3 bytes, every size non-zero.
std::vector<std::uint8_t> convolve8(const std::uint8_t* in, std::uint32_t in_w, std::uint32_t in_h, std::uint32_t out_w,
                                    std::uint32_t out_h, detail::Filter filter, kernels::Path path,
                                    std::optional<detail::Area> area = std::nullopt) {
  Convolution c(in_w, in_h, out_w, out_h, filter, path, area.value_or(detail::Area{0, 0, out_w, out_h}));
  const std::size_t row_bytes = std::size_t{in_w} * 3;
  const std::uint8_t* end = in + row_bytes * in_h;
  for (std::uint32_t y = 0; y < in_h && !c.done(); ++y) c.push(in + y * row_bytes, end);
  return c.take();
}

// 16-bit samples: the same weights with 30 fraction bits and 64-bit sums, in
// plain code.
constexpr int kBits16 = 30;

std::uint16_t clamp16(std::int64_t v) {
  v >>= kBits16;
  return static_cast<std::uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v));
}

std::vector<std::int32_t> fixed32(const Weights& w) {
  std::vector<std::int32_t> k(w.weights.size(), 0);
  for (std::size_t i = 0; i < w.start.size(); ++i) {
    quantize(w.weights.data() + i * w.width, w.count[i], kBits16, k.data() + i * w.width);
  }
  return k;
}

std::vector<std::uint16_t> convolve16(const std::uint16_t* in, std::uint32_t in_w, std::uint32_t in_h,
                                      std::uint32_t out_w, std::uint32_t out_h, detail::Filter filter) {
  constexpr std::int64_t half = std::int64_t{1} << (kBits16 - 1);
  std::vector<std::uint16_t> mid;
  const std::uint16_t* rows = in;
  if (out_h != in_h) {
    const Weights w = make_weights(in_h, out_h, filter);
    const std::vector<std::int32_t> k = fixed32(w);
    const std::size_t row_samples = std::size_t{in_w} * 3;
    mid.resize(sample_count(in_w, out_h));
    std::vector<std::int64_t> sums(row_samples);
    for (std::size_t y = 0; y < out_h; ++y) {
      std::fill(sums.begin(), sums.end(), half);
      for (std::uint32_t t = 0; t < w.count[y]; ++t) {
        const std::uint16_t* row = in + (std::size_t{w.start[y]} + t) * row_samples;
        const std::int64_t weight = k[y * w.width + t];
        for (std::size_t i = 0; i < row_samples; ++i) sums[i] += row[i] * weight;
      }
      for (std::size_t i = 0; i < row_samples; ++i) mid[y * row_samples + i] = clamp16(sums[i]);
    }
    rows = mid.data();
  }
  if (out_w == in_w) {
    if (mid.empty()) mid.assign(rows, rows + sample_count(in_w, out_h));
    return mid;
  }
  const Weights w = make_weights(in_w, out_w, filter);
  const std::vector<std::int32_t> k = fixed32(w);
  std::vector<std::uint16_t> out(sample_count(out_w, out_h));
  for (std::size_t y = 0; y < out_h; ++y) {
    const std::uint16_t* row = rows + y * in_w * 3;
    std::uint16_t* target = out.data() + y * out_w * 3;
    for (std::size_t x = 0; x < out_w; ++x) {
      std::int64_t r = half, g = half, b = half;
      const std::uint16_t* p = row + std::size_t{w.start[x]} * 3;
      for (std::uint32_t t = 0; t < w.count[x]; ++t, p += 3) {
        const std::int64_t weight = k[x * w.width + t];
        r += p[0] * weight;
        g += p[1] * weight;
        b += p[2] * weight;
      }
      target[x * 3] = clamp16(r);
      target[x * 3 + 1] = clamp16(g);
      target[x * 3 + 2] = clamp16(b);
    }
  }
  return out;
}

std::vector<std::uint8_t> convolve_samples(const std::uint8_t* in, std::uint32_t in_w, std::uint32_t in_h,
                                           std::uint32_t out_w, std::uint32_t out_h, detail::Filter filter) {
  return convolve8(in, in_w, in_h, out_w, out_h, filter, kernels::best_path());
}
std::vector<std::uint16_t> convolve_samples(const std::uint16_t* in, std::uint32_t in_w, std::uint32_t in_h,
                                            std::uint32_t out_w, std::uint32_t out_h, detail::Filter filter) {
  return convolve16(in, in_w, in_h, out_w, out_h, filter);
}

// The resize of a buffer of `available` samples, padded with black when short.
template <class Sample>
std::vector<Sample> resize_samples(const Sample* in, std::size_t available, std::uint32_t in_w, std::uint32_t in_h,
                                   std::uint32_t out_w, std::uint32_t out_h) {
  if (out_w == 0 || out_h == 0) return {};
  if (in_w == 0 || in_h == 0) return std::vector<Sample>(sample_count(out_w, out_h), 0);
  const std::size_t needed = sample_count(in_w, in_h);
  if (available < needed) {
    std::vector<Sample> padded(needed, 0);
    std::copy(in, in + available, padded.begin());
    return convolve_samples(padded.data(), in_w, in_h, out_w, out_h, detail::Filter::Triangle);
  }
  try {
    return convolve_samples(in, in_w, in_h, out_w, out_h, detail::filter_for(in_w, out_w));
  } catch (const std::bad_alloc&) {
    // The narrower triangle needs less scratch memory.
    return convolve_samples(in, in_w, in_h, out_w, out_h, detail::Filter::Triangle);
  }
}

// resize_samples's choices, the rows streamed to `sink`.
void stream_rows(const RgbPicture& picture, std::uint32_t out_w, std::uint32_t out_h, const RowSink& sink) {
  const std::uint32_t in_w = picture.width, in_h = picture.height;
  const std::size_t row_bytes = sample_count(out_w, 1);
  if (in_w == 0 || in_h == 0) {
    const std::vector<std::uint8_t> black(row_bytes, 0);
    for (std::uint32_t y = 0; y < out_h; ++y) sink(y, black.data());
    return;
  }
  const std::size_t needed = sample_count(in_w, in_h);
  const std::uint8_t* in = picture.pixels.data();
  detail::Filter filter = detail::filter_for(in_w, out_w);
  std::vector<std::uint8_t> padded;
  if (picture.pixels.size() < needed) {
    padded.assign(needed, 0);
    std::copy(picture.pixels.begin(), picture.pixels.end(), padded.begin());
    in = padded.data();
    filter = detail::Filter::Triangle;
  }
  // As resize_samples: when the chosen filter's scratch memory cannot be had
  // (before any row is made), the narrower triangle.
  const detail::Area whole{0, 0, out_w, out_h};
  std::optional<Convolution> c;
  try {
    c.emplace(in_w, in_h, out_w, out_h, filter, kernels::best_path(), whole, &sink);
  } catch (const std::bad_alloc&) {
    c.emplace(in_w, in_h, out_w, out_h, detail::Filter::Triangle, kernels::best_path(), whole, &sink);
  }
  const std::size_t in_row = std::size_t{in_w} * 3;
  for (std::uint32_t y = 0; y < in_h && !c->done(); ++y) c->push(in + y * in_row, in + needed);
}

}  // namespace

namespace detail {

Filter filter_for(std::uint32_t source_width, std::uint32_t target_width) {
  const std::uint32_t ratio = source_width / std::max<std::uint32_t>(target_width, 1);
  return ratio < 4 ? Filter::Lanczos3 : Filter::CatmullRom;
}

double kernel(Filter filter, double x) {
  switch (filter) {
    case Filter::Lanczos3:
      return lanczos3(x);
    case Filter::CatmullRom:
      return catmull_rom(x);
    case Filter::Triangle:
      return triangle(x);
    case Filter::Box:
      return x >= -0.5 && x < 0.5 ? 1.0 : 0.0;
  }
  return 0.0;
}

RgbPicture convolve(const RgbPicture& picture, std::uint32_t width, std::uint32_t height, Filter filter) {
  return convolve(picture, width, height, filter, kernels::best_path());
}

RgbPicture convolve(const RgbPicture& picture, std::uint32_t width, std::uint32_t height, Filter filter,
                    kernels::Path path) {
  if (width == 0 || height == 0) return {width, height, {}};
  return {width, height, convolve8(picture.pixels.data(), picture.width, picture.height, width, height, filter, path)};
}

RgbPicture convolve_area(const RgbPicture& picture, std::uint32_t width, std::uint32_t height, Filter filter,
                         Area area) {
  return convolve_area(picture, width, height, filter, area, kernels::best_path());
}

RgbPicture convolve_area(const RgbPicture& picture, std::uint32_t width, std::uint32_t height, Filter filter, Area area,
                         kernels::Path path) {
  if (area.width == 0 || area.height == 0 || area.x > width || area.y > height || area.width > width - area.x ||
      area.height > height - area.y) {
    return {0, 0, {}};
  }
  return {area.width, area.height,
          convolve8(picture.pixels.data(), picture.width, picture.height, width, height, filter, path, area)};
}

std::vector<std::uint8_t> convolve_rect(std::span<const std::uint8_t> samples, std::uint32_t width,
                                        std::uint32_t height, std::uint32_t channels, SourceRect rect,
                                        std::uint32_t out_width, std::uint32_t out_height, Filter filter) {
  return convolve_rect(samples, width, height, channels, rect, out_width, out_height, filter, kernels::best_path());
}

std::vector<std::uint8_t> convolve_rect(std::span<const std::uint8_t> samples, std::uint32_t width,
                                        std::uint32_t height, std::uint32_t channels, SourceRect rect,
                                        std::uint32_t out_width, std::uint32_t out_height, Filter filter,
                                        kernels::Path path) {
  if ((channels != 1 && channels != 3 && channels != 4) || width == 0 || height == 0 || out_width == 0 ||
      out_height == 0)
    return {};
  if (samples.size() != std::uint64_t{width} * height * channels) return {};
  const auto inside = [](double from, double size, std::uint32_t limit) {
    return std::isfinite(from) && std::isfinite(size) && from >= 0.0 && size > 0.0 && from + size <= limit;
  };
  if (!inside(rect.x, rect.width, width) || !inside(rect.y, rect.height, height)) return {};
  const kernels::Taps vertical = taps8(height, out_height, filter, rect.y, rect.height);
  kernels::Taps horizontal = taps8(width, out_width, filter, rect.x, rect.width);
  // The source columns the horizontal taps read; the vertical pass makes
  // only those.
  std::uint32_t from = width, to = 0;
  for (std::uint32_t x = 0; x < out_width; ++x) {
    if (horizontal.count[x] == 0) continue;
    from = std::min(from, horizontal.start[x]);
    to = std::max(to, horizontal.start[x] + horizontal.count[x]);
  }
  if (to <= from) return {};
  for (std::uint32_t& start : horizontal.start) start = start >= from ? start - from : 0;
  const std::size_t row_bytes = std::size_t{width} * channels;
  const std::size_t span = std::size_t{to - from} * channels;
  // 16: room for the vector code's reads past the last pixel.
  std::vector<std::uint8_t> middle(span + 16);
  std::vector<const std::uint8_t*> rows(vertical.width);
  std::vector<std::uint8_t> out(checked_product(checked_product(out_width, out_height), channels));
  if (channels == 3) kernels::lay_out_pairs(horizontal);
  const std::int32_t half = std::int32_t{1} << (horizontal.bits - 1);
  for (std::uint32_t y = 0; y < out_height; ++y) {
    const std::uint32_t start = vertical.start[y];
    const std::uint32_t count = vertical.count[y];
    for (std::uint32_t t = 0; t < count; ++t) {
      rows[t] = samples.data() + (start + t) * row_bytes + std::size_t{from} * channels;
    }
    kernels::vertical_row(path, rows.data(), vertical.weights.data() + y * vertical.width, count, vertical.bits, span,
                          middle.data());
    std::uint8_t* target = out.data() + std::size_t{y} * out_width * channels;
    if (channels == 3) {
      // The RGB pass of resize_rgb, whose paths all give the same bits.
      kernels::horizontal_row(path, middle.data(), middle.data() + middle.size(), target, out_width, horizontal);
      continue;
    }
    // One or four channels in plain code on every path: integer sums in one
    // order, so the bits cannot depend on the processor.
    const auto clamp = [&](std::int32_t v) {
      v >>= horizontal.bits;
      return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    };
    if (channels == 1) {
      for (std::uint32_t x = 0; x < out_width; ++x) {
        const std::int16_t* k = horizontal.weights.data() + std::size_t{x} * horizontal.width;
        const std::uint8_t* p = middle.data() + horizontal.start[x];
        std::int32_t s0 = half;
        for (std::uint32_t t = 0; t < horizontal.count[x]; ++t) s0 += p[t] * k[t];
        target[x] = clamp(s0);
      }
      continue;
    }
    for (std::uint32_t x = 0; x < out_width; ++x) {
      const std::int16_t* k = horizontal.weights.data() + std::size_t{x} * horizontal.width;
      const std::uint8_t* p = middle.data() + std::size_t{horizontal.start[x]} * 4;
      std::int32_t s0 = half, s1 = half, s2 = half, s3 = half;
      for (std::uint32_t t = 0; t < horizontal.count[x]; ++t, p += 4) {
        s0 += p[0] * k[t];
        s1 += p[1] * k[t];
        s2 += p[2] * k[t];
        s3 += p[3] * k[t];
      }
      std::uint8_t* o = target + std::size_t{x} * 4;
      o[0] = clamp(s0);
      o[1] = clamp(s1);
      o[2] = clamp(s2);
      o[3] = clamp(s3);
    }
  }
  return out;
}

}  // namespace detail

Size fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t max_edge) {
  const std::uint32_t m = std::max(width, height);
  if (m <= max_edge) return {std::max<std::uint32_t>(width, 1), std::max<std::uint32_t>(height, 1)};
  const double s = static_cast<double>(max_edge) / m;
  auto side = [s](std::uint32_t v) -> std::uint32_t {
    const double x = std::trunc(v * s + 0.49999999999999994);
    if (x >= 4294967295.0) return 4294967295u;
    return std::max<std::uint32_t>(static_cast<std::uint32_t>(x), 1);
  };
  return {side(width), side(height)};
}

RgbPicture resize_rgb(const RgbPicture& picture, std::uint32_t width, std::uint32_t height) {
  if (width == picture.width && height == picture.height) {
    RgbPicture copy = picture;
    copy.pixels.resize(sample_count(width, height), 0);  // only a malformed buffer changes
    return copy;
  }
  return {width, height,
          resize_samples(picture.pixels.data(), picture.pixels.size(), picture.width, picture.height, width, height)};
}

RgbPicture resize_rgb(RgbPicture&& picture, std::uint32_t width, std::uint32_t height) {
  if (width == picture.width && height == picture.height && picture.well_formed()) return std::move(picture);
  return resize_rgb(static_cast<const RgbPicture&>(picture), width, height);
}

void resize_rgb_rows(const RgbPicture& picture, std::uint32_t width, std::uint32_t height, const RowSink& sink) {
  if (width == 0 || height == 0) return;
  if (width != picture.width || height != picture.height) return stream_rows(picture, width, height, sink);
  // The picture's own rows; a short buffer reads as padded with black.
  const std::size_t row_bytes = sample_count(width, 1);
  std::vector<std::uint8_t> padded;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::size_t at = y * row_bytes;
    if (at + row_bytes <= picture.pixels.size()) {
      sink(y, picture.pixels.data() + at);
      continue;
    }
    padded.assign(row_bytes, 0);
    if (at < picture.pixels.size()) {
      std::copy(picture.pixels.begin() + static_cast<std::ptrdiff_t>(at), picture.pixels.end(), padded.begin());
    }
    sink(y, padded.data());
  }
}

std::vector<std::uint16_t> resize_rgb16(std::span<const std::uint16_t> samples, std::uint32_t width,
                                        std::uint32_t height, std::uint32_t target_width, std::uint32_t target_height) {
  if (width == target_width && height == target_height) {
    std::vector<std::uint16_t> copy(samples.begin(), samples.end());
    copy.resize(sample_count(width, height), 0);
    return copy;
  }
  return resize_samples(samples.data(), samples.size(), width, height, target_width, target_height);
}

struct RowResizer::State {
  std::uint32_t width, height, target_width, target_height;
  Convolution convolution;
  std::vector<std::uint8_t> ring;  // window() rows, each with room for vector reads
  std::size_t row_stride;
  std::uint32_t committed = 0;
};

RowResizer::RowResizer(std::uint32_t width, std::uint32_t height, std::uint32_t target_width,
                       std::uint32_t target_height)
    : RowResizer(width, height, target_width, target_height, detail::filter_for(width, target_width)) {}

RowResizer::RowResizer(std::uint32_t width, std::uint32_t height, std::uint32_t target_width,
                       std::uint32_t target_height, detail::Filter filter)
    : state_(new State{width,
                       height,
                       target_width,
                       target_height,
                       Convolution(width, height, target_width, target_height, filter, kernels::best_path(),
                                   detail::Area{0, 0, target_width, target_height}),
                       {},
                       std::size_t{width} * 3 + 16}) {
  state_->ring.assign(checked_product(state_->convolution.window(), state_->row_stride), 0);
}

RowResizer::~RowResizer() = default;

std::uint8_t* RowResizer::next_row() {
  return state_->ring.data() + (state_->committed % state_->convolution.window()) * state_->row_stride;
}

void RowResizer::commit() {
  State& s = *state_;
  if (s.committed >= s.height) return;
  const std::uint8_t* row = next_row();
  ++s.committed;
  s.convolution.push(row, row + s.row_stride);
}

RgbPicture RowResizer::finish() {
  State& s = *state_;
  while (s.committed < s.height) {
    std::memset(next_row(), 0, std::size_t{s.width} * 3);
    commit();
  }
  return {s.target_width, s.target_height, s.convolution.take()};
}

std::vector<RgbPicture> scrub_strip_frames(std::vector<std::optional<RgbPicture>> frames, std::uint32_t width,
                                           std::uint32_t height) {
  std::vector<RgbPicture> result;
  result.reserve(frames.size());
  std::optional<RgbPicture> remembered;
  for (auto& entry : frames) {
    if (entry) {
      RgbPicture frame = resize_rgb(std::move(*entry), width, height);
      entry.reset();
      remembered = frame;
      result.push_back(std::move(frame));
    } else if (remembered) {
      result.push_back(*remembered);
    }
  }
  return result;
}

}  // namespace bfx_core::imaging::resize
