/*
 * Checks that share_folder makes a new, empty folder under its root and clears shares that are
 * more than an hour old while doing so. The current time is handed in as a fixed value and ages
 * are stamped onto the folders, so the limit is tested to the second without waiting.
 */
#include "core/posts/share.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

namespace bfx_core::posts {
namespace share_test {
namespace fs = std::filesystem;

void set_age(const fs::path& path, assets::WallTime now, std::chrono::seconds age) {
  // Split into whole seconds and a nanosecond rest because timespec holds them apart.
  const auto when = std::chrono::duration_cast<std::chrono::nanoseconds>((now - age).time_since_epoch()).count();
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = when / 1'000'000'000;
  times[0].tv_nsec = times[1].tv_nsec = when % 1'000'000'000;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(ShareFolder, FreshNamesAndOldSharesCleared) {
  std::string pattern = (fs::temp_directory_path() / "bfx-posts-share-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path root = fs::path(pattern) / "posts-share";
  const auto now = assets::WallTime(std::chrono::milliseconds(1'700'000'000'123));
  auto first = share_folder(root, now);
  auto second = share_folder(root, now);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->filename().string().starts_with("1700000000123-"));
  // Both calls get the same time, so the part after the millisecond prefix must tell the names
  // apart.
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(fs::is_directory(*first) && fs::is_empty(*first));

  const fs::path old_share = root / "old", hour_old = root / "hour";
  fs::create_directories(old_share);
  std::ofstream(old_share / "page.jpg") << "x";
  fs::create_directories(hour_old);
  // Set after page.jpg is written, since adding an entry renews a folder's modification time. At
  // 3601 seconds the share goes, at exactly 3600 it stays.
  set_age(old_share, now, std::chrono::seconds(3601));
  set_age(hour_old, now, std::chrono::seconds(3600));
  ASSERT_TRUE(share_folder(root, now));
  EXPECT_FALSE(fs::exists(old_share));
  EXPECT_TRUE(fs::exists(hour_old));
  EXPECT_TRUE(fs::exists(*first));  // changed after `now`: kept

  // A root that cannot be made is the error of its path.
  std::ofstream(fs::path(pattern) / "file") << "x";
  // "file" is a regular file, so no folder can be made below it.
  auto refused = share_folder(fs::path(pattern) / "file" / "posts-share", now);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::Io);
  fs::remove_all(pattern);
}

}  // namespace share_test
}  // namespace bfx_core::posts
