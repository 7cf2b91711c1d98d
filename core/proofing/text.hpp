// The text cleaning the galleries share: labels, client names and watermarks.
#pragma once

#include <string>
#include <string_view>

#include "core/util/unicode.hpp"

namespace bfx_core::proofing::text {

// C0 controls, DEL and the C1 controls.
inline bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The text split at runs of Unicode white space, the pieces joined by one space.
inline std::string collapse_white_space(std::string_view text) {
  std::string out;
  bool gap = false;
  for (const char32_t c : util::to_scalars(text)) {
    if (util::is_white_space(c)) {
      gap = !out.empty();
      continue;
    }
    if (gap) out.push_back(' ');
    gap = false;
    util::append_utf8(out, c);
  }
  return out;
}

inline std::string without_controls(std::string_view text) {
  std::string out;
  for (const char32_t c : util::to_scalars(text)) {
    if (!is_control(c)) util::append_utf8(out, c);
  }
  return out;
}

}  // namespace bfx_core::proofing::text
