/*
 * Clears share folders older than an hour from the root, then makes a new one named by time and a
 * process-wide counter. Clearing is best effort, and only a failure to create the new folder is
 * returned.
 */
#include "core/posts/share.hpp"

#include <sys/stat.h>

#include <atomic>

namespace bfx_core::posts {
namespace fs = std::filesystem;

namespace {

std::atomic<std::int64_t> shared{0};
constexpr auto kShareAge = std::chrono::seconds(3600);

// Uses lstat, so a symbolic link is judged by its own time and not by its target's.
std::optional<assets::WallTime> own_time(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return assets::WallTime(std::chrono::duration_cast<assets::WallTime::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

}  // namespace

Result<fs::path> share_folder(const fs::path& root, assets::WallTime now) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const auto t = own_time(it->path());
      // Entries dated after `now` or without a readable time stay.
      if (!t || *t > now) continue;
      if (now - *t > kShareAge) {
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
      }
    }
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // The counter keeps two shares within one millisecond apart; times before 1970 are written as 0.
  const fs::path folder = root / (std::to_string(ms < 0 ? 0 : ms) + "-" + std::to_string(shared.fetch_add(1)));
  std::error_code made;
  fs::create_directories(folder, made);
  if (made) return fail(CoreError::io(folder, made));
  return folder;
}

}  // namespace bfx_core::posts
