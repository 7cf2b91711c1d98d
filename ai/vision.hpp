// The segmenter behind post cut-outs on this system. No offline subject
// segmentation exists here, so the installed segmenter reports itself
// unavailable; `coverage` copies a described mask buffer into a Mask (8-bit
// samples as they are, 32-bit float samples to the nearest step).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>

#include "core/posts/cutout/cutout.hpp"

namespace bfx_ai::vision {

using bfx_core::posts::cutout::CutoutError;
using bfx_core::posts::cutout::Mask;

// One-component 8-bit ("L008") and 32-bit float ("L00f") formats.
inline constexpr std::uint32_t kFormatByte = 0x4C303038;
inline constexpr std::uint32_t kFormatFloat = 0x4C303066;

// A mask buffer as a segmentation engine hands it out.
struct MaskBuffer {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t format = 0;
  std::size_t bytes_per_row = 0;
  const std::uint8_t* base = nullptr;  // null: no pixels
  std::size_t size = 0;                // bytes readable from base
  bool readable = true;                // false: the buffer could not be locked for reading
};

std::expected<Mask, CutoutError> coverage(const MaskBuffer& buffer);

// Says in the current language that backgrounds cannot be removed here.
std::string unavailable_message();

class UnavailableSegmenter final : public bfx_core::posts::cutout::Segmenter {
 public:
  std::expected<bfx_core::posts::cutout::CutoutEngine, std::string> engine() const override;
  std::string stamp() const override { return "unavailable"; }
  std::expected<Mask, CutoutError> mask(std::span<const std::uint8_t> encoded) const override;
};

// This system's segmenter, which the AI module hands to the cut-outs at start.
std::shared_ptr<bfx_core::posts::cutout::Segmenter> segmenter();

}  // namespace bfx_ai::vision
