/*
 * Maps a photo id to the places of its cached files under one root, writes those files by whole
 * replacement, and finds them again by reading folder names. Paths are rebuilt on each call and
 * stamps are parsed back out of file names, so the path builders and the name parser have to agree
 * on one format. Picture writes go through a single helper, which reads a process-wide error
 * number that tests can set. The sweep walks the tree with open folder descriptors and deletes
 * temporaries whose writing process has ended. Failed writes are returned to the caller, while
 * failed listings and deletions are passed over.
 */
#include "core/cache/project_cache.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <limits>
#include <utility>
#include <vector>

#include "core/util/file.hpp"
#include "core/util/time.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::cache {

namespace fs = std::filesystem;

namespace {

struct KindLayout {
  const char* folder;
  const char* suffix;
};

// An edited picture shares the folder of its plain kind and differs only in the suffix, so both
// lie in the same shard: 42.jpg beside 42.edited.jpg.
KindLayout layout(CacheKind kind) {
  switch (kind) {
    case CacheKind::Thumb:
      return {"thumbs", ".jpg"};
    case CacheKind::Preview:
      return {"previews", ".jpg"};
    case CacheKind::Full:
      return {"full", ".jpg"};
    case CacheKind::ThumbEdited:
      return {"thumbs", ".edited.jpg"};
    case CacheKind::PreviewEdited:
      return {"previews", ".edited.jpg"};
    case CacheKind::FullEdited:
      return {"full", ".edited.jpg"};
    case CacheKind::Scrub:
      return {"scrub", ".jpg"};
  }
  // Reached only by a value outside the enumerators, which a cast can produce; it is then treated
  // as a plain thumbnail.
  return {"thumbs", ".jpg"};
}

std::atomic<int> g_failing_writes{0};

// Writes through a temporary of the one naming scheme beside the target,
// renamed over it; the temporary is removed when the write or the rename
// fails.
Status write_replacing(const fs::path& target, std::span<const std::uint8_t> bytes) {
  // Loaded once, so the number tested and the number reported are the same even if another thread
  // changes it in between. The check comes before any disk work, so an injected failure leaves
  // nothing behind.
  if (const int injected = g_failing_writes.load(); injected != 0) return fail(CoreError::io_errno(target, injected));
  // A cache can be made again: no wait for the disk on every thumbnail.
  return util::write_file(target, bytes, {.durability = util::Durability::Cached});
}

// A file that vanished after it was listed gets 0 and so sorts as the oldest among masks of equal
// revision.
std::int64_t mtime_ms_or_epoch(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return util::system_time_ms(st.st_mtim);
}

// Parses "<id>.<stamp><tail>" for this photo; returns the stamp or empty.
std::string stamp_of(std::string_view name, std::int64_t photo_id, std::string_view tail) {
  if (!util::is_valid_utf8(name)) return {};
  // The dot is part of the head, so photo 4 does not claim "42.r1.a.png".
  const std::string head = fmt::format("{}.", photo_id);
  // Head and tail may not overlap, and a character must remain between them. For photo 9 and
  // ".png", the name "9.png" passes both the prefix and the suffix test but has 5 characters
  // against 2 + 4, and without this line the length computed below would wrap around.
  if (name.size() <= head.size() + tail.size()) return {};
  if (!name.starts_with(head) || !name.ends_with(tail)) return {};
  std::string_view stamp = name.substr(head.size(), name.size() - head.size() - tail.size());
  // This also keeps edges out of the mask listing: "9.r1.a.edge.png" read with the tail ".png"
  // leaves "r1.a.edge", whose second dot the stamp rule refuses.
  if (!is_mask_stamp(stamp)) return {};
  return std::string(stamp);
}

// Reads the whole folder before returning, so callers can delete from it without disturbing a
// running iteration. A missing folder gives an empty list, and an error midway ends the list
// early.
std::vector<std::string> folder_names(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    names.push_back(it->path().filename().string());
  }
  return names;
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

namespace testing {
// Stays in force for all threads of the process until it is called again with 0.
void fail_writes(int error_number) { g_failing_writes.store(error_number); }
}  // namespace testing

std::optional<long> legacy_temporary_owner(std::string_view name) {
  // "<name>.tmp<pid>.<n>", with or without a leading dot.
  const auto at = name.rfind(".tmp");
  // Something must stand before the marker: ".tmp12.3" has nothing there and "..tmp12.3" only the
  // leading dot, so neither names an owner.
  if (at == std::string_view::npos || at == 0 || (at == 1 && name.front() == '.')) return std::nullopt;
  std::string_view rest = name.substr(at + 4);
  const auto dot = rest.find('.');
  // Both numbers must be present. "42.jpg.tmp123.4" leaves "123.4" and gives 123, while
  // "42.jpg.tmp77" has no second number and is refused.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == rest.size()) return std::nullopt;
  auto digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const std::string_view pid = rest.substr(0, dot);
  // Checked before parsing because from_chars accepts a minus sign for a signed type. The second
  // number is only checked, not converted, so its length does not matter.
  if (!digits(pid) || !digits(rest.substr(dot + 1))) return std::nullopt;
  long value = 0;
  const auto parsed = std::from_chars(pid.data(), pid.data() + pid.size(), value);
  // Digits too many for a long end here and count as no owner.
  if (parsed.ec != std::errc() || parsed.ptr != pid.data() + pid.size()) return std::nullopt;
  return value;
}

std::optional<long> temporary_owner(std::string_view name) {
  if (auto owner = util::temporary_owner(name)) return *owner;
  return legacy_temporary_owner(name);
}

namespace {

// An open folder of the sweep; closing it closes its descriptor.
struct OpenFolder {
  // Null after a move, which tells the destructor that there is nothing left to close.
  DIR* dir;
  explicit OpenFolder(DIR* d) : dir(d) {}
  // The sweep's vector moves its elements when it grows; without the exchange, the old element
  // would close a stream the new one still reads.
  OpenFolder(OpenFolder&& other) noexcept : dir(std::exchange(other.dir, nullptr)) {}
  OpenFolder& operator=(OpenFolder&&) = delete;
  ~OpenFolder() {
    if (dir) ::closedir(dir);
  }
};

// The folder `name` inside the open folder `parent`, never through a link.
DIR* open_inside(int parent, const char* name) {
  // Opening relative to the parent's descriptor with O_NOFOLLOW fails on a link even if the entry
  // was swapped for one after it was listed as a folder.
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* dir = ::fdopendir(fd);
  // fdopendir takes over the descriptor only when it succeeds; after that closedir releases it.
  if (!dir) ::close(fd);
  return dir;
}

}  // namespace

// The cache holds two files per photo, so the walk reads entry names and
// types as the folder lists them and looks closer only at the names a
// temporary can have; folders it cannot open are passed over.
std::size_t sweep_temporaries(const fs::path& root) {
  std::size_t removed = 0;
  // A depth-first walk without recursion. An inner folder goes on top and is finished first, then
  // its parent's stream continues where it stopped, so the open descriptors number no more than
  // the current depth.
  std::vector<OpenFolder> stack;
  if (DIR* top = ::opendir(root.c_str())) stack.emplace_back(top);
  while (!stack.empty()) {
    DIR* dir = stack.back().dir;
    const dirent* entry = ::readdir(dir);
    // Null means the end of the folder or a read error; in both cases the walk goes on in the
    // parent.
    if (!entry) {
      stack.pop_back();
      continue;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    // Some file systems leave the type unset, and only then is a stat needed. Whatever is neither
    // a folder nor a regular file is marked as a link, since the code below skips all of those
    // alike.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_DIR) {
      if (DIR* inner = open_inside(::dirfd(dir), entry->d_name)) stack.emplace_back(inner);
      continue;
    }
    if (type != DT_REG) continue;
    const auto owner = temporary_owner(name);
    // A process id beyond an int's range names no process that can run.
    const bool ended =
        owner && (*owner > std::numeric_limits<int>::max() || !util::process_alive(static_cast<int>(*owner)));
    if (!ended) continue;
    if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) removed++;
  }
  return removed;
}

// The id is made unsigned before masking, so a negative one still gives two digits: -1 falls in
// "ff". 300 is 0x12c and falls in "2c".
std::string shard(std::int64_t photo_id) {
  return fmt::format("{:02x}", static_cast<unsigned>(static_cast<std::uint64_t>(photo_id) & 0xffu));
}

bool is_mask_stamp(std::string_view stamp) {
  if (stamp.size() < 4 || stamp[0] != 'r') return false;
  const auto dot = stamp.find('.');
  if (dot == std::string_view::npos) return false;
  // The first character is 'r', so the dot is at index 1 or later and the length cannot wrap;
  // "r.a1" gives empty digits and is refused below.
  const std::string_view digits = stamp.substr(1, dot - 1);
  const std::string_view tail = stamp.substr(dot + 1);
  // Nineteen digits can still exceed a signed 64-bit number, so whoever parses the revision has to
  // check for overflow.
  if (digits.empty() || digits.size() > 19 || tail.empty() || tail.size() > 24) return false;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  return std::all_of(tail.begin(), tail.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

// Builds the same layout as relative(), so a change has to be made in both: FullEdited with id 300
// is full/2c/300.edited.jpg.
fs::path ProjectCache::path(CacheKind kind, std::int64_t photo_id) const {
  const KindLayout l = layout(kind);
  return root_ / l.folder / shard(photo_id) / fmt::format("{}{}", photo_id, l.suffix);
}

std::string ProjectCache::relative(CacheKind kind, std::int64_t photo_id) const {
  const KindLayout l = layout(kind);
  return fmt::format("{}/{}/{}{}", l.folder, shard(photo_id), photo_id, l.suffix);
}

Result<fs::path> ProjectCache::write(CacheKind kind, std::int64_t photo_id, std::span<const std::uint8_t> bytes) const {
  fs::path final_path = path(kind, photo_id);
  if (auto ok = write_replacing(final_path, bytes); !ok) return fail(ok.error());
  return final_path;
}

Status write_atomic(const fs::path& path, std::span<const std::uint8_t> bytes) { return write_replacing(path, bytes); }

fs::path ProjectCache::waveform_path(std::int64_t photo_id) const {
  return root_ / "waveforms" / shard(photo_id) / fmt::format("{}.bin", photo_id);
}

fs::path ProjectCache::masks_dir(std::int64_t photo_id) const { return root_ / "masks" / shard(photo_id); }

fs::path ProjectCache::mask_path(std::int64_t photo_id, std::string_view stamp) const {
  return masks_dir(photo_id) / fmt::format("{}.{}.png", photo_id, stamp);
}

fs::path ProjectCache::edge_path(std::int64_t photo_id, std::string_view stamp) const {
  return masks_dir(photo_id) / fmt::format("{}.{}.edge.png", photo_id, stamp);
}

// The stamp becomes part of a file name, so it is checked before any path is built. The new mask
// is in place before older ones go, so a failed write leaves the earlier masks as they were.
Result<fs::path> ProjectCache::write_mask(std::int64_t photo_id, std::string_view stamp,
                                          std::span<const std::uint8_t> png) const {
  if (!is_mask_stamp(stamp)) return fail(CoreError::invalid_input(fmt::format("not a mask stamp: {}", stamp)));
  fs::path target = mask_path(photo_id, stamp);
  if (auto ok = write_atomic(target, png); !ok) return fail(ok.error());
  for (const auto& [other, p] : masks_of(photo_id)) {
    if (other != stamp) remove_quietly(p);
  }
  // Edges of the same stamp are spared, so an edge may be written before its mask.
  for (const auto& [other, p] : edges_of(photo_id)) {
    if (other != stamp) remove_quietly(p);
  }
  return target;
}

// Leaves edges of other stamps alone; the next write_mask clears them.
Result<fs::path> ProjectCache::write_edge(std::int64_t photo_id, std::string_view stamp,
                                          std::span<const std::uint8_t> png) const {
  if (!is_mask_stamp(stamp)) return fail(CoreError::invalid_input(fmt::format("not a mask stamp: {}", stamp)));
  fs::path target = edge_path(photo_id, stamp);
  if (auto ok = write_atomic(target, png); !ok) return fail(ok.error());
  return target;
}

std::vector<std::pair<std::string, fs::path>> ProjectCache::masks_of(std::int64_t photo_id) const {
  struct Found {
    std::string stamp;
    fs::path path;
    std::int64_t revision;
    std::int64_t mtime;
  };
  std::vector<Found> found;
  const fs::path dir = masks_dir(photo_id);
  for (const std::string& name : folder_names(dir)) {
    std::string stamp = stamp_of(name, photo_id, ".png");
    if (stamp.empty()) continue;
    const auto dot = stamp.find('.');
    std::int64_t revision = 0;
    // Compared as a number, revision 10 ranks above 2; as text, "r10" would come before "r2".
    auto [end, ec] = std::from_chars(stamp.data() + 1, stamp.data() + dot, revision);
    if (ec != std::errc() || end != stamp.data() + dot) continue;  // does not fit in 64 bits
    fs::path p = dir / name;
    const std::int64_t mtime = mtime_ms_or_epoch(p);
    found.push_back({std::move(stamp), std::move(p), revision, mtime});
  }
  // The file time decides only between equal revisions, and files equal in both keep their folder
  // order.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    if (a.revision != b.revision) return a.revision > b.revision;
    return a.mtime > b.mtime;
  });
  std::vector<std::pair<std::string, fs::path>> out;
  for (auto& f : found) out.emplace_back(std::move(f.stamp), std::move(f.path));
  return out;
}

std::vector<std::pair<std::string, fs::path>> ProjectCache::edges_of(std::int64_t photo_id) const {
  std::vector<std::pair<std::string, fs::path>> out;
  const fs::path dir = masks_dir(photo_id);
  for (const std::string& name : folder_names(dir)) {
    std::string stamp = stamp_of(name, photo_id, ".edge.png");
    if (!stamp.empty()) out.emplace_back(std::move(stamp), dir / name);
  }
  return out;
}

// A new CacheKind has to be added to this list or to the one in remove_edited, or its files
// outlive the photo. Waveforms, masks and edges have no kind and are named one by one.
void ProjectCache::remove(std::int64_t photo_id) const {
  for (CacheKind k : {CacheKind::Thumb, CacheKind::Preview, CacheKind::Full, CacheKind::Scrub}) {
    remove_quietly(path(k, photo_id));
  }
  remove_quietly(waveform_path(photo_id));
  remove_edited(photo_id);
  for (const auto& [stamp, p] : masks_of(photo_id)) remove_quietly(p);
  for (const auto& [stamp, p] : edges_of(photo_id)) remove_quietly(p);
}

void ProjectCache::remove_edited(std::int64_t photo_id) const {
  for (CacheKind k : {CacheKind::ThumbEdited, CacheKind::PreviewEdited, CacheKind::FullEdited}) {
    remove_quietly(path(k, photo_id));
  }
}

std::vector<FullCacheEntry> ProjectCache::full_cache_entries() const {
  std::vector<FullCacheEntry> out;
  std::error_code ec;
  fs::directory_iterator shards(root_ / "full", ec);
  if (ec) return out;
  for (; shards != fs::directory_iterator(); shards.increment(ec)) {
    if (ec) break;
    // Separate error codes keep trouble with one shard from ending the walk over the others.
    std::error_code type_ec;
    // is_directory follows links, so the second test is what keeps linked folders out.
    if (!shards->is_directory(type_ec) || shards->is_symlink(type_ec)) continue;
    std::error_code inner_ec;
    fs::directory_iterator files(shards->path(), inner_ec);
    if (inner_ec) continue;
    for (; files != fs::directory_iterator(); files.increment(inner_ec)) {
      if (inner_ec) break;
      struct stat st {};
      // lstat describes the entry itself, so a link is skipped instead of being counted with its
      // target's size; an entry that has just vanished is skipped too.
      if (::lstat(files->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      std::int64_t used = util::system_time_ms(st.st_atim);
      out.push_back({files->path(), static_cast<std::uint64_t>(st.st_size), used});
    }
  }
  return out;
}

}  // namespace bfx_core::cache
