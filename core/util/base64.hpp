// Base64 with the standard alphabet and padding.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bfx_core::util {

std::string base64_encode(std::span<const std::uint8_t> bytes);
// None for any character outside the alphabet (white space and line breaks
// included), a wrong length or padding, or stray bits in the last character.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace bfx_core::util
