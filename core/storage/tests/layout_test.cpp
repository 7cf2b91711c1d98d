/*
 * Checks how cache paths map to parts, how parts read and write as JSON, how project folders are
 * listed and how folder sizes are summed. The first two tests work on plain values. The last two
 * fill a temporary cache through StorageCatalog and add directory symlinks, showing that a link is
 * neither listed as a project nor followed when counting.
 */
#include "core/storage/layout.hpp"

#include <gtest/gtest.h>

#include "core/storage/tests/storage_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using bfx_core::storage::CachePart;
using bfx_core::storage::part_of;

TEST(PartOf, FollowsTheCacheLayout) {
  struct Case {
    const char* path;
    std::optional<CachePart> part;
  };
  // In the picture folders the ending .edited.jpg decides before the folder does, so
  // full/2a/42.edited.jpg is Edited and not Full. A path whose first component is no known folder
  // has no part, and neither has an empty one.
  const Case cases[] = {
      {"thumbs/2a/42.jpg", CachePart::Previews},
      {"previews/2a/42.jpg", CachePart::Previews},
      {"previews/2a/42.edited.jpg", CachePart::Edited},
      {"thumbs/2a/42.edited.jpg", CachePart::Edited},
      {"full/2a/42.jpg", CachePart::Full},
      {"full/2a/42.edited.jpg", CachePart::Edited},
      {"full/2a/.edited.jpg", CachePart::Edited},  // exactly 11 bytes
      {"full/2a/edited.jpg", CachePart::Full},     // 10 bytes never is
      {"masks/2a/42.r1.a.png", CachePart::Masks},
      {"scrub/2a/42.jpg", std::nullopt},
      {"waveforms/2a/42.bin", std::nullopt},
      {"stray.txt", std::nullopt},
      {"", std::nullopt},
      {"../thumbs/x.jpg", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(part_of(c.path), c.part) << c.path;
}

TEST(CachePartJson, ReadsTheSixNamesOnly) {
  for (auto part :
       {CachePart::Previews, CachePart::Full, CachePart::Edited, CachePart::Masks, CachePart::Booth, CachePart::Web}) {
    auto back = bfx_core::storage::part_from_json(bfx_core::storage::to_json(part));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, part);
  }
  // A folder name that part_of accepts is still no JSON name: files under thumbs are reported as
  // previews.
  auto bad = bfx_core::storage::part_from_json("thumbs");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            "unknown variant `thumbs`, expected one of `previews`, `full`, `edited`, `masks`, `booth`, `web`");
  EXPECT_FALSE(bfx_core::storage::part_from_json(3));
}

TEST(ProjectDirs, KeepsRealFoldersOnly) {
  bfx_test::StorageCatalog s;
  s.put("projects/aaa/thumbs/00/0.jpg", 3);
  s.put("projects/stray.txt", 3);
  fs::create_directories(s.cache.path() / "elsewhere");
  // The link points at a real directory, so a check that follows links would return two entries
  // here.
  fs::create_directory_symlink(s.cache.path() / "elsewhere", s.cache.path() / "projects/linked");
  auto dirs = bfx_core::storage::project_dirs(s.cache.path());
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(dirs[0].first, "aaa");
  EXPECT_EQ(dirs[0].second, s.cache.path() / "projects/aaa");
  EXPECT_TRUE(bfx_core::storage::project_dirs(s.cache.path() / "none").empty());
}

TEST(DirSize, CountsRegularFilesAndFollowsNoLink) {
  bfx_test::StorageCatalog s;
  s.put("a/1", 10);
  s.put("a/b/2", 5);
  s.put("big/3", 1000);
  // Following the link would add the 1000 bytes of big/3 and give 1015.
  fs::create_directory_symlink(s.cache.path() / "big", s.cache.path() / "a/link");
  EXPECT_EQ(bfx_core::storage::dir_size(s.cache.path() / "a"), 15u);
  EXPECT_EQ(bfx_core::storage::dir_size(s.cache.path() / "missing"), 0u);
}

}  // namespace
