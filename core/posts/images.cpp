// Bringing an image file into a post's folder: PNG files (and JPEG
// backgrounds) are kept byte for byte; anything else is decoded and stored
// in the form its role needs. An image layer's PNG may keep its alpha
// channel, and is shrunk in steps until it fits the PNG byte limit.
#include <fmt/format.h>

#include <algorithm>

#include "core/booth/library.hpp"
#include "core/catalog/query.hpp"
#include "core/export/encode.hpp"
#include "core/i18n.hpp"
#include "core/imaging/decode.hpp"
#include "core/imaging/encode.hpp"
#include "core/imaging/general_decoder.hpp"
#include "core/imaging/orient.hpp"
#include "core/imaging/resize.hpp"
#include "core/posts/assets.hpp"
#include "core/util/file.hpp"
#include "core/util/unicode.hpp"
#include "formats/jpeg.hpp"

namespace bfx_core::posts::assets {
namespace fs = std::filesystem;
using booth::tpl::ImageKind;
namespace general = imaging::general;
namespace resize = imaging::resize;

namespace {

constexpr std::uint64_t kSourceMaxBytes = 209'715'200;  // 200 MB
constexpr std::uint32_t kBackgroundSide = 12'000;
constexpr std::uint32_t kImageSides[] = {4096, 3072, 2048};

std::string shown(const fs::path& path) {
  const fs::path name = path.filename();
  return util::to_valid_utf8((name.empty() ? path : name).string());
}

template <typename... Args>
std::string worded(std::string_view en, std::string_view id, Args&&... args) {
  return fmt::format(fmt::runtime(i18n::tr(std::string(en), std::string(id))), std::forward<Args>(args)...);
}

CoreError unreadable(const std::string& name) {
  return CoreError::invalid_input(worded("{} is not an image Movra can read (PNG, JPEG, WebP or TIFF).",
                                         "{} bukan gambar yang dapat dibaca Movra (PNG, JPEG, WebP, atau TIFF).",
                                         name));
}

bool starts(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// A JPEG cut short still decodes, its missing rows made up grey, so it is
// read through once (at an eighth of its size: every scan is still read)
// and refused when its data ended early or was corrupt, before it is kept.
Status whole_jpeg(std::span<const std::uint8_t> bytes, const std::string& name) {
  if (!starts(bytes, {0xFF, 0xD8, 0xFF})) return {};
  auto probe = imaging::decode::decode_jpeg_scaled(bytes, 64);
  if (!probe) return fail(unreadable(name));
  if (!probe->damaged) return {};
  return fail(CoreError::invalid_input(worded("{} cannot be read whole ({}).", "{} tidak dapat dibaca utuh ({}).", name,
                                              i18n::tr(std::string(catalog::photos::kDamagedMessage),
                                                       std::string(catalog::photos::kDamagedMessageIndonesian)))));
}

// Colour multiplied by alpha, in place: resampled so, transparent pixels
// lend no colour to the edges they border.
void premultiply(general::RgbaPicture& picture) {
  std::uint8_t* p = picture.pixels.data();
  for (std::size_t i = 0; i < picture.pixels.size(); i += 4) {
    const unsigned a = p[i + 3];
    for (int c = 0; c < 3; ++c) p[i + c] = static_cast<std::uint8_t>((p[i + c] * a + 127) / 255);
  }
}

// Back to colour not multiplied by alpha, through a table of every
// (alpha, value) pair: a division per sample would cost more than the
// resampling. Values over their alpha (Lanczos3 overshoots) are cut to it.
void unpremultiply(std::vector<std::uint8_t>& pixels) {
  static const std::vector<std::uint8_t> table = [] {
    std::vector<std::uint8_t> t(256 * 256, 0);
    for (unsigned a = 1; a < 256; ++a) {
      for (unsigned v = 0; v < 256; ++v) t[a * 256 + v] = static_cast<std::uint8_t>((std::min(v, a) * 255 + a / 2) / a);
    }
    return t;
  }();
  std::uint8_t* p = pixels.data();
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    const std::uint8_t* row = &table[std::size_t{p[i + 3]} * 256];
    p[i] = row[p[i]];
    p[i + 1] = row[p[i + 1]];
    p[i + 2] = row[p[i + 2]];
  }
}

Result<std::vector<std::uint8_t>> png_within(imaging::RgbPicture& picture, std::uint32_t side) {
  const imaging::Size fitted = resize::fit_within(picture.width, picture.height, side);
  if (fitted == picture.size()) {
    return exports::encode::png_of(picture.pixels, picture.width, picture.height, 3, exports::encode::kLibpngDefaults);
  }
  const auto small = resize::convolve(picture, fitted.width, fitted.height, resize::Filter::Lanczos3);
  return exports::encode::png_of(small.pixels, small.width, small.height, 3, exports::encode::kLibpngDefaults);
}

// `premultiplied` tells whether the picture's colour has been multiplied by
// its alpha already (the first resampling does it, for every size after).
Result<std::vector<std::uint8_t>> png_within(general::RgbaPicture& picture, std::uint32_t side, bool& premultiplied) {
  const imaging::Size fitted = resize::fit_within(picture.width, picture.height, side);
  if (fitted == imaging::Size{picture.width, picture.height} && !premultiplied) {
    return exports::encode::png_of(picture.pixels, picture.width, picture.height, 4, exports::encode::kLibpngDefaults);
  }
  if (!premultiplied) {
    premultiply(picture);
    premultiplied = true;
  }
  const resize::SourceRect whole{0, 0, double(picture.width), double(picture.height)};
  std::vector<std::uint8_t> small = resize::convolve_rect(picture.pixels, picture.width, picture.height, 4, whole,
                                                          fitted.width, fitted.height, resize::Filter::Lanczos3);
  unpremultiply(small);
  return exports::encode::png_of(small, fitted.width, fitted.height, 4, exports::encode::kLibpngDefaults);
}

// An image layer's picture: its PNG at the first of the sizes whose file
// passes the PNG limits.
Result<std::vector<std::uint8_t>> image_png(std::span<const std::uint8_t> bytes, const std::string& name) {
  imaging::budget::Reservation held;
  auto alpha = general::decode_alpha(bytes, held);
  if (!alpha) return fail(unreadable(name));
  std::optional<imaging::RgbPicture> rgb;
  if (!*alpha) {
    auto decoded = general::decode(bytes, held);
    if (!decoded) return fail(unreadable(name));
    std::optional<std::uint16_t> orientation;
    if (starts(bytes, {0xFF, 0xD8, 0xFF})) {
      if (auto info = bfx_formats::jpeg::info(bytes)) orientation = info->orientation;
    }
    rgb = imaging::orient::apply_orientation(std::move(*decoded), orientation);
  }
  bool premultiplied = false;
  for (const std::uint32_t side : kImageSides) {
    auto png = rgb ? png_within(*rgb, side) : png_within(**alpha, side, premultiplied);
    if (!png) return fail(png.error());
    if (booth::tpl::check_image(*png, true, name)) return std::move(*png);
  }
  return fail(CoreError::invalid_input(worded("{} is too large to use as an image (over {} MB as a PNG).",
                                              "{} terlalu besar untuk dipakai sebagai gambar (lebih dari {} MB "
                                              "sebagai PNG).",
                                              name, 20)));
}

// A background's picture: 8-bit RGB within 12,000 px as a JPEG of quality 95.
Result<std::vector<std::uint8_t>> background_jpeg(std::span<const std::uint8_t> bytes, const std::string& name) {
  imaging::budget::Reservation held;
  auto rgb = general::decode(bytes, held);
  if (!rgb) return fail(unreadable(name));
  const imaging::Size fitted = resize::fit_within(rgb->width, rgb->height, kBackgroundSide);
  if (fitted != rgb->size()) *rgb = resize::resize_rgb(std::move(*rgb), fitted.width, fitted.height);
  return imaging::encode::encode_jpeg(*rgb, 95);
}

}  // namespace

Result<std::string> Assets::add_image(std::string_view uuid, const fs::path& source, ImageKind kind) const {
  if (!is_folder_uuid(uuid)) return fail(CoreError::invalid_input("not a post"));
  if (kind == ImageKind::Overlay || kind == ImageKind::Logo) {
    return fail(CoreError::invalid_input(
        i18n::tr("A design has no frame or logo place; add the image as an image layer.",
                 "Design tidak memiliki bingkai atau tempat logo; tambahkan gambar sebagai lapisan gambar.")));
  }
  const std::string name = shown(source);
  std::error_code ec;
  const fs::file_status status = fs::status(source, ec);
  if (ec) return fail(CoreError::io(source, ec));
  const auto not_an_image_file = [&] {
    return fail(CoreError::invalid_input(worded("{} is not an image file of at most {} MB.",
                                                "{} bukan berkas gambar berukuran paling banyak {} MB.", name, 200)));
  };
  if (status.type() != fs::file_type::regular) return not_an_image_file();
  const auto size = fs::file_size(source, ec);
  if (ec) return fail(CoreError::io(source, ec));
  if (size > kSourceMaxBytes) return not_an_image_file();
  // At most the limit is read, so a file growing meanwhile is refused too.
  auto read = util::read_whole_bytes(source, kSourceMaxBytes);
  if (!read) {
    if (read.error().kind == util::WholeReadError::Kind::TooLarge) return not_an_image_file();
    return fail(CoreError::io(source, read.error().system));
  }
  std::vector<std::uint8_t> bytes = std::move(*read);
  if (auto whole = whole_jpeg(bytes, name); !whole) return fail(whole.error());
  const bool background = kind == ImageKind::Background;
  const bool kept =
      starts(bytes, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}) || (background && starts(bytes, {0xFF, 0xD8, 0xFF}));
  if (!kept) {
    auto converted = background ? background_jpeg(bytes, name) : image_png(bytes, name);
    if (!converted) return fail(converted.error());
    bytes = std::move(*converted);
  }
  auto extension = booth::tpl::check_image(bytes, !background, name);
  if (!extension) return fail(extension.error());

  std::lock_guard lock(writes());
  const fs::path stored = folder(uuid) / booth::tpl::image_name_for(bytes, *extension);
  if (!fs::is_regular_file(stored, ec)) {
    if (auto written = util::write_file(stored, bytes); !written) return fail(written.error());
  }
  return util::to_valid_utf8(stored.string());
}

}  // namespace bfx_core::posts::assets
