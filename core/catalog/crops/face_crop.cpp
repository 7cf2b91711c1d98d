/*
 * Turns a stored face id into a small square JPEG. face_crop looks up the face box and its
 * project's uuid, reads the cached preview from disk, decodes it and copies out the rectangle that
 * crop_rect works out from the decoded size. Boxes are fractions of the picture, so they fit
 * whatever size the decode yields. A step that fails returns its error at once.
 */
#include "core/catalog/crops/face_crop.hpp"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "core/cache/project_cache.hpp"
#include "core/catalog/people.hpp"
#include "core/db/row.hpp"
#include "core/imaging/decode.hpp"
#include "core/imaging/encode.hpp"
#include "core/imaging/resize.hpp"
#include "core/util/file.hpp"

namespace bfx_core::catalog::crops {

namespace {

// A computed pixel position as an integer in [low, high]: NaN gives `low`,
// and nothing out of range reaches the conversion (which would be undefined).
std::uint32_t to_pixel(double value, std::uint32_t low, std::uint32_t high) {
  // Written as a negated >= because an ordered comparison with NaN is false: value < low would let
  // NaN through to the cast.
  if (!(value >= static_cast<double>(low))) return low;
  if (value >= static_cast<double>(high)) return high;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

CropRect crop_rect(double x, double y, double w, double h, std::uint32_t width, std::uint32_t height) {
  const double W = width, H = height;
  const double side = 1.6 * std::fmax(w * W, h * H);
  const double cx = (x + w / 2) * W;
  const double cy = (y + h / 2) * H;
  // The inner fmax stops the square at the left edge, the fmin at the right one. With x 0.95, w
  // 0.05 and a width of 2048 the side is 163.84 and the centre 1996.8, so 1914.88 is pulled back
  // to 1884.16. fmax returns the other operand when one is NaN, so a NaN box starts at 0.
  const double left = std::fmin(std::fmax(W - side, 0.0), std::fmax(cx - side / 2, 0.0));
  const double top = std::fmin(std::fmax(H - side, 0.0), std::fmax(cy - side / 2, 0.0));
  CropRect r;
  const std::uint32_t cut = to_pixel(side, 1, std::max<std::uint32_t>(1, std::min(width, height)));
  r.left = to_pixel(left, 0, width > 0 ? width - 1 : 0);
  r.top = to_pixel(top, 0, height > 0 ? height - 1 : 0);
  // left is at most width - 1, so the subtraction cannot wrap and leaves a pixel; a picture of
  // zero width would give 0, which face_crop rules out first.
  r.width = std::min(cut, width - r.left);
  r.height = std::min(cut, height - r.top);
  return r;
}

Result<std::vector<std::uint8_t>> face_crop(db::Database& db, const std::filesystem::path& cache_root,
                                            std::int64_t face_id, std::uint32_t size) {
  struct Where {
    std::int64_t photo = 0;
    std::string uuid;
    double x = 0, y = 0, w = 0, h = 0;
  };
  auto where = db.read([&](db::Connection& c) {
    return db::read_first(
        c,
        "SELECT f.photo_id, pr.uuid, f.x, f.y, f.w, f.h FROM photo_faces f JOIN photos p ON p.id = f.photo_id "
        "JOIN projects pr ON pr.id = p.project_id WHERE f.id = ?1",
        db::columns(&Where::photo, &Where::uuid, &Where::x, &Where::y, &Where::w, &Where::h), face_id);
  });
  if (!where) return fail(where.error());
  if (!*where) return fail(people::face_not_found(face_id));
  const Where& face = **where;

  const cache::ProjectCache project(cache_root / face.uuid);
  const std::filesystem::path path = project.path(cache::CacheKind::Preview, face.photo);
  auto opened = util::open_regular(path);
  if (!opened) return fail(CoreError::io(path, opened.error()));
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[65536];
  for (;;) {
    // read may return fewer bytes than asked for, so only 0 counts as the end of the file, and an
    // interrupted call is repeated.
    const ssize_t n = ::read(opened->get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(CoreError::io_errno(path, errno));
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  auto decoded = imaging::decode::decode_jpeg_scaled(bytes, kCropSource);
  if (!decoded) return fail(decoded.error());
  const imaging::RgbPicture& picture = decoded->picture;
  if (picture.width == 0 || picture.height == 0 || !picture.well_formed()) {
    return fail(CoreError::decode("JPEG decode failed: empty picture"));
  }
  const CropRect r = crop_rect(face.x, face.y, face.w, face.h, picture.width, picture.height);
  imaging::RgbPicture cut{r.width, r.height, std::vector<std::uint8_t>(std::size_t{r.width} * r.height * 3)};
  for (std::uint32_t row = 0; row < r.height; ++row) {
    // Three bytes per pixel: left 860 and top 348 in a picture 2048 wide start at (348 * 2048 +
    // 860) * 3 = 2140692.
    const std::size_t from = (std::size_t{r.top + row} * picture.width + r.left) * 3;
    std::memcpy(cut.pixels.data() + std::size_t{row} * r.width * 3, picture.pixels.data() + from,
                std::size_t{r.width} * 3);
  }
  const std::uint32_t edge = std::max<std::uint32_t>(size, 1);
  return imaging::encode::encode_jpeg(imaging::resize::resize_rgb(std::move(cut), edge, edge), kCropQuality);
}

}  // namespace bfx_core::catalog::crops
