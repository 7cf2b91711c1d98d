#include "core/catalog/videos.hpp"

#include <gtest/gtest.h>

#include "core/catalog/tests/library_test.hpp"

using namespace bfx_core;
namespace videos = bfx_core::catalog::videos;
using Range = videos::Range;
using OptMs = std::optional<std::int64_t>;

namespace {

struct VideoRangeTest : bfx_test::LibraryTest {
  Result<std::optional<Range>> range_of(std::int64_t id) {
    return cat.db->read([&](db::Connection& c) { return videos::range_in(c, id); });
  }
  std::int64_t clip(std::int64_t duration_ms, OptMs in, OptMs out) {
    auto s = photo_spec("c" + std::to_string(next_++) + ".mp4");
    s.format = "mp4";
    const auto id = lib.photo(s);
    auto ms = [](OptMs v) { return v ? std::to_string(*v) : std::string("NULL"); };
    lib.exec("INSERT INTO video_metadata (photo_id, duration_ms, mark_in_ms, mark_out_ms) VALUES (" +
             std::to_string(id) + ", " + std::to_string(duration_ms) + ", " + ms(in) + ", " + ms(out) + ")");
    return id;
  }
  int next_ = 0;
};

TEST_F(VideoRangeTest, MarkedRanges) {
  struct Case {
    std::int64_t duration;
    OptMs in, out;
    std::optional<Range> want;
  };
  const Case cases[] = {
      {10000, 2000, {}, Range{2000, 10000}},
      {10000, {}, 4000, Range{0, 4000}},
      {10000, {}, 50000, Range{0, 10000}},  // the out mark is held to the end
      {10000, 8000, 3000, std::nullopt},    // in after out
      {10000, 12000, {}, std::nullopt},     // in past the end, out unset
      {10000, 12000, 15000, std::nullopt},  // out held to the end, before in
      {0, {}, 5, Range{0, 1}},              // no duration: the end is at least 1 ms
      {10000, 0, 0, std::nullopt},          // marks stored as 0 and 0
      {10000, {}, {}, std::nullopt},        // no marks: the whole clip
  };
  for (const auto& c : cases) {
    const auto id = clip(c.duration, c.in, c.out);
    auto got = range_of(id);
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(*got, c.want) << "duration " << c.duration << " in " << c.in.value_or(-1) << " out "
                            << c.out.value_or(-1);
  }
}

TEST_F(VideoRangeTest, PhotoWithoutClipRowHasNoRange) {
  const auto id = lib.photo(photo_spec("a.jpg"));
  auto got = range_of(id);
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_FALSE(*got);
}

TEST_F(VideoRangeTest, DatabaseErrorIsReturned) {
  const auto id = clip(10000, 1000, {});
  lib.exec_raw("DROP TABLE video_metadata");
  EXPECT_FALSE(range_of(id));
}

}  // namespace
