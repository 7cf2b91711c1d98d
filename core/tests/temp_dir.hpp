// Temporary folders and catalogs for tests and benchmarks (no test framework
// needed, so the benchmarks can use them too).
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "core/db/database.hpp"

namespace bfx_test {

// Puts a path's own times (a link's, not its target's) `by` into the past.
inline bool make_older(const std::filesystem::path& path, std::chrono::seconds by) {
  const auto when = std::chrono::system_clock::now() - by;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ns / 1'000'000'000;
  times[0].tv_nsec = times[1].tv_nsec = ns % 1'000'000'000;
  return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// A fresh folder under the system temp folder, removed with its contents.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "bfx-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    char* made = mkdtemp(pattern.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    path_ = made;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A new catalog in a temporary folder.
struct TempCatalog {
  TempDir dir;
  std::shared_ptr<bfx_core::db::Database> db;
  explicit TempCatalog(std::string_view prefix = "bfx-test") : dir(prefix) {
    auto opened = bfx_core::db::Database::open(dir / "catalog.db");
    if (!opened) throw std::runtime_error(opened.error().to_string());
    db = *opened;
  }
};

}  // namespace bfx_test
