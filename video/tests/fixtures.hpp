// Byte fixtures for the video tests: boxes, big-endian numbers, temporary
// folders and files.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace bfx_video_test {

using Bytes = std::vector<std::uint8_t>;

// The left operand is taken by value, so a chain such as be16(tag) + zeros(12) + be32(code) grows
// a copy and leaves the caller's buffers unchanged.
inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
inline Bytes str(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline Bytes be16(std::uint16_t v) { return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}; }
inline Bytes be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}
inline Bytes be64(std::uint64_t v) {
  return be32(static_cast<std::uint32_t>(v >> 32)) + be32(static_cast<std::uint32_t>(v));
}
inline Bytes zeros(std::size_t n) { return Bytes(n, 0); }

// The size field counts its own 8 header bytes: a 25-byte payload gives 33, written as 00 00 00
// 21. That holds only for a kind of exactly four characters, which nothing here checks.
inline Bytes box(std::string_view kind, const Bytes& payload) {
  return be32(static_cast<std::uint32_t>(8 + payload.size())) + str(kind) + payload;
}
inline Bytes parent(std::string_view kind, std::initializer_list<Bytes> children) {
  Bytes payload;
  for (const auto& c : children) payload = payload + c;
  return box(kind, payload);
}
inline Bytes full_box(std::string_view kind, std::uint32_t version_flags, const Bytes& payload) {
  return box(kind, be32(version_flags) + payload);
}

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("bfx-video-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  // The error_code overload reports a failed removal through ec instead of throwing, which matters
  // because an exception leaving a destructor would end the test program.
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::string& name, const Bytes& bytes) const {
    auto p = path_ / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement and a
    // reader given the returned path finds all the bytes.
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p;
  }

 private:
  std::filesystem::path path_;
};

// A path that cannot be opened gives empty Bytes, the same as an empty file.
inline Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace bfx_video_test
