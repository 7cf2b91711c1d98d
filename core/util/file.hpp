// Opening the files the program reads pictures and clips from.
#pragma once

#include <expected>
#include <filesystem>
#include <utility>

#include "core/error.hpp"

namespace bfx_core::util {

// One open file descriptor, closed when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  // Hands the descriptor over; this no longer closes it.
  int release() { return std::exchange(fd_, -1); }
  // Closes now and gives close's result (0, or -1 with errno), for writers
  // that must know their data reached the file.
  int close();

 private:
  int fd_ = -1;
};

// The text of the refusal of something that is not a regular file.
inline constexpr const char* kNotRegularFile = "not a regular file";

// Opens an existing regular file for reading. The open itself never waits:
// a FIFO or a device put where a picture or a clip was would otherwise hold
// the calling thread until someone writes to it. A directory fails with
// EISDIR, anything else that is not a regular file with kNotRegularFile.
// Reads from the descriptor block as usual (regular files never wait).
std::expected<UniqueFd, error::SystemError> open_regular(const std::filesystem::path& path);

}  // namespace bfx_core::util
