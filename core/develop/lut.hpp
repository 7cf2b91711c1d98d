// Looks: `.cube` LUTs parsed (lut.cpp) and applied (tetrahedral 3D lookup
// after an optional 1D shaper; the row lookup in lut_rows.cpp). The library
// of imported LUTs is in lut_library.hpp.
//
// Threading: `Lut` is immutable once parsed and `Lut::apply` and
// `Lut::apply_rows` may run on any number of threads.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/develop/color.hpp"
#include "core/error.hpp"
#include "core/util/cpu.hpp"

namespace bfx_core::develop::lut {

// How `Lut::apply_rows` maps its triples: one at a time, or eight at a time
// with AVX2 where the processor has it. Both give the same bits.
using util::VectorPath;

// The tetrahedron of a cell from the order of its three fractions, picked
// from a table rather than by branches, which mispredict on real pictures:
// its two middle corners (bits 1 r, 2 g, 4 b) and which fraction is largest,
// middle and smallest. The index is (r > g) << 2 | first << 1 | last, with
// first and last the two further comparisons `Lut::apply` makes. Ties fall as
// the usual comparison chain has them.
struct Tetra {
  std::uint8_t second, third, hi, mid, lo;
};
inline constexpr Tetra kTetra[8] = {
    {2, 3, 1, 0, 2}, {2, 6, 1, 2, 0}, {4, 6, 2, 1, 0}, {4, 6, 2, 1, 0},
    {4, 5, 2, 0, 1}, {1, 5, 0, 2, 1}, {1, 3, 0, 1, 2}, {1, 3, 0, 1, 2},
};

struct Lut {
  std::vector<Rgb> table;  // size³ entries, red fastest
  std::uint32_t size = 2;
  Rgb domain_min{0, 0, 0};
  Rgb domain_max{1, 1, 1};
  std::optional<std::vector<Rgb>> shaper;
  Rgb shaper_min{0, 0, 0};
  Rgb shaper_max{1, 1, 1};
  std::optional<std::string> title;

  // The file's text; errors are InvalidInput in the current language.
  static Result<Lut> parse(std::string_view text);
  // Maps one triple; allocates nothing, takes no lock.
  Rgb apply(const Rgb& rgb) const;
  // Maps `count` interleaved triples from `in` to `out` (the same buffer, or
  // two that do not overlap), each to exactly the floats `apply` gives it.
  // Allocates nothing; the fastest path the processor has, or the one named.
  void apply_rows(const float* in, float* out, std::size_t count) const;
  void apply_rows(const float* in, float* out, std::size_t count, VectorPath path) const;
};

// Inline: it runs once per pixel, and a caller's loop can then overlap the
// table reads of neighbouring pixels.
inline Rgb Lut::apply(const Rgb& in) const {
  Rgb c = in;
  if (shaper) {
    const auto& s = *shaper;
    const std::size_t m = s.size();
    for (int k = 0; k < 3; ++k) {
      const float t = std::clamp((c[k] - shaper_min[k]) / (shaper_max[k] - shaper_min[k]), 0.0f, 1.0f);
      const float x = t * static_cast<float>(m - 1);
      const std::size_t i = std::min(static_cast<std::size_t>(x), m - 2);
      const float f = x - static_cast<float>(i);
      c[k] = s[i][k] * (1 - f) + s[i + 1][k] * f;
    }
  }
  const std::uint32_t n = size;
  const float top = static_cast<float>(n - 1);
  std::uint32_t idx[3];
  float fr[3];
  for (int k = 0; k < 3; ++k) {
    // The usual 0 .. 1 domain divides by one: skipping it gives the same value.
    const bool unit = std::bit_cast<std::uint32_t>(domain_min[k]) == 0 && domain_max[k] == 1.0f;
    const float u = unit ? c[k] : (c[k] - domain_min[k]) / (domain_max[k] - domain_min[k]);
    const float x = std::clamp(u, 0.0f, 1.0f) * top;
    // A NaN input compares false everywhere and lands on index 0.
    const std::uint32_t i = x >= 0 ? std::min(static_cast<std::uint32_t>(x), n - 2) : 0;
    idx[k] = i;
    fr[k] = x - static_cast<float>(i);
  }
  const std::size_t base = idx[0] + std::size_t{n} * (idx[1] + std::size_t{n} * idx[2]);
  const std::size_t dr = 1, dg = n, db = std::size_t{n} * n;
  const float r = fr[0], g = fr[1], b = fr[2];
  const Rgb* T = table.data() + base;
  const bool rg = r > g;
  const unsigned first = rg ? g > b : b > g, last = rg ? r > b : b > r;
  const Tetra& t = kTetra[(rg ? 4u : 0u) | first << 1 | last];
  auto offset = [&](unsigned corner) { return (corner & 1) * dr + (corner >> 1 & 1) * dg + (corner >> 2 & 1) * db; };
  const std::size_t second = offset(t.second), third = offset(t.third);
  const float w0 = 1 - fr[t.hi], w1 = fr[t.hi] - fr[t.mid], w2 = fr[t.mid] - fr[t.lo], w3 = fr[t.lo];
  const Rgb& c0 = T[0];
  const Rgb& c1 = T[second];
  const Rgb& c2 = T[third];
  const Rgb& c3 = T[dr + dg + db];
  Rgb out{};
  for (int k = 0; k < 3; ++k) out[k] = ((c0[k] * w0 + c1[k] * w1) + c2[k] * w2) + c3[k] * w3;
  return out;
}

std::vector<Rgb> identity_table(std::uint32_t n);
CoreError not_a_lut(std::size_t line, std::string_view detail);
// The text without the format's white space (ASCII) at either end.
std::string_view trim_spaces(std::string_view text);

// The encoding a LUT expects its input in.
enum class LutSpace : std::uint8_t { Display, SLog3, FLog, FLog2, CLog2, CLog3 };
inline constexpr std::array<std::string_view, 6> kLutSpaceNames = {"display", "sLog3", "fLog",
                                                                   "fLog2",   "cLog2", "cLog3"};
std::string_view space_name(LutSpace space);
std::optional<LutSpace> parse_space(std::string_view text);
// The space a name or title suggests ("S-Log3" gives sLog3, anything unknown display).
LutSpace guess(std::string_view text);

}  // namespace bfx_core::develop::lut
