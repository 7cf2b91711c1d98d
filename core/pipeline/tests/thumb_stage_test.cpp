#include "core/pipeline/stages/thumb_stage.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/log.hpp"
#include "core/pipeline/tests/stage_fixture.hpp"
#include "core/tests/file_access.hpp"

namespace {

using bfx_core::pipeline::ResultPair;
using bfx_core::pipeline::StageResult;
using bfx_core::pipeline::stages::HashStage;
using bfx_core::pipeline::stages::Thumb;
using bfx_core::pipeline::stages::ThumbStage;
namespace fs = std::filesystem;

using bfx_test::jpeg_of;

class ThumbStages : public bfx_test::StageFiles {
 protected:
  std::shared_ptr<ThumbStage> thumbs;

  void SetUp() override {
    StageFiles::SetUp();
    thumbs = std::make_shared<ThumbStage>(bfx_core::cache::ProjectCache(files.path() / "cache"), db, project_id);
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
                                "WHERE photo_id = " +
                                std::to_string(ids["wide.jpg"])),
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
  write("heif.heic",
        {0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'});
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
  EXPECT_EQ(gone.error().message,
            "not found: photo " + std::to_string(ids["a.jpg"] + 100) + " is not in its folder any more.");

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
