/*
 * Checks the listing and deletion of catalog backups on real files in a data folder below the
 * fixture's cache folder. The tests write files of known sizes, shift their age where order
 * matters, and compare what is listed, what is freed and what is left on disk.
 */
#include "core/storage/backups.hpp"

#include <gtest/gtest.h>

#include "core/storage/tests/storage_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using bfx_core::storage::catalog_backups;
using bfx_core::storage::delete_catalog_backup;

class Backups : public ::testing::Test, public bfx_test::StorageCatalog {
 protected:
  // file below spells out the same "data/" folder, so the two must change together.
  fs::path data() const { return cache.path() / "data"; }
  fs::path file(const std::string& name, std::size_t size) { return put("data/" + name, size); }
};

TEST_F(Backups, OnlyRegularCatalogBackupsAreListedWithTheirCompanions) {
  // Near misses: the live catalog and its companion, a wrong prefix or ending, and names that
  // differ from a backup's only in letter case.
  for (const char* name : {"catalog.db", "catalog.db-wal", "catalog.backup.old", "notes-backup.db", "Catalog-backup.db",
                           "catalog-backup.DB"}) {
    file(name, 7);
  }
  file("catalog-backup-1.db", 100);
  file("catalog-backup-1.db-wal", 20);
  fs::create_directories(data() / "catalog-backup-1.db-shm");  // a folder is no companion
  // A folder and a link that bear proper backup names are still not listed, since a backup has to
  // be a regular file.
  fs::create_directories(data() / "catalog-backup-2.db");
  fs::create_symlink(data() / "catalog-backup-1.db", data() / "catalog-backup-3.db");
  auto list = catalog_backups(data());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "catalog-backup-1.db");
  // The backup's 100 bytes plus 20 for its -wal companion; the -shm folder adds nothing.
  EXPECT_EQ(list[0].bytes, 120u);
  struct stat st {};
  ::stat((data() / "catalog-backup-1.db").c_str(), &st);
  EXPECT_EQ(list[0].modified_at, bfx_core::util::system_time_ms(st.st_mtim));
  EXPECT_TRUE(catalog_backups(cache.path() / "nowhere").empty());
}

TEST_F(Backups, NewestFirstAndEqualTimesByName) {
  // b is created before a, so the expected order cannot come from creation order: a and b share an
  // age and go by name, and the older file comes last although its name sorts first.
  const auto b = file("catalog-backup-b.db", 1);
  const auto a = file("catalog-backup-a.db", 1);
  const auto old = file("catalog-backup-0.db", 1);
  age(a, 100);
  age(b, 100);
  age(old, 1000);
  auto list = catalog_backups(data());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "catalog-backup-a.db");
  EXPECT_EQ(list[1].name, "catalog-backup-b.db");
  EXPECT_EQ(list[2].name, "catalog-backup-0.db");
  EXPECT_EQ(bfx_core::json::dump(list[2].to_json()),
            R"({"name":"catalog-backup-0.db","bytes":1,"modifiedAt":)" + std::to_string(list[2].modified_at) + "}");
}

TEST_F(Backups, DeletingRemovesTheBackupAndItsCompanions) {
  file("catalog-backup-1.db", 100);
  for (const char* suffix : {"-wal", "-shm", "-journal"}) file(std::string("catalog-backup-1.db") + suffix, 10);
  file("catalog.db", 5);
  auto freed = delete_catalog_backup(data(), "catalog-backup-1.db");
  ASSERT_TRUE(freed) << freed.error().to_string();
  // 100 bytes for the backup and 10 for each of three companions.
  EXPECT_EQ(*freed, 130u);
  EXPECT_EQ(std::distance(fs::directory_iterator(data()), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::exists(data() / "catalog.db"));
}

TEST_F(Backups, NamesThatAreNotListedAreNotFound) {
  file("catalog-backup-1.db", 1);
  file("catalog.db", 1);
  bfx_test::LanguageScope scope(bfx_core::i18n::Lang::Indonesian);
  // The two names with a path in them lead to a backup that exists, yet are refused because they
  // are not names in the list.
  for (const char* name : {"catalog.db", "../data/catalog-backup-1.db", "./catalog-backup-1.db", "other.db"}) {
    auto freed = delete_catalog_backup(data(), name);
    ASSERT_FALSE(freed) << name;
    EXPECT_EQ(freed.error().kind(), bfx_core::ErrorKind::NotFound);
    EXPECT_EQ(freed.error().text(), std::string("cadangan katalog ") + name);
  }
  // The refusals must also leave the disk alone, including the file that the path forms point to.
  EXPECT_TRUE(fs::exists(data() / "catalog.db"));
  EXPECT_TRUE(fs::exists(data() / "catalog-backup-1.db"));
}

}  // namespace
