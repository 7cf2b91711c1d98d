/*
 * Turns a described mask buffer into tightly packed coverage bytes, and supplies a segmenter that
 * answers each request with a translated refusal. The two halves share no state: coverage works
 * only on the buffer it is given, and the segmenter never calls it.
 */
#include "ai/vision.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/i18n.hpp"

namespace bfx_ai::vision {

namespace {
CutoutError failed(std::string message) { return {CutoutError::Kind::Failed, std::move(message)}; }
}  // namespace

std::expected<Mask, CutoutError> coverage(const MaskBuffer& b) {
  if (!b.readable) return std::unexpected(failed("the mask could not be read"));
  if (!b.base) return std::unexpected(failed("the mask has no pixels"));
  if (b.format != kFormatByte && b.format != kFormatFloat) {
    return std::unexpected(failed(fmt::format("unexpected mask format {:#x}", b.format)));
  }
  // Bytes per sample, used to tell whether a row fits; the row's start comes from bytes_per_row,
  // which may include padding.
  const std::size_t sample = b.format == kFormatByte ? 1 : 4;
  Mask mask{b.width, b.height, {}};
  mask.pixels.reserve(std::size_t{b.width} * b.height);
  for (std::uint32_t y = 0; y < b.height; ++y) {
    const std::size_t start = std::size_t{y} * b.bytes_per_row;
    // A row that does not fit the buffer ends the copy; the size check below reports it.
    if (start + std::size_t{b.width} * sample > b.size) break;
    const std::uint8_t* row = b.base + start;
    if (sample == 1) {
      mask.pixels.insert(mask.pixels.end(), row, row + b.width);
      continue;
    }
    for (std::uint32_t x = 0; x < b.width; ++x) {
      float v;
      std::memcpy(&v, row + std::size_t{x} * 4, 4);
      // Clamping leaves NaN as it is, and converting NaN to an integer is undefined, so it counts
      // as no coverage.
      if (std::isnan(v)) v = 0.0f;
      // The cast drops the fraction, so adding 0.5 first rounds to the nearest step: 0.5 gives
      // 127.5 + 0.5 = 128.
      const float scaled = std::clamp(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f, 0.0f, 255.0f);
      mask.pixels.push_back(static_cast<std::uint8_t>(scaled));
    }
  }
  // A copy cut short by a missing row is rejected whole. A mask of zero width or height expects no
  // pixels and passes as an empty mask.
  if (mask.pixels.size() < std::size_t{b.width} * b.height)
    return std::unexpected(failed("the mask has the wrong size"));
  return mask;
}

std::string unavailable_message() {
  return bfx_core::i18n::tr("Removing backgrounds is not available on this system.",
                            "Menghapus latar tidak tersedia di sistem ini.");
}

std::expected<bfx_core::posts::cutout::CutoutEngine, std::string> UnavailableSegmenter::engine() const {
  return std::unexpected(unavailable_message());
}

std::expected<Mask, CutoutError> UnavailableSegmenter::mask(std::span<const std::uint8_t>) const {
  return std::unexpected(CutoutError{CutoutError::Kind::EngineUnavailable, unavailable_message()});
}

std::shared_ptr<bfx_core::posts::cutout::Segmenter> segmenter() { return std::make_shared<UnavailableSegmenter>(); }

}  // namespace bfx_ai::vision
