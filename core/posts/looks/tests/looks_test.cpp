/*
 * Checks the looks from the pure functions up to rendered pictures. The first tests compare
 * settings, keys, queries and pixels without a database. The `Pictures` fixture then builds a
 * temporary catalog with one photo, writes flat grey JPEGs as its cached thumbnail or preview, and
 * calls `picture`. Grey levels, decoded sizes and the render counters show which source was used
 * and how often work was done.
 */
#include "core/posts/looks/looks.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <limits>
#include <thread>

#include "core/cache/project_cache.hpp"
#include "core/imaging/decode.hpp"
#include "core/imaging/encode.hpp"

namespace bfx_core::posts::looks {
namespace looks_test {
namespace fs = std::filesystem;

PhotoAdjust plain() { return PhotoAdjust{}; }

// Checks the key and the settings side by side: the key must be empty exactly when `develop_of`
// gives none.
TEST(Adjust, DevelopSettingsAndKeys) {
  struct Case {
    std::string name;
    PhotoAdjust adjust;
    std::string key;  // empty: develop_of gives none
  };
  PhotoAdjust look = plain();
  look.tone.exposure = 0.5f;
  look.amount = 80;
  look.brightness = 10;
  look.warmth = -5;
  // Exposure 2 times strength 0 leaves nothing to develop, so the key is empty although the tone
  // is set.
  PhotoAdjust zero_amount = plain();
  zero_amount.tone.exposure = 2;
  zero_amount.amount = 0;
  PhotoAdjust zero_amount_manual = zero_amount;
  // A manual contrast is not scaled by the amount, so it alone makes this a real change. The
  // unused tone still appears in the key, and 12.3456 is rounded to 12.346.
  zero_amount_manual.manual.contrast = 12.3456f;
  PhotoAdjust bad_lut = plain();
  bad_lut.lut = develop::LutRef{"not-a-lut", 50};
  PhotoAdjust tiny = plain();
  // Exposure 0.0004 rounds to "0" and drops the "t=" part; the saturation of 1 keeps the
  // adjustment from being empty.
  tiny.tone.exposure = 0.0004f;
  tiny.saturation = 1;
  PhotoAdjust not_finite = plain();
  not_finite.tone.exposure = 1;
  not_finite.amount = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Case> cases = {
      {"nothing", plain(), ""},
      {"look at 80 %", look, "t=0,0,0.5,0,0,0,0,0,0,0&m=80&q=10,0,0,-5"},
      {"amount 0 drops the look", zero_amount, ""},
      {"amount 0 keeps the manual values", zero_amount_manual, "t=0,0,2,0,0,0,0,0,0,0&m=0&a=0,0,0,12.346,0,0,0,0,0,0"},
      {"a LUT that is not one", bad_lut, ""},
      {"tone below half a thousandth", tiny, "q=0,0,1,0"},
      {"amount not finite counts as 100", not_finite, "t=0,0,1,0,0,0,0,0,0,0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(key(c.adjust), c.key);
    EXPECT_EQ(develop_of(c.adjust).has_value(), !c.key.empty());
  }
  EXPECT_EQ(key(std::nullopt), "");
  // The strength scales the look only: exposure 0.5 at 80 % plus brightness 10 %.
  auto d = develop_of(look);
  ASSERT_TRUE(d);
  EXPECT_NEAR(d->exposure, 0.5f * 0.8f + 0.1f, 1e-6);
  // Warmth is added to the temperature in full; scaled by the 80 % it would be -4.
  EXPECT_NEAR(d->temperature, -5.0f, 1e-6);
  EXPECT_NEAR(develop_of(not_finite)->exposure, 1.0f, 1e-6);
}

// Separates what is skipped (empty pieces, unknown or longer names), what is clamped (numbers out
// of range) and what makes the whole query invalid (missing "=", wrong counts, text that is no
// finite number).
TEST(Adjust, QueriesAreReadStrictly) {
  struct Case {
    std::string query;
    bool valid;
    // The defaults are those of an empty query, so a case names only what its text changes.
    std::uint32_t edge = 512;
    float exposure = 0;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"&&&", true},
      {"x=1&w=200", true, 200},
      {"tt=1,2&w=300", true, 300},
      {"w", false},
      {"w=0", true, 64},
      {"w=10", true, 64},
      {"w=100000", true, 2560},
      {"w=-5", false},
      {"w=+", false},
      {"w=+900", true, 900},
      {"t=1,2,3", false},
      {"t=0,0,9,0,0,0,0,0,0,0", true, 512, 5},
      {"t=0,0,1,0,0,0,0,0,0,0&t=0,0,2,0,0,0,0,0,0,0", true, 512, 2},
      {"t=0,0,1e0,0,0,0,0,0,0,nan", false},
      {"l=abc", false},
      {"l=,50", true},
      {"r=abc", false},
      {"r=-12", true},
      {"r=-", false},
      {"m=nan", false},
      {"m=inf", false},
      {"q=1,2,3,4", true},
      {"q=1,2,3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto q = from_query(c.query);
    ASSERT_EQ(q.has_value(), c.valid);
    // A refused query has no values to compare.
    if (!q) continue;
    EXPECT_EQ(q->edge, c.edge);
    EXPECT_EQ(q->adjust.tone.exposure, c.exposure);
  }
  // An empty LUT id is accepted by the reader. The amount 250 comes back as 100 and the brightness
  // -300 as -100.
  auto lut = from_query("l=,50&m=250&q=-300,0,0,5");
  ASSERT_TRUE(lut && lut->adjust.lut);
  EXPECT_EQ(lut->adjust.lut->id, "");
  EXPECT_EQ(lut->adjust.lut->amount, 50);
  EXPECT_EQ(lut->adjust.amount, 100);
  EXPECT_EQ(lut->adjust.brightness, -100);
  // A key reads back as the look it was made from.
  PhotoAdjust look = plain();
  look.tone.exposure = 0.5f;
  look.amount = 80;
  look.brightness = 10;
  auto back = from_query(key(look));
  ASSERT_TRUE(back);
  // Keys are compared instead of the structs, so only differences that survive the rounding to
  // three decimals count.
  EXPECT_EQ(key(back->adjust), key(look));
}

// One value for all three channels of each pixel gives an even grey, so a single pixel stands for
// the whole picture.
imaging::RgbPicture flat(std::uint32_t w, std::uint32_t h, std::uint8_t v) {
  return {w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3, v)};
}

TEST(Adjust, ApplyingBrightensInBandsAndLeavesIdentityAlone) {
  const develop::lut::Library luts;
  PhotoAdjust brighter = plain();
  brighter.tone.exposure = 1;
  // 10 rows and exactly 256 rows take the path without bands; 600 rows are split into 256, 256 and
  // 88.
  for (std::uint32_t h : {10u, 256u, 600u}) {
    SCOPED_TRACE(h);
    auto picture = flat(40, h, 90);
    apply(picture, brighter, luts);
    // Every band gets the same change on a flat picture.
    EXPECT_GT(picture.pixels.front(), 90);
    // At 600 rows the first byte lies in the first band and the last byte in the shorter third
    // one, so a skipped or differently treated band would show.
    EXPECT_EQ(picture.pixels.front(), picture.pixels.back());
    auto untouched = flat(40, h, 90);
    apply(untouched, plain(), luts);
    EXPECT_EQ(untouched, flat(40, h, 90));
  }
}

// GoogleTest builds a new fixture for each test, so each starts with an empty `Cache`, zero
// counters and its own directory.
class Pictures : public ::testing::Test {
 protected:
  fs::path dir;
  std::shared_ptr<db::Database> db;
  develop::lut::Library luts;
  Cache pictures;
  std::int64_t photo = 0;

  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "bfx-posts-adjust-XXXXXX").string();
    // `mkdtemp` overwrites the X characters in place, so it needs the writable buffer of
    // `pattern`, which afterwards holds the real path.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    db = *db::Database::open(dir / "catalog.db");
    // The photo belongs to project 1, "pa". "pb" has no photos and serves to ask for the photo
    // through the wrong project.
    sql("INSERT INTO projects (uuid, name, created_at, updated_at) VALUES ('pa', 'pa', 1, 1);"
        "INSERT INTO projects (uuid, name, created_at, updated_at) VALUES ('pb', 'pb', 1, 1);"
        "INSERT INTO project_folders (project_id, path, added_at) VALUES (1, '/f', 1);"
        "INSERT INTO photos (id, project_id, folder_id, path, rel_path, file_name, extension, format, file_size, "
        "file_mtime, imported_at, width, height, thumb_rev) VALUES (5, 1, 1, '/p/5.jpg', 'x', 'x', 'jpg', 'jpeg', "
        "1, 1, 1, 1600, 1200, 1)");
    photo = 5;
  }
  void TearDown() override {
    // The database is closed before its directory is removed.
    db.reset();
    fs::remove_all(dir);
  }
  void sql(const std::string& text) {
    auto ok = db->write([&](db::Connection& c) { return c.execute_batch(text); });
    ASSERT_TRUE(ok) << ok.error().to_string();
  }
  // Stores a flat JPEG as the photo's cached thumbnail or preview, always under "pa". The photo's
  // revision is not raised, so pictures already rendered would still be served.
  void cached(cache::CacheKind kind, std::uint32_t w, std::uint32_t h, std::uint8_t v) {
    auto jpeg = imaging::encode::encode_jpeg(flat(w, h, v), 95);
    ASSERT_TRUE(jpeg);
    ASSERT_TRUE(cache::ProjectCache(dir / "projects" / "pa").write(kind, photo, *jpeg));
  }
  imaging::RgbPicture made(const PhotoAdjust& a, std::uint32_t edge, std::string_view project = "pa") {
    auto bytes = picture(*db, luts, pictures, dir / "projects", project, photo, a, edge);
    EXPECT_TRUE(bytes) << bytes.error().to_string();
    if (!bytes) return {};
    // 4096 is above the largest edge of 2560, so decoding does not shrink the result and its size
    // is the one `picture` produced.
    return imaging::decode::decode_jpeg_scaled(*bytes, 4096)->picture;
  }
};

TEST_F(Pictures, SmallEdgesComeFromTheThumbnailLargerFromThePreview) {
  // Nothing is cached yet, so this fails. The same request succeeds further down, which also shows
  // that a failure is not remembered and gives its render place back.
  auto none = picture(*db, luts, pictures, dir / "projects", "pa", photo, plain(), 512);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().user_message(), "not found: no preview yet");
  // Told apart by their grey level.
  cached(cache::CacheKind::Thumb, 512, 384, 60);
  cached(cache::CacheKind::Preview, 1600, 1200, 200);
  const auto thumb = made(plain(), 512);
  EXPECT_EQ(thumb.size(), (imaging::Size{512, 384}));
  // JPEG is lossy, so grey levels are compared with a margin of 2; the sources are 140 levels
  // apart.
  EXPECT_NEAR(thumb.pixels[0], 60, 2);
  // 513 is the first edge served from the preview: 1200 * 513 / 1600 = 384.75, which gives 385
  // rows.
  const auto preview = made(plain(), 513);
  EXPECT_EQ(preview.size(), (imaging::Size{513, 385}));
  EXPECT_NEAR(preview.pixels[0], 200, 2);
  // An edge of 10 is raised to 64, and 512 by 384 scaled to that is 64 by 48.
  EXPECT_EQ(made(plain(), 10).size(), (imaging::Size{64, 48}));
  PhotoAdjust brighter = plain();
  brighter.tone.exposure = 1;
  EXPECT_GT(made(brighter, 513).pixels[0], preview.pixels[0] + 10);
  // The photo exists but not in "pb". `current` refuses it before the cache is consulted, although
  // "pa" has this very picture there.
  auto other = picture(*db, luts, pictures, dir / "projects", "pb", photo, plain(), 512);
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().is(ErrorKind::NotFound));
}

TEST_F(Pictures, ConcurrentRequestsAllGetTheirPicture) {
  cached(cache::CacheKind::Preview, 1600, 1200, 120);
  const RenderStats before = pictures.stats();
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized, and each thread writes only its own element,
  // so no lock is needed.
  std::vector<std::size_t> sizes(8, 0);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      PhotoAdjust a = plain();
      // Gives 3, 13, 23 and 33. The added 3 keeps the first from being zero, which would be the
      // plain photo with an empty key.
      a.brightness = static_cast<float>(i % 4) * 10 + 3;  // four keys, each twice
      auto bytes = picture(*db, luts, pictures, dir / "projects", "pa", photo, a, 800);
      sizes[i] = bytes ? bytes->size() : 0;
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_GT(sizes[i], 0u) << i;
  // Requests `i` and `i + 4` share a key, so both get the same bytes, whichever of them rendered.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(sizes[i], sizes[i + 4]) << i;
  // Each key is rendered once, and never more than two at a time.
  const RenderStats after = pictures.stats();
  // Eight requests make four renders: the second of a pair either waits for the first or finds its
  // picture already filed.
  EXPECT_EQ(after.renders - before.renders, 4u);
  EXPECT_LE(after.most_at_once, 2);
  EXPECT_GE(after.most_at_once, 1);
}

TEST_F(Pictures, EachCacheKeepsItsOwnPictures) {
  cached(cache::CacheKind::Preview, 1600, 1200, 120);
  Cache other;
  // The edge of 700 takes the preview, the only kind cached in this test. Asking twice shows the
  // counter rises for a render and not for a cache hit.
  ASSERT_TRUE(picture(*db, luts, pictures, dir / "projects", "pa", photo, plain(), 700));
  ASSERT_TRUE(picture(*db, luts, pictures, dir / "projects", "pa", photo, plain(), 700));
  EXPECT_EQ(pictures.stats().renders, 1u) << "the second request is answered from the cache";
  // Another application's cache has nothing of the first: it renders its own.
  ASSERT_TRUE(picture(*db, luts, other, dir / "projects", "pa", photo, plain(), 700));
  EXPECT_EQ(other.stats().renders, 1u);
  EXPECT_EQ(pictures.stats().renders, 1u);
}

}  // namespace looks_test
}  // namespace bfx_core::posts::looks
