/*
 * Checks the rectangle arithmetic alone on fixed boxes, then the whole path from a stored face to
 * its JPEG. The second part uses a fixture catalog and a temporary cache folder: it asks for a
 * crop before the preview exists, then writes a two-tone preview and judges the cut by its size
 * and pixel values.
 */
#include "core/catalog/crops/face_crop.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/cache/project_cache.hpp"
#include "core/catalog/people.hpp"
#include "core/catalog/tests/library_test.hpp"
#include "core/db/row.hpp"
#include "core/imaging/decode.hpp"
#include "core/imaging/encode.hpp"

using namespace bfx_core;
namespace people = bfx_core::catalog::people;
namespace crops = bfx_core::catalog::crops;

namespace {

struct StoredFace {
  std::int64_t id = 0;
  std::int64_t idx = 0;
};

struct FaceCropTest : bfx_test::LibraryTest {
  std::shared_ptr<db::Database> db = cat.db;

  std::int64_t new_photo() { return lib.photo(photo_spec("p.jpg")); }
  static people::NewFace box(double x, double y, double w, double h) {
    people::NewFace f;
    f.x = x;
    f.y = y;
    f.w = w;
    f.h = h;
    f.score = 0.9;
    f.feature = std::vector<float>(128, 0.0f);
    return f;
  }
  // ASSERT_TRUE returns from the function it stands in, which must return void; a failed write is
  // recorded here but the calling test goes on.
  void store(std::int64_t photo, const std::vector<people::NewFace>& faces) {
    ASSERT_TRUE(db->write([&](db::Connection& c) { return people::replace_faces(c, photo, faces); }));
  }
  std::vector<StoredFace> faces_of(std::int64_t photo) {
    return *db->read([&](db::Connection& c) {
      return db::read_all(c, "SELECT id, idx FROM photo_faces WHERE photo_id = ?1 ORDER BY idx",
                          db::columns(&StoredFace::id, &StoredFace::idx), photo);
    });
  }
};

// Each rectangle is for a 2048 × 1365 picture. In the centred case 0.1 * 2048 = 204.8 is the
// larger side, times 1.6 is 327.68, and the centre 1024 less 163.84 is 860.16, so left is 860 and
// width 327. The negative box has a side of -436.8, which is raised to one pixel.
TEST(PeopleCrop, Rectangles) {
  struct Case {
    const char* what;
    double x, y, w, h;
    crops::CropRect expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"centred", 0.45, 0.3, 0.1, 0.15, {860, 348, 327, 327}},
      {"at the right edge, moved inward", 0.95, 0.4, 0.05, 0.05, {1884, 498, 163, 163}},
      {"larger than the picture", 0, 0, 1, 1, {0, 0, 1365, 1365}},
      {"NaN box", nan, nan, nan, nan, {0, 0, 1, 1}},
      {"infinite width", 0.2, 0.2, inf, 0.1, {0, 0, 1365, 1365}},
      {"negative size", 0.5, 0.5, -0.2, -0.2, {1037, 764, 1, 1}},
      {"far outside", 1e300, -1e300, 0.1, 0.1, {1720, 0, 327, 327}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(crops::crop_rect(c.x, c.y, c.w, c.h, 2048, 1365), c.expected) << c.what;
  }
}

TEST_F(FaceCropTest, CutsThePreview) {
  const std::int64_t photo = new_photo();
  // For these boxes crop_rect places the first across the middle and limits the second, which runs
  // past the right and bottom edges, to 1365 pixels square at left 409.
  store(photo, {box(0.45, 0.3, 0.1, 0.15), box(0.98, 0.9, 0.5, 0.5)});
  const auto faces = faces_of(photo);
  const std::string uuid = *db->read([&](db::Connection& c) {
    return db::read_value<std::string>(c, "SELECT uuid FROM projects WHERE id = ?1", project);
  });
  bfx_test::TempDir cache;
  // Has to run before the preview is written below, since it expects the file to be absent.
  auto missing = crops::face_crop(*db, cache.path(), faces[0].id, 160);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
  EXPECT_NE(missing.error().to_string().find("previews"), std::string::npos);
  // The face is looked up before the file is opened, so an unknown id gives its own error although
  // there is still no preview.
  EXPECT_EQ(crops::face_crop(*db, cache.path(), 999999, 160).error().user_message(), "not found: face 999999");

  // A preview whose left half is dark and right half light.
  imaging::RgbPicture preview{2048, 1365, std::vector<std::uint8_t>(2048u * 1365u * 3u)};
  for (std::uint32_t y = 0; y < 1365; ++y) {
    for (std::uint32_t x = 0; x < 2048; ++x) {
      for (int k = 0; k < 3; ++k) preview.pixels[(std::size_t{y} * 2048 + x) * 3 + k] = x < 1024 ? 20 : 230;
    }
  }
  const cache::ProjectCache project_cache(cache.path() / uuid);
  ASSERT_TRUE(project_cache.write(cache::CacheKind::Preview, photo, *imaging::encode::encode_jpeg(preview, 90)));
  for (const auto& f : faces) {
    auto jpeg = crops::face_crop(*db, cache.path(), f.id, 160);
    ASSERT_TRUE(jpeg) << jpeg.error().to_string();
    auto decoded = imaging::decode::decode_jpeg_scaled(*jpeg, 4096);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->picture.width, 160u);
    EXPECT_EQ(decoded->picture.height, 160u);
    if (f.idx == 0) {
      // The cut (860..1187) holds the dark/light edge at 1024: half of 327 is left of it.
      const auto at = [&](std::uint32_t x) { return decoded->picture.pixels[(80u * 160u + x) * 3u]; };
      // Column 40 of 160 comes from about 942 in the preview, in the dark half, and column 120
      // from about 1106, in the light one. The limits leave room around 20 and 230 for JPEG loss
      // and the resize.
      EXPECT_LT(at(40), 60);
      EXPECT_GT(at(120), 190);
    }
  }
}

}  // namespace
