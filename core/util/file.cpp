#include "core/util/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace bfx_core::util {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::close() { return fd_ >= 0 ? ::close(std::exchange(fd_, -1)) : 0; }

std::expected<UniqueFd, error::SystemError> open_regular(const std::filesystem::path& path) {
  int raw;
  do {
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return std::unexpected(error::SystemError::from_errno(errno));
  UniqueFd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(error::SystemError::from_errno(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(error::SystemError::from_errno(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(error::SystemError::custom(kNotRegularFile));
  // Back to ordinary reads, so that every reader of the descriptor sees what it expects.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace bfx_core::util
