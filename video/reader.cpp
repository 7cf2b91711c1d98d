/*
 * Reads a file forward through a buffer, jumps over parts of it, and reads at a given offset. The
 * descriptor runs ahead of the caller by the unread bytes in the buffer, so offset_ alone tells
 * the caller's position. The end of the file is not an error: it shows as a short count or as
 * false.
 */
#include "video/reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/util/file.hpp"

namespace bfx_video::remux {

// Overwrites the buffer, so it may be called only once every buffered byte is used. 0 means end of
// file.
IoResult<std::size_t> FileReader::fill() {
  for (;;) {
    const ssize_t n = ::read(fd_, buf_.data(), buf_.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    pos_ = 0;
    len_ = static_cast<std::size_t>(n);
    return len_;
  }
}

IoResult<std::size_t> FileReader::read(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    if (pos_ == len_) {
      auto n = fill();
      if (!n) return std::unexpected(n.error());
      if (*n == 0) break;
    }
    const std::size_t take = std::min(out.size() - done, len_ - pos_);
    std::memcpy(out.data() + done, buf_.data() + pos_, take);
    pos_ += take;
    done += take;
    offset_ += take;
  }
  return done;
}

IoResult<bool> FileReader::skip(std::uint64_t count) {
  const std::size_t in_buffer = len_ - pos_;
  if (count <= in_buffer) {
    pos_ += static_cast<std::size_t>(count);
    offset_ += count;
    return true;
  }
  // lseek would accept a target past the end, so the file size is checked first; on false the
  // position has not moved.
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return std::unexpected(IoError::from_errno(errno));
  const std::uint64_t target = offset_ + count;
  // The first test catches a sum that wrapped past 64 bits.
  if (target < offset_ || target > static_cast<std::uint64_t>(st.st_size)) return false;
  if (::lseek(fd_, static_cast<off_t>(target), SEEK_SET) < 0) return std::unexpected(IoError::from_errno(errno));
  // The buffered bytes belong to the old position; emptying the buffer makes the next read fill
  // from target.
  pos_ = len_ = 0;
  offset_ = target;
  return true;
}

IoResult<std::size_t> pread_full(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
  // Nothing lies past what off_t holds: the file has ended before there.
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return std::size_t{0};
  const auto read = bfx_core::util::read_all_at(
      fd, out.first(std::min<std::uint64_t>(out.size(), static_cast<std::uint64_t>(INT64_MAX) - offset)), offset);
  if (read.error != 0) return std::unexpected(IoError::from_errno(read.error));
  return read.got;
}

IoResult<Fd> Fd::open_read(const char* path) {
  auto fd = bfx_core::util::open_regular(path);
  if (!fd) return std::unexpected(std::move(fd.error()));
  return Fd(std::move(*fd));
}

IoResult<std::uint64_t> Fd::size() const {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return std::unexpected(IoError::from_errno(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace bfx_video::remux
