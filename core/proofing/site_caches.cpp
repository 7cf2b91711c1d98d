#include "core/proofing/site_caches.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace bfx_core::proofing::server {

lan::SharedBody KeptFiles::find(const std::filesystem::path& path) {
  struct stat now {};
  if (::fstatat(AT_FDCWD, path.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(now.st_mode)) return nullptr;
  std::shared_lock lock(mutex_);
  const auto it = files_.find(path.native());
  if (it == files_.end() || !(it->second.identity == Identity::of(now))) return nullptr;
  return it->second.bytes;
}

lan::SharedBody KeptFiles::read_and_keep(const std::filesystem::path& path, const util::UniqueFd& file) {
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_size <= 0 ||
      static_cast<std::uint64_t>(opened.st_size) > kMaxFileBytes) {
    return nullptr;
  }
  auto bytes = std::make_shared<std::string>(static_cast<std::size_t>(opened.st_size), '\0');
  std::size_t got = 0;
  while (got < bytes->size()) {
    const ssize_t n = ::pread(file.get(), bytes->data() + got, bytes->size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return nullptr;
    got += static_cast<std::size_t>(n);
  }
  lan::SharedBody kept = std::move(bytes);
  std::unique_lock lock(mutex_);
  auto [it, added] = files_.try_emplace(path.native());
  if (added) {
    order_.push_back(it->first);
  } else {
    held_ -= it->second.bytes->size();
  }
  it->second = Entry{Identity::of(opened), kept};
  held_ += kept->size();
  // The first kept go first.
  while (held_ > kMaxBytes && !order_.empty()) {
    const auto oldest = files_.find(order_.front());
    held_ -= oldest->second.bytes->size();
    files_.erase(oldest);
    order_.pop_front();
  }
  return kept;
}

}  // namespace bfx_core::proofing::server
