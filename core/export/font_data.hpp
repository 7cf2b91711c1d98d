// The bytes of the built-in watermark font.
#pragma once

#include <cstdint>
#include <span>

namespace bfx_core::exports::watermark {

std::span<const std::uint8_t> font_bytes();

}  // namespace bfx_core::exports::watermark
