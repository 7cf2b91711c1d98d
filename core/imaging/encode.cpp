/*
 * Checks that an RGB picture's buffer matches its sides, brings quality and density into the range
 * the JPEG codec takes, and returns the codec's bytes or its error text behind a fixed prefix.
 */
#include "core/imaging/encode.hpp"

#include <fmt/format.h>

#include "core/imaging/jpeg_codec.hpp"

namespace bfx_core::imaging::encode {

Result<std::vector<std::uint8_t>> encode_jpeg(const RgbPicture& picture, std::uint8_t quality) {
  return encode_jpeg(picture, quality, 0);
}

Result<std::vector<std::uint8_t>> encode_jpeg(const RgbPicture& picture, std::uint8_t quality, std::uint32_t dpi) {
  const int q = quality == 0 ? 1 : (quality > 100 ? 100 : quality);
  if (!picture.well_formed()) {
    return fail(
        CoreError::other(fmt::format("jpeg encode failed: pixel buffer holds {} bytes, {}x{} needs {}",
                                     picture.pixels.size(), picture.width, picture.height, picture.expected_size())));
  }
  // Clamped before the cast, because narrowing alone would wrap: 65536 dpi would become 0, which
  // means unset.
  auto bytes = jpeg_codec::encode_rgb(picture.pixels.data(), picture.width, picture.height, q,
                                      static_cast<std::uint16_t>(dpi > 65535 ? 65535 : dpi));
  if (!bytes) return fail(CoreError::other("jpeg encode failed: " + bytes.error()));
  return std::move(*bytes);
}

}  // namespace bfx_core::imaging::encode
