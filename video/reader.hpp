// A forward reader over a file with a large buffer, for the one-pass stream
// indexers. Reads are retried when interrupted; skips past the buffer seek.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/util/file.hpp"
#include "video/facts.hpp"

namespace bfx_video::remux {

class FileReader {
 public:
  explicit FileReader(int fd, std::size_t buffer = 4U << 20) : fd_(fd), buf_(buffer) {}
  // Fills as much of `out` as the file holds; the count read.
  IoResult<std::size_t> read(std::span<std::uint8_t> out);
  // Moves forward; false when the file ends first.
  IoResult<bool> skip(std::uint64_t count);
  std::uint64_t offset() const { return offset_; }

 private:
  IoResult<std::size_t> fill();
  int fd_;
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  std::uint64_t offset_ = 0;  // file offset of the next byte handed out
};

// pread until the buffer is full or the file ends; the count read.
IoResult<std::size_t> pread_full(int fd, std::uint64_t offset, std::span<std::uint8_t> out);

// An open read-only file descriptor, closed when dropped. Only a regular
// file opens: a clip's name may be put on a FIFO or a device, whose open or
// reads would otherwise hold a serving thread for ever.
class Fd {
 public:
  static IoResult<Fd> open_read(const char* path);
  int get() const { return fd_.get(); }
  IoResult<std::uint64_t> size() const;

 private:
  explicit Fd(bfx_core::util::UniqueFd fd) : fd_(std::move(fd)) {}
  bfx_core::util::UniqueFd fd_;
};

}  // namespace bfx_video::remux
