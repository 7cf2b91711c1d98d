#include "formats/source.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <numeric>

#include "core/tests/test_support.hpp"

namespace {

using namespace bfx_formats;
using bfx_formats::source::SeekFrom;
using bfx_formats::source::SourceReader;
using bfx_formats::source::StreamError;

Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
  return b;
}

struct FileFixture {
  bfx_test::TempDir dir;
  std::filesystem::path path;
  Bytes content;
  explicit FileFixture(std::size_t n) : path(dir / "data.bin"), content(pattern(n)) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  }
};

constexpr std::uint64_t kBlock = FileSource::kBlockSize;

TEST(FileSource, ReadsRangesAndRejectsOutOfRange) {
  FileFixture f(3 * kBlock + 100);  // the last block is short
  auto src = FileSource::open(f.path);
  ASSERT_TRUE(src);
  EXPECT_EQ(src->len(), f.content.size());
  // zero-length reads at the end and one past it
  EXPECT_EQ(src->read_at(src->len(), 0).value().size(), 0u);
  EXPECT_EQ(src->read_at(src->len() + 1, 0).error().kind(), FormatError::Kind::Truncated);
  // a read ending exactly at the end, and one byte more
  auto tail = src->read_at(src->len() - 50, 50);
  ASSERT_TRUE(tail);
  EXPECT_TRUE(std::equal(tail->begin(), tail->end(), f.content.end() - 50));
  EXPECT_EQ(src->read_at(src->len() - 50, 51).error(), FormatError::truncated());
  EXPECT_EQ(src->read_at(UINT64_MAX, 2).error(), FormatError::truncated());
}

TEST(FileSource, SpanningReadCachesBothBlocks) {
  FileFixture f(4 * kBlock);
  auto src = FileSource::open(f.path).value();
  auto got = src.read_at(kBlock - 10, 20);
  ASSERT_TRUE(got);
  EXPECT_TRUE(std::equal(got->begin(), got->end(), f.content.begin() + kBlock - 10));
  EXPECT_EQ(src.cached_blocks(), (std::vector<std::uint64_t>{0, 1}));
}

TEST(FileSource, NineBlocksEvictTheLeastRecentlyUsed) {
  FileFixture f(10 * kBlock);
  auto src = FileSource::open(f.path).value();
  for (std::uint64_t b = 0; b < 9; ++b) ASSERT_TRUE(src.read_at(b * kBlock + 5, 4));
  EXPECT_EQ(src.cached_blocks(), (std::vector<std::uint64_t>{8, 1, 2, 3, 4, 5, 6, 7}));
  // touching block 1 makes block 2 the oldest
  ASSERT_TRUE(src.read_at(kBlock, 1));
  ASSERT_TRUE(src.read_at(9 * kBlock, 1));
  EXPECT_EQ(src.cached_blocks(), (std::vector<std::uint64_t>{8, 1, 9, 3, 4, 5, 6, 7}));
}

TEST(FileSource, LargeReadsBypassTheCache) {
  FileFixture f(4 * kBlock);
  auto src = FileSource::open(f.path).value();
  auto big = src.read_at(3, FileSource::kBypassSize);
  ASSERT_TRUE(big);
  EXPECT_TRUE(std::equal(big->begin(), big->end(), f.content.begin() + 3));
  EXPECT_TRUE(src.cached_blocks().empty());
  auto below = src.read_at(3, FileSource::kBypassSize - 1);
  ASSERT_TRUE(below);
  EXPECT_EQ(src.cached_blocks(), (std::vector<std::uint64_t>{0, 1, 2}));
}

TEST(FileSource, ShrunkFileGivesTruncatedAndOpenFailsWithIo) {
  FileFixture f(2 * kBlock);
  auto src = FileSource::open(f.path).value();
  ASSERT_TRUE(src.read_at(0, 4));
  std::filesystem::resize_file(f.path, 100);
  EXPECT_EQ(src.read_at(kBlock + 5, 10).error().kind(), FormatError::Kind::Truncated);
  // the cache still serves what it could read before
  EXPECT_TRUE(src.read_at(10, 10));
  auto missing = FileSource::open(f.dir / "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_io());
  EXPECT_TRUE(missing.error().source().is_not_found());
  EXPECT_EQ(missing.error().to_string().rfind("i/o error: ", 0), 0u);
}

TEST(SliceAndWindow, RangesAndOverflow) {
  Bytes data = pattern(100);
  SliceSource slice(data);
  EXPECT_EQ(slice.read_at(100, 0).value().size(), 0u);
  EXPECT_EQ(slice.read_at(101, 0).error(), FormatError::truncated());
  EXPECT_EQ(slice.read_at(90, 10).value(), Bytes(data.begin() + 90, data.end()));

  Window w(slice, 10, 20);
  EXPECT_EQ(w.len(), 20u);
  EXPECT_EQ(w.read_at(0, 4).value(), Bytes(data.begin() + 10, data.begin() + 14));
  EXPECT_EQ(w.read_at(17, 4).error(), FormatError::truncated());
  // not clamped: the parent reports the missing part
  Window past(slice, 95, 20);
  EXPECT_EQ(past.read_at(0, 10).error(), FormatError::truncated());
  Window huge(slice, UINT64_MAX - 2, UINT64_MAX);
  EXPECT_EQ(huge.read_at(5, 1).error(), FormatError::truncated());
  EXPECT_EQ(Window::clamped(slice, 95, 20).len(), 5u);
  EXPECT_EQ(Window::clamped(slice, 500, 20).len(), 0u);
}

TEST(SourceReader, ReadsSeeksAndMapsErrors) {
  Bytes data = pattern(10);
  SliceSource slice(data);
  SourceReader reader(slice);
  std::uint8_t buf[4];
  EXPECT_EQ(reader.read(buf).value(), 4u);
  EXPECT_EQ(buf[3], data[3]);
  EXPECT_EQ(reader.seek(SeekFrom::End, 0).value(), 10u);
  EXPECT_EQ(reader.read(buf).value(), 0u);
  EXPECT_EQ(reader.seek(SeekFrom::Start, 0).value(), 0u);
  auto bad = reader.seek(SeekFrom::Current, -1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, StreamError::Kind::InvalidInput);
  EXPECT_EQ(bad.error().to_string(), "seek out of range");
  EXPECT_EQ(reader.position(), 0u);
  EXPECT_EQ(reader.seek(SeekFrom::End, 10).value(), 20u);
  EXPECT_EQ(reader.read(buf).value(), 0u);
  EXPECT_EQ(reader.seek(SeekFrom::Current, INT64_MAX).value(), 20ull + static_cast<std::uint64_t>(INT64_MAX));
  EXPECT_FALSE(reader.seek(SeekFrom::Current, INT64_MAX));
  EXPECT_EQ(reader.seek(SeekFrom::End, -10).value(), 0u);
  EXPECT_FALSE(reader.seek(SeekFrom::End, -11));

  // A window reaching past its parent: Truncated arrives as an unexpected end.
  Window past(slice, 5, 20);
  SourceReader over(past);
  std::uint8_t big[16];
  auto err = over.read(big);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().kind, StreamError::Kind::UnexpectedEof);
  EXPECT_EQ(err.error().to_string(), "file is truncated");
}

TEST(FormatError, DisplayTexts) {
  EXPECT_EQ(FormatError::truncated().to_string(), "file is truncated");
  EXPECT_EQ(FormatError::invalid("x").to_string(), "invalid data: x");
  EXPECT_EQ(FormatError::unsupported("y").to_string(), "unsupported: y");
}

}  // namespace
