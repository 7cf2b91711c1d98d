// Looks: `.cube` LUTs parsed and applied (tetrahedral 3D lookup after an
// optional 1D shaper), and the library of imported LUTs kept in one folder
// under their BLAKE3 content id, with a small metadata file beside each.
//
// Threading: `Lut` is immutable once parsed and `Lut::apply` and
// `Lut::apply_rows` may run on any number of threads. A `Library`'s cache of
// parsed LUTs (at most 24) sits behind one mutex that is never held while a
// file is read or parsed.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/develop/color.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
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

// The encoding a LUT expects its input in.
enum class LutSpace : std::uint8_t { Display, SLog3, FLog, FLog2, CLog2, CLog3 };
inline constexpr std::array<std::string_view, 6> kLutSpaceNames = {"display", "sLog3", "fLog",
                                                                   "fLog2",   "cLog2", "cLog3"};
std::string_view space_name(LutSpace space);
std::optional<LutSpace> parse_space(std::string_view text);
// The space a name or title suggests ("S-Log3" gives sLog3, anything unknown display).
LutSpace guess(std::string_view text);

struct Meta {
  std::string name;
  LutSpace space = LutSpace::Display;
  bool favorite = false;
  std::uint32_t size = 0;
  bool one_d = false;
  std::int64_t imported_at = 0;

  json::Json to_json() const;
  static std::expected<Meta, std::string> from_json(const json::Json& value);
};

struct LutInfo {
  std::string id;
  Meta meta;
  json::Json to_json() const;
};
LutInfo info(std::string_view id, const Meta& meta);

// What `Library::get` hands out, shared read-only.
struct Loaded {
  Lut lut;
  LutSpace space = LutSpace::Display;
};

// The library of imported LUTs: one folder holding each LUT under its
// content id, with its metadata beside it, and a cache of parsed LUTs. The
// program makes one and hands it to the develop, the clip looks and the LUT
// commands; until it has a folder it gives no LUT and refuses every change.
// Every member may run on any thread.
class Library {
 public:
  Library() = default;
  // The folder is made on first import.
  explicit Library(std::filesystem::path folder);
  // Gives a library made without a folder its folder (the program's learns
  // it at start, after the modules holding it are set up); a library that
  // has one keeps it.
  void open(std::filesystem::path folder);
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  Result<LutInfo> import(const std::filesystem::path& path);
  Result<std::vector<LutInfo>> list() const;
  // Never fails: an unknown, unreadable or broken LUT gives none.
  std::shared_ptr<const Loaded> get(std::string_view id) const;
  Result<LutInfo> update(std::string_view id, const std::optional<std::string>& name, std::optional<LutSpace> space,
                         std::optional<bool> favorite);
  Status remove(std::string_view id);

  // The library's files, for the library's own users and tests.
  std::optional<std::filesystem::path> cube_path(std::string_view id) const;
  std::optional<Meta> meta(std::string_view id) const;
  Status write_meta(std::string_view id, const Meta& meta);
  // Parsed LUTs held in the cache now, and emptying it.
  std::size_t cached_count() const;
  void forget_cached() const;

 private:
  std::optional<std::filesystem::path> opened() const;
  void forget_changed(std::string_view id) const;

  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> folder_;                                   // guarded by mutex_
  mutable std::unordered_map<std::string, std::shared_ptr<const Loaded>> cache_;  // guarded by mutex_
  // Raised (under the mutex) by every change that makes a cached LUT wrong: a
  // load that began before it may have read the old files and is not cached.
  mutable std::uint64_t changes_ = 0;  // guarded by mutex_
};

}  // namespace bfx_core::develop::lut
