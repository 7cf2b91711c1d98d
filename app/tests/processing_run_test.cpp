// A whole processing run of a folder through bfx-headless: thumbnails,
// previews, metadata, perceptual and content hashes, events and rescans.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <thread>

#include "app/tests/processing_support.hpp"
#include "core/cache/project_cache.hpp"
#include "core/db/database.hpp"
#include "core/imaging/encode.hpp"

namespace fs = std::filesystem;
using bfx_core::json::Json;
using bfx_test::Headless;
using bfx_test::wait_until_idle;

namespace {

const fs::path kData = ".local/share/app.brimcott.framesift";
const fs::path kCache = ".cache/app.brimcott.framesift";

std::vector<std::uint8_t> small_jpeg(int variant) {
  bfx_core::imaging::RgbPicture p{96, 64, std::vector<std::uint8_t>(96 * 64 * 3)};
  for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<std::uint8_t>(i * (variant + 3) / 7);
  return *bfx_core::imaging::encode::encode_jpeg(p, 85);
}

void write(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

std::string b3sum(const fs::path& path) {
  std::string command = "b3sum --no-names '" + path.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {};
  char line[128] = {};
  std::string out = std::fgets(line, sizeof line, pipe) ? std::string(line, 64) : std::string();
  ::pclose(pipe);
  return out;
}


TEST(ProcessingRunTest, FolderBecomesPicturesHashesAndEvents) {
  Headless app({}, {}, /*honour_permissions=*/true);
  bfx_test::TempDir shoot;
  constexpr int kPhotos = 450;
  for (int i = 0; i < kPhotos; ++i) write(shoot / "Shoot" / ("IMG_" + std::to_string(1000 + i) + ".jpg"), small_jpeg(i % 5));
  write(shoot / "Shoot/.hidden.jpg", small_jpeg(0));
  write(shoot / "Shoot/@eaDir/x.jpg", small_jpeg(0));
  write(shoot / "Shoot/Old.lrdata/y.jpg", small_jpeg(0));
  write(shoot / "Shoot/Export/.brimcott-export", {});
  write(shoot / "Shoot/Export/z.jpg", small_jpeg(0));
  write(shoot / "Shoot/broken.jpg", {0xff, 0xd8, 0xff, 0xe0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1});
  write(shoot / "Shoot/locked.jpg", small_jpeg(1));
  fs::permissions(shoot / "Shoot/locked.jpg", fs::perms::none);
  constexpr int kFailed = 2;

  Json made = app.command("create_project_from_folders", {{"paths", Json::array({(shoot / "Shoot").string()})}})["ok"];
  const std::int64_t project = made["project"]["id"];
  const std::string uuid = made["project"]["uuid"];
  const Json status = wait_until_idle(app, project);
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
  EXPECT_EQ(scalar("SELECT count(*) FROM thumbnails"), 2 * kPhotos);
  // Content hashes are the file's BLAKE3 digest; pictures sit in the cache layout.
  const auto [id, path, hash] = *db->read([&](bfx_core::db::Connection& c) {
    return c.query_row("SELECT id, path, content_hash FROM photos WHERE file_name = 'IMG_1007.jpg'",
                       [](const bfx_core::db::Statement& s) {
                         return std::tuple(s.column_i64(0), s.column_text(1), s.column_text(2));
                       });
  });
  EXPECT_EQ(hash, b3sum(path));
  const bfx_core::cache::ProjectCache cache(app.home() / kCache / "projects" / uuid);
  EXPECT_TRUE(fs::exists(cache.path(bfx_core::cache::CacheKind::Thumb, id)));
  EXPECT_TRUE(fs::exists(cache.path(bfx_core::cache::CacheKind::Preview, id)));

  // Events: photosAdded per scan batch, photosUpdated in batches, progress with its keys.
  std::vector<std::int64_t> added;
  std::size_t updates = 0;
  std::set<std::int64_t> updated;
  bool progress = false;
  for (const auto& e : app.events()) {
    if (e["event"] != "engine") continue;
    const Json& p = e["payload"];
    if (p["type"] == "photosAdded") added.push_back(p["count"]);
    if (p["type"] == "photosUpdated") {
      ++updates;
      for (const auto& v : p["ids"]) updated.insert(v.get<std::int64_t>());
    }
    if (p["type"] == "progress") {
      progress = true;
      EXPECT_TRUE(p.contains("stages") && p.contains("activeStage") && p.contains("lastError"));
    }
  }
  EXPECT_EQ(added, (std::vector<std::int64_t>{400, kPhotos + kFailed}));
  EXPECT_EQ(updated.size(), static_cast<std::size_t>(kPhotos + kFailed));
  EXPECT_LT(updates, static_cast<std::size_t>(kPhotos / 4));
  EXPECT_TRUE(progress);

  // A rescan of the unchanged folder changes nothing; a touched file gets new hashes
  // and a new revision and keeps its marks; a deleted file becomes missing.
  const auto rev = scalar("SELECT thumb_rev FROM photos WHERE id = " + std::to_string(id));
  ASSERT_TRUE(db->write([&](bfx_core::db::Connection& tx) {
    return tx.execute("UPDATE selections SET decision = 4 WHERE photo_id = ?1", id);
  }));
  const auto changes_before = scalar("SELECT sum(thumb_rev) FROM photos");
  (void)app.command("rescan_project", {{"projectId", project}});
  wait_until_idle(app, project);
  EXPECT_EQ(scalar("SELECT sum(thumb_rev) FROM photos"), changes_before);
  write(path, small_jpeg(9));
  fs::remove(shoot / "Shoot/IMG_1008.jpg");
  (void)app.command("rescan_project", {{"projectId", project}});
  wait_until_idle(app, project);
  EXPECT_EQ(scalar("SELECT thumb_rev FROM photos WHERE id = " + std::to_string(id)), rev + 2);
  EXPECT_EQ(scalar("SELECT decision FROM selections WHERE photo_id = " + std::to_string(id)), 4);
  const auto new_hash = *db->read([&](bfx_core::db::Connection& c) {
    return c.query_row("SELECT content_hash FROM photos WHERE id = ?1",
                       [](const bfx_core::db::Statement& s) { return s.column_text(0); }, id);
  });
  EXPECT_EQ(new_hash, b3sum(path));
  EXPECT_NE(new_hash, hash);
  EXPECT_EQ(scalar("SELECT count(*) FROM photos WHERE file_name = 'IMG_1008.jpg' AND status = 'missing'"), 1);
  EXPECT_EQ(app.finish(), 0);
}

// A run stopped by cancel_processing or by the end of the process leaves only
// whole rows behind, and starting again finishes the rest.
TEST(ProcessingRunTest, CancelledAndKilledRunsFinishWhenStartedAgain) {
  bfx_test::TempDir home;
  bfx_test::TempDir shoot;
  constexpr int kPhotos = 200;
  bfx_core::imaging::RgbPicture big{3000, 2000, std::vector<std::uint8_t>(3000 * 2000 * 3)};
  for (std::size_t i = 0; i < big.pixels.size(); ++i) big.pixels[i] = static_cast<std::uint8_t>((i % 9000) / 40 + (i / 9000) % 31);
  const auto bytes = *bfx_core::imaging::encode::encode_jpeg(big, 90);
  for (int i = 0; i < kPhotos; ++i) write(shoot / ("DSC_" + std::to_string(1000 + i) + ".jpg"), bytes);

  auto db = [&] { return *bfx_core::db::Database::open(home.path() / kData / "catalog.db"); };
  auto scalar = [](auto& catalog, const std::string& sql) {
    return *catalog->read([&](bfx_core::db::Connection& c) {
      return c.query_row(sql, [](const bfx_core::db::Statement& s) { return s.column_i64(0); });
    });
  };
  auto wait_for_done = [&](auto& catalog, std::int64_t at_least) {
    while (scalar(catalog, "SELECT count(*) FROM photos WHERE thumb_state = 1") < at_least) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  // Every finished photo has both pictures; an unfinished one has none.
  auto expect_whole_rows = [&](auto& catalog) {
    EXPECT_EQ(scalar(catalog, "SELECT count(*) FROM photos p WHERE thumb_state = 1 AND "
                              "(SELECT count(*) FROM thumbnails t WHERE t.photo_id = p.id) != 2"),
              0);
    EXPECT_EQ(scalar(catalog, "SELECT count(*) FROM photos p WHERE thumb_state = 0 AND "
                              "EXISTS (SELECT 1 FROM thumbnails t WHERE t.photo_id = p.id)"),
              0);
  };

  std::int64_t project = 0;
  {
    Headless first(home.path());
    project = first.command("create_project_from_folders", {{"paths", Json::array({shoot.path().string()})}})
                  ["ok"]["project"]["id"];
    auto catalog = db();
    wait_for_done(catalog, 1);
    first.kill();
  }
  {
    Headless again(home.path());
    // The first answer comes after the whole start-up, engine included.
    EXPECT_FALSE(again.command("processing_status", {{"projectId", project}})["ok"]["running"].get<bool>());
    auto catalog = db();
    EXPECT_EQ(scalar(catalog, "SELECT count(*) FROM processing_jobs WHERE status = 'interrupted' AND "
                              "finished_at IS NOT NULL"),
              1);
    expect_whole_rows(catalog);
    const auto done_before = scalar(catalog, "SELECT count(*) FROM photos WHERE thumb_state = 1");
    ASSERT_LT(done_before, kPhotos);

    EXPECT_EQ(again.command("resume_processing", {{"projectId", project}})["ok"], nullptr);
    wait_for_done(catalog, done_before + 1);
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(again.command("cancel_processing", {{"projectId", project}})["ok"], nullptr);
    const Json status = wait_until_idle(again, project);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
    EXPECT_TRUE(status["cancelled"].get<bool>());
    expect_whole_rows(catalog);
    EXPECT_LT(scalar(catalog, "SELECT count(*) FROM photos WHERE thumb_state = 1"), kPhotos);
    EXPECT_EQ(scalar(catalog, "SELECT count(*) FROM processing_jobs WHERE status = 'cancelled'"), 1);

    EXPECT_EQ(again.command("resume_processing", {{"projectId", project}})["ok"], nullptr);
    wait_until_idle(again, project);
    EXPECT_EQ(scalar(catalog, "SELECT count(*) FROM photos WHERE thumb_state = 1 AND hash_state = 1"), kPhotos);
    EXPECT_EQ(scalar(catalog, "SELECT count(*) FROM thumbnails"), 2 * kPhotos);
    EXPECT_EQ(scalar(catalog, "SELECT count(*) FROM processing_jobs WHERE status = 'completed'"), 1);
    EXPECT_EQ(again.finish(), 0);
  }
}

}  // namespace
