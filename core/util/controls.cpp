/*
 * Tests single code points against fixed ranges, finds the first one in a UTF-8 text that a given
 * test refuses, and spells a character so that a message can show it.
 */
#include "core/util/controls.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/util/unicode.hpp"

namespace bfx_core::util {

bool is_c0_control(char32_t c) { return c <= 0x1f; }

bool is_bidi_control(char32_t c) { return (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069); }

bool refused_in_file_name(char32_t c) {
  if (c <= 0x1f || (c >= 0x7f && c <= 0x9f) || is_bidi_control(c)) return true;
  switch (c) {
    case U'/':
    case U'\\':
    case U':':
    case U'*':
    case U'?':
    case U'"':
    case U'<':
    case U'>':
    case U'|':
      return true;
    default:
      return false;
  }
}

std::optional<char32_t> first_scalar(std::string_view text, bool (*refused)(char32_t)) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_utf8(text, pos);
    if (d.valid && refused(d.scalar)) return d.scalar;
    // Steps at least one byte even if an invalid sequence is reported with length zero, since the
    // loop would otherwise never end.
    pos += d.valid ? d.length : std::max<std::size_t>(d.length, 1);
  }
  return std::nullopt;
}

std::string shown_char(char32_t c) {
  switch (c) {
    case U'\t':
      return "\\t";
    case U'\n':
      return "\\n";
    case U'\r':
      return "\\r";
    case U'"':
      return "\\\"";
    case U'\\':
      return "\\\\";
    default:
      break;
  }
  if (c <= 0x1f || (c >= 0x7f && c <= 0x9f) || is_bidi_control(c)) {
    return fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
  }
  std::string out;
  append_utf8(out, c);
  return out;
}

}  // namespace bfx_core::util
