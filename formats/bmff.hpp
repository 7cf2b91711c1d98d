// ISO base media file boxes: listing the boxes of a range.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "formats/source.hpp"

namespace bfx_formats::bmff {

using FourCc = std::array<std::uint8_t, 4>;
using Uuid = std::array<std::uint8_t, 16>;

struct BoxHeader {
  std::uint64_t start = 0;
  std::uint64_t body = 0;  // after size, type, 64-bit size and extended type
  std::uint64_t end = 0;   // clamped to the listed range
  FourCc type{};
  std::optional<Uuid> uuid;

  bool is(std::string_view four) const;
  // A box cut off by its range can end before its header does: no body then.
  std::uint64_t body_len() const { return end > body ? end - body : 0; }
};

inline constexpr std::size_t kMaxBoxes = 4096;

FourCc fourcc(std::string_view four);

// The boxes between `start` and `end` in file order (at most 4096); damaged
// data ends the list early, only Io errors come back.
FormatResult<std::vector<BoxHeader>> children(const ByteSource& source, std::uint64_t start, std::uint64_t end);
FormatResult<std::optional<BoxHeader>> find_child(const ByteSource& source, std::uint64_t start, std::uint64_t end,
                                                  std::string_view type);

}  // namespace bfx_formats::bmff
