// The identity of a file (BLAKE3 content hash) and the similarity
// fingerprints of a picture (difference and DCT hashes). Stored hashes are
// compared with new ones, so every computation here is fixed bit for bit.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/imaging/picture.hpp"

namespace bfx_core::hashing {

using imaging::RgbPicture;

// One byte a pixel (0..255), row-major, sRGB like the picture it comes from.
struct GrayPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
  friend bool operator==(const GrayPicture&, const GrayPicture&) = default;
};

// The unkeyed 32-byte BLAKE3 digest of the file as 64 lower-case hex digits.
// The file is read in 1 MiB blocks into one reused buffer; `cancel`, when
// given, is tested before every read (another thread may set it).
// Errors: Io (path and system error) for open and read failures, Cancelled.
Result<std::string> content_hash(const std::filesystem::path& path, const std::atomic<bool>* cancel = nullptr);
// The same digest of bytes held in memory.
std::string content_hash(std::span<const std::uint8_t> bytes);

// Y = (299 R + 587 G + 114 B + 500) / 1000 per pixel, in integers.
GrayPicture luma(const RgbPicture& picture);
// The picture resized to exactly width × height, then its luma as floats.
std::vector<float> luma_at_size(const RgbPicture& picture, std::uint32_t width, std::uint32_t height);
// 64-bit difference hash of the 9 × 8 luma grid, most significant bit first.
std::uint64_t dhash(const RgbPicture& picture);
// 64-bit DCT hash of the 32 × 32 luma grid: the 8 × 8 lowest frequencies
// against the median of the 63 AC terms, most significant bit first.
std::uint64_t phash(const RgbPicture& picture);

namespace detail {
// read(2) in shape: bytes read, 0 at the end, -1 with errno set.
using ReadFn = std::function<long(int fd, void* buffer, std::size_t size)>;
// content_hash with the reads going through `read` (the tests count them).
Result<std::string> content_hash(const std::filesystem::path& path, const std::atomic<bool>* cancel,
                                 const ReadFn& read);
}  // namespace detail

}  // namespace bfx_core::hashing
