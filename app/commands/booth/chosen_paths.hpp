// The paths the operator picked in this run's own dialogs (a base folder
// other than the default, a hot folder, a logo). A path the front end hands
// over is accepted only when it is one of them: the set lives in memory and
// starts empty, so a page cannot name a folder the operator never chose.
#pragma once

#include <filesystem>
#include <mutex>
#include <set>

namespace brimcott_framesift_lib::commands::booth {

// The canonical form of the path, or the path itself when it cannot be resolved.
std::filesystem::path canonical_or_same(const std::filesystem::path& path);

class ChosenPaths {
 public:
  // The canonical form joins the set.
  void allow(const std::filesystem::path& path);
  bool chosen(const std::filesystem::path& path) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> chosen_;  // guarded by mutex_
};

}  // namespace brimcott_framesift_lib::commands::booth
