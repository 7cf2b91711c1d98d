/*
 * Checks file digests and perceptual picture hashes against fixed expected values. The digest
 * tests write files with pattern_file and hash them, either through the public content_hash or
 * through detail::content_hash, which takes a cancel flag and a read function. Supplying that read
 * function lets a test record, shorten, cancel or fail single reads. The picture tests build small
 * synthetic images with make and flat, then compare luma, dhash and phash bit for bit.
 */
#include "core/hashing/hashing.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "core/tests/test_support.hpp"

namespace {

using bfx_core::ErrorKind;
using bfx_core::hashing::dhash;
using bfx_core::hashing::luma;
using bfx_core::hashing::phash;
using bfx_core::imaging::RgbPicture;
using bfx_test::TempDir;

// The request size the read tests expect; files of exactly this size and one byte more exercise
// the block boundary.
constexpr std::size_t kMiB = 1'048'576;

// Bytes i % 251: the input pattern of BLAKE3's published test vectors.
std::filesystem::path pattern_file(const TempDir& dir, std::size_t size) {
  // The name depends on the size alone, so a second call with the same size in one directory
  // rewrites the same file.
  const auto path = dir / ("f" + std::to_string(size));
  std::vector<char> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before a
  // caller opens the path.
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
  return path;
}

TEST(ContentHash, EqualsB3sum) {
  // Digests printed by b3sum 1.2 for the same files.
  struct Case {
    std::size_t size;
    const char* digest;
  } cases[] = {
      {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
      {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213"},
      {kMiB, "74cb441fd087764ca9c3694da742ebe30cbeb3060a17009ca81825c7a8d10343"},
      {kMiB + 1, "2f053cd7472cf0cd2f9adaf45c1180255b91b9a865404a63671a0ee5f792ed33"},
      {3 * kMiB + 12345, "ce1148523b8586723c3fd8b1fe92fe16394888a360c96965bf3b1900421f3e19"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const auto path = pattern_file(dir, c.size);
    auto hash = bfx_core::hashing::content_hash(path);
    // Stops the test before *hash is read below; the message, and with it hash.error(), is
    // evaluated only on failure.
    ASSERT_TRUE(hash) << c.size << ": " << hash.error().to_string();
    EXPECT_EQ(*hash, c.digest) << c.size;
    // The same digest of the bytes held in memory.
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. The empty
    // braces make the end-of-stream iterator, and istreambuf_iterator skips no white space, so
    // every byte arrives.
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bfx_core::hashing::content_hash(std::span<const std::uint8_t>(bytes)), c.digest) << c.size;
  }
}

TEST(ContentHash, ReadsInMebibyteBlocksUntilAZeroRead) {
  struct Case {
    std::size_t size;
    // What successive reads must return. A file of exactly one block still needs a second read,
    // because only a zero result tells the reader that the end has been reached.
    std::vector<long> reads;
  } cases[] = {
      {0, {0}},
      {1, {1, 0}},
      {kMiB, {static_cast<long>(kMiB), 0}},
      {kMiB + 1, {static_cast<long>(kMiB), 1, 0}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    std::vector<long> reads;
    auto hash = bfx_core::hashing::detail::content_hash(pattern_file(dir, c.size), nullptr,
                                                        [&](int fd, void* buffer, std::size_t size) {
                                                          // The whole block is requested each time, even when
                                                          // a single byte or nothing is left.
                                                          EXPECT_EQ(size, kMiB);
                                                          const long n = ::read(fd, buffer, size);
                                                          reads.push_back(n);
                                                          return n;
                                                        });
    ASSERT_TRUE(hash);
    EXPECT_EQ(reads, c.reads) << c.size;
  }
}

TEST(ContentHash, ShortReadsDoNotEndTheFile) {
  TempDir dir;
  const auto path = pattern_file(dir, 3 * kMiB + 12345);
  // The file has 3,158,073 bytes, so this takes 3,158 reads of 1000 bytes, one of 73 and one of
  // zero. Treating a short read as the end would hash only the first 1000 bytes.
  auto hash = bfx_core::hashing::detail::content_hash(
      path, nullptr, [](int fd, void* buffer, std::size_t) { return static_cast<long>(::read(fd, buffer, 1000)); });
  ASSERT_TRUE(hash);
  EXPECT_EQ(*hash, *bfx_core::hashing::content_hash(path));
}

TEST(ContentHash, CancelBeforeAnyReadAndWithinOneBlock) {
  TempDir dir;
  const auto empty = pattern_file(dir, 0);
  const auto big = pattern_file(dir, 3 * kMiB);
  // Set from the start: the flag must be looked at before the first read, even for an empty file
  // that has no block to process.
  std::atomic<bool> cancel{true};
  int reads = 0;
  auto counting = [&](int fd, void* buffer, std::size_t size) {
    ++reads;
    cancel = true;  // as if another thread cancelled during this read
    return static_cast<long>(::read(fd, buffer, size));
  };
  auto first = bfx_core::hashing::detail::content_hash(empty, &cancel, counting);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind(), ErrorKind::Cancelled);
  EXPECT_EQ(reads, 0);

  cancel = false;
  auto during = bfx_core::hashing::detail::content_hash(big, &cancel, counting);
  ASSERT_FALSE(during);
  EXPECT_EQ(during.error().kind(), ErrorKind::Cancelled);
  // Three blocks and a zero read would make four calls; a count of one shows that the flag is
  // looked at again after each block.
  EXPECT_EQ(reads, 1);

  std::atomic<bool> idle{false};
  // A flag that is supplied but stays false must not disturb the hash.
  EXPECT_TRUE(bfx_core::hashing::content_hash(big, &idle));
}

TEST(ContentHash, OpenAndReadFailuresAreIoWithThePath) {
  TempDir dir;
  auto missing = bfx_core::hashing::content_hash(dir / "missing.jpg");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
  EXPECT_EQ(missing.error().path(), (dir / "missing.jpg").string());
  EXPECT_TRUE(missing.error().source().is_not_found());

  // On Linux a directory can be opened for reading and fails with EISDIR only when read, so this
  // covers the read failure where the missing file covers the open.
  auto folder = bfx_core::hashing::content_hash(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind(), ErrorKind::Io);
  EXPECT_EQ(folder.error().source().os_code, EISDIR);

  // An interrupted read is reported, not retried.
  auto interrupted =
      bfx_core::hashing::detail::content_hash(pattern_file(dir, 10), nullptr, [](int, void*, std::size_t) {
        // errno is set just before returning -1, as the real read does, since the reported os_code
        // comes from it.
        errno = EINTR;
        return -1L;
      });
  ASSERT_FALSE(interrupted);
  EXPECT_EQ(interrupted.error().source().os_code, EINTR);
}

RgbPicture make(std::uint32_t w, std::uint32_t h, auto&& colour) {
  // Widening w first keeps the product from wrapping in 32 bits.
  RgbPicture p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3)};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // colour returns three ints per pixel; the casts below keep only their low eight bits, so
      // callers stay within 0 to 255.
      const auto [r, g, b] = colour(x, y);
      std::uint8_t* px = &p.pixels[(std::size_t{y} * w + x) * 3];
      px[0] = static_cast<std::uint8_t>(r);
      px[1] = static_cast<std::uint8_t>(g);
      px[2] = static_cast<std::uint8_t>(b);
    }
  }
  return p;
}

RgbPicture flat(std::uint32_t w, std::uint32_t h, int v) {
  return make(w, h, [v](auto, auto) { return std::array<int, 3>{v, v, v}; });
}

TEST(Luma, IntegerWeights) {
  // The pure channels give 76, 150 and 29, which add up to 255, so white keeps its full value.
  struct Case {
    int r, g, b, y;
  } cases[] = {{255, 255, 255, 255}, {0, 0, 255, 29}, {128, 128, 128, 128},
               {0, 0, 0, 0},         {255, 0, 0, 76}, {0, 255, 0, 150}};
  for (const auto& c : cases) {
    const auto grey = luma(make(1, 1, [&](auto, auto) { return std::array<int, 3>{c.r, c.g, c.b}; }));
    EXPECT_EQ(grey.pixels, std::vector<std::uint8_t>{static_cast<std::uint8_t>(c.y)})
        << c.r << "," << c.g << "," << c.b;
  }
}

TEST(PerceptualHashes, GradientsAndFlatPictures) {
  const auto rising = make(640, 480, [](auto x, auto) {
    // Runs from 0 at x = 0 to 255 at x = 639, so brightness never falls from left to right.
    const int v = static_cast<int>(x * 255 / 639);
    return std::array<int, 3>{v, v, v};
  });
  const auto falling = make(640, 480, [](auto x, auto) {
    const int v = 255 - static_cast<int>(x * 255 / 639);
    return std::array<int, 3>{v, v, v};
  });
  EXPECT_EQ(dhash(rising), ~std::uint64_t{0});
  EXPECT_EQ(dhash(falling), 0u);

  // Equal neighbours leave a dhash bit clear, just as falling ones do. Black is tested separately
  // because its phash has no top bit.
  for (int v : {1, 128, 255}) {
    const auto grey = flat(300, 200, v);
    EXPECT_EQ(dhash(grey), 0u) << v;
    EXPECT_EQ(phash(grey) >> 63, 1u) << v;  // DC term above the threshold
  }
  EXPECT_EQ(phash(flat(300, 200, 0)), 0u);  // black: every coefficient zero, none above it

  // A 1 × 1 picture is enlarged to the grids and hashed like any other.
  EXPECT_EQ(dhash(flat(1, 1, 200)), 0u);
  EXPECT_EQ(phash(flat(1, 1, 200)) >> 63, 1u);
}

TEST(PerceptualHashes, FixedBitForBit) {
  // Values of this build; a debug and a release build must agree on them, as
  // must every later version, because they are stored and compared.
  const auto scene = make(257, 171, [](auto x, auto y) {
    // The remainders wrap, which puts sharp jumps beside smooth slopes: x * x / 97 reaches 675 at
    // the right edge and so passes 256 twice.
    return std::array<int, 3>{static_cast<int>((x * 7 + y * 3) % 256), static_cast<int>((x * x / 97 + y) % 256),
                              static_cast<int>((y * y / 51) % 256)};
  });
  const auto rising = make(640, 480, [](auto x, auto y) {
    return std::array<int, 3>{static_cast<int>(x * 255 / 639), static_cast<int>(y * 255 / 479), 40};
  });
  EXPECT_EQ(dhash(scene), 17507450969203264969ULL);
  EXPECT_EQ(phash(scene), 9659219608570657215ULL);
  EXPECT_EQ(phash(rising), 11694251118565916160ULL);
  // Six values, row by row for 3 x 2, compared exactly and without a tolerance.
  EXPECT_EQ(bfx_core::hashing::luma_at_size(scene, 3, 2), (std::vector<float>{91, 126, 119, 143, 130, 130}));
}

}  // namespace
