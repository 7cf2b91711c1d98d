// What the client gallery site keeps between requests: answers read from
// the catalog while its generation stays, and the bytes of small web copies
// while their files stay.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/lan/http.hpp"
#include "core/proofing/server.hpp"
#include "core/util/file.hpp"

namespace bfx_core::proofing::server {

// The log target of the site's files.
inline constexpr std::string_view kProofLog = "bfx_core::proofing::server";

// Answers read from the catalog, each kept while the catalog's generation is
// the one it was read under: a commit of any connection drops them all, so
// the request after a change reads it. Bounded: a full map is emptied.
template <class Key, class Value, class Hash = std::hash<Key>>
class Remembered {
 public:
  // Shared while the generation stays, as it does between changes: the
  // requests of a whole party look here at once.
  std::shared_ptr<const Value> find(const Key& key, std::uint64_t generation) {
    {
      std::shared_lock lock(mutex_);
      if (generation == generation_) return look_locked(key);
      // A request that began before the latest change neither sees nor keeps the newer answers.
      if (generation < generation_) return nullptr;
    }
    std::unique_lock lock(mutex_);
    if (generation > generation_) {
      values_.clear();
      generation_ = generation;
    }
    if (generation != generation_) return nullptr;
    return look_locked(key);
  }
  void keep(const Key& key, std::shared_ptr<const Value> value, std::uint64_t generation) {
    std::unique_lock lock(mutex_);
    if (generation != generation_) return;
    if (values_.size() >= kMaxKept) values_.clear();
    values_.insert_or_assign(key, std::move(value));
  }

 private:
  // Galleries by token and photos by gallery: far more than a wedding's
  // phones ask for between two changes, while a stream of made-up tokens
  // costs no more than this.
  static constexpr std::size_t kMaxKept = 20'000;
  std::shared_ptr<const Value> look_locked(const Key& key) const {
    const auto it = values_.find(key);
    return it == values_.end() ? nullptr : it->second;
  }
  std::shared_mutex mutex_;
  std::uint64_t generation_ = 0;
  std::unordered_map<Key, std::shared_ptr<const Value>, Hash> values_;
};

struct PhotoKey {
  std::int64_t gallery = 0;
  std::int64_t photo = 0;
  std::uint32_t edge = 0;
  friend bool operator==(const PhotoKey&, const PhotoKey&) = default;
};
struct PhotoKeyHash {
  std::size_t operator()(const PhotoKey& k) const {
    return (std::hash<std::int64_t>{}(k.gallery) * 0x9E3779B97F4A7C15ull ^ std::hash<std::int64_t>{}(k.photo)) + k.edge;
  }
};

// Which file a web copy's path named when it was read or opened: another
// file there (a copy is only ever replaced whole, written beside and
// renamed), or the same one changed, differs in one of these.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t changed_ns = 0;
  std::int64_t modified_ns = 0;
  static FileIdentity of(const struct stat& st) {
    auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
    return {st.st_dev, st.st_ino, st.st_size, ns(st.st_ctim), ns(st.st_mtim)};
  }
  // That of the regular file at the path now, never following a link; none
  // when there is no such file.
  static std::optional<FileIdentity> at(const std::filesystem::path& path);
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Web copies small enough to go out in one write with their head (the
// thumbnails), kept and sent from a file of our own while the file they were
// read from is still the one at their path: one look at the path (never
// following a link) instead of opening, sending and closing the file. A
// copy is only ever replaced whole (written beside and renamed), which gives
// its path another file; a link put in its place is not a regular file.
//
// The bytes live in one unnamed file, each copy in pages of its own, so the
// kernel sends them straight from those pages as it sends a file from its
// cache: never copied into the socket's buffers, never opened. A copy's
// pages are written once and never again; they are freed when the copy is
// forgotten and no response still sends it.
//
// That file is made in `folder` (the web copies' own, on the disk of the
// user's cache) at the first copy kept: the kernel sends a disk file's
// cached pages a batch at a time, where a memory file's go one small page
// at a time, which cost a twentieth of a thumbnail's answer. Where the
// folder's file system has no unnamed files that give their space back, it
// is a memory file.
class KeptFiles {
 public:
  static constexpr std::size_t kMaxFileBytes = 64 * 1024;
  explicit KeptFiles(std::filesystem::path folder);
  // The kept bytes of the file at the path, while it is the one they were read from.
  std::optional<lan::OpenFileBody> find(const std::filesystem::path& path);
  // Reads the whole of a small file opened at the path and keeps it; none
  // when it is larger, could not be read whole or there is no memory file.
  std::optional<lan::OpenFileBody> read_and_keep(const std::filesystem::path& path, const util::UniqueFd& file);

 private:
  // A wedding's thumbnails several times over.
  static constexpr std::size_t kMaxBytes = std::size_t{48} << 20;
  // One copy's pages in the memory file; freed with the last holder.
  struct Region {
    std::shared_ptr<const util::UniqueFd> memory;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t span = 0;  // whole pages
    Region(std::shared_ptr<const util::UniqueFd> m, std::uint64_t o, std::uint64_t l, std::uint64_t s)
        : memory(std::move(m)), offset(o), length(l), span(s) {}
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;
    ~Region();
  };
  struct Entry {
    FileIdentity identity;
    std::shared_ptr<const Region> region;
  };
  static lan::OpenFileBody body_of(std::shared_ptr<const Region> region);
  const std::filesystem::path folder_;
  std::shared_mutex mutex_;
  bool made_ = false;                             // guarded by mutex_: whether `memory_` was made
  std::shared_ptr<const util::UniqueFd> memory_;  // guarded by mutex_; none: nothing is kept
  std::uint64_t end_ = 0;                         // guarded by mutex_: where the next copy's pages begin
  std::unordered_map<std::string, Entry> files_;  // guarded by mutex_
  std::deque<std::string> order_;                 // guarded by mutex_: paths as first kept
  std::size_t held_ = 0;                          // guarded by mutex_
};

// Descriptors of the larger web copies (the 1600 px pictures), kept open
// while the file at their path is still the one opened: one look at the
// path instead of an open and a close for every answer. Every thread of the
// pool opens and closes in the process's one table of descriptors, whose
// lock each of them waits for in turn. Bounded, the first kept go first; a
// response still sending a forgotten copy holds its descriptor.
class OpenCopies {
 public:
  // The copy's descriptor and size, while the file at the path is the one it was opened on.
  std::optional<lan::OpenFileBody> find(const std::filesystem::path& path);
  // Keeps the descriptor of the regular file just opened at the path.
  void keep(const std::filesystem::path& path, std::shared_ptr<const util::UniqueFd> file);

 private:
  // A gallery's pictures that a party is looking at, at most a few dozen
  // at once; well within the process's descriptors.
  static constexpr std::size_t kMaxOpen = 64;
  struct Entry {
    FileIdentity identity;
    std::shared_ptr<const util::UniqueFd> file;
  };
  std::shared_mutex mutex_;
  std::unordered_map<std::string, Entry> files_;  // guarded by mutex_
  std::deque<std::string> order_;                 // guarded by mutex_: paths as first kept
};

// What the routes asked for most often read from the catalog: a gallery by
// its token (none: no such gallery), its page in one language, and where a
// photo's web copy of one size is while the photo is shown in a gallery
// (none: not shown there), named by its revision and the gallery's watermark.
struct Site::Kept {
  explicit Kept(const std::filesystem::path& web_copies) : files(web_copies) {}
  Remembered<std::string, std::optional<Shared>> galleries;
  Remembered<std::string, lan::Response> pages;  // by token and language
  Remembered<PhotoKey, std::optional<std::filesystem::path>, PhotoKeyHash> copies;
  KeptFiles files;    // the small copies' bytes
  OpenCopies opened;  // the larger copies' descriptors
};

}  // namespace bfx_core::proofing::server
