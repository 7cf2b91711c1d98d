/*
 * Compares paths by their canonical form, resolved both when one is allowed and when one is looked
 * up, so a folder matches under different spellings, such as through a link.
 */
#include "app/commands/booth/chosen_paths.hpp"

namespace brimcott_framesift_lib::commands::booth {

namespace fs = std::filesystem;

fs::path canonical_or_same(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::canonical(path, ec);
  // A path that does not exist is compared as written.
  return ec ? path : out;
}

void ChosenPaths::allow(const fs::path& path) {
  // Resolved before the lock: the file system may be slow.
  const fs::path canonical = canonical_or_same(path);
  std::lock_guard lock(mutex_);
  chosen_.insert(canonical);
}

bool ChosenPaths::chosen(const fs::path& path) const {
  const fs::path canonical = canonical_or_same(path);
  std::lock_guard lock(mutex_);
  return chosen_.contains(canonical);
}

}  // namespace brimcott_framesift_lib::commands::booth
