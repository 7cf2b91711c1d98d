// Originals and cached pictures that are no longer regular files: every
// opener refuses them at once instead of waiting for a writer.
#include "core/tests/fifo.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/catalog/projects.hpp"
#include "core/imaging/decode.hpp"
#include "core/media/full.hpp"
#include "core/tests/test_support.hpp"
#include "core/util/file.hpp"
#include "formats/kinds.hpp"
#include "formats/source.hpp"
#include "raw/native.hpp"

namespace {

namespace fs = std::filesystem;

TEST(OpenRegularTest, OnlyRegularFilesOpen) {
  bfx_test::TempDir dir;
  // The temporary stream closes at the end of the statement, so the bytes are on file before the
  // open below.
  std::ofstream(dir / "a.jpg") << "bytes";
  bfx_test::make_fifo(dir / "pipe.jpg");
  auto file = bfx_core::util::open_regular(dir / "a.jpg");
  ASSERT_TRUE(file);
  // Five bytes without a terminator, hence the explicit length when the string is built.
  char got[5];
  EXPECT_EQ(::read(file->get(), got, sizeof got), 5);
  EXPECT_EQ(std::string(got, 5), "bytes");

  struct Case {
    fs::path path;
    std::string text;
  };
  const Case refused[] = {
      {dir / "pipe.jpg", "not a regular file"},
      {"/dev/null", "not a regular file"},
      {dir.path(), "Is a directory (os error 21)"},
      {dir / "gone.jpg", "No such file or directory (os error 2)"},
  };
  for (const auto& c : refused) {
    // The outer result is empty when the call got stuck; the inner one is the open's own result.
    // Both are checked, so a refusal that came only after waiting still fails the test.
    auto opened = bfx_test::without_waiting(dir / "pipe.jpg", [&] { return bfx_core::util::open_regular(c.path); });
    ASSERT_TRUE(opened) << "waited on " << c.path;
    ASSERT_FALSE(*opened) << c.path;
    EXPECT_EQ(opened->error().text(), c.text) << c.path;
  }
}

class FifoOriginal : public ::testing::Test, public bfx_test::TempCatalog {
 protected:
  bfx_test::TempDir originals;
};

TEST_F(FifoOriginal, EveryReaderOfAnOriginalRefusesAFifoWithoutWaiting) {
  const fs::path fifo = originals / "IMG_0001.jpg";
  bfx_test::make_fifo(fifo);
  // Returns true both for a stuck call and for one that succeeded, so each EXPECT_FALSE below
  // demands a prompt error.
  auto waited = [&](auto call) {
    auto r = bfx_test::without_waiting(fifo, std::move(call));
    return !r.has_value() || r->has_value();  // stuck, or read something from a FIFO
  };

  EXPECT_FALSE(waited([&] { return bfx_formats::FileSource::open(fifo); })) << "file source";
  // The kind is passed in, so the same FIFO is tried under four kinds whatever its own name says.
  for (const char* ext : {"jpg", "png", "tif", "cr2"}) {
    const auto kind = bfx_formats::kind_from_extension(ext);
    ASSERT_TRUE(kind) << ext;
    EXPECT_FALSE(waited([&] { return bfx_core::imaging::decode::decode_for_display(fifo, *kind, {}, 512); }))
        << "decoding as " << ext;
  }
  EXPECT_FALSE(waited([&] { return bfx_libraw::native::thumbnail(fifo); })) << "raw thumbnail";
  EXPECT_FALSE(waited([&] { return bfx_libraw::native::decode(fifo, true, true, false); })) << "raw decode";

  // Through the catalog: a photo whose file was replaced by a FIFO.
  const auto project = *bfx_core::catalog::projects::create(*db, "P", std::nullopt);
  // Both rows go in through one write. The folder comes first because the photo refers to it by
  // last_insert_rowid, which must be read before another insert changes it.
  const auto id = *db->write([&](bfx_core::db::Connection& tx) -> bfx_core::Result<std::int64_t> {
    auto ok = tx.execute("INSERT INTO project_folders (project_id, path, added_at) VALUES (?1, ?2, 1)", project.id,
                         originals.path().string());
    if (!ok) return bfx_core::fail(ok.error());
    ok = tx.execute(
        "INSERT INTO photos (project_id, folder_id, path, rel_path, file_name, extension, format, file_size, "
        "file_mtime, imported_at) VALUES (?1, ?2, ?3, 'IMG_0001.jpg', 'IMG_0001.jpg', 'jpg', 'jpeg', 1, 1, 1)",
        project.id, tx.last_insert_rowid(), fifo.string());
    if (!ok) return bfx_core::fail(ok.error());
    return tx.last_insert_rowid();
  });
  // Opening the source fails here, so the kind stays the extension's JPEG and the decoder gets the
  // path. It has to refuse the FIFO as well, or the call would hang after the first refusal.
  EXPECT_FALSE(waited([&] { return bfx_core::media::decode_original(*db, id, 512); })) << "original for display";
}

}  // namespace
