#include "core/proofing/site_caches.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace bfx_core::proofing::server {

namespace {

std::uint64_t page_size() {
  static const std::uint64_t size = [] {
    const long got = ::sysconf(_SC_PAGESIZE);
    return got > 0 ? static_cast<std::uint64_t>(got) : std::uint64_t{4096};
  }();
  return size;
}

// The file the copies are kept in: unnamed in the folder, or in memory.
// Without either, nothing is kept and every copy is sent from its own file.
std::shared_ptr<const util::UniqueFd> make_store(const std::filesystem::path& folder) {
  util::UniqueFd unnamed(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  // A file whose freed pages kept their space would grow with every copy
  // ever kept: only one that can give it back is used.
  if (unnamed &&
      ::fallocate(unnamed.get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(page_size())) == 0) {
    return std::make_shared<const util::UniqueFd>(std::move(unnamed));
  }
  if (const int fd = ::memfd_create("bfx-kept-copies", MFD_CLOEXEC); fd >= 0) {
    return std::make_shared<const util::UniqueFd>(fd);
  }
  return nullptr;
}

}  // namespace

std::optional<FileIdentity> FileIdentity::at(const std::filesystem::path& path) {
  struct stat now {};
  if (::fstatat(AT_FDCWD, path.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(now.st_mode)) return std::nullopt;
  return of(now);
}

namespace {

// What a cache keeps for the path, while the file there is still the one it
// was made from. Copied out, so the look at the path holds no lock.
template <class Entry>
std::optional<Entry> still_there(std::shared_mutex& mutex, const std::unordered_map<std::string, Entry>& files,
                                 const std::filesystem::path& path) {
  std::optional<Entry> kept;
  {
    std::shared_lock lock(mutex);
    const auto it = files.find(path.native());
    if (it == files.end()) return std::nullopt;
    kept = it->second;
  }
  if (FileIdentity::at(path) != kept->identity) return std::nullopt;
  return kept;
}

}  // namespace

KeptFiles::KeptFiles(std::filesystem::path folder) : folder_(std::move(folder)) {}

KeptFiles::Region::~Region() {
  // A response still sending these pages holds this region, so none is ever
  // freed under a send; its pages go back to the system, its offsets are never used again.
  (void)::fallocate(memory->get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                    static_cast<off_t>(span));
}

lan::OpenFileBody KeptFiles::body_of(std::shared_ptr<const Region> region) {
  // The body's descriptor holds the region, so its pages outlive the cache's
  // entry. Moved in: every request of a party may send the same copy, and
  // each count of its holders is a write the processors pass around.
  const Region& r = *region;
  const util::UniqueFd* memory = r.memory.get();
  return {std::shared_ptr<const util::UniqueFd>(std::move(region), memory), r.offset, r.length};
}

std::optional<lan::OpenFileBody> KeptFiles::find(const std::filesystem::path& path) {
  // Looked up first: a copy too large to be kept (every 1600 px picture)
  // costs no look at its path here, only the one of the opened copies.
  auto kept = still_there(mutex_, files_, path);
  if (!kept) return std::nullopt;
  return body_of(std::move(kept->region));
}

std::optional<lan::OpenFileBody> KeptFiles::read_and_keep(const std::filesystem::path& path,
                                                          const util::UniqueFd& file) {
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_size <= 0 ||
      static_cast<std::uint64_t>(opened.st_size) > kMaxFileBytes) {
    return std::nullopt;
  }
  const auto size = static_cast<std::size_t>(opened.st_size);
  // Pages of its own: freeing a copy never touches a neighbour's bytes.
  const std::uint64_t span = (size + page_size() - 1) / page_size() * page_size();
  std::shared_ptr<const Region> region;
  {
    std::unique_lock lock(mutex_);
    if (!std::exchange(made_, true)) memory_ = make_store(folder_);
    // Without a store the file is not read at all: it is sent from where it is.
    if (!memory_) return std::nullopt;
    region = std::make_shared<const Region>(memory_, end_, size, span);
    end_ += span;
  }
  // A file that gives less than its size is sent from itself; the region's pages go back.
  std::vector<std::uint8_t> bytes(size);
  if (util::read_at(file.get(), bytes, 0) != bytes.size()) return std::nullopt;
  // Memory or the disk running out: the copy is sent from its file.
  if (util::write_all_at(region->memory->get(), bytes, region->offset) != 0) return std::nullopt;
  std::unique_lock lock(mutex_);
  auto [it, added] = files_.try_emplace(path.native());
  if (added) {
    order_.push_back(it->first);
  } else {
    held_ -= it->second.region->span;
  }
  it->second = Entry{FileIdentity::of(opened), region};
  held_ += region->span;
  // The first kept go first.
  while (held_ > kMaxBytes && !order_.empty()) {
    const auto oldest = files_.find(order_.front());
    held_ -= oldest->second.region->span;
    files_.erase(oldest);
    order_.pop_front();
  }
  return body_of(std::move(region));
}

std::optional<lan::OpenFileBody> OpenCopies::find(const std::filesystem::path& path) {
  auto kept = still_there(mutex_, files_, path);
  if (!kept) return std::nullopt;
  // Sent at an offset of its own, never from the descriptor's position, so
  // every response may share it.
  return lan::OpenFileBody{std::move(kept->file), 0, static_cast<std::uint64_t>(kept->identity.size)};
}

void OpenCopies::keep(const std::filesystem::path& path, std::shared_ptr<const util::UniqueFd> file) {
  struct stat opened {};
  if (!file || ::fstat(file->get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return;
  std::unique_lock lock(mutex_);
  auto [it, added] = files_.try_emplace(path.native());
  if (added) order_.push_back(it->first);
  it->second = Entry{FileIdentity::of(opened), std::move(file)};
  while (files_.size() > kMaxOpen && !order_.empty()) {
    files_.erase(order_.front());
    order_.pop_front();
  }
}

}  // namespace bfx_core::proofing::server
