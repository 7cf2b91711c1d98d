// Names chosen free and files placed without ever replacing anything.
#include "core/export/place.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <functional>
#include <thread>

#include "core/export/tests/export_fixture.hpp"

namespace ex = bfx_core::exports;
using export_test::Bytes;
using export_test::TempDir;
namespace fs = std::filesystem;

namespace {

TEST(ExportPlace, UniquePathCountsEveryEntryAsTaken) {
  TempDir dir;
  export_test::write_text(dir.path / "a.jpg", "x");
  fs::create_directory(dir.path / "folder.jpg");
  fs::create_symlink(dir.path / "nowhere", dir.path / "dangling.jpg");  // a dangling link is taken too
  ex::Taken taken;
  struct Case {
    std::string name, want;
  } cases[] = {
      {"a.jpg", "a (1).jpg"},
      {"a.jpg", "a (2).jpg"},
      {"b.jpg", "b.jpg"},
      {"b.jpg", "b (1).jpg"},
      {"folder.jpg", "folder (1).jpg"},
      {"dangling.jpg", "dangling (1).jpg"},
      {"noext", "noext"},
      {"noext", "noext (1)"},
      {".hidden", ".hidden"},
      {".hidden", ".hidden (1)"},
      {"a.b.c", "a.b.c"},
      {"a.b.c", "a.b (1).c"},
      {"end.", "end."},
      {"end.", "end (1)."},
  };
  for (const Case& c : cases) EXPECT_EQ(ex::unique_path(dir.path, c.name, taken), dir.path / c.want) << c.name;
}

TEST(ExportPlace, PlaceNeverReplacesAFileThatAppeared) {
  TempDir dir;
  const fs::path target = dir.path / "x.jpg";
  const fs::path temp = ex::temp_path(target);
  EXPECT_NE(temp, ex::temp_path(target));
  EXPECT_TRUE(temp.filename().string().starts_with(".x.jpg."));
  EXPECT_TRUE(temp.filename().string().ends_with(".bfx-part"));
  export_test::write_text(temp, "new");
  export_test::write_text(target, "old");
  auto placed = ex::place(temp, target);
  ASSERT_FALSE(placed.has_value());
  EXPECT_EQ(placed.error().user_message(), "x.jpg appeared in the destination during the export; not overwritten");
  EXPECT_EQ(export_test::read_text(target), "old");
  EXPECT_EQ(export_test::read_text(temp), "new");
  // A dangling link at the target is not written through either.
  const fs::path link = dir.path / "link.jpg";
  fs::create_symlink(dir.path / "elsewhere.jpg", link);
  EXPECT_FALSE(ex::place(temp, link).has_value());
  EXPECT_FALSE(fs::exists(dir.path / "elsewhere.jpg"));
  fs::remove(target);
  ASSERT_TRUE(ex::place(temp, target).has_value());
  EXPECT_EQ(export_test::read_text(target), "new");
  EXPECT_FALSE(fs::exists(temp));
}

TEST(ExportPlace, WriteNewFileLeavesNothingBehindOnFailure) {
  TempDir dir;
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  ASSERT_TRUE(ex::write_new_file(dir.path / "f.bin", bytes, 1'700'000'000'123).has_value());
  EXPECT_EQ(export_test::read_file(dir.path / "f.bin"), bytes);
  struct stat st {};
  ASSERT_EQ(::stat((dir.path / "f.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'700'000'000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123'000'000);
  // An existing name is kept as it is.
  EXPECT_FALSE(ex::write_new_file(dir.path / "f.bin", std::vector<std::uint8_t>{9}).has_value());
  EXPECT_EQ(export_test::read_file(dir.path / "f.bin"), bytes);
  if (::geteuid() != 0) {
    fs::create_directory(dir.path / "ro");
    fs::permissions(dir.path / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    auto refused = ex::write_new_file(dir.path / "ro" / "g.bin", bytes);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(fs::is_empty(dir.path / "ro"));
  }
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(dir.path)) entries += e.path().filename() != "ro";
  EXPECT_EQ(entries, 1u);
}

// Every entry of a folder that is a writer's temporary file.
std::vector<std::string> leftovers(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.path().filename().string().ends_with(".bfx-part")) found.push_back(e.path().string());
  }
  return found;
}

TEST(ExportPlace, WriteFileCreatesFoldersAndReplacesWholeFiles) {
  TempDir dir;
  const fs::path deep = dir.path / "a" / "b" / "c.json";
  const Bytes first = {'o', 'l', 'd'}, second(300'000, 7);
  ASSERT_TRUE(ex::write_file(deep, first).has_value());
  EXPECT_EQ(export_test::read_file(deep), first);
  ASSERT_TRUE(ex::write_file(deep, second).has_value());
  EXPECT_EQ(export_test::read_file(deep), second);
  ASSERT_TRUE(ex::write_file(dir.path / "empty", {}).has_value());
  EXPECT_EQ(fs::file_size(dir.path / "empty"), 0u);
  // A link at the path is replaced, never written through.
  export_test::write_text(dir.path / "other", "kept");
  fs::create_symlink(dir.path / "other", dir.path / "link");
  ASSERT_TRUE(ex::write_file(dir.path / "link", first).has_value());
  EXPECT_FALSE(fs::is_symlink(dir.path / "link"));
  EXPECT_EQ(export_test::read_text(dir.path / "other"), "kept");
  EXPECT_TRUE(leftovers(dir.path).empty());
}

TEST(ExportPlace, WriteFileRefusals) {
  TempDir dir;
  export_test::write_text(dir.path / "plain", "x");
  fs::create_directories(dir.path / "full" / "inside");
  const std::string no_folder = "the file has no folder";
  struct Case {
    fs::path path;
    bfx_core::error::ErrorKind kind;
    std::string text;  // the user message, or the path the error names
  } cases[] = {
      {"/", bfx_core::error::ErrorKind::InvalidInput, no_folder},
      {"", bfx_core::error::ErrorKind::InvalidInput, no_folder},
      {"bare.json", bfx_core::error::ErrorKind::InvalidInput, no_folder},
      {dir.path / "a" / "..", bfx_core::error::ErrorKind::InvalidInput, no_folder},
      {dir.path / "a" / ".", bfx_core::error::ErrorKind::InvalidInput, no_folder},
      // The folder cannot be made: a file is in the way.
      {dir.path / "plain" / "x.json", bfx_core::error::ErrorKind::Io, (dir.path / "plain").string()},
      // The rename fails: a folder with contents is in the way.
      {dir.path / "full", bfx_core::error::ErrorKind::Io, (dir.path / "full").string()},
  };
  for (const Case& c : cases) {
    auto written = ex::write_file(c.path, Bytes{1, 2});
    ASSERT_FALSE(written.has_value()) << c.path;
    EXPECT_EQ(written.error().kind(), c.kind) << c.path;
    EXPECT_EQ(c.kind == bfx_core::error::ErrorKind::Io ? written.error().path() : written.error().user_message(),
              c.text)
        << c.path;
  }
  EXPECT_TRUE(fs::is_directory(dir.path / "full" / "inside"));
  EXPECT_EQ(export_test::read_text(dir.path / "plain"), "x");
  EXPECT_TRUE(leftovers(dir.path).empty());
  EXPECT_FALSE(fs::exists("bare.json"));
}

// A write that stops part-way (the disk full) keeps what was there, leaves no temporary, and its error
// names the file asked for: the temporary is no name the photographer knows.
TEST(ExportPlace, WritesThatCannotFinishKeepTheOldFileAndNameTheirTarget) {
  struct Case {
    const char* writer;
    std::function<bfx_core::Status(const fs::path&)> write;
    std::string old;  // what stands at the target before
  };
  const std::vector<Case> cases = {
      {"write_file", [](const fs::path& target) { return ex::write_file(target, Bytes(1000, 'n')); }, "old"},
      {"write_new_file", [](const fs::path& target) { return ex::write_new_file(target, Bytes(1000, 'n')); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writer);
    TempDir dir;
    const fs::path target = dir.path / "t.json";
    if (!c.old.empty()) export_test::write_text(target, c.old);
    EXPECT_TRUE(export_test::holds_with_a_full_disk([&] {
      auto written = c.write(target);
      return !written && written.error().path() == target.string();
    }));
    if (c.old.empty()) {
      EXPECT_FALSE(fs::exists(target));
    } else {
      EXPECT_EQ(export_test::read_text(target), c.old);
    }
    EXPECT_TRUE(leftovers(dir.path).empty());
  }
}

TEST(ExportPlace, WriteFileWritersOfOnePathNeverMix) {
  TempDir dir;
  const fs::path target = dir.path / "shared.jpg";
  std::vector<std::thread> writers;
  for (std::uint8_t w = 0; w < 6; ++w) {
    writers.emplace_back([&, w] {
      for (int round = 0; round < 5; ++round) EXPECT_TRUE(ex::write_file(target, Bytes(200'000, w)).has_value());
    });
  }
  for (auto& t : writers) t.join();
  const Bytes got = export_test::read_file(target);
  ASSERT_EQ(got.size(), 200'000u);
  EXPECT_EQ(std::count(got.begin(), got.end(), got.front()), 200'000);
  EXPECT_TRUE(leftovers(dir.path).empty());
}

TEST(ExportPlace, FileNameOfTakesOnlyNames) {
  EXPECT_EQ(ex::file_name_of("/a/b.jpg"), "b.jpg");
  EXPECT_EQ(ex::file_name_of("/a/.."), "");
  EXPECT_EQ(ex::file_name_of("/"), "");
  EXPECT_EQ(ex::file_name_of(""), "");
}

}  // namespace
