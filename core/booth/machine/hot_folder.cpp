/*
 * Finds new photo files by listing the folder on each poll and reports a shot once its files have
 * stopped changing. A path starts in pending_, where its size, time and readiness are tracked, and
 * moves to seen_ when reported, which keeps later listings from picking it up. Files are grouped
 * by shot key, and delivered_ remembers which file stood for a shot so that a RAW finished later
 * can be tied to it. begin() sets the baseline of files to ignore and has to run before poll();
 * start() sees to that.
 */
#include "core/booth/machine/hot_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "core/import/folders.hpp"
#include "core/util/unicode.hpp"
#include "formats/kinds.hpp"

namespace bfx_core::booth::machine {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kEndProbe = 64;

struct Candidate {
  std::string path;
  // Borrowed from a Dir, so the list of open folders must live as long as the candidates are used.
  int dir_fd = -1;  // the folder it lies in, open while the walk runs
  std::string name;
  bool raw = false;
};

// The kind of a candidate name: none, JPEG (false) or RAW (true).
std::optional<bool> candidate_kind(const std::string& name) {
  const auto kind = formats::kind_of_path(fs::path(name));
  if (!kind) return std::nullopt;
  if (kind->is_raw()) return true;
  if (kind->type == formats::FileKind::Type::Jpeg) return false;
  return std::nullopt;
}

// Owns the directory stream and closes it once; a copy would close it twice. The descriptor from
// fd() ends with the object.
class Dir {
 public:
  explicit Dir(DIR* d) : d_(d) {}
  ~Dir() {
    if (d_) ::closedir(d_);
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  DIR* get() const { return d_; }
  int fd() const { return ::dirfd(d_); }

 private:
  DIR* d_;
};

// Lists the candidates of one folder into `out`; with `subfolders`, the
// folders in it (not links, not dot-named) are listed one level down.
// Files in `skip` are left out before their names are looked at further.
void walk(const Dir& dir, const std::string& prefix, bool subfolders, const std::unordered_set<std::string>& skip,
          std::vector<Candidate>& out, std::vector<std::unique_ptr<Dir>>& open) {
  while (dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;
    unsigned char type = entry->d_type;
    // Some file systems leave the type out of the listing. It is then looked up without following
    // links, and whatever is neither file nor folder is labelled a link so that it is skipped
    // below.
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dir.fd(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
    }
    if (type == DT_DIR && subfolders) {
      const int fd = ::openat(dir.fd(), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      // On success the stream owns the descriptor and closes it; only on failure must it be closed
      // here.
      DIR* sub = ::fdopendir(fd);
      if (!sub) {
        ::close(fd);
        continue;
      }
      // Kept open after the recursion returns, because the candidates found inside refer to this
      // folder's descriptor.
      open.push_back(std::make_unique<Dir>(sub));
      walk(*open.back(), prefix + name + "/", false, skip, out, open);
      continue;
    }
    if (type != DT_REG) continue;
    std::string path = prefix + name;
    if (skip.contains(path)) continue;
    if (auto raw = candidate_kind(name)) out.push_back({std::move(path), dir.fd(), name, *raw});
  }
}

// Looks for the bytes FF D9 in the last 64 bytes, so up to 62 bytes may follow the marker. For a
// 1000-byte file it reads from offset 936. A file that cannot be opened or read counts as having
// no marker.
bool has_end_marker(int dir_fd, const std::string& name, std::uint64_t size) {
  if (size <= 3) return false;
  const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool found = false;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndProbe));
    unsigned char tail[kEndProbe];
    const ssize_t n = ::pread(fd, tail, want, static_cast<off_t>(size - want));
    for (ssize_t i = 0; i + 1 < n; ++i) {
      if (tail[i] == 0xFF && tail[i + 1] == 0xD9) found = true;
    }
  }
  ::close(fd);
  return found;
}

// A time before `since` counts as not passed.
bool passed(Clock::time_point now, Clock::time_point since, Clock::duration wait) {
  return now >= since && now - since >= wait;
}

}  // namespace

// /hot/IMG_1.JPG and /hot/img_1.cr2 both give /hot/img_1, while the same stem in another subfolder
// stays a separate shot.
std::string shot_key(const fs::path& file) {
  return util::unicode_lower(util::to_valid_utf8(file.parent_path().native())) + "/" +
         util::unicode_lower(util::to_valid_utf8(file.stem().native()));
}

Result<std::unique_ptr<HotFolder>> HotFolder::start(const fs::path& folder, HotFolderTimings timings) {
  auto canonical = import::validate_folder(folder);
  if (!canonical) return std::unexpected(canonical.error());
  std::unique_ptr<HotFolder> watch(new HotFolder(std::move(*canonical), timings));
  watch->begin();
  return watch;
}

// Starts afresh: unfinished files and delivered shots are forgotten, and what lies in the folder
// now becomes seen. The old seen_ is dropped only once the folder has opened, so a failed listing
// does not lose it.
void HotFolder::begin() {
  pending_.clear();
  delivered_.clear();
  DIR* root = ::opendir(folder().c_str());
  if (!root) {
    // What is there cannot be seen now: the first listing that works is
    // taken as the start instead, so the photos of earlier sessions on a
    // drive that was away are not taken again when it comes back.
    baseline_due_ = true;
    return;
  }
  Dir dir(root);
  baseline_due_ = false;
  seen_.clear();
  std::vector<Candidate> found;
  std::vector<std::unique_ptr<Dir>> open;
  walk(dir, folder().native() + "/", true, seen_, found, open);
  for (Candidate& c : found) seen_.insert(std::move(c.path));
}

// Tries to open the folder just as poll does, so one that exists but cannot be read also counts as
// unreachable.
bool HotFolder::reachable() const {
  DIR* d = ::opendir(folder().c_str());
  if (!d) return false;
  ::closedir(d);
  return true;
}

std::vector<Arrival> HotFolder::poll(Clock::time_point now) {
  DIR* root = ::opendir(folder().c_str());
  // Returns before anything pending is dropped, so files keep their timers through a short outage.
  if (!root) return {};
  Dir dir(root);
  std::vector<Candidate> found;
  std::vector<std::unique_ptr<Dir>> open;
  walk(dir, folder().native() + "/", true, seen_, found, open);
  if (baseline_due_) {
    baseline_due_ = false;
    for (Candidate& c : found) seen_.insert(std::move(c.path));
    return {};
  }

  std::unordered_set<std::string> present;
  for (const Candidate& c : found) {
    struct stat st {};
    if (::fstatat(c.dir_fd, c.name.c_str(), &st, 0) != 0) continue;
    present.insert(c.path);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::optional<std::pair<std::int64_t, std::int64_t>> modified{{st.st_mtim.tv_sec, st.st_mtim.tv_nsec}};
    auto it = pending_.find(c.path);
    if (it == pending_.end()) {
      // Both timers start at the first sighting. A later change restarts only changed_at, so the
      // long wait for a JPEG without a marker runs from first_seen.
      it = pending_.emplace(c.path, Pending{now, now, modified, std::nullopt, size, c.raw, noticed_++}).first;
    } else if (it->second.size != size || it->second.modified != modified) {
      it->second.size = size;
      it->second.modified = modified;
      it->second.changed_at = now;
      it->second.ready_at.reset();
    }
    Pending& p = it->second;
    // An empty file is never ready, however long it holds still, since a program may create it
    // before writing to it.
    if (p.size == 0 || p.ready_at || !passed(now, p.changed_at, timings_.settle)) continue;
    // The marker is read only after the file has settled. With the defaults, a JPEG noticed at 0 s
    // and last changed at 2 s is probed from 2.7 s on, and accepted without a marker from 10 s.
    if (p.raw || has_end_marker(c.dir_fd, c.name, p.size) || passed(now, p.first_seen, timings_.no_end)) {
      p.ready_at = now;
    }
  }
  // A pending file gone from the listing is forgotten.
  std::erase_if(pending_, [&](const auto& entry) { return !present.contains(entry.first); });

  // Points at keys inside pending_, so nothing may be erased from that map until the groups have
  // been dealt with.
  struct Group {
    const std::string* main = nullptr;
    const std::string* raw = nullptr;
  };
  std::map<std::string, Group> groups;
  // In the order the files were noticed, so a group's first member is the
  // oldest of its kind.
  std::vector<const std::pair<const std::string, Pending>*> ordered;
  for (const auto& entry : pending_) ordered.push_back(&entry);
  std::sort(ordered.begin(), ordered.end(), [](auto* a, auto* b) { return a->second.order < b->second.order; });
  for (const auto* entry : ordered) {
    Group& g = groups[shot_key(entry->first)];
    const std::string*& slot = entry->second.raw ? g.raw : g.main;
    if (!slot) slot = &entry->first;
  }

  struct Report {
    Arrival arrival;
    Clock::time_point first_seen;
    std::uint64_t order;
  };
  std::vector<Report> reports;
  std::vector<std::string> taken;
  const auto ready = [&](const std::string* path) { return path && pending_.at(*path).ready_at.has_value(); };
  for (const auto& [key, g] : groups) {
    // The shot has already been reported, so only its RAW is still of interest; it goes out with
    // the path delivered before.
    if (auto d = delivered_.find(key); d != delivered_.end()) {
      if (ready(g.raw)) {
        const Pending& r = pending_.at(*g.raw);
        reports.push_back({Arrival{Arrival::LateRaw{*g.raw, d->second}}, r.first_seen, r.order});
        taken.push_back(*g.raw);
      }
      continue;
    }
    if (!g.main) {
      if (ready(g.raw) && passed(now, *pending_.at(*g.raw).ready_at, timings_.pair)) {
        const Pending& r = pending_.at(*g.raw);
        reports.push_back({Arrival{Arrival::Photo{*g.raw, std::nullopt}}, r.first_seen, r.order});
        taken.push_back(*g.raw);
        delivered_[key] = *g.raw;
      }
      continue;
    }
    if (!ready(g.main)) continue;
    const Pending& m = pending_.at(*g.main);
    std::optional<fs::path> raw;
    // For a JPEG ready at 3 s, the defaults give three cases: with no RAW in sight it goes out
    // alone from 4.5 s; with a RAW still growing it goes out alone from 9 s, and the RAW follows
    // as a late one; with a ready RAW both go out at once.
    if (!g.raw) {
      if (!passed(now, *m.ready_at, timings_.pair)) continue;
    } else if (!ready(g.raw)) {
      if (!passed(now, *m.ready_at, timings_.raw_wait)) continue;
    } else {
      raw = *g.raw;
      taken.push_back(*g.raw);
    }
    reports.push_back({Arrival{Arrival::Photo{*g.main, std::move(raw)}}, m.first_seen, m.order});
    taken.push_back(*g.main);
    delivered_[key] = *g.main;
  }
  // Done last, when the pointers into pending_ are no longer needed; `taken` holds copies of the
  // paths.
  for (const std::string& path : taken) {
    pending_.erase(path);
    seen_.insert(path);
  }
  // The groups were visited in key order. Files first noticed in the same poll share a first_seen,
  // so the running number decides between them.
  std::stable_sort(reports.begin(), reports.end(), [](const Report& a, const Report& b) {
    return a.first_seen != b.first_seen ? a.first_seen < b.first_seen : a.order < b.order;
  });
  std::vector<Arrival> out;
  out.reserve(reports.size());
  for (Report& r : reports) out.push_back(std::move(r.arrival));
  return out;
}

// The timings are copied into the hook, so it can be called long after this function has returned.
machine::StartHotFolder system_hot_folder(HotFolderTimings timings) {
  return [timings](const fs::path& folder) -> Result<std::unique_ptr<machine::HotFolderWatch>> {
    auto watch = HotFolder::start(folder, timings);
    if (!watch) return std::unexpected(watch.error());
    return std::unique_ptr<machine::HotFolderWatch>(std::move(*watch));
  };
}

}  // namespace bfx_core::booth::machine
