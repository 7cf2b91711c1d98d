// Looks: `.cube` LUTs parsed and applied (tetrahedral 3D lookup after an
// optional 1D shaper), and the library of imported LUTs kept in one folder
// under their BLAKE3 content id, with a small metadata file beside each.
//
// Threading: `Lut` is immutable once parsed and `Lut::apply` may run on any
// number of threads. The library is one process-wide value set by `init`;
// its cache of parsed LUTs (at most 24) sits behind one mutex that is never
// held while a file is read or parsed.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/develop/color.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace bfx_core::develop::lut {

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
};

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

// What `get` hands out, shared read-only.
struct Loaded {
  Lut lut;
  LutSpace space = LutSpace::Display;
};

// Sets the library folder once; later calls are ignored. The folder is made on first import.
void init(const std::filesystem::path& folder);
Result<LutInfo> import(const std::filesystem::path& path);
Result<std::vector<LutInfo>> list();
// Never fails: an unknown, unreadable or broken LUT gives none.
std::shared_ptr<const Loaded> get(std::string_view id);
Result<LutInfo> update(std::string_view id, const std::optional<std::string>& name, std::optional<LutSpace> space,
                       std::optional<bool> favorite);
Status remove(std::string_view id);

// The library's files, for the library's own users and tests.
std::optional<std::filesystem::path> cube_path(std::string_view id);
std::optional<Meta> meta(std::string_view id);
Status write_meta(std::string_view id, const Meta& meta);
// Parsed LUTs held in the cache now, and emptying it.
std::size_t cached_count();
void forget_cached();

}  // namespace bfx_core::develop::lut
