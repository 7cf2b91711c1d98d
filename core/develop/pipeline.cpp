#include "core/develop/pipeline.hpp"

#include <immintrin.h>
#include <sys/mman.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

#include "core/develop/blur.hpp"
#include "core/develop/crop.hpp"
#include "core/develop/fast_math.hpp"
#include "core/develop/grain.hpp"
#include "core/develop/lut_library.hpp"
#include "core/develop/parallel.hpp"
#include "core/develop/tone_lanes.hpp"

namespace bfx_core::develop {

using boxes::blur_into;

namespace {

constexpr float kGrey = 0.4613561f;  // 0.18 encoded

bool on(float v) { return std::fabs(v) >= 0.0001f; }
bool above(float v) { return std::fabs(v) > 0.0001f; }

using grain::lerp;

std::array<float, 4097> base_curve(const Develop& d) {
  std::array<float, 4097> a{};
  const float b = -0.06f * d.blacks / 100, w = 1 - 0.18f * d.whites / 100;
  const float h = d.highlights / 100, s = d.shadows / 100, k = d.contrast / 100;
  for (int i = 0; i <= 4096; ++i) {
    const float x = static_cast<float>(i) / 2048;
    float v = (x - b) / (w - b);
    if (h < 0) {
      if (v > 0.62f) v = 0.62f + (v - 0.62f) / (1 - 2.6f * h * (v - 0.62f));
    } else {
      const float c = std::clamp(v, 0.0f, 1.0f);
      v = v + 6.75f * 0.3f * h * c * c * (1 - c);
    }
    {
      const float c = std::clamp(v, 0.0f, 1.0f);
      v = v + 6.75f * 0.25f * s * c * (1 - c) * (1 - c);
    }
    if (k != 0) {
      const float c = std::clamp(v, 0.0f, 1.0f);
      if (k > 0) {
        const float p = 1 + 1.1f * k;
        v = c < 0.46f ? 0.46f * std::pow(c / 0.46f, p) : 1 - 0.54f * std::pow((1 - c) / 0.54f, p);
      } else {
        v = c + (0.46f - c) * k * -0.45f;
      }
    }
    a[i] = std::clamp(v, 0.0f, 1.0f);
  }
  return a;
}

Tone make_tone(const Develop& d, const CameraLook* look) {
  const auto a = base_curve(d);
  Tone t;
  for (int j = 0; j <= 4096; ++j) {
    float s = std::exp2(static_cast<float>(j) * 22 / 4096 - 16);
    if (look) s = look->tone_lookup(s);
    const float e = std::clamp(srgb_encode(s), 0.0f, 2.0f);
    const float p = 2048 * e;
    // Compared before the conversion: an infinite or huge value has no int.
    const int i = p < 4095 ? static_cast<int>(p) : 4095;
    const float f = p - static_cast<float>(i);
    t.table[j] = srgb_decode(std::max(0.0f, (1 - f) * a[i] + f * a[i + 1]));
  }
  t.base = srgb_decode(std::max(0.0f, a[0]));
  return t;
}

// The stop value x whose tone output is `target`, by forty halvings.
float bisect_stop(const Tone& tone, float target) {
  float lo = -26, hi = 6;
  for (int i = 0; i < 40; ++i) {
    const float mid = (lo + hi) / 2;
    if (tone.get(std::exp2(mid)) < target)
      lo = mid;
    else
      hi = mid;
  }
  return (lo + hi) / 2;
}

Rgb pixel(const float* p, std::size_t i) { return {p[3 * i], p[3 * i + 1], p[3 * i + 2]}; }
void store(float* p, std::size_t i, const Rgb& c) {
  p[3 * i] = c[0];
  p[3 * i + 1] = c[1];
  p[3 * i + 2] = c[2];
}

// Large scratch blocks given back by develop calls, kept for the next call:
// a fresh block's pages are cleared by the kernel on first touch, which costs
// more than several of the steps that fill them. The most recently given
// blocks are kept up to kKeep bytes in all, and their pages are marked free,
// so the kernel may still take them back when memory runs short.
class ScratchPool {
 public:
  static ScratchPool& instance() {
    static ScratchPool pool;
    return pool;
  }
  ScratchPool(const ScratchPool&) = delete;
  ScratchPool& operator=(const ScratchPool&) = delete;
  ~ScratchPool() {
    for (const auto& b : blocks_) std::free(b.data);
  }

  // A kept block of at least `bytes` and at most twice that, or null;
  // `bytes` becomes the block's own size.
  void* take(std::size_t& bytes) {
    const std::lock_guard lock(mutex_);
    for (auto it = blocks_.begin(); it != blocks_.end(); ++it)
      if (it->bytes >= bytes && it->bytes / 2 <= bytes) {
        void* data = it->data;
        bytes = it->bytes;
        held_ -= it->bytes;
        blocks_.erase(it);
        return data;
      }
    return nullptr;
  }
  // Takes ownership of a block from `std::aligned_alloc` of `bytes`.
  void give(void* data, std::size_t bytes) {
    if (bytes > kKeep) {
      std::free(data);
      return;
    }
    // Only advice: without it the pages simply stay.
    (void)::madvise(data, bytes, MADV_FREE);
    std::vector<void*> dropped;
    {
      const std::lock_guard lock(mutex_);
      blocks_.insert(blocks_.begin(), Block{data, bytes});
      held_ += bytes;
      while (held_ > kKeep) {
        dropped.push_back(blocks_.back().data);
        held_ -= blocks_.back().bytes;
        blocks_.pop_back();
      }
    }
    for (void* d : dropped) std::free(d);
  }

 private:
  ScratchPool() = default;
  static constexpr std::size_t kKeep = std::size_t{256} << 20;
  struct Block {
    void* data;
    std::size_t bytes;
  };
  std::mutex mutex_;
  std::vector<Block> blocks_;
  std::size_t held_ = 0;
};

// Scratch floats of one develop call, not initialised. Large planes are
// asked for in 2 MB pages (first touching fresh memory 4 KB at a time costs
// more still) and come from, and go back to, the scratch pool.
class Plane {
 public:
  // Whether the plane comes from and goes back to the scratch pool: the
  // banded develops, which must stay small, take theirs fresh and free them.
  enum class Pool : std::uint8_t { Kept, Fresh };
  explicit Plane(std::size_t count, Pool pool = Pool::Kept) : size_(count) {
    if (count == 0) return;
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    const std::size_t bytes = count * sizeof(float);
    if (bytes >= kHuge) {
      std::size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
      if (pool == Pool::Kept) data_ = static_cast<float*>(ScratchPool::instance().take(rounded));
      if (!data_) {
        data_ = static_cast<float*>(std::aligned_alloc(kHuge, rounded));
        // Only advice: without huge pages the plane is still good memory.
        if (data_) (void)::madvise(data_, rounded, MADV_HUGEPAGE);
      }
      if (data_ && pool == Pool::Kept) pooled_ = rounded;
    } else {
      data_ = static_cast<float*>(std::malloc(bytes));
    }
    if (!data_) throw std::bad_alloc();
  }
  Plane(const Plane&) = delete;
  Plane& operator=(const Plane&) = delete;
  ~Plane() {
    if (pooled_ > 0)
      ScratchPool::instance().give(data_, pooled_);
    else
      std::free(data_);
  }

  float* data() const { return data_; }
  float& operator[](std::size_t i) const { return data_[i]; }

  std::size_t size() const { return size_; }

 private:
  float* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t pooled_ = 0;
};

}  // namespace

float Tone::get(float x) const {
  if (!(x > 0)) return base;
  const float p = (std::log2(x) + 16) / 22 * 4096;
  if (p <= 0) return base + x * (table[0] - base) * 65536;
  // Compared before the conversion: an infinite or huge value has no int.
  const int i = p < 4095 ? static_cast<int>(p) : 4095;
  const float f = std::min(p - static_cast<float>(i), 1.0f);
  return (1 - f) * table[i] + f * table[i + 1];
}

Rgb Tone::apply(const Rgb& rgb) const {
  return apply_with(rgb, [this](float x) { return get(x); });
}

std::optional<Vignette> Vignette::of(const Develop& d, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || std::fabs(d.vignette_amount) < 0.0001f) return std::nullopt;
  const float hl = static_cast<float>(std::max(width, height)) / 2;
  const float hs = static_cast<float>(std::min(width, height)) / 2;
  const float r = d.vignette_roundness / 100;
  Vignette v;
  float short_axis = hs, offset = 0;
  if (r > 0) {
    const float a = hl / hs;
    const float q = (1 - 1 / a) * r + 1 / a;
    short_axis = hl * q;
    v.exponent = 2;
    offset = 0.5f * (1 - (2 - q) / (2 - 1 / a));
  } else {
    v.exponent = 2 - 4 * r;
  }
  const float f = d.vignette_feather;
  float W, K;
  if (f <= 0) {
    W = 0.05f, K = 0.995f;
  } else if (f <= 50) {
    W = lerp(0.05f, 0.755f, f / 50), K = lerp(0.995f, 0.922f, f / 50);
  } else if (f <= 100) {
    W = lerp(0.755f, 0.82f, (f - 50) / 50), K = lerp(0.922f, 1.069f, (f - 50) / 50);
  } else {
    W = 0.82f, K = 1.069f;
  }
  v.start = K + (d.vignette_midpoint - 50) * 0.00576f - 0.5f * W - offset;
  v.width = std::max(W, 2 / short_axis);
  v.centre_x = static_cast<float>(width) / 2;
  v.centre_y = static_cast<float>(height) / 2;
  const bool landscape = width >= height;
  v.inv_x = 1 / (landscape ? hl : short_axis);
  v.inv_y = 1 / (landscape ? short_axis : hl);
  v.amount = d.vignette_amount / 100;
  v.style = d.vignette_style;
  v.highlights = d.vignette_style == VignetteStyle::PaintOverlay ? 0.0f : d.vignette_highlights / 100;
  return v;
}

float Vignette::mask(std::uint64_t x, std::uint64_t y) const {
  const float dx = (static_cast<float>(x) + 0.5f - centre_x) * inv_x;
  const float dy = (static_cast<float>(y) + 0.5f - centre_y) * inv_y;
  const float rho = exponent <= 2
                        ? std::sqrt(dx * dx + dy * dy)
                        : std::pow(std::pow(std::fabs(dx), exponent) + std::pow(std::fabs(dy), exponent), 1 / exponent);
  const float t = (rho - start) / width;
  if (t <= 0) return 0;
  if (t >= 1) return 1;
  return 0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * t);
}

std::optional<Finish> Finish::of(const Develop& d, std::uint32_t width, std::uint32_t height, float long_edge) {
  auto v = Vignette::of(d, width, height);
  const bool grain = long_edge > 0 && d.grain_amount >= 0.0001f;
  const bool overlay = v && v->style == VignetteStyle::PaintOverlay;
  if (!overlay && !grain) return std::nullopt;
  Finish f;
  if (overlay) f.overlay = v;
  f.grain = grain;
  f.strength = 0.11f * d.grain_amount / 100;
  f.scale = long_edge * (d.grain_size * 0.0011f / 100 + 0.00025f);
  f.roughness = d.grain_roughness / 100 * 0.8f;
  f.norm = 1 / std::sqrt(f.roughness * f.roughness + 1.3025f);
  return f;
}

namespace {

void overlay_pixel(const Finish& f, Rgb& c, std::uint64_t x, std::uint64_t y) {
  if (!f.overlay) return;
  const float k = f.overlay->mask(x, y) * f.overlay->amount;
  if (k < 0) {
    for (float& v : c) v = v * (1 + k);
  } else if (k > 0) {
    for (float& v : c) v = v + (1 - v) * k;
  }
}

// A finish along one row: the grain fields are made only when grain is on,
// and their noise a block of pixels at a time (the noise of a pixel depends
// on nothing but its place).
class FinishRow {
 public:
  FinishRow(const Finish& f, std::uint64_t y) : f_(f), y_(y) {
    if (f.grain) grain_.emplace(f, y);
  }
  // `Finish::apply` of count interleaved pixels from column x0.
  void apply(float* rgb, std::uint64_t x0, std::size_t count) {
    for (std::size_t k = 0; f_.overlay && k < count; ++k) {
      Rgb c = pixel(rgb, k);
      overlay_pixel(f_, c, x0 + k, y_);
      store(rgb, k, c);
    }
    if (!grain_) return;
    for (std::size_t k = 0; k < count; k += kBlock) {
      const std::size_t n = std::min(kBlock, count - k);
      grain_->fill(x0 + k, n, noise_.data());
      grain::add_to_row(rgb + 3 * k, noise_.data(), n, f_.norm, f_.strength, util::best_vector_path());
    }
  }
  // Grain alone (no overlay) of count pixels from column x0 into their plain
  // rounded bytes, from their linear pixels fitted into the gamut. The
  // encoding is estimated through the power tables, which settles nearly
  // every byte; the pixels it leaves open take the exact encoding and the
  // grain one at a time, so every byte is the exact encoding's.
  void grain_bytes(const float* linear, std::uint8_t* out, std::uint64_t x0, std::size_t count) {
    const util::VectorPath path = util::best_vector_path();
    std::array<float, 3 * kBlock> est;
    std::array<std::uint32_t, kBlock> unsure;
    for (std::size_t k = 0; k < count; k += kBlock) {
      const std::size_t n = std::min(kBlock, count - k);
      const float* l = linear + 3 * k;
      grain_->fill(x0 + k, n, noise_.data());
      lanes::encode_estimate_row(l, est.data(), 3 * n, path);
      const std::size_t left = grain::add_to_bytes(est.data(), noise_.data(), n, f_.norm, f_.strength,
                                                   fast::kEncodeError, out + 3 * k, unsure.data(), path);
      for (std::size_t i = 0; i < left; ++i) {
        const std::size_t j = unsure[i];
        Rgb c{};
        for (std::size_t ch = 0; ch < 3; ++ch) c[ch] = std::clamp(srgb_encode(l[3 * j + ch]), 0.0f, 1.0f);
        grain::add_to_pixel(c, f_.norm, f_.strength, [&] { return noise_[j]; });
        lanes::round_bytes_row(c.data(), out + 3 * (k + j), 3, path);
      }
    }
  }

 private:
  static constexpr std::size_t kBlock = 64;
  const Finish& f_;
  std::uint64_t y_;
  std::optional<grain::GrainRow> grain_;
  std::array<float, kBlock> noise_{};
};
}  // namespace

void Finish::apply(Rgb& c, std::uint64_t x, std::uint64_t y) const {
  overlay_pixel(*this, c, x, y);
  if (!grain) return;
  grain::add_to_pixel(c, norm, strength, [&] {
    return grain_field(x, y, 0, scale) + 0.55f * grain_field(x, y, 4, scale / 2.5f) +
           roughness * grain_field(x, y, 2, scale * 2.5f);
  });
}

Mat3 white_balance(const Develop& d) {
  const float t = d.temperature / 100, n = d.tint / 100;
  const auto& cones = scene::cones::CONES();
  const Mat3 diag = {std::exp2(0.35f * t), 0, 0, 0, std::exp2(-0.3f * n), 0, 0, 0, std::exp2(-0.55f * t)};
  const Mat3 w = mul(cones.from_cones, mul(diag, cones.to_cones));
  const Rgb wr = mul(w, Rgb{1, 1, 1});
  const float scale = std::exp2(d.exposure) / luminance(wr);
  Mat3 e = w;
  for (float& v : e) v *= scale;
  return e;
}

namespace {

// The order statistic of `haze_air`, clamped to 0.4..1. Only its place
// among the values in that range matters, so one counting pass sorts them
// into buckets of their bit patterns (ordered like the values there), and
// the selection runs on the one bucket that holds it.
float haze_air_in(const float* values, std::size_t n) {
  if (n == 0) return 0.4f;
  const std::size_t k = std::min(static_cast<std::size_t>(0.999f * static_cast<float>(n)), n - 1);
  constexpr float kLow = 0.4f, kHigh = 1.0f;
  constexpr int kShift = 12;
  const std::uint32_t low_bits = std::bit_cast<std::uint32_t>(kLow);
  const std::size_t buckets = ((std::bit_cast<std::uint32_t>(kHigh) - low_bits) >> kShift) + 1;
  auto bucket = [&](float v) { return (std::bit_cast<std::uint32_t>(v) - low_bits) >> kShift; };
  // counts[0]: values below the range, counts[1]: above it, counts[2]: NaN, then the buckets.
  std::vector<std::size_t> counts(3 + buckets, 0);
  std::mutex merge;
  par::for_ranges(
      n,
      [&](std::size_t i0, std::size_t i1) {
        std::vector<std::size_t> local(3 + buckets, 0);
        for (std::size_t i = i0; i < i1; ++i) {
          const float v = values[i];
          if (v < kLow)
            ++local[0];
          else if (v > kHigh)
            ++local[1];
          else if (v != v)
            ++local[2];
          else
            ++local[3 + bucket(v)];
        }
        const std::lock_guard lock(merge);
        for (std::size_t b = 0; b < local.size(); ++b) counts[b] += local[b];
      },
      std::size_t{1} << 16);
  if (counts[2] > 0) {
    // NaN has no place in the order; select among everything as given.
    std::vector<float> copy(values, values + n);
    std::nth_element(copy.begin(), copy.begin() + static_cast<std::ptrdiff_t>(k), copy.end());
    return std::clamp(copy[k], kLow, kHigh);
  }
  if (k < counts[0]) return kLow;
  if (k >= n - counts[1]) return kHigh;
  std::size_t rank = k - counts[0], b = 0;
  while (rank >= counts[3 + b]) rank -= counts[3 + b++];
  std::vector<float> members;
  members.reserve(counts[3 + b]);
  for (std::size_t i = 0; i < n; ++i) {
    const float v = values[i];
    if (v >= kLow && v <= kHigh && bucket(v) == b) members.push_back(v);
  }
  std::nth_element(members.begin(), members.begin() + static_cast<std::ptrdiff_t>(rank), members.end());
  return members[rank];
}

// The two local steps on luminance values and their blur, written once for
// the whole-picture and the banded develops so both take the same steps.
float texture_radius(float long_edge) { return std::max(1.0f, 0.004f * long_edge); }
float clarity_radius(float long_edge) { return std::max(1.0f, 0.018f * long_edge); }
// Four values side by side (the SSE2 every processor here has): each lane
// takes a single value's float steps.
using Values4 = float __attribute__((vector_size(16)));

// `std::clamp(v, 0, 1)` of a value or of four (NaN stays NaN).
template <class V>
V unit_clamp(V v) {
  const V zero = V{} + 0.0f, one = V{} + 1.0f;
  return v < zero ? zero : (one < v ? one : v);
}

// lum[i] = step(lum[i], blurred[i]), four values at a time and the rest alone.
template <class Step>
void values_in_lanes(float* lum, const float* blurred, std::size_t count, const Step& step) {
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    Values4 l, b;
    std::memcpy(&l, lum + i, sizeof l);
    std::memcpy(&b, blurred + i, sizeof b);
    const Values4 v = step(l, b);
    std::memcpy(lum + i, &v, sizeof v);
  }
  for (; i < count; ++i) lum[i] = step(lum[i], blurred[i]);
}

void texture_values(float* lum, const float* blurred, std::size_t count, float texture) {
  const float k = 0.6f * texture / 100;
  values_in_lanes(lum, blurred, count, [k](auto l, auto b) { return unit_clamp(l + (l - b) * k); });
}
void clarity_values(float* lum, const float* blurred, std::size_t count, float clarity) {
  const float k = clarity / 100 * (clarity > 0 ? 0.7f : 0.45f);
  values_in_lanes(lum, blurred, count, [k](auto l, auto b) {
    const auto s = 2 * l - 1;
    return unit_clamp(l + (l - b) * k * (1 - s * s));
  });
}

// `local_contrast` with two scratch planes of the caller.
void local_contrast_in(float* lum, std::uint32_t width, std::uint32_t height, float texture, float clarity,
                       float long_edge, float* blurred, float* tmp) {
  const std::size_t n = std::size_t{width} * height;
  if (above(texture)) {
    blur_into(lum, blurred, tmp, width, height, texture_radius(long_edge));
    par::for_ranges(n,
                    [&](std::size_t i0, std::size_t i1) { texture_values(lum + i0, blurred + i0, i1 - i0, texture); });
  }
  if (above(clarity)) {
    blur_into(lum, blurred, tmp, width, height, clarity_radius(long_edge));
    par::for_ranges(n,
                    [&](std::size_t i0, std::size_t i1) { clarity_values(lum + i0, blurred + i0, i1 - i0, clarity); });
  }
}

}  // namespace

std::vector<float> blur(const std::vector<float>& values, std::uint32_t width, std::uint32_t height, float radius) {
  std::vector<float> out(values.size()), tmp(values.size());
  blur_into(values.data(), out.data(), tmp.data(), width, height, radius);
  return out;
}

float haze_air(const std::vector<float>& dark) {
  std::vector<float> copy = dark;
  return haze_air_in(copy.data(), copy.size());
}

AirlightStream::AirlightStream(std::size_t total)
    : total_(total),
      // The same rank as haze_air's: the k-th smallest is the smallest of the n - k largest.
      keep_(total == 0 ? 1
                       : total - std::min(static_cast<std::size_t>(0.999f * static_cast<float>(total)), total - 1)) {
  kept_.reserve(2 * keep_ + 1);
}

void AirlightStream::add(const float* values, std::size_t count) {
  seen_ += count;
  if (nan_) return;
  using Mask4 = std::int32_t __attribute__((vector_size(16)));
  std::size_t i = 0;
  while (i < count) {
    // Most values fall below the floor: eight that all do (and hold no NaN)
    // are passed over together.
    if (i + 8 <= count) {
      Values4 v, u;
      std::memcpy(&v, values + i, sizeof v);
      std::memcpy(&u, values + i + 4, sizeof u);
      const Mask4 hit = (v >= floor_) | (v != v) | (u >= floor_) | (u != u);
      std::int32_t any = 0;
      for (int j = 0; j < 4; ++j) any |= hit[j];
      if (any == 0) {
        i += 8;
        continue;
      }
    }
    for (const std::size_t end = std::min(count, i + 8); i < end; ++i) {
      const float v = values[i];
      if (v >= floor_) {
        kept_.push_back(v);
        if (kept_.size() > 2 * keep_) trim();
      } else if (v != v) {
        nan_ = true;
        return;
      }
    }
  }
}

void AirlightStream::trim() {
  // The largest keep_ stay; their smallest bounds every value still to count.
  const auto cut = kept_.begin() + static_cast<std::ptrdiff_t>(kept_.size() - keep_);
  std::nth_element(kept_.begin(), cut, kept_.end());
  floor_ = *cut;
  kept_.erase(kept_.begin(), cut);
}

float AirlightStream::value() {
  if (total_ == 0 || kept_.empty()) return 0.4f;
  const auto at = kept_.begin() + static_cast<std::ptrdiff_t>(kept_.size() - std::min(keep_, kept_.size()));
  std::nth_element(kept_.begin(), at, kept_.end());
  return std::clamp(*at, 0.4f, 1.0f);
}

void local_contrast(std::vector<float>& lum, std::uint32_t width, std::uint32_t height, float texture, float clarity,
                    float long_edge) {
  std::vector<float> blurred(lum.size()), tmp(lum.size());
  local_contrast_in(lum.data(), width, height, texture, clarity, long_edge, blurred.data(), tmp.data());
}

namespace {

// What the colour step needs for one pixel.
struct ColourParams {
  const Develop* d = nullptr;
  const CameraLook* look = nullptr;
  bool look_colour = false;
  bool plain = false;
  bool wide_gamut = false;
  Mat3 wm{1, 0, 0, 0, 1, 0, 0, 0, 1};
};

ColourParams colour_params(const Develop& d, const SceneParams& scene) {
  ColourParams cp;
  cp.d = &d;
  cp.look = scene.look;
  cp.look_colour = scene.look && !scene.look->colour_is_identity();
  cp.wm = cp.look_colour ? scene.look->white_matrix() : Mat3{1, 0, 0, 0, 1, 0, 0, 0, 1};
  cp.plain = !cp.look_colour && d.vibrance == 0 && d.saturation == 0;
  cp.wide_gamut = scene.wide_gamut;
  return cp;
}

// What the colour step aims at for one Oklab pixel: the chroma it has, the
// chroma it should reach and the hue direction. Returns false with the
// finished pixel in `done` when the chroma stays as it is.
struct ColourAim {
  float C = 0, C2 = 0, ch = 0, sh = 0;
};

bool colour_aim(const ColourParams& cp, float l, float a, float b, ColourAim& aim, Rgb& done) {
  const Develop& d = *cp.d;
  const float C = chroma_of(a, b);
  if (C < 0.000001f || cp.plain) {
    done = from_oklab({l, a, b});
    return false;
  }
  // Only a camera look and a raising vibrance look at the hue angle.
  const float h = cp.look_colour || d.vibrance > 0 ? fast::atan2(b, a) : 0.0f;
  const float rho = C / std::max(l, 0.08f);
  float gamma = 1, h2 = h;
  if (cp.look_colour) std::tie(gamma, h2) = cp.look->colour(l, C, h);
  float sigma = 1 + d.saturation / 100;
  if (d.vibrance != 0) {
    const float V = d.vibrance / 100;
    const float s = std::min(rho * gamma / 0.45f, 1.0f);
    float omega = 1;
    if (V > 0) {
      const float z = (h2 - 0.93f) / 0.38f;
      omega = 1.2f * (1 - 0.6f * std::exp(-(z * z)));
    }
    sigma += V * (1 - s) * (1 - s) * omega;
  }
  aim.C = C;
  aim.C2 = C * gamma * std::max(sigma, 0.0f);
  // Without a look the hue is unchanged: its cosine and sine are a / C and b / C.
  aim.ch = cp.look_colour ? std::cos(h2) : a / C;
  aim.sh = cp.look_colour ? std::sin(h2) : b / C;
  return true;
}

// The gamut search runs on several pixels side by side, each lane doing
// exactly the float steps a single pixel's search would.
constexpr std::size_t kLanes = 4;
using Lanes = float __attribute__((vector_size(4 * kLanes)));
using LaneMask = std::int32_t __attribute__((vector_size(4 * kLanes)));

struct LaneRgb {
  Lanes r, g, b;
};

LaneRgb from_oklab_lanes(Lanes L, Lanes a, Lanes b) {
  const auto [r, g, bl] = from_oklab_of(L, a, b);
  return {r, g, bl};
}

LaneMask inside_lanes(const ColourParams& cp, LaneRgb c) {
  if (cp.wide_gamut) {
    const Mat3& m = k709ToP3;
    c = {m[0] * c.r + m[1] * c.g + m[2] * c.b, m[3] * c.r + m[4] * c.g + m[5] * c.b,
         m[6] * c.r + m[7] * c.g + m[8] * c.b};
  }
  return (c.r >= -0.0001f) & (c.r <= 1.0001f) & (c.g >= -0.0001f) & (c.g <= 1.0001f) & (c.b >= -0.0001f) &
         (c.b <= 1.0001f);
}

bool any_lane(LaneMask m) {
  std::int32_t bits = 0;
  for (std::size_t k = 0; k < kLanes; ++k) bits |= m[k];
  return bits != 0;
}

LaneRgb select(LaneMask m, const LaneRgb& yes, const LaneRgb& no) {
  return {m ? yes.r : no.r, m ? yes.g : no.g, m ? yes.b : no.b};
}

// The colour step of up to kLanes Oklab pixels into linear ones.
void colour_block(const ColourParams& cp, const float* L, const float* A, const float* B, Rgb* out, std::size_t count) {
  Lanes l{}, C{}, C2{}, ch{}, sh{};
  bool aimed[kLanes] = {};
  bool any = false;
  for (std::size_t j = 0; j < count; ++j) {
    ColourAim aim;
    aimed[j] = colour_aim(cp, L[j], A[j], B[j], aim, out[j]);
    if (!aimed[j]) continue;
    any = true;
    l[j] = L[j], C[j] = aim.C, C2[j] = aim.C2, ch[j] = aim.ch, sh[j] = aim.sh;
  }
  if (!any) return;
  LaneRgb res = from_oklab_lanes(l, C2 * ch, C2 * sh);
  // Lanes without an aim have C2 == C == 0 and never search.
  const LaneMask grow = (C2 > C) & ~inside_lanes(cp, res);
  if (any_lane(grow)) {
    const LaneRgb old = from_oklab_lanes(l, C * ch, C * sh);
    const LaneMask old_in = inside_lanes(cp, old);
    // Already outside at its own chroma: the pixel keeps that chroma.
    res = select(grow & ~old_in, old, res);
    const LaneMask search = grow & old_in;
    if (any_lane(search)) {
      Lanes lo = C, hi = C2;
      LaneRgb best = old;
      for (int k = 0; k < 10; ++k) {
        const Lanes mid = (lo + hi) / 2;
        const LaneRgb t = from_oklab_lanes(l, mid * ch, mid * sh);
        const LaneMask ok = inside_lanes(cp, t);
        lo = ok ? mid : lo;
        hi = ok ? hi : mid;
        best = select(ok, t, best);
      }
      res = select(search, best, res);
    }
  }
  for (std::size_t j = 0; j < count; ++j)
    if (aimed[j]) out[j] = {res.r[j], res.g[j], res.b[j]};
}

// Pixels 0..count-1 through `in` (the linear pixel before the colour step),
// the colour step when `colour`, and `out` (the rest), a block of lanes at a time.
template <class In, class Out>
void colour_chunks(const ColourParams& cp, bool colour, std::size_t count, const In& in, const Out& out) {
  for (std::size_t x0 = 0; x0 < count; x0 += kLanes) {
    const std::size_t m = std::min(kLanes, count - x0);
    Rgb c[kLanes];
    float L[kLanes], A[kLanes], B[kLanes];
    for (std::size_t j = 0; j < m; ++j) {
      c[j] = in(x0 + j);
      if (!colour) continue;
      const Rgb lab = fast::to_oklab(cp.look_colour ? mul(cp.wm, c[j]) : c[j]);
      L[j] = lab[0], A[j] = lab[1], B[j] = lab[2];
    }
    if (colour) colour_block(cp, L, A, B, c, m);
    for (std::size_t j = 0; j < m; ++j) out(x0 + j, c[j]);
  }
}

bool colour_smoothing(const SceneParams& scene) { return scene.look && 0.0004f * scene.long_edge >= 0.9f; }
bool colour_active(const Develop& d, const SceneParams& scene) {
  const bool look_colour = scene.look && !scene.look->colour_is_identity();
  return look_colour || colour_smoothing(scene) || d.vibrance != 0 || d.saturation != 0;
}

void colour_step(float* p, std::uint32_t width, std::uint32_t height, const Develop& d, const SceneParams& scene) {
  if (!colour_active(d, scene)) return;
  const ColourParams cp = colour_params(d, scene);
  const float smooth_r = 0.0004f * scene.long_edge;
  const std::size_t n = std::size_t{width} * height;
  std::vector<float> L(n), A(n), B(n);
  par::for_each(n, [&](std::size_t i) {
    Rgb c = pixel(p, i);
    if (cp.look_colour) c = mul(cp.wm, c);
    const Rgb lab = fast::to_oklab(c);
    L[i] = lab[0], A[i] = lab[1], B[i] = lab[2];
  });
  if (colour_smoothing(scene)) {
    A = blur(A, width, height, smooth_r);
    B = blur(B, width, height, smooth_r);
  }
  par::for_ranges(n, [&](std::size_t i0, std::size_t i1) {
    for (std::size_t i = i0; i < i1; i += kLanes) {
      const std::size_t m = std::min(kLanes, i1 - i);
      Rgb c[kLanes];
      colour_block(cp, L.data() + i, A.data() + i, B.data() + i, c, m);
      for (std::size_t j = 0; j < m; ++j) store(p, i + j, c[j]);
    }
  });
}

// The vignette gain table of the highlight-priority style, darkening.
std::array<float, 65> vignette_gains(const Tone& tone, const Vignette& v) {
  float g;
  if (tone.base >= 0.18f)
    g = 0;
  else if (tone.table[4096] <= 0.18f)
    g = 64;
  else
    g = std::exp2(bisect_stop(tone, 0.18f));
  std::array<float, 65> G{};
  const float eb = srgb_encode(tone.base);
  for (int k = 0; k <= 64; ++k) {
    const float t = std::max(0.0f, 1 + v.amount * static_cast<float>(k) / 64);
    if (g > 0 && eb < kGrey) {
      const float e = std::max(0.0f, eb + t * (kGrey - eb));
      const float l = srgb_decode(e);
      if (std::isnan(l) || tone.base >= l)
        G[k] = 0;
      else if (l >= tone.table[4096])
        G[k] = 64 / g;
      else
        G[k] = std::exp2(bisect_stop(tone, l)) / g;
    } else {
      G[k] = std::pow(t, 2.2f);
    }
  }
  return G;
}

// Dehaze of one pixel with its blurred dark channel and the airlight.
void dehaze_pixel(float* c, float dh, float blurred_dark, float A) {
  if (dh > 0) {
    const float t = std::max(1 - 0.7f * dh * blurred_dark / A, 0.35f);
    for (int k = 0; k < 3; ++k) {
      const float v = std::max(0.0f, (c[k] - A) / t + A);
      c[k] = std::isnan(v) ? 0.0f : v;
    }
  } else {
    const float h = -0.45f * dh;
    for (int k = 0; k < 3; ++k) c[k] = c[k] * (1 - h) + 0.8f * A * h;
  }
}

// The colour-priority vignette (and the brightening one) of one pixel.
Rgb post_vignette_pixel(const Vignette& v, Rgb c, std::uint64_t x, std::uint64_t y) {
  const float m = v.mask(x, y);
  if (!(m > 0)) return c;
  if (v.amount > 0) {
    const float k = 0.74f * m * v.amount;
    for (float& ch : c) ch = ch + (1 - ch) * k;
  } else {
    const float gamma = 1 + m * v.amount;
    const float Y = luminance(c);
    if (Y > 0.000001f) {
      const float e = srgb_encode(Y);
      const float h = std::clamp((e - 0.5f) / 0.45f, 0.0f, 1.0f);
      const float g2 = gamma + v.highlights * (1 - gamma) * h * h * (3 - 2 * h);
      const float ratio = srgb_decode(std::max(0.0f, g2 * e)) / Y;
      for (float& ch : c) ch *= ratio;
    } else {
      const float f = std::pow(gamma, 2.2f);
      for (float& ch : c) ch *= f;
    }
  }
  return c;
}

// With `tables`, the curve comes from the power tables rather than `pow`.
Rgb encode_out(Rgb c, bool wide_gamut, bool tables = false) {
  if (wide_gamut) {
    c = mul(p3_to_709(), scene::into_gamut_of(mul(k709ToP3, c), kYP3));
    for (float& ch : c)
      ch = !tables ? srgb_encode_signed(ch) : ch < 0 ? -fast::srgb_encode(-ch) : fast::srgb_encode(ch);
  } else {
    c = scene::into_gamut_of(c, kY709);
    for (float& ch : c) ch = tables ? fast::srgb_encode(ch) : srgb_encode(ch);
  }
  return c;
}

// The byte of a linear value in the unit cube, encoded and rounded to
// nearest, found among thresholds instead of through the encoding: entry b
// is the smallest float whose rounded encoding reaches b. The rounded
// encoding never falls as the value grows (checked over every float from 0
// to 2, for the C library's curve and for the power tables' one), so a
// value's byte is the number of thresholds at or below it.
class ByteThresholds {
 public:
  // Through the C library's curve (the develops that work pixel by pixel).
  static const ByteThresholds& exact() {
    static const ByteThresholds t(rounded);
    return t;
  }
  // Through the power tables (the develops over the whole picture).
  static const ByteThresholds& tables() {
    static const ByteThresholds t(rounded_tables);
    return t;
  }
  // NaN and values at or below 0 give 0. The byte is the count of
  // thresholds at or below l: the bucket of l's top bits gives the count at
  // the bucket's start, and the one or two thresholds inside it are stepped
  // over without a branch (a search, or a loop, guesses wrong too often).
  std::uint8_t operator()(float l) const {
    if (!(l > 0)) return 0;
    const std::uint32_t bucket = std::min(std::bit_cast<std::uint32_t>(l) >> kBucketShift, kBuckets - 1);
    unsigned b = start_[bucket];
    b += t_[b + 1] <= l;
    b += t_[b + 1] <= l;
    // Never taken with these thresholds (at most two lie in a bucket); kept
    // so the count stays right whatever the bucket holds.
    while (t_[b + 1] <= l) ++b;
    return static_cast<std::uint8_t>(b);
  }
  // operator() of `count` values into out. Where no bucket holds more than
  // two thresholds (checked when the table is made) the count needs no loop.
  void row(const float* v, std::uint8_t* out, std::size_t count) const {
    if (!at_most_two_) {
      for (std::size_t i = 0; i < count; ++i) out[i] = (*this)(v[i]);
      return;
    }
    for (std::size_t i = 0; i < count; ++i) {
      const float l = v[i];
      const std::uint32_t bucket = std::min(std::bit_cast<std::uint32_t>(l) >> kBucketShift, kBuckets - 1);
      unsigned b = start_[bucket];
      b += t_[b + 1] <= l;
      b += t_[b + 1] <= l;
      out[i] = l > 0 ? static_cast<std::uint8_t>(b) : 0;
    }
  }
  // The roundings the thresholds stand for.
  static std::uint8_t rounded(float l) {
    return static_cast<std::uint8_t>(std::clamp(std::clamp(srgb_encode(l), 0.0f, 1.0f) * 255 + 0.5f, 0.0f, 255.0f));
  }
  static std::uint8_t rounded_tables(float l) {
    return static_cast<std::uint8_t>(
        std::clamp(std::clamp(fast::srgb_encode(l), 0.0f, 1.0f) * 255 + 0.5f, 0.0f, 255.0f));
  }

 private:
  explicit ByteThresholds(std::uint8_t (*round)(float)) {
    t_[0] = -INFINITY;
    t_[256] = NAN;  // compares false: the count stops at 255
    for (unsigned b = 1; b <= 255; ++b) {
      // Non-negative floats order like their bit patterns.
      std::uint32_t lo = 0, hi = std::bit_cast<std::uint32_t>(1.5f);
      while (hi - lo > 1) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        (round(std::bit_cast<float>(mid)) >= b ? hi : lo) = mid;
      }
      t_[b] = std::bit_cast<float>(hi);
    }
    // Positive floats order like their bits, so a bucket's smallest value
    // is its first bit pattern; the last bucket starts above every threshold.
    unsigned b = 0;
    for (std::uint32_t k = 0; k < kBuckets; ++k) {
      const float first = std::bit_cast<float>(k << kBucketShift);
      while (t_[b + 1] <= first) ++b;
      start_[k] = static_cast<std::uint8_t>(b);
    }
    // Thresholds in each bucket: the next bucket's start less this one's
    // (the last bucket starts past every threshold).
    for (std::uint32_t k = 0; k + 1 < kBuckets; ++k) at_most_two_ = at_most_two_ && start_[k + 1] - start_[k] <= 2;
  }
  // Buckets of 2^16 bit patterns (1/128 of an octave) up to 2.0, past the
  // last threshold (below 1.5).
  static constexpr std::uint32_t kBucketShift = 16;
  static constexpr std::uint32_t kBuckets = (std::bit_cast<std::uint32_t>(2.0f) >> kBucketShift) + 1;
  std::array<float, 257> t_{};
  std::array<std::uint8_t, kBuckets> start_{};
  bool at_most_two_ = true;
};

// The bytes of `count` values fitted into the gamut, through `bytes`.
void threshold_bytes(const ByteThresholds& bytes, const float* v, std::uint8_t* out, std::size_t count) {
  bytes.row(v, out, count);
}

// Bytes into their decoded floats through `table`, eight at a time on the
// AVX2 path (a gather of the table per eight).
__attribute__((target("avx2"))) std::size_t decode_row_avx2(const std::uint8_t* in, float* out, std::size_t count,
                                                            const float* table) {
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i idx = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i)));
    _mm256_storeu_ps(out + i, _mm256_i32gather_ps(table, idx, 4));
  }
  return i;
}
// The dark channel of `count` pixels: min(r, g, b) taken as std::min does
// (the first of equal values, and a NaN passed over only after the first
// channel), eight pixels at a time on the AVX2 path: their 24 floats are
// split into their channels by shuffles within each half of the vectors.
__attribute__((target("avx2"))) std::size_t dark_row_avx2(const float* p, float* dark, std::size_t count) {
  std::size_t x = 0;
  for (; x + 8 <= count; x += 8) {
    const float* c = p + 3 * x;
    const __m256 m03 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(c)), _mm_loadu_ps(c + 12), 1);
    const __m256 m14 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(c + 4)), _mm_loadu_ps(c + 16), 1);
    const __m256 m25 = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(c + 8)), _mm_loadu_ps(c + 20), 1);
    const __m256 gb_hi = _mm256_shuffle_ps(m14, m25, _MM_SHUFFLE(2, 1, 3, 2));
    const __m256 rg_lo = _mm256_shuffle_ps(m03, m14, _MM_SHUFFLE(1, 0, 2, 1));
    const __m256 r = _mm256_shuffle_ps(m03, gb_hi, _MM_SHUFFLE(2, 0, 3, 0));
    const __m256 g = _mm256_shuffle_ps(rg_lo, gb_hi, _MM_SHUFFLE(3, 1, 2, 0));
    const __m256 b = _mm256_shuffle_ps(rg_lo, m25, _MM_SHUFFLE(3, 0, 3, 1));
    // min_ps(a, b) is a < b ? a : b, the order std::min({r, g, b}) compares in.
    _mm256_storeu_ps(dark + x, _mm256_min_ps(b, _mm256_min_ps(g, r)));
  }
  return x;
}
void dark_row(const float* p, float* dark, std::size_t count, util::VectorPath path) {
  std::size_t x = path == util::VectorPath::Avx2 ? dark_row_avx2(p, dark, count) : 0;
  for (; x < count; ++x) dark[x] = std::min({p[3 * x], p[3 * x + 1], p[3 * x + 2]});
}

void decode_row(const std::uint8_t* in, float* out, std::size_t count, const std::array<float, 256>& table) {
  std::size_t i = util::has_avx2() ? decode_row_avx2(in, out, count, table.data()) : 0;
  for (; i < count; ++i) out[i] = table[in[i]];
}

// A develop whose every step works pixel by pixel (no texture, clarity or
// dehaze, no colour smoothing): its steps run a row at a time, in the
// order of the whole-picture steps, so the values are the same.
class PointDevelop {
 public:
  PointDevelop(const Develop& d, const SceneParams& scene, std::uint32_t width, std::uint32_t height)
      : E_(white_balance(d)),
        tone_(make_tone(d, scene.look)),
        v_(Vignette::of(d, width, height)),
        colour_(colour_active(d, scene)),
        cp_(colour_params(d, scene)),
        wide_(scene.wide_gamut) {
    pre_ = v_ && v_->style == VignetteStyle::HighlightPriority && v_->amount < 0;
    post_ = v_ && (v_->style == VignetteStyle::ColorPriority ||
                   (v_->style == VignetteStyle::HighlightPriority && v_->amount > 0));
    if (pre_) G_ = vignette_gains(tone_, *v_);
    pass_ = lanes::TonePass{E_, &tone_, pre_ ? &*v_ : nullptr, &G_, false, false, pre_ ? v_->highlights : 0.0f, true};
    lane_colour_ = colour_ && !cp_.look_colour && !colour_smoothing(scene);
    plain_colour_ = lanes::ColourLanes{d.saturation, d.vibrance, cp_.plain, cp_.wide_gamut};
  }
  PointDevelop(const PointDevelop&) = delete;
  PointDevelop& operator=(const PointDevelop&) = delete;
  static bool fits(const Develop& d, const SceneParams& scene) {
    return !above(d.texture) && !above(d.clarity) && !above(d.dehaze) && !colour_smoothing(scene);
  }
  // Linear pixels of the picture's row y from column 0 in, encoded out.
  void row(float* p, std::uint32_t width, std::uint64_t y) const {
    if (linear_rows()) {
      // Nothing left pixel by pixel: the gamut through the lanes, then the curve.
      fitted_row(p, width, y);
      lanes::encode_exact_row(p, 3 * std::size_t{width}, lane_path_);
      return;
    }
    tone_row(p, width, y);
    each(
        width, y,
        [&](std::uint64_t x) {
          return Rgb{p[3 * x], p[3 * x + 1], p[3 * x + 2]};
        },
        [&](std::uint64_t x, const Rgb& c) {
          const Rgb e = encode_out(c, wide_);
          p[3 * x] = e[0], p[3 * x + 1] = e[1], p[3 * x + 2] = e[2];
        });
  }
  // Whether nothing is left pixel by pixel after the tone and the lanes'
  // colour, so that a row is its pixels fitted into the gamut, then encoded.
  bool linear_rows() const { return !wide_ && !post_ && !(colour_ && !lane_colour_); }
  // Row y's pixels fitted into the gamut, not encoded (for linear_rows).
  void fitted_row(float* p, std::uint32_t width, std::uint64_t y) const {
    tone_row(p, width, y);
    lanes::gamut_row(p, width, lane_path_);
  }
  // The same from linear pixels (`p`, used as scratch) into rounded bytes,
  // with no encoding of floats (not for a wide gamut).
  void row_bytes(float* p, std::uint8_t* out, std::uint32_t width, std::uint64_t y) const {
    const ByteThresholds& bytes = ByteThresholds::exact();
    tone_row(p, width, y);
    if (!post_ && !(colour_ && !lane_colour_)) {
      // Nothing left pixel by pixel: the gamut through the lanes too.
      lanes::gamut_row(p, width, lane_path_);
      threshold_bytes(bytes, p, out, 3 * std::size_t{width});
      return;
    }
    each(
        width, y,
        [&](std::uint64_t x) {
          return Rgb{p[3 * x], p[3 * x + 1], p[3 * x + 2]};
        },
        [&](std::uint64_t x, const Rgb& c) {
          const Rgb g = scene::into_gamut_of(c, kY709);
          for (std::size_t k = 0; k < 3; ++k) out[3 * x + k] = bytes(g[k]);
        });
  }

 private:
  // White balance, exposure, the darkening vignette and the tone of a row
  // in place, several pixels side by side with the library's curve, so the
  // values are those of one pixel at a time.
  void tone_row(float* p, std::uint32_t width, std::uint64_t y) const {
    thread_local std::vector<float> mask;
    if (pre_) {
      // The mask is the same on the two halves of a row.
      mask.resize(width);
      for (std::size_t x = 0; x < (width + 1) / 2; ++x) mask[x] = mask[width - 1 - x] = v_->mask(x, y);
    }
    lanes::tone_row(pass_, p, width, mask.data(), nullptr, nullptr, nullptr, lane_path_);
    if (!lane_colour_) return;
    // Saturation and vibrance without a camera look: the colour step through
    // the lanes too, from the row's Oklab planes.
    thread_local std::vector<float> planes;
    planes.resize(3 * std::size_t{width});
    float* const L = planes.data();
    float* const A = L + width;
    float* const B = A + width;
    lanes::colour_in_row(lanes::ColourIn{}, p, width, L, A, B, lane_path_);
    lanes::colour_row(plain_colour_, L, A, B, p, width, lane_path_);
  }

  // The steps after the tone (and the lanes' colour) and before the output
  // encoding, pixel by pixel.
  template <class In, class Out>
  void each(std::uint32_t width, std::uint64_t y, const In& in, const Out& out) const {
    colour_chunks(
        cp_, colour_ && !lane_colour_, width, [&](std::uint64_t x) { return in(x); },
        [&](std::uint64_t x, Rgb c) {
          if (post_) c = post_vignette_pixel(*v_, c, x, y);
          out(x, c);
        });
  }

  Mat3 E_;
  Tone tone_;
  std::optional<Vignette> v_;
  bool pre_ = false, post_ = false;
  std::array<float, 65> G_{};
  bool colour_;
  ColourParams cp_;
  bool wide_;
  lanes::TonePass pass_;
  util::VectorPath lane_path_ = util::best_vector_path();
  bool lane_colour_ = false;
  lanes::ColourLanes plain_colour_;
};

}  // namespace

namespace {

// The whole-picture steps on the linear picture `p`, in place, as a plan of
// named passes decided once from the settings, then run in order. Each pass
// reads and writes the picture and the scratch planes of the run.
// The rows of a band of the banded develops: enough for every thread to
// take a few rows of each step.
constexpr std::size_t kBandRows = 64;

class StagedDevelop {
 public:
  enum class Pass : std::uint8_t {
    ToneLanes,       // exposure, the darkening vignette and tone a row at a time through the lanes
    EarlyAirlight,   // the dehaze's airlight measured before a pre-tone vignette darkened it
    LocalContrast,   // texture and clarity as a luminance ratio, with the dark channel
    DarkChannel,     // the dark channel alone (dehaze without texture or clarity)
    Airlight,        // the blurred dark channel and the airlight
    SmoothedColour,  // dehaze, the colour step over whole chroma planes, vignette, encoding
    ColourLanes,     // dehaze, colour, vignette and encoding a row at a time through the lanes
    ColourPixels,    // the same pixel by pixel
  };

  // With `whole` false the run goes through run_banded and makes no
  // scratch planes.
  StagedDevelop(float* p, std::uint32_t width, std::uint32_t height, const Develop& d, const SceneParams& scene,
                bool whole = true)
      : p(p),
        width(width),
        height(height),
        d(d),
        scene(scene),
        n(std::size_t{width} * height),
        L(static_cast<float>(std::max(width, height))),
        E(white_balance(d)),
        tone(make_tone(d, scene.look)),
        v(Vignette::of(d, width, height)),
        pre(v && v->style == VignetteStyle::HighlightPriority && v->amount < 0),
        post(v && (v->style == VignetteStyle::ColorPriority ||
                   (v->style == VignetteStyle::HighlightPriority && v->amount > 0))),
        local(above(d.texture) || above(d.clarity)),
        haze(above(d.dehaze)),
        // A develop that runs pixel by pixel keeps the exact curve, as its
        // bytes come from thresholds on it; the others encode through the tables.
        tables(!PointDevelop::fits(d, scene)),
        // The airlight is measured on the picture without its pre-tone vignette.
        early_air(pre && haze),
        // Scratch planes of the run: every pass that needs a plane reuses
        // these rather than making its own (large fresh buffers cost more
        // than the work).
        lum(local && whole ? n : 0),
        before(local && whole ? n : 0),
        dark(haze && whole ? n : 0),
        t1((local || haze) && whole ? n : 0),
        t2((local || haze) && whole ? n : 0),
        dh(d.dehaze / 100),
        lane_path(util::best_vector_path()) {
    if (pre) G = vignette_gains(tone, *v);
    plan_.push_back(Pass::ToneLanes);
    if (early_air) plan_.push_back(Pass::EarlyAirlight);
    if (local) {
      plan_.push_back(Pass::LocalContrast);
    } else if (haze) {
      plan_.push_back(Pass::DarkChannel);
    }
    if (haze) plan_.push_back(Pass::Airlight);
    if (colour_smoothing(scene)) {
      plan_.push_back(Pass::SmoothedColour);
    } else {
      plan_.push_back(tables ? Pass::ColourLanes : Pass::ColourPixels);
    }
  }
  StagedDevelop(const StagedDevelop&) = delete;
  StagedDevelop& operator=(const StagedDevelop&) = delete;

  // Whether run_banded can run the plan: texture or clarity, whose blurs
  // work in bands, and no step that needs the whole picture first (the
  // dehaze's airlight, the colour smoothing over whole chroma planes).
  static bool bands(const Develop& d, const SceneParams& scene) {
    return (above(d.texture) || above(d.clarity) || above(d.dehaze)) && !colour_smoothing(scene);
  }

  void run() {
    for (const Pass pass : plan_) {
      switch (pass) {
        case Pass::ToneLanes:
          tone_lanes();
          break;
        case Pass::EarlyAirlight:
          early_airlight();
          break;
        case Pass::LocalContrast:
          local_contrast();
          break;
        case Pass::DarkChannel:
          dark_channel();
          break;
        case Pass::Airlight:
          airlight();
          break;
        case Pass::SmoothedColour:
          smoothed_colour();
          break;
        case Pass::ColourLanes:
          colour_lanes();
          break;
        case Pass::ColourPixels:
          colour_pixels();
          break;
      }
    }
  }

 private:
  // With a pre-tone vignette, the airlight's dark channel and luminance are
  // gathered from the unvignetted pixel in the same pass.
  void tone_lanes() {
    // A develop that runs pixel by pixel, and one whose vignette protects the
    // highlights, take the library's curve, as their bytes were first made
    // one pixel at a time through it.
    const lanes::TonePass pass{E,         &tone, pre ? &*v : nullptr,        &G,
                               early_air, local, pre ? v->highlights : 0.0f, !tables || (pre && v->highlights > 0)};
    // The vignette's mask is the same on row y and its mirror row, and on
    // the two halves of a row: each row pair computes one half row of it.
    par::for_ranges((height + 1) / 2, [&](std::size_t y0, std::size_t y1) {
      std::vector<float> mask(pre ? width : 0);
      for (std::size_t y = y0; y < y1; ++y) {
        if (pre)
          for (std::size_t x = 0; x < (width + 1) / 2; ++x) mask[x] = mask[width - 1 - x] = v->mask(x, y);
        for (const std::size_t row : {y, height - 1 - y}) {
          const std::size_t i = row * width;
          lanes::tone_row(pass, p + 3 * i, width, mask.data(), dark.data() + i * early_air, lum.data() + i * local,
                          before.data() + i * local, lane_path);
          if (row == height - 1 - y) break;
        }
      }
    });
  }

  // The vignette mask of row y: the same on the row and its mirror row and
  // on the two halves of a row, so it is made from the upper half's row and
  // the left half.
  void mask_row(std::size_t y, float* mask) const {
    const std::size_t ym = std::min(y, height - 1 - y);
    for (std::size_t x = 0; x < (width + 1) / 2; ++x) mask[x] = mask[width - 1 - x] = v->mask(x, ym);
  }

 public:
  // The plan run in bands of rows, top to bottom, with no float plane of the
  // picture's size but the blurred dark channel of a dehaze: read(y, row)
  // puts row y's linear pixels into `row`, and done(y, row) takes the
  // encoded row, in order. The blurs carry their running sums from band to
  // band, so every value is the whole-picture run's. The dehaze's airlight
  // is a statistic of the whole blurred dark channel, so a first run of the
  // rows gathers that channel and the second develops with it. Where the
  // airlight is measured before the vignette, the second run blurs its own
  // dark channel as it goes, so the first keeps only the largest blurred
  // values (the whole plane again only for a picture holding NaN).
  template <class Read, class Done>
  void run_banded(const Read& read, const Done& done) {
    if (!haze) return banded_rows(read, done, Run::Develop, nullptr, nullptr);
    if (early_air) {
      AirlightStream air(n);
      banded_rows(read, done, Run::EarlyAirlight, nullptr, &air);
      if (air.ordered()) {
        A = air.value();
      } else {
        const Plane blurred(n, Plane::Pool::Fresh);
        banded_rows(read, done, Run::EarlyAirlight, blurred.data(), nullptr);
        A = haze_air_in(blurred.data(), n);
      }
      return banded_rows(read, done, Run::DevelopDark, nullptr, nullptr);
    }
    // Not from the scratch pool: the pool keeps its blocks resident, and
    // the banded run is the one that must stay small. In huge pages all the
    // same: filling the plane 4 KB page by page cost more than its blur.
    // The airlight is tallied as the plane fills, so the plane is not read
    // again for it (but for a picture holding NaN).
    const Plane blurred(n, Plane::Pool::Fresh);
    AirlightStream air(n);
    banded_rows(read, done, Run::Airlight, blurred.data(), &air);
    A = air.ordered() ? air.value() : haze_air_in(blurred.data(), n);
    banded_rows(read, done, Run::Develop, blurred.data(), nullptr);
  }

  void set_chunk(std::size_t rows) { chunk_ = std::max<std::size_t>(1, rows); }
  // The rows run_banded gives are fitted into the Rec.709 gamut but not
  // encoded: the caller finds their bytes among thresholds on the linear
  // values (encode_byte_tables), with no curve.
  void set_gamut_out() { gamut_out_ = !scene.wide_gamut; }
  bool gamut_out() const { return gamut_out_; }

 private:
  enum class Run : std::uint8_t {
    Airlight,       // tone, local steps and the dark channel into `blurred`
    EarlyAirlight,  // the same from the pixels before the vignette
    Develop,        // every step, the dehaze reading `blurred`
    DevelopDark,    // every step, the dehaze reading its own blurred dark channel
  };

  float dark_radius() const { return std::max(1.0f, 0.05f * L); }

  // The rows of a run's rings: the band being read and the rows behind it
  // not yet finished. A blur gives out every row it can before the next
  // band is read, so once rows [0, y) are in, those from y less its lag on
  // are all it holds back. The luminance and dark channel rows wait for the
  // local blurs, the pixels of a developing run that blurs its own dark
  // channel also for that blur; the early airlight's run needs no pixels
  // past their band.
  std::pair<std::size_t, std::size_t> ring_rows(Run run) const {
    const std::size_t chunk = chunk_;
    auto held = [&](std::size_t rows) { return std::min<std::size_t>(rows + chunk, height); };
    auto lag = [&](bool on_, float radius) { return on_ ? boxes::BandedBlur::lag(radius) : 0; };
    const std::size_t local_lag = lag(above(d.texture), texture_radius(L)) + lag(above(d.clarity), clarity_radius(L));
    if (run == Run::EarlyAirlight) return {held(local_lag), std::min<std::size_t>(chunk, height)};
    return {held(local_lag), held(local_lag + (run == Run::DevelopDark ? lag(true, dark_radius()) : 0))};
  }

  // The rows of a run's dark channel ring: the early airlight's wait for the
  // local blurs, as its dark channel comes with the tone; the others' is made
  // as the local steps finish and goes straight to its blur, a band at a
  // time; a run that reads the gathered plane needs none.
  std::size_t dark_rows(Run run) const {
    if (!haze || run == Run::Develop) return 0;
    return run == Run::EarlyAirlight ? ring_rows(run).first : std::min<std::size_t>(chunk_, height);
  }

  // The bytes one run holds: its rings, its blurs and each thread's rows.
  std::uint64_t run_bytes(Run run) const {
    const std::uint64_t w = width;
    const auto [cap, pixel_cap] = ring_rows(run);
    std::uint64_t bytes = 4 * w * (3 * pixel_cap + cap * (local ? 2 : 0) + dark_rows(run));
    if (above(d.texture)) bytes += boxes::BandedBlur::bytes(width, height, texture_radius(L), chunk_);
    if (above(d.clarity)) bytes += boxes::BandedBlur::bytes(width, height, clarity_radius(L), chunk_);
    if (run != Run::Develop) bytes += boxes::BandedBlur::bytes(width, height, dark_radius(), chunk_);
    const auto threads = static_cast<std::uint64_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
    return bytes + threads * 4 * w * 4;
  }

 public:
  // The most run_banded holds at once.
  std::uint64_t banded_bytes() const {
    if (!haze) return run_bytes(Run::Develop);
    const std::uint64_t plane = 4 * std::uint64_t{n};
    // The largest thousandth of the blurred dark channel, twice over between trims.
    const std::uint64_t kept = 8 * (n / 1000 + 1);
    if (!early_air) return plane + std::max(kept + run_bytes(Run::Airlight), run_bytes(Run::Develop));
    return std::max(kept + run_bytes(Run::EarlyAirlight), run_bytes(Run::DevelopDark));
  }

 private:
  // One run of the rows in bands of chunk_ rows.
  template <class Read, class Done>
  // The airlight's runs give the blurred dark channel into `blurred` and
  // to `air`, where given.
  void banded_rows(const Read& read, const Done& done, Run run, float* blurred, AirlightStream* air) {
    const std::size_t w = width, chunk = chunk_;
    const bool develops = run == Run::Develop || run == Run::DevelopDark;
    const bool early = run == Run::EarlyAirlight;
    std::optional<boxes::BandedBlur> tex, clar, haze_blur;
    if (above(d.texture)) tex.emplace(width, height, texture_radius(L), chunk, lane_path);
    if (above(d.clarity)) clar.emplace(width, height, clarity_radius(L), chunk, lane_path);
    if (run != Run::Develop) haze_blur.emplace(width, height, dark_radius(), chunk, lane_path);
    const auto [cap, pixel_cap] = ring_rows(run);
    // Every ring row is written before it is read (the pixels by `read`,
    // the luminance by the tone, the dark channel before its blur), so the
    // rings are not cleared, and they come in huge pages, as fresh memory.
    const boxes::FreshFloats pixel_ring(pixel_cap * 3 * w), lum_ring(local ? cap * w : 0),
        before_ring(local ? cap * w : 0), dark_ring(dark_rows(run) * w);
    const std::size_t dark_cap = std::max<std::size_t>(1, dark_rows(run));
    auto pixels_of = [&](std::size_t y) { return pixel_ring.data() + y % pixel_cap * 3 * w; };
    auto lum_of = [&](std::size_t y) { return lum_ring.data() + y % cap * w; };
    auto before_of = [&](std::size_t y) { return before_ring.data() + y % cap * w; };
    auto dark_of = [&](std::size_t y) { return dark_ring.data() + y % dark_cap * w; };
    // The early airlight reads only the pixels before the vignette, so its
    // run leaves the vignette out of the tone (the values gathered are the
    // same: the curve is the one the vignetted run takes).
    const bool vignette = pre && !early;
    const lanes::TonePass pass{E,     &tone, vignette ? &*v : nullptr,        &G,
                               early, local, vignette ? v->highlights : 0.0f, !tables || (pre && v->highlights > 0)};
    const ColourRows colour = colour_rows();
    // Rows [y0, y0 + count) of a ring of `ring` rows, in runs that do not wrap round it.
    auto runs = [&](std::size_t ring, std::size_t y0, std::size_t count, const auto& f) {
      while (count > 0) {
        const std::size_t k = std::min(count, ring - y0 % ring);
        f(y0, k);
        y0 += k, count -= k;
      }
    };
    auto colour_rows_of = [&](std::size_t y0, std::size_t count, const float* dark_rows) {
      par::for_ranges(count, [&](std::size_t j0, std::size_t j1) {
        std::vector<float> planes(colour.colour ? 3 * w : 0);
        for (std::size_t j = j0; j < j1; ++j) {
          const std::size_t y = y0 + j;
          float* row = pixels_of(y);
          colour_lane_row(colour, row, y, haze ? dark_rows + j * w : nullptr, planes.data());
          done(y, static_cast<const float*>(row));
        }
      });
    };
    const boxes::BandedBlur::Emit dark_done = [&](std::size_t y0, std::size_t count, const float* rows) {
      if (develops) return colour_rows_of(y0, count, rows);
      if (blurred) std::copy(rows, rows + count * w, blurred + y0 * w);
      if (air) air->add(rows, count * w);
    };
    // Rows whose local steps are done: their dark channel, then the dehaze's blur or the colour.
    auto finish = [&](std::size_t y0, std::size_t count) {
      par::for_each(count, [&](std::size_t j) {
        const std::size_t y = y0 + j;
        if (local && early)
          lanes::ratio_row(dark_of(y), 1, width, lum_of(y), before_of(y), nullptr, lane_path);
        else if (local)
          lanes::ratio_row(pixels_of(y), 3, width, lum_of(y), before_of(y), haze_blur ? dark_of(y) : nullptr,
                           lane_path);
        else if (haze_blur && !early)
          dark_row(pixels_of(y), dark_of(y), w, lane_path);
      });
      if (haze_blur)
        runs(dark_cap, y0, count, [&](std::size_t y, std::size_t k) { haze_blur->push(dark_of(y), k, dark_done); });
      else
        colour_rows_of(y0, count, haze ? blurred + y0 * w : nullptr);
    };
    const boxes::BandedBlur::Emit clarity_done = [&](std::size_t y0, std::size_t count, const float* rows) {
      par::for_each(count, [&](std::size_t j) { clarity_values(lum_of(y0 + j), rows + j * w, w, d.clarity); });
      finish(y0, count);
    };
    auto to_clarity = [&](std::size_t y0, std::size_t count) {
      if (!clar) return finish(y0, count);
      runs(cap, y0, count, [&](std::size_t y, std::size_t k) { clar->push(lum_of(y), k, clarity_done); });
    };
    const boxes::BandedBlur::Emit texture_done = [&](std::size_t y0, std::size_t count, const float* rows) {
      par::for_each(count, [&](std::size_t j) { texture_values(lum_of(y0 + j), rows + j * w, w, d.texture); });
      to_clarity(y0, count);
    };
    for (std::size_t y0 = 0; y0 < height; y0 += chunk) {
      const std::size_t count = std::min<std::size_t>(chunk, height - y0);
      par::for_ranges(count, [&](std::size_t j0, std::size_t j1) {
        std::vector<float> mask(vignette ? w : 0);
        for (std::size_t y = y0 + j0; y < y0 + j1; ++y) {
          float* row = pixels_of(y);
          read(y, row);
          if (vignette) mask_row(y, mask.data());
          lanes::tone_row(pass, row, width, mask.data(), early ? dark_of(y) : nullptr, local ? lum_of(y) : nullptr,
                          local ? before_of(y) : nullptr, lane_path);
          if (local && !early) lanes::luminance_row(row, width, lum_of(y), before_of(y), lane_path);
        }
      });
      if (tex)
        runs(cap, y0, count, [&](std::size_t y, std::size_t k) { tex->push(lum_of(y), k, texture_done); });
      else
        to_clarity(y0, count);
    }
  }

 public:
 private:
  void early_airlight() {
    if (local) {
      local_contrast_in(lum.data(), width, height, d.texture, d.clarity, L, t1.data(), t2.data());
      par::for_each(height, [&](std::size_t y) {
        const std::size_t i = y * width;
        lanes::ratio_row(dark.data() + i, 1, width, lum.data() + i, before.data() + i, nullptr, lane_path);
      });
    }
    blur_into(dark.data(), t1.data(), t2.data(), width, height, std::max(1.0f, 0.05f * L));
    air = haze_air_in(t1.data(), n);
  }

  // Texture and clarity as a luminance ratio on the linear pixels, and the
  // dark channel of the result for the dehaze.
  void local_contrast() {
    par::for_each(height, [&](std::size_t y) {
      const std::size_t i = y * width;
      lanes::luminance_row(p + 3 * i, width, lum.data() + i, before.data() + i, lane_path);
    });
    local_contrast_in(lum.data(), width, height, d.texture, d.clarity, L, t1.data(), t2.data());
    par::for_each(height, [&](std::size_t y) {
      const std::size_t i = y * width;
      lanes::ratio_row(p + 3 * i, 3, width, lum.data() + i, before.data() + i, haze ? dark.data() + i : nullptr,
                       lane_path);
    });
  }

  void dark_channel() {
    par::for_each(n, [&](std::size_t i) { dark[i] = std::min({p[3 * i], p[3 * i + 1], p[3 * i + 2]}); });
  }

  void airlight() {
    blur_into(dark.data(), t1.data(), t2.data(), width, height, std::max(1.0f, 0.05f * L));
    if (air) {
      A = *air;
    } else {
      std::copy(t1.data(), t1.data() + n, t2.data());
      A = haze_air_in(t2.data(), n);
    }
  }

  // The blurred dark channel the dehaze reads (after the airlight pass).
  const float* blurred_dark() const { return t1.data(); }

  // The colour step blurs its chroma planes over the whole picture.
  void smoothed_colour() {
    const float* D = blurred_dark();
    if (haze) par::for_each(n, [&](std::size_t i) { dehaze_pixel(p + 3 * i, dh, D[i], A); });
    colour_step(p, width, height, d, scene);
    par::for_each(height, [&](std::size_t y) {
      for (std::size_t x = 0; x < width; ++x) {
        const std::size_t i = y * width + x;
        Rgb c = pixel(p, i);
        if (post) c = post_vignette_pixel(*v, c, x, y);
        store(p, i, encode_out(c, scene.wide_gamut, tables));
      }
    });
  }

  // What the colour pass through the lanes needs for every row.
  struct ColourRows {
    bool colour;
    ColourParams cp;
    lanes::ColourIn in;
    lanes::ColourLanes plain;
  };
  ColourRows colour_rows() const {
    ColourRows c{colour_active(d, scene), colour_params(d, scene), {}, {}};
    // The look's white matrix is pointed at where a row is coloured, as the
    // struct is copied.
    c.in = lanes::ColourIn{{haze, dh, A, nullptr}, nullptr};
    c.plain = lanes::ColourLanes{d.saturation, d.vibrance, c.cp.plain, c.cp.wide_gamut};
    return c;
  }

  // Dehaze and Oklab side by side of row y, the colour step a block of lanes
  // at a time, the vignette, the encoding; `planes` has room for three rows
  // of floats when the colour step is on.
  // `dark` is the row's blurred dark channel when there is a dehaze.
  void colour_lane_row(const ColourRows& c, float* row, std::size_t y, const float* dark, float* planes) const {
    float* const La = planes;
    float* const Aa = La + width * c.colour;
    float* const Ba = Aa + width * c.colour;
    lanes::ColourIn row_in = c.in;
    row_in.haze.blurred_dark = dark;
    row_in.white = c.cp.look_colour ? &c.cp.wm : nullptr;
    lanes::colour_in_row(row_in, row, width, c.colour ? La : nullptr, Aa, Ba, lane_path);
    if (c.colour && !c.cp.look_colour) {
      lanes::colour_row(c.plain, La, Aa, Ba, row, width, lane_path);
    } else {
      for (std::size_t x0 = 0; c.colour && x0 < width; x0 += kLanes) {
        const std::size_t m = std::min(kLanes, width - x0);
        Rgb out[kLanes];
        colour_block(c.cp, La + x0, Aa + x0, Ba + x0, out, m);
        for (std::size_t j = 0; j < m; ++j) store(row, x0 + j, out[j]);
      }
    }
    if (post)
      for (std::size_t x = 0; x < width; ++x) store(row, x, post_vignette_pixel(*v, pixel(row, x), x, y));
    if (gamut_out_)
      lanes::gamut_row(row, width, lane_path);
    else
      lanes::encode_row(row, width, scene.wide_gamut, lane_path);
  }

  void colour_lanes() {
    const float* D = blurred_dark();
    const ColourRows c = colour_rows();
    par::for_ranges(height, [&](std::size_t y0, std::size_t y1) {
      std::vector<float> planes(c.colour ? 3 * std::size_t{width} : 0);
      for (std::size_t y = y0; y < y1; ++y)
        colour_lane_row(c, p + 3 * y * width, y, haze ? D + y * width : nullptr, planes.data());
    });
  }

  void colour_pixels() {
    const float* D = blurred_dark();
    const bool colour = colour_active(d, scene);
    const ColourParams cp = colour_params(d, scene);
    par::for_each(height, [&](std::size_t y) {
      const std::size_t row = y * width;
      colour_chunks(
          cp, colour, width,
          [&](std::size_t x) {
            if (haze) dehaze_pixel(p + 3 * (row + x), dh, D[row + x], A);
            return pixel(p, row + x);
          },
          [&](std::size_t x, Rgb c) {
            if (post) c = post_vignette_pixel(*v, c, x, y);
            store(p, row + x, encode_out(c, scene.wide_gamut, tables));
          });
    });
  }

  float* const p;
  const std::uint32_t width, height;
  const Develop& d;
  const SceneParams& scene;
  const std::size_t n;
  const float L;
  const Mat3 E;
  const Tone tone;
  const std::optional<Vignette> v;
  const bool pre, post, local, haze, tables, early_air;
  const Plane lum, before, dark, t1, t2;
  const float dh;
  const util::VectorPath lane_path;
  std::array<float, 65> G{};
  std::optional<float> air;  // measured by the early airlight pass
  float A = 0;               // the airlight the dehaze takes
  std::vector<Pass> plan_;
  std::size_t chunk_ = kBandRows;
  bool gamut_out_ = false;
};

void staged_in(float* p, std::uint32_t width, std::uint32_t height, const Develop& d, const SceneParams& scene) {
  StagedDevelop(p, width, height, d, scene).run();
}

}  // namespace

std::vector<float> develop_banded(std::vector<float> p, std::uint32_t width, std::uint32_t height, const Develop& d,
                                  const SceneParams& scene, std::size_t band_rows) {
  if (width == 0 || height == 0 || !StagedDevelop::bands(d, scene))
    return develop_staged(std::move(p), width, height, d, scene);
  StagedDevelop develop(nullptr, width, height, d, scene, false);
  if (band_rows > 0) develop.set_chunk(band_rows);
  // The rows are copied out and back, as a dehaze reads each twice.
  const std::size_t stride = 3 * std::size_t{width};
  float* const rows = p.data();
  develop.run_banded([&](std::size_t y, float* row) { std::copy(rows + y * stride, rows + (y + 1) * stride, row); },
                     [&](std::size_t y, const float* row) { std::copy(row, row + stride, rows + y * stride); });
  return p;
}

std::vector<float> develop_staged(std::vector<float> p, std::uint32_t width, std::uint32_t height, const Develop& d,
                                  const SceneParams& scene) {
  staged_in(p.data(), width, height, d, scene);
  return p;
}

std::vector<float> develop_linear(std::vector<float> p, std::uint32_t width, std::uint32_t height, const Develop& d,
                                  const SceneParams& scene) {
  if (!PointDevelop::fits(d, scene)) {
    if (StagedDevelop::bands(d, scene)) return develop_banded(std::move(p), width, height, d, scene, 0);
    return develop_staged(std::move(p), width, height, d, scene);
  }
  const PointDevelop develop(d, scene, width, height);
  par::for_each(height, [&](std::size_t y) { develop.row(p.data() + y * std::size_t{width} * 3, width, y); });
  return p;
}

void add_finish(std::vector<float>& pixels, std::uint32_t width, std::uint32_t height, const Develop& d,
                float long_edge) {
  const auto finish = Finish::of(d, width, height, long_edge);
  if (!finish) return;
  par::for_each(height, [&](std::size_t y) { FinishRow(*finish, y).apply(pixels.data() + y * width * 3, 0, width); });
}

RgbPicture Developed::to_rgb8() const {
  RgbPicture out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
  const util::VectorPath lane_path = util::best_vector_path();
  par::for_each(height, [&](std::size_t y) {
    const std::size_t i = y * width * 3;
    lanes::quantise_row(data.data() + i, out.pixels.data() + i, width, 0, y, lane_path);
  });
  return out;
}

std::vector<std::uint16_t> Developed::to_rgb16() const {
  std::vector<std::uint16_t> out(data.size());
  par::for_each(data.size() / 3, [&](std::size_t i) {
    for (std::size_t k = 0; k < 3; ++k)
      out[3 * i + k] = static_cast<std::uint16_t>(
          std::clamp(std::clamp(data[3 * i + k], 0.0f, 1.0f) * 65535 + 0.5f, 0.0f, 65535.0f));
  });
  return out;
}

Developed Developed::from_rgb8(const RgbPicture& picture) {
  Developed d{std::vector<float>(picture.pixels.size()), picture.width, picture.height};
  par::for_each(picture.pixels.size() / 3, [&](std::size_t i) {
    for (std::size_t k = 0; k < 3; ++k) d.data[3 * i + k] = static_cast<float>(picture.pixels[3 * i + k]) / 255.0f;
  });
  return d;
}

std::uint8_t encode_byte(float linear) { return ByteThresholds::exact()(linear); }

std::uint8_t encode_byte_tables(float linear) { return ByteThresholds::tables()(linear); }

namespace {

// Whether the develop of an sRGB picture has steps on linear values (the
// others only look up a LUT and add the finish).
bool linear_steps(const Develop& d) {
  bool linear = false;
  for (float s : {d.temperature, d.tint, d.exposure, d.contrast, d.highlights, d.shadows, d.whites, d.blacks, d.texture,
                  d.clarity, d.dehaze, d.vibrance, d.saturation})
    linear = linear || on(s);
  return linear || (on(d.vignette_amount) && d.vignette_style != VignetteStyle::PaintOverlay);
}

}  // namespace

void apply_tone_in(RgbPicture& picture, const Develop& d, float long_edge, const lut::Library& luts) {
  // Pixels a row hands the LUT at a time, in buffers on the stack.
  constexpr std::size_t kLutStretch = 256;
  const std::uint32_t width = picture.width, height = picture.height;
  if (width == 0 || height == 0 || !picture.well_formed()) return;
  std::shared_ptr<const lut::Loaded> loaded;
  float amount = 0;
  if (d.lut) {
    amount = std::clamp(d.lut->amount / 100, 0.0f, 1.0f);
    if (amount >= 0.0001f) {
      loaded = luts.get(d.lut->id);
      if (loaded && loaded->space != lut::LutSpace::Display) loaded.reset();
    }
  }
  const lut::Lut* table = loaded ? &loaded->lut : nullptr;
  const auto finish = Finish::of(d, width, height, long_edge);
  const bool linear = linear_steps(d);

  const std::size_t n = std::size_t{width} * height;
  const util::VectorPath lane_path = util::best_vector_path();
  // Encoded pixels `c` (count of them from column x0 of row y) into their
  // bytes: the LUT's blend, the finish, then dithered or plain rounding.
  auto finish_stretch = [&](float* c, std::size_t count, std::size_t x0, std::size_t y, FinishRow* row, bool dithered) {
    if (table) {
      float looked[3 * kLutStretch];
      table->apply_rows(c, looked, count);
      for (std::size_t i = 0; i < 3 * count; ++i) c[i] = c[i] + (looked[i] - c[i]) * amount;
    }
    if (row) row->apply(c, x0, count);
    std::uint8_t* out = picture.pixels.data() + 3 * (y * width + x0);
    if (dithered) {
      lanes::quantise_row(c, out, static_cast<std::uint32_t>(count), x0, y, lane_path);
      return;
    }
    lanes::round_bytes_row(c, out, 3 * count, lane_path);
  };
  if (linear) {
    const auto& dec = decode_lut::table();
    // Encoded floats of row y (from `p`) into its bytes, a stretch at a time, clamped first.
    auto finish_row = [&](const float* p, std::size_t y) {
      std::optional<FinishRow> row;
      if (finish) row.emplace(*finish, y);
      float c[3 * kLutStretch];
      for (std::size_t x0 = 0; x0 < width; x0 += kLutStretch) {
        const std::size_t count = std::min<std::size_t>(kLutStretch, width - x0);
        lanes::clamp_unit_row(p + 3 * x0, c, 3 * count, lane_path);
        finish_stretch(c, count, x0, y, row ? &*row : nullptr, table != nullptr);
      }
    };
    if (PointDevelop::fits(d, SceneParams{})) {
      // Every step works pixel by pixel: rows go from bytes to bytes through
      // a small buffer of their own, with no float copy of the whole picture.
      const PointDevelop develop(d, SceneParams{}, width, height);
      par::for_ranges(
          height,
          [&](std::size_t y0, std::size_t y1) {
            std::vector<float> row(std::size_t{width} * 3);
            for (std::size_t y = y0; y < y1; ++y) {
              std::uint8_t* in = picture.pixels.data() + y * width * 3;
              decode_row(in, row.data(), row.size(), dec);
              if (!table && !finish) {
                // Plain rounding: the bytes come from thresholds on the linear values.
                develop.row_bytes(row.data(), in, width, y);
                continue;
              }
              if (!table && finish->grain && !finish->overlay && develop.linear_rows()) {
                develop.fitted_row(row.data(), width, y);
                FinishRow(*finish, y).grain_bytes(row.data(), in, 0, width);
                continue;
              }
              develop.row(row.data(), width, y);
              finish_row(row.data(), y);
            }
          },
          8);
      return;
    }
    if (const SceneParams plain{}; StagedDevelop::bands(d, plain)) {
      // Rows go from bytes to bytes through a ring of float rows as tall as
      // the blurs' reach, with no float copy of the whole picture.
      StagedDevelop develop(nullptr, width, height, d, plain, false);
      const std::size_t stride = 3 * std::size_t{width};
      // Plain rounding: the bytes come from thresholds on the linear values.
      if (!table && !finish) develop.set_gamut_out();
      const ByteThresholds& bytes = ByteThresholds::tables();
      develop.run_banded(
          [&](std::size_t y, float* row) { decode_row(picture.pixels.data() + y * stride, row, stride, dec); },
          [&](std::size_t y, const float* row) {
            if (develop.gamut_out())
              threshold_bytes(bytes, row, picture.pixels.data() + y * stride, stride);
            else
              finish_row(row, y);
          });
      return;
    }
    const Plane p(n * 3);
    par::for_each(n * 3, [&](std::size_t i) { p[i] = dec[picture.pixels[i]]; });
    staged_in(p.data(), width, height, d, SceneParams{});
    par::for_each(height, [&](std::size_t y) { finish_row(p.data() + y * width * 3, y); });
    return;
  }
  if (!table && !finish) return;
  par::for_each(height, [&](std::size_t y) {
    std::optional<FinishRow> row;
    if (finish) row.emplace(*finish, y);
    // Bytes / 255 are in the unit cube already.
    float c[3 * kLutStretch];
    for (std::size_t x0 = 0; x0 < width; x0 += kLutStretch) {
      const std::size_t count = std::min<std::size_t>(kLutStretch, width - x0);
      const std::uint8_t* bytes = picture.pixels.data() + 3 * (y * width + x0);
      for (std::size_t i = 0; i < 3 * count; ++i) c[i] = static_cast<float>(bytes[i]) / 255.0f;
      finish_stretch(c, count, x0, y, row ? &*row : nullptr, true);
    }
  });
}

std::uint64_t develop_linear_bytes(const Develop& d, std::uint32_t width, std::uint32_t height,
                                   const SceneParams& scene) {
  const std::uint64_t n = std::uint64_t{width} * height;
  if (n == 0) return 0;
  if (PointDevelop::fits(d, scene)) {
    // A row of floats a thread, its Oklab planes and its vignette mask.
    const auto threads = static_cast<std::uint64_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
    return threads * 28 * std::uint64_t{width};
  }
  if (!StagedDevelop::bands(d, scene)) return 20 * n;  // five planes
  return StagedDevelop(nullptr, width, height, d, scene, false).banded_bytes();
}

std::uint64_t apply_bytes(const Develop& d, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t n = std::uint64_t{width} * height;
  // The picture returned (a crop is never larger).
  std::uint64_t bytes = 3 * n;
  if (n == 0 || !linear_steps(d)) return bytes;
  const SceneParams plain{};
  if (PointDevelop::fits(d, plain)) return bytes + develop_linear_bytes(d, width, height, plain);
  if (!StagedDevelop::bands(d, plain)) return bytes + 32 * n;  // the float picture and five planes
  return bytes + develop_linear_bytes(d, width, height, plain);
}

RgbPicture apply(const RgbPicture& picture, const Develop& d, const lut::Library& luts) {
  const float long_edge = static_cast<float>(std::max(picture.width, picture.height));
  RgbPicture out = (d.crop && !d.crop->is_identity()) ? crop::apply(picture, *d.crop) : picture;
  apply_tone_in(out, d, long_edge, luts);
  return out;
}

RgbPicture apply(RgbPicture&& picture, const Develop& d, const lut::Library& luts) {
  const float long_edge = static_cast<float>(std::max(picture.width, picture.height));
  RgbPicture out = std::move(picture);
  if (d.crop && !d.crop->is_identity()) out = crop::apply(out, *d.crop);
  apply_tone_in(out, d, long_edge, luts);
  return out;
}

std::uint64_t apply_in_place_bytes(const Develop& d, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t bytes = apply_bytes(d, width, height);
  if (d.crop && !d.crop->is_identity()) return bytes;
  return bytes - 3 * std::uint64_t{width} * height;
}

}  // namespace bfx_core::develop
