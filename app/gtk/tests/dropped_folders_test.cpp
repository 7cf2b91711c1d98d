// A drop's URI list to the local folders it names: file URIs decoded, every
// other entry left out and counted.
#include "app/gtk/dropped_folders.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/tests/test_support.hpp"

namespace fs = std::filesystem;
using brimcott_framesift_lib::gtk::dropped_folders;

namespace {

std::string uri_of(const fs::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

TEST(DroppedFoldersTest, KeepsLocalFoldersAndCountsTheRest) {
  bfx_test::TempDir dir;
  const fs::path plain = dir.path() / "Wedding";
  const fs::path spaced = dir.path() / "Beach Day #2 100%";
  const fs::path accented = dir.path() / "Pernikahan Ayu & Bima é";
  for (const auto& p : {plain, spaced, accented}) fs::create_directories(p);
  const fs::path file = dir.path() / "photo.jpg";
  std::ofstream(file) << "x";
  const fs::path link = dir.path() / "link";
  fs::create_directory_symlink(plain, link);
  // A real folder whose name is not UTF-8: no JSON text can carry it.
  const fs::path latin1 = dir.path() / "Caf\xe9";
  fs::create_directories(latin1);
  const std::string host = g_get_host_name();

  struct Case {
    std::string list;
    std::vector<std::string> folders;
    std::size_t ignored;
    std::vector<std::string> files = {};
  };
  const std::string p = plain.string();
  const std::vector<Case> cases = {
      {uri_of(plain) + "\r\n", {p}, 0},
      // Escapes decoded; several lines, LF alone, comments and blank lines skipped.
      {"# dropped\r\n" + uri_of(spaced) + "\n\n" + uri_of(accented) + "\r\n", {spaced.string(), accented.string()}, 0},
      // This computer by name or as localhost; a trailing slash is the same folder.
      {"file://localhost" + p + "\r\nfile://" + host + p + "/\r\n", {p}, 0},
      // A folder through a symbolic link is a folder.
      {uri_of(link), {link.string()}, 0},
      // A file, a folder that is not there, another host, the web, a relative
      // name, a bad escape, an escaped slash, an escaped NUL, a name that is not UTF-8.
      {uri_of(file) + "\r\n" + uri_of(dir.path() / "gone") + "\r\nfile://elsewhere.example" + p +
           "\r\nhttps://example.com/a\r\nWedding\r\nfile:///tmp/%zz\r\n" + uri_of(dir.path()) +
           "%2FWedding\r\nfile:///tmp/a%00b\r\n" + uri_of(latin1) + "\r\n" + uri_of(plain),
       {p},
       9,
       {file.string()}},
      {"", {}, 0},
      {"\r\n# only a comment\r\n", {}, 0},
  };
  for (const auto& c : cases) {
    const auto got = dropped_folders(c.list);
    EXPECT_EQ(got.folders, c.folders) << c.list;
    EXPECT_EQ(got.ignored, c.ignored) << c.list;
    EXPECT_EQ(got.files, c.files) << c.list;
  }
}

}  // namespace
