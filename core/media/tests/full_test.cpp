/*
 * Runs the full-size picture code against a temporary catalog and real files. The fixture's
 * renderer counts its calls and returns four fixed bytes, which lets a test tell a render from a
 * cache hit or an original served by path. File times are set by hand to steer freshness and the
 * order of deletion. Where waiting matters, the test holds the render slots or the decode budget
 * itself and sends the request from a second thread.
 */
#include "core/media/full.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/catalog/projects.hpp"
#include "core/imaging/budget.hpp"
#include "core/imaging/encode.hpp"
#include "core/media/render_slots.hpp"
#include "core/tests/file_access.hpp"
#include "core/tests/test_support.hpp"
#include "formats/jpeg.hpp"
#include "formats/tests/builders.hpp"

namespace {

namespace fs = std::filesystem;
using bfx_core::media::full_resolution;
using bfx_core::media::FullPicture;
using Bytes = std::vector<std::uint8_t>;

// The size matters too: the trim test below counts four bytes for each cached picture.
const Bytes kRendered = {0xFF, 0xD8, 0xFF, 0xD9};

// Access time first, then modification time, both in whole seconds. The code under test takes its
// freshness from the second.
void set_times(const fs::path& p, std::int64_t atime_s, std::int64_t mtime_s) {
  struct timespec t[2] = {{static_cast<time_t>(atime_s), 0}, {static_cast<time_t>(mtime_s), 0}};
  ::utimensat(AT_FDCWD, p.c_str(), t, 0);
}
// The struct starts zeroed, so a failed stat gives time 0 and fails the comparisons with the
// current time.
struct stat stat_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st;
}

class Full : public ::testing::Test, public bfx_test::TempCatalog {
 protected:
  bfx_test::TempDir originals;
  bfx_test::TempDir cache_dir;
  std::int64_t project_id = 0;
  std::string uuid;
  std::int64_t folder_id = 0;
  // Atomic because a request may call the renderer from a thread of its own.
  std::atomic<int> renders{0};
  bfx_core::media::Renderer render = [this](const bfx_core::media::PhotoRow&, const bfx_formats::FileKind&) {
    ++renders;
    return bfx_core::Result<Bytes>(kRendered);
  };

  void SetUp() override {
    auto p = bfx_core::catalog::projects::create(*db, "P", std::nullopt);
    project_id = p->id;
    uuid = p->uuid;
    // Every photo row needs a folder to refer to, so one is made for the whole fixture.
    folder_id = *db->write([&](bfx_core::db::Connection& tx) -> bfx_core::Result<std::int64_t> {
      auto ok = tx.execute("INSERT INTO project_folders (project_id, path, added_at) VALUES (?1, ?2, 1)", project_id,
                           originals.path().string());
      if (!ok) return bfx_core::fail(ok.error());
      return tx.last_insert_rowid();
    });
  }
  // The limit belongs to the process, not to the fixture, so a small one left behind would reach
  // the next test.
  void TearDown() override { bfx_core::media::set_full_cache_limit(2 * bfx_core::media::kGiB); }

  fs::path projects() const { return cache_dir / "projects"; }
  bfx_core::cache::ProjectCache cache() const { return bfx_core::cache::ProjectCache(projects() / uuid); }
  // Writes the file and its catalog row. The format, size and time columns hold fixed values
  // because photo_row does not read them. The name needs an extension, since substr(1) throws on
  // an empty one; its case is kept, so "c.MP4" is stored as "MP4".
  std::int64_t photo(const std::string& name, const Bytes& content, std::optional<int> w = {},
                     std::optional<int> h = {}, std::optional<int> orientation = {}) {
    const fs::path p = originals / name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    const std::string ext = p.extension().string().substr(1);
    return *db->write([&](bfx_core::db::Connection& tx) -> bfx_core::Result<std::int64_t> {
      auto ok = tx.execute(
          "INSERT INTO photos (project_id, folder_id, path, rel_path, file_name, extension, format, file_size, "
          "file_mtime, imported_at, width, height, orientation) VALUES (?1, ?2, ?3, ?4, ?4, ?5, 'raw', 1, 1, 1, ?6, "
          "?7, ?8)",
          project_id, folder_id, p.string(), name, ext, w, h, orientation);
      if (!ok) return bfx_core::fail(ok.error());
      return tx.last_insert_rowid();
    });
  }
  // A little-endian TIFF header whose directory at offset 8 has no entries. That is enough to be
  // recognised by content, and the counting renderer does not decode it.
  static Bytes tiff() { return {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0}; }
};

TEST_F(Full, OriginalsTheWebViewShowsAreServedAsTheyAre) {
  const Bytes jpeg = bfx_test::make_jpeg({});
  const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 0};
  const auto a = photo("a.jpg", jpeg);
  const auto b = photo("b.png", png);
  const auto c = photo("c.png", jpeg);  // the content decides
  for (auto [id, mime] : {std::pair{a, "image/jpeg"}, std::pair{b, "image/png"}, std::pair{c, "image/jpeg"}}) {
    auto got = full_resolution(*db, projects(), id, render);
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ(got->kind, FullPicture::Kind::File);
    EXPECT_EQ(got->mime, mime);
    EXPECT_EQ(got->path.parent_path(), originals.path());
  }
  EXPECT_EQ(renders, 0);
  // Serving an original by path must not create even the cache folder.
  EXPECT_FALSE(fs::exists(projects()));
}

TEST_F(Full, OtherKindsAreRenderedOnceThenServedFromTheCache) {
  const auto id = photo("x.jpg", tiff());  // says JPEG, is a TIFF
  // The request that renders gets the bytes themselves; later ones get the path of the cached
  // file.
  auto first = full_resolution(*db, projects(), id, render);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->kind, FullPicture::Kind::Bytes);
  EXPECT_EQ(first->bytes, kRendered);
  const fs::path cached = cache().path(bfx_core::cache::CacheKind::Full, id);
  ASSERT_TRUE(fs::exists(cached));
  auto second = full_resolution(*db, projects(), id, render);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->kind, FullPicture::Kind::File);
  EXPECT_EQ(second->path, cached);
  EXPECT_EQ(renders, 1);

  // Same modification time: still fresh. An original changed later: rendered again.
  const auto original = originals / "x.jpg";
  // Both times are 5000, and an equal time counts as fresh, so the next request must not render.
  // Moving the original to 6000 further down makes the cache file one second of file time too old
  // for it.
  set_times(cached, 1000, 5000);
  set_times(original, 1000, 5000);
  ASSERT_TRUE(full_resolution(*db, projects(), id, render));
  EXPECT_EQ(renders, 1);
  set_times(original, 1000, 6000);
  auto third = full_resolution(*db, projects(), id, render);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->kind, FullPicture::Kind::Bytes);
  EXPECT_EQ(renders, 2);
}

TEST_F(Full, ServingACachedPictureMarksItUsedForTheTrim) {
  const auto old = photo("old.tif", tiff());
  const auto mid = photo("mid.tif", tiff());
  const auto served = photo("served.tif", tiff());
  for (auto id : {old, mid, served}) ASSERT_TRUE(full_resolution(*db, projects(), id, render));
  const auto file = [&](std::int64_t id) { return cache().path(bfx_core::cache::CacheKind::Full, id); };
  const auto now = static_cast<std::int64_t>(::time(nullptr));
  // The original has to be older than the cache files' time of now; otherwise the request would
  // render again instead of serving the cached file.
  set_times(originals / "served.tif", 1000, now - 100);
  // By access time the order is served, old, mid. Without the mark set by serving, the trim would
  // delete the served file first.
  set_times(file(old), 2000, now);
  set_times(file(mid), 3000, now);
  set_times(file(served), 1000, now);  // used longest ago until served again
  auto got = full_resolution(*db, projects(), served, render);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->kind, FullPicture::Kind::File);
  // The few seconds of slack allow for the time that passes between reading the clock and serving
  // the file.
  EXPECT_GE(stat_of(file(served)).st_atim.tv_sec, now - 5);
  // The modification time must not move, because freshness is judged by it.
  EXPECT_EQ(stat_of(file(served)).st_mtim.tv_sec, now);
  // 12 bytes over a limit of 11: the two least recently used go.
  bfx_core::media::set_full_cache_limit(3 * kRendered.size() - 1);
  // The target is 11 / 4 * 3 = 6, so the total goes from 12 to 8 and then to 4, and the third file
  // stays.
  bfx_core::media::trim_full_cache(cache());
  EXPECT_FALSE(fs::exists(file(old)));
  EXPECT_FALSE(fs::exists(file(mid)));
  EXPECT_TRUE(fs::exists(file(served)));
}

TEST_F(Full, TrimDeletesOldestDownToThreeQuarters) {
  const auto root = cache().root() / "full";
  std::vector<fs::path> files;
  for (int i = 0; i < 6; ++i) {
    fs::path p = root / "0a" / (std::to_string(i) + ".jpg");
    fs::create_directories(p.parent_path());
    std::ofstream(p) << std::string(100, 'x');
    // Access times run from 1050 for file 0 down to 1000 for file 5, while the modification times
    // are all equal, so only the access time can give the expected order.
    set_times(p, 1000 + (5 - i) * 10, 1000);  // file 5 is the oldest
    files.push_back(p);
  }
  std::ofstream(root / "loose.jpg") << std::string(1000, 'x');  // one level down: not a cache entry
  // The six files add up to exactly 600. If the loose 1000-byte file were counted, this trim would
  // already delete something.
  bfx_core::media::set_full_cache_limit(600);
  bfx_core::media::trim_full_cache(cache());
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(fs::exists(files[i])) << i;  // at the limit: nothing to do
  bfx_core::media::set_full_cache_limit(500);
  // The target is 500 / 4 * 3 = 375. Two deletions leave 400, still above it, so a third file goes
  // and 300 remain.
  bfx_core::media::trim_full_caches(cache_dir.path());
  // 600 > 500: delete oldest until at most 375 remain.
  EXPECT_EQ(fs::exists(files[5]) + fs::exists(files[4]) + fs::exists(files[3]), 0);
  EXPECT_TRUE(fs::exists(files[0]) && fs::exists(files[1]) && fs::exists(files[2]));
  EXPECT_TRUE(fs::exists(root / "loose.jpg"));
}

TEST_F(Full, TwoRequestsForOneUncachedPictureRenderOnce) {
  const auto id = photo("t.tif", tiff());
  // Two renders elsewhere hold both slots, so the request has to wait.
  std::optional<bfx_core::media::RenderSlot> first_busy(bfx_core::media::RenderSlot::acquire());
  std::optional<bfx_core::media::RenderSlot> second_busy(bfx_core::media::RenderSlot::acquire());
  // Filled by the request's thread and read only after the join.
  std::optional<bfx_core::Result<FullPicture>> got;
  std::thread request([&] { got = full_resolution(*db, projects(), id, render); });
  // A parked request has already passed its first look at the cache. The picture written next can
  // therefore be found only by the second look, the one made while holding a slot.
  bfx_core::media::wait_for_waiters(1);
  // Meanwhile another request rendered the picture and cached it.
  EXPECT_TRUE(cache().write(bfx_core::cache::CacheKind::Full, id, kRendered));
  // One free slot is enough for the request; the other stays taken until it has finished.
  first_busy.reset();
  request.join();
  second_busy.reset();
  ASSERT_TRUE(*got) << got->error().to_string();
  EXPECT_EQ((*got)->kind, FullPicture::Kind::File);
  EXPECT_EQ((*got)->path, cache().path(bfx_core::cache::CacheKind::Full, id));
  EXPECT_EQ(renders, 0);
  // The request's own slot must be back as well, although it returned early from the second look.
  EXPECT_EQ(bfx_core::media::slots_held(), 0);
}

TEST_F(Full, FailuresAndClips) {
  const auto gone = photo("gone.tif", tiff());
  // The catalog row stays, so the lookup succeeds and the failure comes from the missing file.
  fs::remove(originals / "gone.tif");
  auto got = full_resolution(*db, projects(), gone, render);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), bfx_core::ErrorKind::Io);
  EXPECT_TRUE(got.error().source().is_not_found());
  // No photo has this id, so the request ends at the catalog with a different kind of error.
  got = full_resolution(*db, projects(), 9999, render);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), bfx_core::ErrorKind::NotFound);

  // The upper-case extension must still count as video. The content does not matter, because clips
  // are answered before the original is opened.
  const auto clip = photo("c.MP4", {0});
  got = full_resolution(*db, projects(), clip, render);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "poster");
  // The poster lives in the preview cache, not in the full-size one.
  ASSERT_TRUE(cache().write(bfx_core::cache::CacheKind::Preview, clip, kRendered));
  got = full_resolution(*db, projects(), clip, render);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->path, cache().path(bfx_core::cache::CacheKind::Preview, clip));

  const auto failing = photo("f.tif", tiff());
  bfx_core::media::Renderer broken = [](const bfx_core::media::PhotoRow&, const bfx_formats::FileKind&) {
    // std::unexpect builds the Result directly in its error state.
    return bfx_core::Result<Bytes>(std::unexpect, bfx_core::CoreError::decode("broken"));
  };
  got = full_resolution(*db, projects(), failing, broken);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), bfx_core::ErrorKind::Decode);
  // The failed render returns before the cache is written, so no file is left that a later request
  // would take for the picture.
  EXPECT_FALSE(fs::exists(cache().path(bfx_core::cache::CacheKind::Full, failing)));
  // The slot taken for the failed render is given back by its destructor.
  EXPECT_EQ(bfx_core::media::slots_held(), 0);
}

TEST_F(Full, UnreadableOriginalWithAnUnknownExtensionIsServedAsItIs) {
  const auto id = photo("odd.xyz", tiff());
  ::chmod((originals / "odd.xyz").c_str(), 0);
  // Declared outside the block so that the result can be checked after the permission guard is
  // gone.
  std::optional<bfx_core::Result<FullPicture>> got;
  {
    // A privileged user may open a file of mode 0, so the guard makes the permissions count while
    // the request runs.
    bfx_test::HonourFilePermissions drop;
    // stat needs no read permission on the file itself, so the check for a missing original
    // passes. Opening it fails, the content stays unknown, and the extension has no kind either,
    // which leaves the JPEG fallback.
    got = full_resolution(*db, projects(), id, render);
  }
  ASSERT_TRUE(*got);
  EXPECT_EQ((*got)->kind, FullPicture::Kind::File);
  EXPECT_EQ((*got)->mime, "image/jpeg");
}

TEST(WithOrientation, AddsAnExifSegmentAfterSoiOrJfif) {
  // The segment that follows the first two bytes is not APP0, so the new one goes in at offset 2.
  const Bytes bare = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x02, 0xFF, 0xD9};
  const Bytes out = bfx_core::media::with_orientation(bare, 6);
  ASSERT_EQ(out.size(), bare.size() + 36);
  const Bytes expected_segment = {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 0x2A, 0, 0, 0, 8,
                                  0,    1,    0x01, 0x12, 0,   3,   0,   0,   0, 1, 0,   6,   0, 0,    0, 0, 0, 0};
  EXPECT_EQ(Bytes(out.begin() + 2, out.begin() + 38), expected_segment);
  const Bytes jfif = bfx_test::make_jpeg({});
  const Bytes after = bfx_core::media::with_orientation(jfif, 3);
  // APP0 starts at offset 2 and its length field at 4. The length includes the field itself, so
  // the segment ends at 4 plus the length.
  const std::size_t app0_end = 4 + (jfif[4] << 8 | jfif[5]);
  EXPECT_EQ(after[app0_end], 0xFF);
  EXPECT_EQ(after[app0_end + 1], 0xE1);
  // Byte 29 of the inserted segment is the low byte of the orientation; byte 28, the high one, is
  // 0 for all valid values.
  EXPECT_EQ(after[app0_end + 29], 3);
  // Reading the result back shows that the new segment leaves a JPEG the parser can still walk.
  const auto info = bfx_formats::jpeg::info(after);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->orientation, 3);
  // Five bytes pass the size check, so it is the missing JPEG marker that leaves them unchanged.
  const Bytes not_jpeg = {1, 2, 3, 4, 5};
  EXPECT_EQ(bfx_core::media::with_orientation(not_jpeg, 6), not_jpeg);
}

// A TIFF-based RAW holding embedded JPEGs of the given sizes.
Bytes raw_with_previews(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& sizes,
                        std::optional<std::uint16_t> exif_orientation = {}) {
  bfx_test::TiffBuilder t;
  // -1 means that there is no directory yet, so the first one is not linked from another.
  int previous = -1;
  for (auto [w, h] : sizes) {
    const int ifd = t.ifd();
    if (previous >= 0) t.link(previous, ifd);
    bfx_test::JpegSpec jpeg_spec;
    jpeg_spec.width = w;
    jpeg_spec.height = h;
    // Without this the JPEG declares no orientation, which is a case of its own: the catalog's
    // value is then used.
    if (exif_orientation) {
      bfx_test::TiffBuilder exif(true);
      const int e = exif.ifd();
      // 274 is the TIFF tag for the orientation, here placed in the JPEG's own EXIF block and not
      // in the RAW's directory.
      exif.shorts(e, 274, {*exif_orientation});
      jpeg_spec.exif_tiff = exif.build();
    }
    const Bytes jpeg = bfx_test::make_jpeg(jpeg_spec);
    const int blob = t.blob(jpeg);
    // In TIFF the tags 513 and 514 give the offset and the length of an embedded JPEG. The offset
    // is known only when the file is laid out, hence a pointer to the blob instead of a number.
    t.blob_pointer(ifd, 513, blob);
    t.longs(ifd, 514, {static_cast<std::uint32_t>(jpeg.size())});
    previous = ifd;
  }
  return t.build();
}

TEST_F(Full, NearFullSizeEmbeddedJpegsServeRawFiles) {
  struct Case {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> previews;
    std::optional<std::uint16_t> exif;
    int catalog_orientation;
    bool embedded;
  };
  const Case cases[] = {
      {{{160, 120}, {5472, 3648}}, {}, 1, true},  // 90% of 6000 x 4000 on both edges
      {{{5300, 3648}}, {}, 1, false},             // too narrow
      {{{5472, 3648}}, uint16_t{1}, 6, false},    // declares another orientation: render
      {{{5472, 3648}}, uint16_t{6}, 6, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The counter runs on over all cases, so each one compares with the value before its own
    // request.
    const int before = renders;
    const auto id = photo("r" + std::to_string(n++) + ".cr2", raw_with_previews(c.previews, c.exif), 6000, 4000,
                          c.catalog_orientation);
    auto got = full_resolution(*db, projects(), id, render);
    ASSERT_TRUE(got) << got.error().to_string();
    // Embedded and rendered pictures both come back as bytes on the first request, so the kind
    // does not tell them apart; the render count does.
    EXPECT_EQ(got->kind, FullPicture::Kind::Bytes);
    EXPECT_EQ(renders - before, c.embedded ? 0 : 1) << n;
    if (c.embedded) {
      const auto info = bfx_formats::jpeg::info(got->bytes);
      ASSERT_TRUE(info);
      // In the first case this also shows that the larger of the two previews was taken, not the
      // first one.
      EXPECT_EQ(info->width, 5472u);
    }
  }
  // Catalog orientation 6 and no EXIF orientation: the served JPEG carries one.
  const auto id = photo("o.cr2", raw_with_previews({{5472, 3648}}), 4000, 6000, 6);
  auto got = full_resolution(*db, projects(), id, render);
  ASSERT_TRUE(got);
  const auto info = bfx_formats::jpeg::info(got->bytes);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->orientation, 6);
}

}  // namespace

namespace {

TEST_F(Full, SmallReadersOfTheOriginal) {
  // One byte is no valid RAW file. That does no harm, because raw_original goes by the extension
  // alone, in either case of letters.
  const auto raw = photo("r.CR2", {1}, 6000, 4000, 8);
  const auto jpg = photo("j.jpg", {1});
  auto found = bfx_core::media::raw_original(*db, raw);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->path, originals / "r.CR2");
  EXPECT_EQ((*found)->raw_kind, bfx_formats::RawKind::TiffBased);
  EXPECT_EQ((*found)->hint.width, 6000u);
  EXPECT_EQ((*found)->hint.orientation, 8);
  // The hint is filled from the catalog only, so fields such as the camera make stay unset.
  EXPECT_FALSE((*found)->hint.camera_make);
  found = bfx_core::media::raw_original(*db, jpg);
  // Success with an empty optional means that the photo exists but is not RAW; an unknown photo,
  // checked below, is an error.
  ASSERT_TRUE(found);
  EXPECT_FALSE(*found);
  EXPECT_FALSE(bfx_core::media::raw_original(*db, 777));
  set_times(originals / "j.jpg", 10, 1234);
  // 1234 seconds of file time are 1234000 ms.
  EXPECT_EQ(bfx_core::media::original_mtime(*db, jpg), 1234000);
  EXPECT_EQ(bfx_core::media::original_mtime(*db, 777), std::nullopt);
  fs::remove(originals / "j.jpg");
  // The row still exists here; the missing file alone is enough to give none.
  EXPECT_EQ(bfx_core::media::original_mtime(*db, jpg), std::nullopt);
}

}  // namespace

namespace {

TEST_F(Full, RenderAndDecodeTheOriginal) {
  bfx_core::imaging::RgbPicture picture{16, 8, std::vector<std::uint8_t>(16 * 8 * 3, 200)};
  auto jpeg = bfx_core::imaging::encode::encode_jpeg(picture, 90);
  ASSERT_TRUE(jpeg);
  const auto id = photo("pic.jpg", *jpeg, 16, 8, 6);
  auto row = bfx_core::media::photo_row(*db, id);
  ASSERT_TRUE(row);
  // Uses the real renderer, which takes the orientation from the row's hint.
  auto rendered = bfx_core::media::render(*row, bfx_formats::FileKind::jpeg());
  ASSERT_TRUE(rendered) << rendered.error().to_string();
  const auto info = bfx_formats::jpeg::info(*rendered);
  ASSERT_TRUE(info);
  // Turned upright by the catalog's orientation 6.
  EXPECT_EQ(info->width, 8u);
  EXPECT_EQ(info->height, 16u);
  auto decoded = bfx_core::media::decode_original(*db, id, 4);
  ASSERT_TRUE(decoded) << decoded.error().to_string();
  // Upright the picture is 8 x 16. Fitting the long edge into 4 divides both edges by 4 and gives
  // 2 x 4.
  EXPECT_EQ(decoded->picture.width, 2u);
  EXPECT_EQ(decoded->picture.height, 4u);
  ASSERT_TRUE(decoded->full_size);
  EXPECT_FALSE(bfx_core::media::decode_original(*db, 4242, 4));
}

// A 16 x 16 RGB TIFF, uncompressed, in one strip.
Bytes small_tiff() {
  // The header puts the first directory at offset 8, right behind these eight bytes.
  Bytes out = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put16 = [&](unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto put32 = [&](unsigned v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  // The directory takes 2 + 9 * 12 + 4 = 114 bytes from offset 8 and ends at 122, where the three
  // sample depths lie. They take 6 bytes, so the strip starts at 128 and holds 16 * 16 * 3 = 768
  // bytes. Adding an entry moves both offsets by 12.
  struct Entry {
    unsigned tag, type, count, value;
  } entries[] = {{256, 3, 1, 16},  {257, 3, 1, 16}, {258, 3, 3, 122}, {259, 3, 1, 1},  {262, 3, 1, 2},
                 {273, 4, 1, 128}, {277, 3, 1, 3},  {278, 3, 1, 16},  {279, 4, 1, 768}};
  // The number of entries; it must match the array above.
  put16(9);
  for (const Entry& e : entries) {
    put16(e.tag);
    put16(e.type);
    put32(e.count);
    put32(e.value);  // a SHORT value sits in the low half, little-endian
  }
  // A zero offset ends the chain of directories.
  put32(0);
  for (int i = 0; i < 3; ++i) put16(8);
  // The cast keeps the low byte, so the values run from 0 to 255 three times.
  for (int i = 0; i < 768; ++i) out.push_back(static_cast<std::uint8_t>(i));
  return out;
}

// A full-size render decodes within the budget that the engine's decodes
// share: while another decode holds all of it, the render waits.
TEST_F(Full, RenderWaitsForTheSharedDecodeBudget) {
  // This test passes no renderer, so the real one runs and needs a TIFF that can be decoded.
  const auto id = photo("x.tif", small_tiff());
  auto& budget = bfx_core::imaging::budget::shared();
  // With the whole limit reserved, no decode can start, however small its picture is.
  auto held = budget.reserve(budget.limit());
  std::atomic<bool> done{false};
  // Holds an error until the thread assigns it, so a request that never ran would show as a
  // failure with this text.
  bfx_core::Result<FullPicture> result = bfx_core::fail(bfx_core::CoreError::other("not run"));
  std::thread viewer([&] {
    result = full_resolution(*db, projects(), id);
    done = true;
  });
  // A hang guard, not a timing check: the render must be seen waiting.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Stops as soon as the render is seen waiting. It also stops when the request has finished
  // without waiting or the guard time is over, and the checks below then fail instead of the test
  // hanging.
  while (budget.waiting() == 0 && !done.load() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(budget.waiting(), 1u);
  EXPECT_FALSE(done.load());
  // Must come before the join, because the viewer cannot finish while the budget is held.
  held.release();
  viewer.join();
  // The result may be read without a lock here, since the join orders the thread's writes before
  // it.
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->kind, FullPicture::Kind::Bytes);
  EXPECT_EQ(budget.reserved(), 0u);  // nothing of the render is still held
}

}  // namespace
