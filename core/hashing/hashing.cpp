#include "core/hashing/hashing.hpp"

#include <blake3.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/imaging/resize.hpp"
#include "core/util/file.hpp"

namespace bfx_core::hashing {

namespace {

constexpr std::size_t kBlock = 1'048'576;

// cos(k × c_i) with c_i the float nearest to (2i + 1)π/64 and the product
// taken in single precision. Computed by the compiler, correctly rounded, so
// the table does not depend on the C library's cosf, which differs between
// libraries (and between its own code paths) in the last bit.
struct CosineTable {
  float t[8][32];
};

constexpr CosineTable make_cosines() {
  CosineTable table{};
  for (int k = 0; k < 8; ++k) {
    for (int i = 0; i < 32; ++i) {
      const float c = static_cast<float>((2 * i + 1) * 3.14159265358979323846 / 64.0);
      const float angle = static_cast<float>(k) * c;
      table.t[k][i] = static_cast<float>(std::cos(static_cast<double>(angle)));
    }
  }
  return table;
}

constexpr CosineTable kCosines = make_cosines();

}  // namespace

Result<std::string> content_hash(const std::filesystem::path& path, const std::atomic<bool>* cancel) {
  return detail::content_hash(path, cancel,
                              [](int fd, void* buffer, std::size_t size) -> long { return ::read(fd, buffer, size); });
}

namespace {

std::string hex_digest(blake3_hasher& hasher) {
  std::uint8_t digest[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, digest, BLAKE3_OUT_LEN);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(2 * BLAKE3_OUT_LEN, '0');
  for (std::size_t i = 0; i < BLAKE3_OUT_LEN; ++i) {
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 15];
  }
  return text;
}

}  // namespace

std::string content_hash(std::span<const std::uint8_t> bytes) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, bytes.data(), bytes.size());
  return hex_digest(hasher);
}

namespace detail {

Result<std::string> content_hash(const std::filesystem::path& path, const std::atomic<bool>* cancel,
                                 const ReadFn& read) {
  util::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return fail(CoreError::io_errno(path, errno));
  // Page-aligned: the kernel copies into an aligned block several times
  // faster than into one at a heap allocation's usual 16-byte offset.
  struct Block {
    std::uint8_t* data = static_cast<std::uint8_t*>(std::aligned_alloc(4096, kBlock));
    ~Block() { std::free(data); }
  } block_memory;
  if (!block_memory.data) return fail(CoreError::other("out of memory"));
  std::memset(block_memory.data, 0, kBlock);
  std::uint8_t* const block = block_memory.data;
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  for (;;) {
    if (cancel && cancel->load(std::memory_order_relaxed)) return fail(CoreError::cancelled());
    const long n = read(file.get(), block, kBlock);
    if (n < 0) return fail(CoreError::io_errno(path, errno));  // an interrupted read is not retried
    if (n == 0) break;
    blake3_hasher_update(&hasher, block, static_cast<std::size_t>(n));
  }
  return hex_digest(hasher);
}

}  // namespace detail

GrayPicture luma(const RgbPicture& picture) {
  const std::size_t count =
      std::min<std::size_t>(picture.pixels.size() / 3, std::size_t{picture.width} * picture.height);
  GrayPicture grey{picture.width, picture.height,
                   std::vector<std::uint8_t>(std::size_t{picture.width} * picture.height)};
  const std::uint8_t* p = picture.pixels.data();
  for (std::size_t i = 0; i < count; ++i, p += 3) {
    grey.pixels[i] = static_cast<std::uint8_t>((299u * p[0] + 587u * p[1] + 114u * p[2] + 500u) / 1000u);
  }
  return grey;
}

std::vector<float> luma_at_size(const RgbPicture& picture, std::uint32_t width, std::uint32_t height) {
  const GrayPicture grey = luma(imaging::resize::resize_rgb(picture, width, height));
  return std::vector<float>(grey.pixels.begin(), grey.pixels.end());
}

std::uint64_t dhash(const RgbPicture& picture) {
  const std::vector<float> l = luma_at_size(picture, 9, 8);
  std::uint64_t hash = 0;
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      if (l[r * 9 + c] < l[r * 9 + c + 1]) hash |= std::uint64_t{1} << (63 - (8 * r + c));
    }
  }
  return hash;
}

std::uint64_t phash(const RgbPicture& picture) {
  const std::vector<float> l = luma_at_size(picture, 32, 32);
  const auto& t = kCosines.t;
  // Row pass: R[y][u] = sum over x of L[y][x] × T[u][x].
  float rows[32][8];
  for (int y = 0; y < 32; ++y) {
    for (int u = 0; u < 8; ++u) {
      float sum = 0.0f;
      for (int x = 0; x < 32; ++x) {
        const float product = l[y * 32 + x] * t[u][x];
        sum += product;
      }
      rows[y][u] = sum;
    }
  }
  // Column pass: C[v][u] = sum over y of T[v][y] × R[y][u].
  std::array<float, 64> coefficients;
  for (int v = 0; v < 8; ++v) {
    for (int u = 0; u < 8; ++u) {
      float sum = 0.0f;
      for (int y = 0; y < 32; ++y) {
        const float product = t[v][y] * rows[y][u];
        sum += product;
      }
      coefficients[8 * v + u] = sum;
    }
  }
  // The threshold leaves out the DC term: the mean of the two middle AC terms.
  std::array<float, 63> ac;
  std::copy(coefficients.begin() + 1, coefficients.end(), ac.begin());
  std::sort(ac.begin(), ac.end());
  const float threshold = (ac[31] + ac[32]) * 0.5f;
  std::uint64_t hash = 0;
  for (int i = 0; i < 64; ++i) {
    if (coefficients[i] > threshold) hash |= std::uint64_t{1} << (63 - i);
  }
  return hash;
}

}  // namespace bfx_core::hashing
