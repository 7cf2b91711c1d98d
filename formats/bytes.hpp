// Reading fixed-width integers out of byte buffers, in either byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/unicode.hpp"

namespace bfx_formats {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

namespace bytes {

// Callers check the length first; these never read past `at + width`.
inline std::uint16_t u16(ByteView b, std::size_t at, bool big_endian) {
  return big_endian ? static_cast<std::uint16_t>(b[at] << 8 | b[at + 1])
                    : static_cast<std::uint16_t>(b[at + 1] << 8 | b[at]);
}
inline std::uint32_t u32(ByteView b, std::size_t at, bool big_endian) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    std::uint32_t byte = big_endian ? b[at + i] : b[at + 3 - i];
    v = v << 8 | byte;
  }
  return v;
}
inline std::uint64_t u64(ByteView b, std::size_t at, bool big_endian) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    std::uint64_t byte = big_endian ? b[at + i] : b[at + 7 - i];
    v = v << 8 | byte;
  }
  return v;
}
inline std::uint16_t be16(ByteView b, std::size_t at) { return u16(b, at, true); }
inline std::uint32_t be32(ByteView b, std::size_t at) { return u32(b, at, true); }
inline std::uint64_t be64(ByteView b, std::size_t at) { return u64(b, at, true); }
inline std::uint16_t le16(ByteView b, std::size_t at) { return u16(b, at, false); }
inline std::uint32_t le32(ByteView b, std::size_t at) { return u32(b, at, false); }

// True when the bytes at `at` equal the ASCII text (and lie inside the buffer).
inline bool starts_with_at(ByteView b, std::size_t at, std::string_view text) {
  if (at > b.size() || b.size() - at < text.size()) return false;
  return std::memcmp(b.data() + at, text.data(), text.size()) == 0;
}
inline bool starts_with(ByteView b, std::string_view text) { return starts_with_at(b, 0, text); }

// The text with ASCII letters lower-cased and every other byte unchanged.
using bfx_core::util::ascii_lower;

// a + b, or nothing on 64-bit overflow.
inline bool add_overflows(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
  return __builtin_add_overflow(a, b, &out);
}
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out;
  return __builtin_add_overflow(a, b, &out) ? UINT64_MAX : out;
}

}  // namespace bytes
}  // namespace bfx_formats
