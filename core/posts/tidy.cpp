// The start-up upkeep of the post image folders. It lives apart from the
// folder operations because it reads the stored pages through the store.
#include <sys/stat.h>

#include <set>

#include "core/booth/library.hpp"
#include "core/log.hpp"
#include "core/posts/store.hpp"
#include "core/util/file.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::posts::assets {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTidyLog = "bfx_core::posts::assets";

// An entry's own modification time (a link's, not its target's).
std::optional<WallTime> own_time(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                 std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

// Gives the latest modification time among the folder's entries, not of the folder itself. No
// value together with listed = true means that no entry's time could be found, as in an empty
// folder.
std::optional<WallTime> newest_change(const fs::path& folder, bool& listed) {
  std::optional<WallTime> newest;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  listed = !ec;
  if (ec) return newest;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (auto t = own_time(it->path()); t && (!newest || *t > *newest)) newest = t;
  }
  return newest;
}

// Deletes images no stored page names, provided they are older than the cutoff. Files whose name
// is not that of a post image are left alone, and so is a file whose time cannot be read.
void remove_unused(const fs::path& folder, const std::set<std::string>& in_use, WallTime cutoff) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!booth::tpl::is_image_name(name) || in_use.contains(name)) continue;
    const auto t = own_time(it->path());
    if (!t || *t >= cutoff) continue;
    std::error_code removed;
    fs::remove(it->path(), removed);
    if (removed) log::debug(kTidyLog, "unused post image kept", {{"error", removed.message()}});
  }
}

}  // namespace

void Assets::tidy(db::Database& db, WallTime cutoff) const {
  // Held for the whole pass, so that code taking the same lock cannot add images between the
  // reading of the pages and the deletion.
  std::lock_guard lock(writes());
  (void)util::remove_dead_temporaries(root_);
  std::error_code ec;
  fs::directory_iterator it(root_, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = util::to_valid_utf8(it->path().filename().string());
    std::error_code is_dir;
    // Other files and folders under the root are passed over.
    if (!is_folder_uuid(name) || !fs::is_directory(it->path(), is_dir)) continue;
    (void)util::remove_dead_temporaries(it->path());  // images a kill stopped before their rename
    auto pages = store::stored_pages(db, name);
    // A failed read says nothing about which images are in use, so the folder is kept whole.
    if (!pages) {
      log::debug(kTidyLog, "post images kept", {{"uuid", name}, {"error", pages.error().to_string()}});
      continue;
    }
    // The read worked and found no post with this uuid. The folder goes with its contents unless
    // an entry is as recent as the cutoff, since images can be written before their post is saved.
    if (!*pages) {
      bool listed = false;
      const auto newest = newest_change(it->path(), listed);
      if (listed && newest && *newest >= cutoff) continue;
      std::error_code removed;
      fs::remove_all(it->path(), removed);
      if (removed) {
        log::debug(kTidyLog, "images of a deleted post kept", {{"uuid", name}, {"error", removed.message()}});
      }
      continue;
    }
    std::set<std::string> in_use;
    for (const std::string& used : image_names(**pages)) in_use.insert(util::to_valid_utf8(used));
    // The post exists, so its folder stays and the images are judged one by one.
    remove_unused(it->path(), in_use, cutoff);
  }
}

}  // namespace bfx_core::posts::assets
