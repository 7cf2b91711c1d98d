#include "core/imaging/decode.hpp"

#include <algorithm>
#include <new>
#include <optional>

#include <fmt/format.h>

#include "core/imaging/jpeg_codec.hpp"
#include "core/imaging/resize.hpp"

namespace bfx_core::imaging::decode {

namespace {

constexpr std::uint64_t kDecodeLimit = 1'073'741'824;  // 1 GiB

std::uint32_t ceil_eighths(std::uint32_t size, std::uint32_t eighths) {
  return static_cast<std::uint32_t>((std::uint64_t{size} * eighths + 7) / 8);
}

// Bytes a pixel of the decoder's native output: grey 8 or 16 bits, RGB, CMYK.
std::uint64_t native_bytes(const jpeg_codec::Header& h) {
  if (h.components == 1) return h.precision > 8 ? 2 : 1;
  return static_cast<std::uint64_t>(h.components);
}

}  // namespace

namespace detail {

int dct_eighths(std::uint32_t width, std::uint32_t height, std::uint32_t max_edge) {
  const Size fitted = resize::fit_within(width, height, max_edge);
  const std::uint32_t rw = std::clamp<std::uint32_t>(fitted.width, 1, 65535);
  const std::uint32_t rh = std::clamp<std::uint32_t>(fitted.height, 1, 65535);
  for (int s : {1, 2, 4}) {
    if (ceil_eighths(width, s) >= rw || ceil_eighths(height, s) >= rh) return s;
  }
  return 8;
}

}  // namespace detail

Result<ScaledJpeg> decode_jpeg_scaled(std::span<const std::uint8_t> bytes, std::uint32_t max_edge) {
  jpeg_codec::Decoder decoder;
  auto header = decoder.read_header(bytes);
  if (!header) {
    if (header.error().no_frame) return fail(CoreError::decode("JPEG has no frame header"));
    return fail(CoreError::decode("invalid JPEG: " + header.error().message));
  }
  const std::uint32_t w = header->width;
  const std::uint32_t h = header->height;
  const std::uint64_t b = native_bytes(*header);

  auto scaled = decoder.set_scale(detail::dct_eighths(w, h, max_edge));
  if (!scaled) return fail(CoreError::decode(scaled.error()));
  const std::uint64_t ow = std::min<std::uint32_t>(scaled->width, 65535);
  const std::uint64_t oh = std::min<std::uint32_t>(scaled->height, 65535);

  // Progressive streams keep every coefficient of the frame while decoding.
  const std::uint64_t estimate =
      header->progressive ? 2 * std::uint64_t{w} * h * b + ow * oh * 3 : ow * oh * (b + 3);
  if (estimate > kDecodeLimit) {
    return fail(CoreError::decode(
        fmt::format("image too large to decode ({} x {} pixels, would need {} MB)", w, h, estimate / 1048576)));
  }

  auto too_large = [&] {
    return fail(CoreError::decode(
        fmt::format("image too large to decode ({} x {} pixels, would need {} MB)", w, h, estimate / 1048576)));
  };
  if (auto started = decoder.start(); !started) return fail(CoreError::decode("JPEG decode failed: " + started.error()));
  // Rows go straight into the picture, or, when it must shrink, through the
  // resizer as they are decoded, so the full decoded frame is never held.
  const bool shrink = std::max(ow, oh) > max_edge;
  const Size target = shrink ? resize::fit_within(static_cast<std::uint32_t>(ow), static_cast<std::uint32_t>(oh),
                                                  max_edge)
                             : Size{static_cast<std::uint32_t>(ow), static_cast<std::uint32_t>(oh)};
  RgbPicture picture{target.width, target.height, {}};
  try {
    std::optional<resize::RowResizer> resizer;
    if (shrink) {
      resizer.emplace(static_cast<std::uint32_t>(ow), static_cast<std::uint32_t>(oh), target.width, target.height);
    } else {
      picture.pixels.resize(ow * oh * 3);
    }
    std::vector<std::uint8_t> native(b == 3 ? 0 : ow * b);
    for (std::uint64_t y = 0; y < oh; ++y) {
      std::uint8_t* rgb = shrink ? resizer->next_row() : picture.pixels.data() + y * ow * 3;
      std::uint8_t* in = b == 3 ? rgb : native.data();
      if (auto row = decoder.read_row(in); !row) return fail(CoreError::decode("JPEG decode failed: " + row.error()));
      if (b == 4) {
        // CMYK as the decoder delivers it (Adobe's inverted form).
        for (std::uint64_t x = 0; x < ow; ++x, in += 4, rgb += 3) {
          const unsigned k = in[3];
          rgb[0] = static_cast<std::uint8_t>(in[0] * k / 255);
          rgb[1] = static_cast<std::uint8_t>(in[1] * k / 255);
          rgb[2] = static_cast<std::uint8_t>(in[2] * k / 255);
        }
      } else if (b != 3) {
        // Grey (for 16-bit grey its upper byte) to three channels.
        const std::uint64_t high = b == 2 ? 1 : 0;
        for (std::uint64_t x = 0; x < ow; ++x, rgb += 3) rgb[0] = rgb[1] = rgb[2] = in[x * b + high];
      }
      if (shrink) resizer->commit();
    }
    if (auto finished = decoder.finish(); !finished) {
      return fail(CoreError::decode("JPEG decode failed: " + finished.error()));
    }
    if (shrink) picture = resizer->finish();
  } catch (const std::bad_alloc&) {
    return too_large();
  }
  if (picture.pixels.size() < std::uint64_t{picture.width} * picture.height * 3) {
    return fail(CoreError::decode("JPEG buffer size mismatch"));
  }
  return ScaledJpeg{std::move(picture), w, h};
}

}  // namespace bfx_core::imaging::decode
