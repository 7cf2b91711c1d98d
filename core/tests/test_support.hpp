// Helpers shared by the core tests: temporary folders and catalogs.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/db/database.hpp"
#include "core/i18n.hpp"

namespace bfx_test {

// A fresh folder under the system temp folder, removed with its contents.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "bfx-test-XXXXXX").string();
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
  TempCatalog() {
    auto opened = bfx_core::db::Database::open(dir / "catalog.db");
    if (!opened) throw std::runtime_error(opened.error().to_string());
    db = *opened;
  }
};

// Sets the process language for a test and restores English afterwards.
struct LanguageScope {
  explicit LanguageScope(bfx_core::i18n::Lang lang) { bfx_core::i18n::set_current(lang); }
  ~LanguageScope() { bfx_core::i18n::set_current(bfx_core::i18n::Lang::English); }
};

}  // namespace bfx_test
