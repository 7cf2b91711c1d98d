// Writing files into a scanned folder and committing stage results, for the
// stage tests.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "core/imaging/encode.hpp"
#include "core/import/folders.hpp"
#include "core/import/scan.hpp"
#include "core/pipeline/tests/pipeline_fixture.hpp"

namespace bfx_test {

using bfx_core::pipeline::ResultPair;

// The pixel bytes are a fixed ramp wrapped to 8 bits (byte 182 gives 254, byte 183 gives 256 and
// so 0), so one size yields the same picture on each call. A failed encode throws, because the
// fatal gtest assertions cannot be used in a function that returns a value.
inline std::vector<std::uint8_t> jpeg_of(std::uint32_t width, std::uint32_t height) {
  bfx_core::imaging::RgbPicture p{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
  for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<std::uint8_t>((i * 7) / 5);
  auto jpeg = bfx_core::imaging::encode::encode_jpeg(p, 90);
  if (!jpeg) throw std::runtime_error(jpeg.error().to_string());
  return *jpeg;
}

// A project with one folder "shoot" to write files into and scan.
class StageFiles : public ::testing::Test, public ProjectCatalog {
 protected:
  std::int64_t folder = 0;

  void SetUp() override {
    make_dir("shoot");
    auto id = bfx_core::import::add_folder(*db, project_id, files.path() / "shoot", true);
    ASSERT_TRUE(id);
    folder = *id;
  }

  void write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are on file before a
    // following scan or process opens it. Opening truncates, so writing an existing name replaces
    // its content.
    std::ofstream(files.path() / "shoot" / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // Scans the folder and answers the photo ids by file name.
  std::map<std::string, std::int64_t> scan() {
    std::atomic<bool> cancel{false};
    EXPECT_TRUE(bfx_core::import::scan_folder(*db, project_id, folder, cancel, [](auto&, bool) {}));
    auto rows = db->read([&](bfx_core::db::Connection& c) {
      return c.query_all("SELECT file_name, id FROM photos", [](const bfx_core::db::Statement& s) {
        return std::pair<std::string, std::int64_t>(s.column_text(0), s.column_i64(1));
      });
    });
    return {rows->begin(), rows->end()};
  }

  // Takes the pairs by value: callers move them in and must check the results first. A failed
  // write fails the test and gives an empty list.
  template <class S, class Out>
  std::vector<std::int64_t> commit(S& stage, std::vector<ResultPair<Out>> pairs) {
    auto ids = db->write([&](bfx_core::db::Connection& tx) { return stage.commit(tx, pairs); });
    EXPECT_TRUE(ids) << (ids ? "" : ids.error().to_string());
    return ids ? *ids : std::vector<std::int64_t>{};
  }

  // IFNULL is needed because joining a NULL with || makes the whole text NULL. "1|0|ok|-|4" reads
  // as thumb_state 1, hash_state 0, status ok, no error code, thumb_rev 4.
  std::string photo(std::int64_t id) {
    return scalar<std::string>(
        "SELECT thumb_state || '|' || hash_state || '|' || status || '|' || IFNULL(error_code, '-') || '|' || "
        "thumb_rev FROM photos WHERE id = " +
        std::to_string(id));
  }
};

}  // namespace bfx_test
