// The application cache folder as the storage page sees it: project cache
// folders, the parts of a cache that can be cleared, and the walk that sizes
// and clears them.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace bfx_core::storage {

enum class CachePart : std::uint8_t { Previews, Full, Edited, Masks, Booth, Web };
inline constexpr std::array<std::string_view, 6> kPartNames = {"previews", "full", "edited", "masks", "booth", "web"};

// "previews", "full", "edited", "masks", "booth", "web".
std::string_view part_name(CachePart part);
json::Json to_json(CachePart part);
// Reads one of the six names; anything else is an unknown variant.
std::expected<CachePart, std::string> part_from_json(const json::Json& value);

// A list of parts, each as its name.
struct CachePartList {
  using ts_of = std::vector<json::NamedWords<kPartNames, "CachePart">>;
  static json::Json write(const std::vector<CachePart>& parts);
  static std::optional<std::string> read(const json::Json& value, std::vector<CachePart>& out);
};

// Bytes per part of the cache.
struct PartSizes {
  std::uint64_t previews = 0;
  std::uint64_t full = 0;
  std::uint64_t edited = 0;
  std::uint64_t masks = 0;
  std::uint64_t booth = 0;
  std::uint64_t web = 0;
  std::uint64_t other = 0;

  std::uint64_t& of(std::optional<CachePart> part);
  std::uint64_t total() const { return previews + full + edited + masks + booth + web + other; }
  PartSizes& operator+=(const PartSizes& more);
  json::Json to_json() const;
  static constexpr auto json_table();
};

constexpr auto PartSizes::json_table() {
  using P = PartSizes;
  using json::field;
  return json::table<P>("PartSizes", field("previews", &P::previews), field("full", &P::full),
                        field("edited", &P::edited), field("masks", &P::masks), field("booth", &P::booth),
                        field("web", &P::web), field("other", &P::other));
}

// One entry met by the walk, with its own metadata (links not followed).
using WalkVisitor = std::function<void(const std::filesystem::path& path, const struct stat& own)>;
// Every entry below `dir`, depth first; symbolic links are not followed and
// entries that cannot be listed or asked about are skipped.
void files(const std::filesystem::path& dir, const WalkVisitor& visit);
// Sum of the sizes of the regular files below `dir`; never fails.
std::uint64_t dir_size(const std::filesystem::path& dir);
// (uuid, folder) of every project cache folder under <cache>/projects, in
// listing order: real directories (not links) whose names are UTF-8.
std::vector<std::pair<std::string, std::filesystem::path>> project_dirs(const std::filesystem::path& cache_dir);
// The part of a file given relative to its project cache folder, or none ("other").
std::optional<CachePart> part_of(const std::filesystem::path& relative);

}  // namespace bfx_core::storage
