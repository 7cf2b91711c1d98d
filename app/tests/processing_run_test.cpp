// A whole processing run of a folder through bfx-headless: thumbnails,
// previews, metadata, perceptual and content hashes, events and rescans.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "app/tests/processing_support.hpp"
#include "core/cache/project_cache.hpp"
#include "core/db/database.hpp"
#include "core/imaging/encode.hpp"
#include "core/util/cpu.hpp"

namespace fs = std::filesystem;
using bfx_core::json::Json;
using bfx_test::Headless;
using bfx_test::wait_until_idle;

namespace processing_run_test {

const fs::path kData = ".local/share/app.brimcott.framesift";
// The made pictures live here, below projects/ and the project's uuid, apart from the catalog
// under kData.
const fs::path kCache = ".cache/app.brimcott.framesift";

// Each variant multiplies the byte index by its own factor, variant + 3, so different variants
// give different files: at i = 70 variant 0 writes 30 and variant 1 writes 40. Larger values wrap
// at 256. Files of the same variant are identical byte for byte.
std::vector<std::uint8_t> small_jpeg(int variant) {
  bfx_core::imaging::RgbPicture p{96, 64, std::vector<std::uint8_t>(96 * 64 * 3)};
  for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<std::uint8_t>(i * (variant + 3) / 7);
  return *bfx_core::imaging::encode::encode_jpeg(p, 85);
}

// Also serves to change a photo in place, as opening the stream empties an existing file. With no
// bytes it makes an empty file, which is how the export marker is written.
void write(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A large picture of smooth gradients, so its file stays small.
std::vector<std::uint8_t> large_jpeg(int variant) {
  // Larger than both the 512 px thumbnail and the 2048 px preview, so both have to be scaled down
  // and their sizes can be checked exactly. The size_t in the pixel arithmetic keeps it out of 32
  // bits.
  constexpr std::uint32_t kWidth = 3000, kHeight = 2000;
  bfx_core::imaging::RgbPicture p{kWidth, kHeight, std::vector<std::uint8_t>(std::size_t{kWidth} * kHeight * 3)};
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      std::uint8_t* px = &p.pixels[(std::size_t{y} * kWidth + x) * 3];
      // The last column gives 2999 * 255 / 3000 = 254, so the gradient fits a byte without
      // wrapping. The rows work the same way, and the variants 0 to 2 used here give 0, 40 and 80
      // in the third channel.
      px[0] = static_cast<std::uint8_t>(x * 255 / kWidth);
      px[1] = static_cast<std::uint8_t>(y * 255 / kHeight);
      px[2] = static_cast<std::uint8_t>(40 * variant);
    }
  }
  return *bfx_core::imaging::encode::encode_jpeg(p, 85);
}

// A file that cannot be opened gives an empty vector. jpeg_header then returns a size of 0 by 0,
// so a missing picture fails the size checks.
std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the JPEG's header says: its size and its first quantisation table
// (table 0, as stored), which the encoder scales by the quality.
struct JpegHeader {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> luma_table;
};

// Walks the marker segments at the start of the file without decoding the picture. Whatever is not
// found keeps its default: a size of 0 or an empty table.
JpegHeader jpeg_header(const std::vector<std::uint8_t>& b) {
  JpegHeader h;
  // Skips the two bytes of the start-of-image marker, which has no length field.
  std::size_t i = 2;
  while (i + 4 <= b.size() && b[i] == 0xff) {
    const std::uint8_t marker = b[i + 1];
    // The length is stored high byte first.
    const std::size_t length = std::size_t{b[i + 2]} << 8 | b[i + 3];
    const std::size_t body = i + 4;
    // A quantisation segment begins with one byte whose low half is the table number, followed by
    // 64 entries, so 65 bytes must be there. Only the first table of a segment is looked at, and
    // the first table 0 found is kept.
    if (marker == 0xdb && h.luma_table.empty() && body + 65 <= b.size() && (b[body] & 0x0f) == 0) {
      h.luma_table.assign(b.begin() + static_cast<std::ptrdiff_t>(body + 1),
                          b.begin() + static_cast<std::ptrdiff_t>(body + 65));
    }
    // The three frame headers for baseline, extended and progressive pictures share one layout: a
    // precision byte, then height, then width, two bytes each. A height stored as 0x01 0x55 gives
    // 256 + 85 = 341.
    if ((marker == 0xc0 || marker == 0xc1 || marker == 0xc2) && body + 5 <= b.size()) {
      h.height = b[body + 1] << 8 | b[body + 2];
      h.width = b[body + 3] << 8 | b[body + 4];
    }
    // Compressed picture data follows the scan header without segment lengths, so the walk cannot
    // go on past it.
    if (marker == 0xda) break;
    // The stored length includes its own two bytes but not the two of the marker. A segment with
    // one 64-entry table has length 2 + 1 + 64 = 67, and the walk moves on by 69.
    i += 2 + length;
  }
  return h;
}

// Gets the expected table from the program's own encoder instead of fixed numbers. The table
// depends on the quality and not on the picture, so a small grey square is enough.
std::vector<std::uint8_t> luma_table_at(int quality) {
  bfx_core::imaging::RgbPicture p{16, 16, std::vector<std::uint8_t>(16 * 16 * 3, 128)};
  return jpeg_header(*bfx_core::imaging::encode::encode_jpeg(p, static_cast<std::uint8_t>(quality))).luma_table;
}

// Uses the b3sum tool as a second opinion on the program's hashes, so the tool must be installed.
// The path is put between single quotes for the shell and must not contain one. When the tool
// cannot run or prints nothing the result is empty, which then fails the comparison with a real
// hash.
std::string b3sum(const fs::path& path) {
  std::string command = "b3sum --no-names '" + path.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  char line[128] = {};
  // A BLAKE3 digest of 32 bytes is 64 hex digits; the cut drops the newline after them.
  std::string out = std::fgets(line, sizeof line, pipe) ? std::string(line, 64) : std::string();
  ::pclose(pipe);
  return out;
}

TEST(ProcessingRunTest, FolderBecomesPicturesHashesAndEvents) {
  // Permissions have to count for this run, because locked.jpg below is meant to be unreadable and
  // a process running as root would read it regardless.
  Headless app({}, {}, /*honour_permissions=*/true);
  bfx_test::TempDir shoot;
  // More than 400, so that the scan has to report its photos in more than one batch; the
  // photosAdded check below depends on it. The total includes the three large pictures, which
  // leaves 447 small ones.
  constexpr int kPhotos = 450;
  constexpr int kLarge = 3;  // camera-sized pictures with the camera's EXIF
  for (int i = 0; i < kPhotos - kLarge; ++i) {
    write(shoot / "Shoot" / ("IMG_" + std::to_string(1000 + i) + ".jpg"), small_jpeg(i % 5));
  }
  for (int i = 0; i < kLarge; ++i) write(shoot / "Shoot" / ("CAM_" + std::to_string(i) + ".jpg"), large_jpeg(i));
  // The wildcard stands outside the quotes so that the shell expands it. -overwrite_original keeps
  // exiftool from leaving backup copies in the folder about to be scanned.
  ASSERT_EQ(std::system(("exiftool -q -overwrite_original -Make=Brimcott -Model='Field 7' "
                         "'-DateTimeOriginal=2024:05:06 07:08:09' '" +
                         (shoot / "Shoot").string() + "'/CAM_*.jpg")
                            .c_str()),
            0)
      << "exiftool (libimage-exiftool-perl) must be installed";
  // From here to z.jpg the files must not be found: a hidden file, one in @eaDir, one in an
  // .lrdata folder and one in an export folder. Each picture would otherwise raise the scan's
  // count above 452.
  write(shoot / "Shoot/.hidden.jpg", small_jpeg(0));
  write(shoot / "Shoot/@eaDir/x.jpg", small_jpeg(0));
  write(shoot / "Shoot/Old.lrdata/y.jpg", small_jpeg(0));
  // The empty marker file is what makes the scan pass over Export; the folder's name is an
  // ordinary one.
  write(shoot / "Shoot/Export/.brimcott-export", {});
  write(shoot / "Shoot/Export/z.jpg", small_jpeg(0));
  // Starts like a JPEG and then breaks off, so the scan accepts it by name and the failure comes
  // only when it is decoded.
  write(shoot / "Shoot/broken.jpg", {0xff, 0xd8, 0xff, 0xe0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1});
  write(shoot / "Shoot/locked.jpg", small_jpeg(1));
  // The folder can still be listed, so the file is found and gets a row; only opening it fails.
  fs::permissions(shoot / "Shoot/locked.jpg", fs::perms::none);
  constexpr int kFailed = 2;

  Json made = app.command("create_project_from_folders", {{"paths", Json::array({(shoot / "Shoot").string()})}})["ok"];
  const std::int64_t project = made["project"]["id"];
  const std::string uuid = made["project"]["uuid"];
  const Json status = wait_until_idle(app, project);
  // 450 good photos and the 2 that fail later make 452, since the scan does not open the pictures
  // to judge them.
  EXPECT_EQ(status["scan"]["found"], kPhotos + kFailed);

  auto db = *bfx_core::db::Database::open(app.home() / kData / "catalog.db");
  auto scalar = [&](const std::string& sql) {
    return *db->read([&](bfx_core::db::Connection& c) {
      return c.query_row(sql, [](const bfx_core::db::Statement& s) { return s.column_i64(0); });
    });
  };
  EXPECT_EQ(scalar("SELECT count(*) FROM photos"), kPhotos + kFailed);
  EXPECT_EQ(scalar("SELECT count(*) FROM photos WHERE thumb_state = 1 AND hash_state = 1 AND meta_state IN (1, 3) "
                   "AND phash IS NOT NULL AND status = 'ok'"),
            kPhotos);
  EXPECT_EQ(scalar("SELECT count(*) FROM photos WHERE file_name = 'broken.jpg' AND thumb_state = 2 AND "
                   "status = 'error' AND error_code = 'corrupt'"),
            1);
  EXPECT_EQ(scalar("SELECT count(*) FROM photos WHERE file_name = 'locked.jpg' AND thumb_state = 2 AND "
                   "status = 'error' AND error_code = 'permission_denied'"),
            1);
  // One row for the thumbnail and one for the preview of each good photo, 900 in all, so the two
  // failed photos have none.
  EXPECT_EQ(scalar("SELECT count(*) FROM thumbnails"), 2 * kPhotos);
  // Content hashes are the file's BLAKE3 digest; pictures sit in the cache layout.
  const auto [id, path, hash] = *db->read([&](bfx_core::db::Connection& c) {
    // This photo is used again below: its file is rewritten, and its id, path and old hash serve
    // for comparison.
    return c.query_row("SELECT id, path, content_hash FROM photos WHERE file_name = 'IMG_1007.jpg'",
                       [](const bfx_core::db::Statement& s) {
                         return std::tuple(s.column_i64(0), s.column_text(1), s.column_text(2));
                       });
  });
  EXPECT_EQ(hash, b3sum(path));
  // Built over the program's own cache directory, so the expected file paths come from the same
  // layout code and are not spelled out here.
  const bfx_core::cache::ProjectCache cache(app.home() / kCache / "projects" / uuid);
  EXPECT_TRUE(fs::exists(cache.path(bfx_core::cache::CacheKind::Thumb, id)));
  EXPECT_TRUE(fs::exists(cache.path(bfx_core::cache::CacheKind::Preview, id)));

  // The camera-sized pictures: a thumbnail of 512 px at quality 80, a preview
  // of 2048 px at quality 85, and the camera's metadata and capture time.
  const auto large = *db->read([&](bfx_core::db::Connection& c) {
    return c.query_all(
        "SELECT p.id, m.camera_make, m.camera_model, p.capture_time FROM photos p "
        "JOIN photo_metadata m ON m.photo_id = p.id WHERE p.file_name LIKE 'CAM_%' ORDER BY p.id",
        [](const bfx_core::db::Statement& s) {
          return std::tuple(s.column_i64(0), s.column_text(1), s.column_text(2), s.column_i64(3));
        });
  });
  ASSERT_EQ(large.size(), static_cast<std::size_t>(kLarge));
  const auto q80 = luma_table_at(80);
  const auto q85 = luma_table_at(85);
  // If both qualities gave the same table, the comparisons below could not tell them apart and
  // would prove nothing.
  ASSERT_NE(q80, q85);
  for (const auto& [large_id, make, model, capture] : large) {
    EXPECT_EQ(make, "Brimcott");
    EXPECT_EQ(model, "Field 7");
    // Milliseconds, with the camera's local time stored as if it were UTC, so the expected number
    // does not depend on the time zone of the machine running the test.
    EXPECT_EQ(capture, 1714979289000);  // 2024-05-06 07:08:09, the camera's wall clock
    const JpegHeader thumb = jpeg_header(read_bytes(cache.path(bfx_core::cache::CacheKind::Thumb, large_id)));
    EXPECT_EQ(std::max(thumb.width, thumb.height), 512);
    // The picture is 3:2, so the short side is 341.33 px for the thumbnail and 1365.33 px for the
    // preview; the tolerance of 1 allows for either way of rounding.
    EXPECT_NEAR(thumb.height, 512 * 2 / 3, 1);
    EXPECT_EQ(thumb.luma_table, q80);
    const JpegHeader preview = jpeg_header(read_bytes(cache.path(bfx_core::cache::CacheKind::Preview, large_id)));
    EXPECT_EQ(std::max(preview.width, preview.height), 2048);
    EXPECT_NEAR(preview.height, 2048 * 2 / 3, 1);
    EXPECT_EQ(preview.luma_table, q85);
  }
  EXPECT_GE(scalar("SELECT count(*) FROM photo_metadata"), kLarge);

  // Events: photosAdded per scan batch, photosUpdated in batches, progress with its keys.
  std::vector<std::int64_t> added;
  std::size_t updates = 0;
  std::set<std::int64_t> updated, with_metadata;
  bool progress = false;
  int folders_changed = 0;
  for (const auto& e : app.events()) {
    if (e["event"] != "engine") continue;
    const Json& p = e["payload"];
    if (p["type"] == "foldersChanged" && p["projectId"] == project) ++folders_changed;
    if (p["type"] == "photosAdded") added.push_back(p["count"]);
    if (p["type"] == "photosUpdated") {
      ++updates;
      // A set, because the same photo may be named by more than one update.
      for (const auto& v : p["ids"]) updated.insert(v.get<std::int64_t>());
      if (p["metadata"] == true) {
        for (const auto& v : p["ids"]) with_metadata.insert(v.get<std::int64_t>());
      }
    }
    if (p["type"] == "progress") {
      progress = true;
      EXPECT_TRUE(p.contains("stages") && p.contains("activeStage") && p.contains("lastError"));
    }
  }
  // The counts are running totals, not batch sizes: 400 after the first batch, then 452 after the
  // remaining 52.
  EXPECT_EQ(added, (std::vector<std::int64_t>{400, kPhotos + kFailed}));
  // The two failed photos are reported as updated too, so their error status is announced like any
  // other change.
  EXPECT_EQ(updated.size(), static_cast<std::size_t>(kPhotos + kFailed));
  // The thumbnails' commits wrote every photo's file facts, and say so.
  EXPECT_EQ(with_metadata, updated);
  // The limit is 450 / 4 = 112 events for 452 photos, which one event per photo could not meet.
  EXPECT_LT(updates, static_cast<std::size_t>(kPhotos / 4));
  EXPECT_TRUE(progress);
  EXPECT_EQ(folders_changed, 1);

  // A rescan of the unchanged folder changes nothing; a touched file gets new hashes
  // and a new revision and keeps its marks; a deleted file becomes missing.
  const auto rev = scalar("SELECT thumb_rev FROM photos WHERE id = " + std::to_string(id));
  // Stands in for a choice made by the user, written straight to the catalog, so that the rescan
  // of the changed file can be shown to leave it alone.
  ASSERT_TRUE(db->write([&](bfx_core::db::Connection& tx) {
    return tx.execute("UPDATE selections SET decision = 4 WHERE photo_id = ?1", id);
  }));
  // The sum over all photos catches a new revision on any one of them, without comparing row by
  // row.
  const auto changes_before = scalar("SELECT sum(thumb_rev) FROM photos");
  (void)app.command("rescan_project", {{"projectId", project}});
  wait_until_idle(app, project);
  EXPECT_EQ(scalar("SELECT sum(thumb_rev) FROM photos"), changes_before);
  // Variant 9 is used by no other file here, as the first import took only variants 0 to 4, so the
  // content and its hash are sure to differ.
  write(path, small_jpeg(9));
  fs::remove(shoot / "Shoot/IMG_1008.jpg");
  (void)app.command("rescan_project", {{"projectId", project}});
  wait_until_idle(app, project);
  EXPECT_EQ(scalar("SELECT thumb_rev FROM photos WHERE id = " + std::to_string(id)), rev + 2);
  EXPECT_EQ(scalar("SELECT decision FROM selections WHERE photo_id = " + std::to_string(id)), 4);
  const auto new_hash = *db->read([&](bfx_core::db::Connection& c) {
    return c.query_row(
        "SELECT content_hash FROM photos WHERE id = ?1",
        [](const bfx_core::db::Statement& s) { return s.column_text(0); }, id);
  });
  EXPECT_EQ(new_hash, b3sum(path));
  // Matching the tool shows that the hash is right for the file as it is now; differing from the
  // old one shows that the file really did change.
  EXPECT_NE(new_hash, hash);
  EXPECT_EQ(scalar("SELECT count(*) FROM photos WHERE file_name = 'IMG_1008.jpg' AND status = 'missing'"), 1);
  EXPECT_EQ(app.finish(), 0);
}

// A run stopped by cancel_processing or by the end of the process leaves only
// whole rows behind, and starting again finishes the rest.
TEST(ProcessingRunTest, CancelledAndKilledRunsFinishWhenStartedAgain) {
  // Declared outside the blocks so that the catalog and cache outlive the killed program and are
  // taken up by the next one.
  bfx_test::TempDir home;
  bfx_test::TempDir shoot;
  // Enough large photos that neither the kill nor the cancel comes after the
  // last one, even with a photo in work on every processor and finished ones
  // written in batches (a count read here jumps by what every processor made
  // in one commit interval); no more, since the test makes every one of them.
  const int kPhotos = std::max(48, 10 * static_cast<int>(bfx_core::util::usable_processors()));
  bfx_core::imaging::RgbPicture big{3000, 2000, std::vector<std::uint8_t>(3000 * 2000 * 3)};
  // A row has 9000 bytes. The first part grows along the row to 8999 / 40 = 224 and the second
  // adds up to 30 depending on the row, so the sum stays at 254 or below and fits a byte.
  for (std::size_t i = 0; i < big.pixels.size(); ++i)
    big.pixels[i] = static_cast<std::uint8_t>((i % 9000) / 40 + (i / 9000) % 31);
  // Encoded once and written to every file, since the test needs many slow photos but not
  // different ones.
  const auto bytes = *bfx_core::imaging::encode::encode_jpeg(big, 90);
  for (int i = 0; i < kPhotos; ++i) write(shoot / ("DSC_" + std::to_string(1000 + i) + ".jpg"), bytes);

  auto db = [&] { return *bfx_core::db::Database::open(home.path() / kData / "catalog.db"); };
  auto scalar = [](auto& catalog, const std::string& sql) {
    return *catalog->read([&](bfx_core::db::Connection& c) {
      return c.query_row(sql, [](const bfx_core::db::Statement& s) { return s.column_i64(0); });
    });
  };
  // Reads the catalog directly instead of asking the program, so the caller can act as soon as the
  // wanted number of photos has been committed.
  auto wait_for_done = [&](auto& catalog, std::int64_t at_least) {
    while (scalar(catalog, "SELECT count(*) FROM photos WHERE thumb_state = 1") < at_least) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  // The status says "not running" before the run has written how it ended;
  // the job rows are read once no job is left running.
  auto wait_for_jobs_ended = [&](auto& catalog) {
    while (scalar(catalog, "SELECT count(*) FROM processing_jobs WHERE status = 'running'") > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  // Every finished photo has both pictures; an unfinished one has none.
  auto expect_whole_rows = [&](auto& catalog) {
    EXPECT_EQ(scalar(catalog,
                     "SELECT count(*) FROM photos p WHERE thumb_state = 1 AND "
                     "(SELECT count(*) FROM thumbnails t WHERE t.photo_id = p.id) != 2"),
              0);
    EXPECT_EQ(scalar(catalog,
                     "SELECT count(*) FROM photos p WHERE thumb_state = 0 AND "
                     "EXISTS (SELECT 1 FROM thumbnails t WHERE t.photo_id = p.id)"),
              0);
  };

  std::int64_t project = 0;
  std::string uuid;
  {
    Headless first(home.path());
    const Json made =
        first.command("create_project_from_folders", {{"paths", Json::array({shoot.path().string()})}})["ok"];
    project = made["project"]["id"];
    uuid = made["project"]["uuid"];
    auto catalog = db();
    // Waits for one finished photo, so that the kill falls inside the run and leaves finished and
    // unfinished rows to examine.
    wait_for_done(catalog, 1);
    // Unlike finish, this gives the program no chance to close its work in order.
    first.kill();
  }
  {
    Headless again(home.path());
    // The first answer comes after the whole start-up, engine included.
    EXPECT_FALSE(again.command("processing_status", {{"projectId", project}})["ok"]["running"].get<bool>());
    auto catalog = db();
    // The killed program could not record its own end, so the next start has to mark the job as
    // interrupted and give it a finish time.
    EXPECT_EQ(scalar(catalog,
                     "SELECT count(*) FROM processing_jobs WHERE status = 'interrupted' AND "
                     "finished_at IS NOT NULL"),
              1);
    expect_whole_rows(catalog);
    const auto done_before = scalar(catalog, "SELECT count(*) FROM photos WHERE thumb_state = 1");
    // There must be work left, otherwise the resume and the cancel below would have nothing to act
    // on.
    ASSERT_LT(done_before, kPhotos);

    EXPECT_EQ(again.command("resume_processing", {{"projectId", project}})["ok"], nullptr);
    // One photo more than before shows that the resumed run is really at work when the cancel is
    // sent.
    wait_for_done(catalog, done_before + 1);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(again.command("cancel_processing", {{"projectId", project}})["ok"], nullptr);
    const Json status = wait_until_idle(again, project);
    // Five seconds leave time for the photos already in work to end, but not for the cancel to
    // wait until a long run is through.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    EXPECT_TRUE(status["cancelled"].get<bool>());
    wait_for_jobs_ended(catalog);
    expect_whole_rows(catalog);
    // Proves that the cancel cut the run short; had every photo been done, the later resume would
    // test nothing.
    EXPECT_LT(scalar(catalog, "SELECT count(*) FROM photos WHERE thumb_state = 1"), kPhotos)
        << done_before << " were done before the start again";
    EXPECT_EQ(scalar(catalog, "SELECT count(*) FROM processing_jobs WHERE status = 'cancelled'"), 1);

    // Photos finished before are not made again: their pictures and revision stay.
    const bfx_core::cache::ProjectCache cache(home.path() / kCache / "projects" / uuid);
    // The list is fixed here, before the last resume, so both calls of pictures_written look at
    // the same photos in the same order.
    const auto finished = *catalog->read([&](bfx_core::db::Connection& c) {
      return c.query_all("SELECT id FROM photos WHERE thumb_state = 1 ORDER BY id",
                         [](const bfx_core::db::Statement& s) { return s.column_i64(0); });
    });
    ASSERT_FALSE(finished.empty());
    auto pictures_written = [&] {
      std::vector<fs::file_time_type> times;
      for (std::int64_t id : finished) {
        for (auto kind : {bfx_core::cache::CacheKind::Thumb, bfx_core::cache::CacheKind::Preview}) {
          // With an error code a missing picture becomes a failed check that names the photo,
          // instead of an exception that ends the test.
          std::error_code ec;
          times.push_back(fs::last_write_time(cache.path(kind, id), ec));
          EXPECT_FALSE(ec) << id;
        }
      }
      return times;
    };
    const auto written_before = pictures_written();

    EXPECT_EQ(again.command("resume_processing", {{"projectId", project}})["ok"], nullptr);
    wait_until_idle(again, project);
    wait_for_jobs_ended(catalog);
    EXPECT_EQ(scalar(catalog, "SELECT count(*) FROM photos WHERE thumb_state = 1 AND hash_state = 1"), kPhotos);
    EXPECT_EQ(scalar(catalog, "SELECT count(*) FROM thumbnails"), 2 * kPhotos);
    // The three runs leave one job each: interrupted by the kill, cancelled on request, and now
    // completed.
    EXPECT_EQ(scalar(catalog, "SELECT count(*) FROM processing_jobs WHERE status = 'completed'"), 1);
    // A revision of 1 everywhere means that each photo was made exactly once over the three runs,
    // including those that were in work at the kill or the cancel.
    EXPECT_EQ(scalar(catalog, "SELECT count(*) FROM photos WHERE thumb_rev != 1"), 0);
    // The file times add what the revision cannot show: that no finished picture was written again
    // on disk.
    EXPECT_EQ(pictures_written(), written_before);
    EXPECT_EQ(again.finish(), 0);
  }
}

}  // namespace processing_run_test
