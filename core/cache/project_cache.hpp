// The per-project picture cache: the layout of one project's cache folder,
// atomic writes and the listings the storage code needs.
//
// The cache keeps no index: the file system is the cache. Files are named by
// photo id (never by file name) and sharded by the id's low byte. Writes go to
// a temporary name unique to the write (the one scheme of core/util/file.hpp)
// and are renamed into place, so a reader sees the old file or the new one,
// never half of one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace bfx_core::cache {

enum class CacheKind : std::uint8_t { Thumb, Preview, Full, ThumbEdited, PreviewEdited, FullEdited, Scrub };

struct FullCacheEntry {
  std::filesystem::path path;
  std::uint64_t size = 0;
  // Access time, else modification time, else the epoch (ms since 1970).
  std::int64_t last_used_ms = 0;
};

// "00".."ff": the low byte of the id in lower-case hexadecimal.
std::string shard(std::int64_t photo_id);
// "r<1-19 digits>.<1-24 of [a-z0-9_]>".
bool is_mask_stamp(std::string_view stamp);

class ProjectCache {
 public:
  // `root` is <application cache>/projects/<project uuid>; nothing is created here.
  explicit ProjectCache(std::filesystem::path root) : root_(std::move(root)) {}
  static ProjectCache for_project(const std::filesystem::path& app_cache_dir, std::string_view uuid) {
    return ProjectCache(app_cache_dir / "projects" / std::string(uuid));
  }

  const std::filesystem::path& root() const { return root_; }

  std::filesystem::path path(CacheKind kind, std::int64_t photo_id) const;
  // The same location relative to the root, always with "/" ("thumbs/2a/42.jpg").
  std::string relative(CacheKind kind, std::int64_t photo_id) const;
  // Writes a JPEG of that kind atomically; returns the final path.
  Result<std::filesystem::path> write(CacheKind kind, std::int64_t photo_id, std::span<const std::uint8_t> bytes) const;

  std::filesystem::path waveform_path(std::int64_t photo_id) const;
  std::filesystem::path masks_dir(std::int64_t photo_id) const;
  std::filesystem::path mask_path(std::int64_t photo_id, std::string_view stamp) const;
  std::filesystem::path edge_path(std::int64_t photo_id, std::string_view stamp) const;
  // Writes the mask and deletes the photo's masks and edges of other stamps.
  Result<std::filesystem::path> write_mask(std::int64_t photo_id, std::string_view stamp,
                                           std::span<const std::uint8_t> png) const;
  Result<std::filesystem::path> write_edge(std::int64_t photo_id, std::string_view stamp,
                                           std::span<const std::uint8_t> png) const;
  // (stamp, path) of the photo's masks, highest revision first (ties: newest file first).
  std::vector<std::pair<std::string, std::filesystem::path>> masks_of(std::int64_t photo_id) const;
  // (stamp, path) of the photo's edge pictures, in folder order.
  std::vector<std::pair<std::string, std::filesystem::path>> edges_of(std::int64_t photo_id) const;

  // Deletes every cached file of the photo; failures are ignored.
  void remove(std::int64_t photo_id) const;
  // Deletes the photo's three edited JPEGs; failures are ignored.
  void remove_edited(std::int64_t photo_id) const;
  // Every regular file two levels under full/, in walk order.
  std::vector<FullCacheEntry> full_cache_entries() const;

 private:
  std::filesystem::path root_;
};

// Writes bytes to a temporary beside `path` (util::temporary_beside's name)
// and renames it over `path`, making the folder first.
Status write_atomic(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// The process id in a cache temporary's name: util::temporary_owner's
// scheme, or the "<name>.tmp<pid>.<n>" and ".<name>.tmp<pid>.<n>" names
// earlier versions wrote; none for any other name.
std::optional<long> temporary_owner(std::string_view name);
// Removes, anywhere under `root`, the temporaries whose writer has ended (a
// write cut short by a crash is never finished or cleaned up by its process);
// those of running processes, which may be writing, stay. Links are neither
// followed nor removed. Returns how many went; failures are ignored.
std::size_t sweep_temporaries(const std::filesystem::path& root);

namespace testing {
// Every cache write fails with this error number from now on (0: none).
void fail_writes(int error_number);
}  // namespace testing

}  // namespace bfx_core::cache
