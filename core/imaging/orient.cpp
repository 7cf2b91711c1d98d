/*
 * Rearranges the pixels of an RGB picture for an EXIF orientation. Each orientation reduces to a
 * start index and two signed steps through the source, so one loop serves all seven turns and
 * writes the output in order into a new buffer.
 */
#include "core/imaging/orient.hpp"

#include <cstring>

namespace bfx_core::imaging::orient {

bool turns_frame(std::optional<std::uint16_t> orientation) {
  return orientation && *orientation >= 5 && *orientation <= 8;
}

RgbPicture apply_orientation(RgbPicture picture, std::optional<std::uint16_t> orientation) {
  // The size check keeps every index computed below inside the buffer; past this line the
  // orientation is 2 to 8.
  if (!orientation || *orientation < 2 || *orientation > 8 || !picture.well_formed()) return picture;
  const std::uint16_t o = *orientation;
  const std::size_t w = picture.width;
  const std::size_t h = picture.height;
  const bool turned = turns_frame(o);
  const std::size_t out_w = turned ? h : w;
  const std::size_t out_h = turned ? w : h;
  // Output pixel (x, y) reads source pixel origin + x * step_x + y * step_y.
  const auto W = static_cast<std::ptrdiff_t>(w);
  // Signed, because several orientations walk the source backwards.
  const auto H = static_cast<std::ptrdiff_t>(h);
  std::ptrdiff_t origin = 0, step_x = 1, step_y = W;
  switch (o) {
    case 2:
      origin = W - 1;
      step_x = -1;
      step_y = W;
      break;  // mirror left to right
    case 3:
      origin = H * W - 1;
      step_x = -1;
      step_y = -W;
      break;  // rotate 180
    case 4:
      origin = (H - 1) * W;
      step_x = 1;
      step_y = -W;
      break;  // mirror top to bottom
    case 5:
      origin = 0;
      step_x = W;
      step_y = 1;
      break;  // transpose
    // With W = 3 and H = 2: origin 3, step_x -3, step_y 1, so the output rows read source pixels 3
    // 0, 4 1 and 5 2.
    case 6:
      origin = (H - 1) * W;
      step_x = -W;
      step_y = 1;
      break;  // rotate 90 clockwise
    case 7:
      origin = H * W - 1;
      step_x = -W;
      step_y = -1;
      break;  // transverse
    case 8:
      origin = W - 1;
      step_x = W;
      step_y = -1;
      break;  // rotate 270 clockwise
    default:
      break;
  }
  // Turning only permutes pixels, so the byte count stays the same. A picture with a zero side
  // gives an empty buffer and nothing is copied.
  std::vector<std::uint8_t> out(picture.pixels.size());
  const std::uint8_t* in = picture.pixels.data();
  std::uint8_t* target = out.data();
  for (std::size_t y = 0; y < out_h; ++y) {
    // Counts pixels, not bytes; the copy multiplies by 3.
    std::ptrdiff_t source = origin + static_cast<std::ptrdiff_t>(y) * step_y;
    for (std::size_t x = 0; x < out_w; ++x, source += step_x, target += 3) {
      std::memcpy(target, in + source * 3, 3);
    }
  }
  return {static_cast<std::uint32_t>(out_w), static_cast<std::uint32_t>(out_h), std::move(out)};
}

}  // namespace bfx_core::imaging::orient
