#include "core/pipeline/stages/thumb_stage.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "core/imaging/encode.hpp"
#include "core/import/folders.hpp"
#include "core/import/scan.hpp"
#include "core/log.hpp"
#include "core/pipeline/tests/pipeline_fixture.hpp"
#include "core/tests/file_access.hpp"

namespace {

using bfx_core::pipeline::ResultPair;
using bfx_core::pipeline::StageResult;
using bfx_core::pipeline::stages::HashStage;
using bfx_core::pipeline::stages::Thumb;
using bfx_core::pipeline::stages::ThumbStage;
namespace fs = std::filesystem;

std::vector<std::uint8_t> jpeg_of(std::uint32_t width, std::uint32_t height) {
  bfx_core::imaging::RgbPicture p{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
  for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<std::uint8_t>((i * 7) / 5);
  auto jpeg = bfx_core::imaging::encode::encode_jpeg(p, 90);
  if (!jpeg) throw std::runtime_error(jpeg.error().to_string());
  return *jpeg;
}

class ThumbStages : public ::testing::Test, public bfx_test::ProjectCatalog {
 protected:
  std::int64_t folder = 0;
  std::shared_ptr<ThumbStage> thumbs;

  void SetUp() override {
    make_dir("shoot");
    auto id = bfx_core::import::add_folder(*db, project_id, files.path() / "shoot", true);
    ASSERT_TRUE(id);
    folder = *id;
    thumbs = std::make_shared<ThumbStage>(bfx_core::cache::ProjectCache(files.path() / "cache"), db, project_id);
  }

  void write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(files.path() / "shoot" / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // Scans the folder and answers the photo ids by file name.
  std::map<std::string, std::int64_t> scan() {
    std::atomic<bool> cancel{false};
    EXPECT_TRUE(bfx_core::import::scan_folder(*db, project_id, folder, cancel, [](auto&, bool) {}));
    auto rows = db->read([&](bfx_core::db::Connection& c) {
      return c.query_all("SELECT file_name, id FROM photos", [](const bfx_core::db::Statement& s) {
        return std::pair<std::string, std::int64_t>(s.column_text(0), s.column_i64(1));
      });
    });
    return {rows->begin(), rows->end()};
  }

  template <class S, class Out>
  std::vector<std::int64_t> commit(S& stage, std::vector<ResultPair<Out>> pairs) {
    auto ids = db->write([&](bfx_core::db::Connection& tx) { return stage.commit(tx, pairs); });
    EXPECT_TRUE(ids) << (ids ? "" : ids.error().to_string());
    return ids ? *ids : std::vector<std::int64_t>{};
  }

  std::string photo(std::int64_t id) {
    return scalar<std::string>(
        "SELECT thumb_state || '|' || hash_state || '|' || status || '|' || IFNULL(error_code, '-') || '|' || "
        "thumb_rev FROM photos WHERE id = " +
        std::to_string(id));
  }
};

TEST_F(ThumbStages, PicturesMetadataAndRows) {
  write("wide.jpg", jpeg_of(3000, 1000));
  write("small.jpg", jpeg_of(600, 400));
  auto ids = scan();
  ASSERT_TRUE(db->write([&](bfx_core::db::Connection& tx) {
    return tx.execute("UPDATE photos SET thumb_rev = 3 WHERE id = ?1", ids["wide.jpg"]);
  }));
  std::vector<ResultPair<Thumb>> pairs;
  for (const char* name : {"wide.jpg", "small.jpg"}) pairs.emplace_back(ids[name], thumbs->process(ids[name]));
  ASSERT_TRUE(pairs[0].second) << pairs[0].second.error().message;
  const Thumb& wide = *pairs[0].second;
  EXPECT_EQ(wide.preview_width, 2048u);
  EXPECT_EQ(wide.preview_height, 683u);
  EXPECT_EQ(wide.thumb_width, 512u);
  EXPECT_EQ(wide.thumb_height, 171u);
  EXPECT_EQ(wide.full_width, 3000u);
  EXPECT_EQ(wide.source, "decoded");
  const Thumb& small = *pairs[1].second;
  EXPECT_EQ(small.preview_width, 600u);  // never enlarged
  EXPECT_EQ(small.thumb_width, 512u);

  EXPECT_EQ(commit(*thumbs, std::move(pairs)), (std::vector<std::int64_t>{ids["wide.jpg"], ids["small.jpg"]}));
  EXPECT_EQ(photo(ids["wide.jpg"]), "1|0|ok|-|4");
  EXPECT_EQ(scalar<std::string>("SELECT group_concat(kind || ':' || rel_path || ':' || width, ',') FROM thumbnails "
                                "WHERE photo_id = " + std::to_string(ids["wide.jpg"])),
            "preview:previews/" + bfx_core::cache::shard(ids["wide.jpg"]) + "/" + std::to_string(ids["wide.jpg"]) +
                ".jpg:2048,thumb:thumbs/" + bfx_core::cache::shard(ids["wide.jpg"]) + "/" +
                std::to_string(ids["wide.jpg"]) + ".jpg:512");
  EXPECT_EQ(scalar<int>("SELECT count(*) FROM photos WHERE phash IS NOT NULL AND dhash IS NOT NULL AND width > 0"), 2);
  const bfx_core::cache::ProjectCache cache(files.path() / "cache");
  EXPECT_TRUE(fs::exists(cache.path(bfx_core::cache::CacheKind::Thumb, ids["small.jpg"])));
  EXPECT_TRUE(fs::exists(cache.path(bfx_core::cache::CacheKind::Preview, ids["small.jpg"])));
}

TEST_F(ThumbStages, FailuresByCause) {
  write("corrupt.jpg", {0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 2, 3, 4, 5});
  write("locked.jpg", jpeg_of(64, 64));
  write("gone.jpg", jpeg_of(64, 64));
  write("heif.heic", {0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'});
  auto ids = scan();
  fs::remove(files.path() / "shoot" / "gone.jpg");
  ::chmod((files.path() / "shoot" / "locked.jpg").c_str(), 0);
  std::vector<ResultPair<Thumb>> pairs;
  bfx_core::log::Capture log;
  {
    bfx_test::HonourFilePermissions honour;
    for (const char* name : {"corrupt.jpg", "locked.jpg", "gone.jpg", "heif.heic"}) {
      pairs.emplace_back(ids[name], thumbs->process(ids[name]));
    }
  }
  EXPECT_EQ(pairs[0].second.error().code, "corrupt");
  EXPECT_EQ(pairs[1].second.error().code, "permission_denied");
  EXPECT_EQ(pairs[2].second.error().code, "not_found");
  EXPECT_EQ(pairs[3].second.error().code, "unsupported");
  EXPECT_EQ(log.find("thumbnail generation failed").size(), 4u);
  commit(*thumbs, std::move(pairs));
  EXPECT_EQ(photo(ids["corrupt.jpg"]), "2|0|error|corrupt|0");
  EXPECT_EQ(photo(ids["locked.jpg"]), "2|0|error|permission_denied|0");
  EXPECT_EQ(photo(ids["gone.jpg"]), "0|0|missing|-|0");
  EXPECT_EQ(photo(ids["heif.heic"]), "2|0|error|unsupported|0");
  EXPECT_EQ(scalar<int>("SELECT count(*) FROM thumbnails"), 0);
}

TEST_F(ThumbStages, VanishedRowAndUnwritableCache) {
  write("a.jpg", jpeg_of(64, 64));
  auto ids = scan();
  auto gone = thumbs->process(ids["a.jpg"] + 100);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, "internal");
  EXPECT_EQ(gone.error().message, "not found: photo " + std::to_string(ids["a.jpg"] + 100) + " is not in its folder any more.");

  std::ofstream(files.path() / "blocked") << "a file where the cache folder should be";
  ThumbStage blocked(bfx_core::cache::ProjectCache(files.path() / "blocked"), db, project_id);
  auto deferred = blocked.process(ids["a.jpg"]);
  ASSERT_FALSE(deferred);
  EXPECT_EQ(deferred.error().code, "deferred");
  std::vector<ResultPair<Thumb>> pairs;
  pairs.emplace_back(ids["a.jpg"], std::move(deferred));
  commit(blocked, std::move(pairs));
  EXPECT_EQ(photo(ids["a.jpg"]), "0|0|ok|-|0");
}

}  // namespace
