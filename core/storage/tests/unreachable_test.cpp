#include "core/storage/unreachable.hpp"

#include <gtest/gtest.h>

#include "core/storage/tests/storage_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using bfx_core::storage::unreachable;
using Ids = std::unordered_set<std::int64_t>;

TEST(Unreachable, FoldersAndPhotosThatCannotBeReached) {
  bfx_test::StorageCatalog s;
  auto [pid, uuid] = s.project("P");
  // An unplugged drive: every photo, also one marked missing (listed once).
  const auto card = s.folder(pid, s.originals.path() / "Card");
  const auto c1 = s.photo(pid, card, s.originals.path() / "Card/1.jpg");
  const auto c2 = s.photo(pid, card, s.originals.path() / "Card/2.jpg", "missing");
  // A folder whose first three photos are gone (other contents under the same path).
  const auto swapped = s.folder(pid, s.originals.path() / "Swapped");
  fs::create_directories(s.originals.path() / "Swapped");
  std::vector<std::int64_t> swapped_ids;
  for (int i = 0; i < 3; ++i)
    swapped_ids.push_back(s.photo(pid, swapped, s.originals.path() / ("Swapped/" + std::to_string(i))));
  const auto fourth = s.photo(pid, swapped, s.original("Swapped/3"));  // exists, but is not sampled
  // First photo gone, second there: reachable; only its photo marked missing counts.
  const auto day = s.folder(pid, s.originals.path() / "Day");
  s.photo(pid, day, s.originals.path() / "Day/gone.jpg");
  s.photo(pid, day, s.original("Day/here.jpg"));
  const auto marked = s.photo(pid, day, s.original("Day/marked.jpg"), "missing");
  // An empty folder is reachable; a file in place of a folder is not.
  s.folder(pid, s.original("Empty/.keep").parent_path());
  const auto file = s.folder(pid, s.original("NotAFolder"));

  auto gone = unreachable(*s.db, pid);
  ASSERT_TRUE(gone) << gone.error().to_string();
  EXPECT_EQ(gone->folders, 3u);
  Ids expected{c1, c2, fourth, marked};
  expected.insert(swapped_ids.begin(), swapped_ids.end());
  EXPECT_EQ(gone->photo_ids, expected);
  (void)file;
}

TEST(Unreachable, ProjectWithoutFoldersHasNone) {
  bfx_test::StorageCatalog s;
  auto gone = unreachable(*s.db, 42);
  ASSERT_TRUE(gone);
  EXPECT_TRUE(gone->photo_ids.empty());
  EXPECT_EQ(gone->folders, 0u);
}

}  // namespace
