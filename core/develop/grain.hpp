// Film grain: value noise over cells of a given size, and white noise, both
// hashed from pixel coordinates (and a salt per field), so grain never
// depends on the order or the split of the work. The row classes walk one
// row left to right and keep the corner values of the cell they are in.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "core/develop/color.hpp"
#include "core/develop/pipeline.hpp"
#include "core/util/cpu.hpp"

namespace bfx_core::develop::grain {

// Multipliers of the column, the row and the salt in the hashes, the offset
// of the white noise's salt and the key of `unit`.
constexpr std::uint32_t kHashX = 0x9E3779B1u, kHashY = 0x85EBCA77u, kHashSalt = 0xC2B2AE3Du;
constexpr std::uint32_t kWhiteSalt = 0x159571E8u, kUnitKey = 0x27D4EB2Fu;
// The dither's multipliers of the column and the row, and its salt per channel.
constexpr std::uint32_t kDitherX = 0x8DA6B343u, kDitherY = 0xD8163841u;
constexpr std::uint32_t kDitherSalt[3] = {0, 0xCB1AB31Fu, 0x9635663Eu};

inline float lerp(float a, float b, float t) { return a + (b - a) * t; }

inline float unit(std::uint32_t v) { return static_cast<float>(mix32(v ^ kUnitKey)) * 0x1p-23f - 1; }

inline float corner(std::uint32_t a, std::uint32_t b, std::uint32_t s) {
  return unit((a * kHashX) ^ (b * kHashY) ^ (s * kHashSalt));
}

inline float octave(float u, float v, std::uint32_t s) {
  const float fi = std::floor(u), fj = std::floor(v);
  const auto i = static_cast<std::uint32_t>(static_cast<std::int64_t>(fi));
  const auto j = static_cast<std::uint32_t>(static_cast<std::int64_t>(fj));
  const float fu = u - fi, fv = v - fj;
  const float su = fu * fu * (3 - 2 * fu), sv = fv * fv * (3 - 2 * fv);
  return lerp(lerp(corner(i, j, s), corner(i + 1, j, s), su), lerp(corner(i, j + 1, s), corner(i + 1, j + 1, s), su),
              sv);
}

// `octave` along one row: v is fixed, and the corner values of the last
// cell are kept, since neighbouring pixels share their cell.
class OctaveRow {
 public:
  OctaveRow(float v, std::uint32_t s) : s_(s) {
    const float fj = std::floor(v);
    j_ = static_cast<std::uint32_t>(static_cast<std::int64_t>(fj));
    const float fv = v - fj;
    sv_ = fv * fv * (3 - 2 * fv);
  }
  float at(float u) {
    const float fi = std::floor(u);
    const auto i = static_cast<std::uint32_t>(static_cast<std::int64_t>(fi));
    const float fu = u - fi;
    const float su = fu * fu * (3 - 2 * fu);
    if (!valid_ || i != i_) {
      if (valid_ && i == i_ + 1) {
        c00_ = c10_, c01_ = c11_;
      } else {
        c00_ = corner(i, j_, s_), c01_ = corner(i, j_ + 1, s_);
      }
      c10_ = corner(i + 1, j_, s_), c11_ = corner(i + 1, j_ + 1, s_);
      i_ = i;
      valid_ = true;
    }
    return lerp(lerp(c00_, c10_, su), lerp(c01_, c11_, su), sv_);
  }
  std::uint32_t salt() const { return s_; }
  std::uint32_t row() const { return j_; }
  float row_weight() const { return sv_; }

 private:
  std::uint32_t s_, j_ = 0, i_ = 0;
  float sv_ = 0;
  bool valid_ = false;
  float c00_ = 0, c10_ = 0, c01_ = 0, c11_ = 0;
};

// `grain_field` of one salt and cell size along one row, left to right.
class FieldRow {
 public:
  FieldRow(std::uint64_t y, std::uint32_t salt, float cell)
      : salt_(salt),
        cell_(cell),
        y32_(static_cast<std::uint32_t>(y)),
        a_((static_cast<float>(y) + 0.5f) / cell, salt),
        b_((static_cast<float>(y) + 0.5f) / cell + 0.5f, salt + 1) {
    if (cell > 1 && cell < 2) ka_ = std::sqrt(cell - 1), kb_ = std::sqrt(2 - cell);
  }
  float at(std::uint64_t x) {
    const auto x32 = static_cast<std::uint32_t>(x);
    // The white noise of the pixel; cells of 2 and more have none.
    auto white = [&] { return 1.732f * unit((x32 * kHashX) ^ (y32_ * kHashY) ^ (salt_ * kHashSalt + kWhiteSalt)); };
    if (cell_ <= 1) return white() * cell_;
    const float u = (static_cast<float>(x) + 0.5f) / cell_;
    const float n = 1.648f * (a_.at(u) + b_.at(u + 0.5f));
    if (cell_ >= 2) return n;
    return ka_ * n + kb_ * white();
  }
  std::uint32_t salt() const { return salt_; }
  float cell() const { return cell_; }
  std::uint32_t y32() const { return y32_; }
  const OctaveRow& first() const { return a_; }
  const OctaveRow& second() const { return b_; }
  // The weights of the value noise and of the white noise for cells between 1 and 2.
  float value_weight() const { return ka_; }
  float white_weight() const { return kb_; }

 private:
  std::uint32_t salt_;
  float cell_;
  std::uint32_t y32_;
  OctaveRow a_, b_;
  float ka_ = 0, kb_ = 0;
};

// `GrainRow::fill` computes one pixel at a time on the plain path, eight at
// a time on the AVX2 one (each lane the plain path's float steps in order).
using util::VectorPath;

// The three grain fields of a finish along one row.
class GrainRow {
 public:
  GrainRow(const Finish& f, std::uint64_t y)
      : f0_(y, 0, f.scale), f4_(y, 4, f.scale / 2.5f), f2_(y, 2, f.scale * 2.5f), roughness_(f.roughness) {}
  float at(std::uint64_t x) { return f0_.at(x) + 0.55f * f4_.at(x) + roughness_ * f2_.at(x); }
  // `at(x0 + k)` into out[k] for k below count (x wraps as a 64-bit number).
  void fill(std::uint64_t x0, std::size_t count, float* out) { fill(x0, count, out, util::best_vector_path()); }
  // The same by the given path; an AVX2 path this processor lacks runs the plain one.
  void fill(std::uint64_t x0, std::size_t count, float* out, VectorPath path);

 private:
  FieldRow f0_, f4_, f2_;
  float roughness_;
};

// Grain on one encoded pixel: its noise weighed by the pixel's luminance,
// nil at black and white; `noise()` is asked only where the weight is not.
template <class Noise>
void add_to_pixel(Rgb& c, float norm, float strength, Noise&& noise) {
  const float yv = std::clamp(luminance(c), 0.0f, 1.0f);
  const float w = std::sqrt(4 * yv * (1 - yv));
  if (w >= 0.0001f) {
    const float n = noise();
    const float delta = w * n * norm * strength;
    for (float& v : c) v = std::clamp(v + delta, 0.0f, 1.0f);
  }
}

// `add_to_pixel` on count interleaved RGB pixels, noise[k] being pixel k's.
void add_to_row(float* rgb, const float* noise, std::size_t count, float norm, float strength, VectorPath path);

// `add_to_pixel` and then the plain rounding into bytes (v 255 + 0.5,
// clamped, truncated) of count pixels whose encoded channels are known only
// within `err` (`est`, clamped to the unit range): each pixel's bytes go to
// `out`, and the indices of those that some encoding within that reach
// could round otherwise go to `unsure` (their count returned). Near black
// and white, where the grain's weight turns steeply, every pixel is unsure.
std::size_t add_to_bytes(const float* est, const float* noise, std::size_t count, float norm, float strength, float err,
                         std::uint8_t* out, std::uint32_t* unsure, VectorPath path);

}  // namespace bfx_core::develop::grain
