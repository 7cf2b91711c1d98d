/*
 * Reads and repairs UTF-8 text and changes its case. The scanning functions walk the bytes through
 * decode_utf8 and advance by the length it returns, which is at least 1 even for invalid bytes, so
 * each loop ends. Trimming, counting, repair and the name check therefore agree on where one
 * character stops and the next begins. The two ASCII helpers work on single bytes instead, and
 * unicode_lower hands the text to ICU.
 */
#include "core/util/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace bfx_core::util {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// `pos` must lie inside the text, since the first byte is read without a check. The lead byte
// fixes how many bytes follow and gives the top bits of the scalar; each later byte adds six bits,
// so E2 82 AC becomes U+20AC.
Decoded decode_utf8(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need;
  char32_t scalar;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    scalar = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    scalar = b0 & 0x0F;
    // After E0, a second byte below A0 would spell a scalar that fits in two bytes, an overlong
    // form.
    if (b0 == 0xE0) lo = 0xA0;
    // ED followed by A0 or more would encode a surrogate, D800 to DFFF, which is no scalar value.
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    scalar = b0 & 0x07;
    // The same two limits for four bytes: F0 below 90 is overlong, and F4 above 8F passes
    // U+10FFFF.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0xFFFD, 1, false};
  }
  std::size_t i = 1;
  for (; i <= need; ++i) {
    if (pos + i >= text.size()) return {0xFFFD, i, false};
    const unsigned char b = byte(pos + i);
    const unsigned char min = i == 1 ? lo : 0x80;
    const unsigned char max = i == 1 ? hi : 0xBF;
    // The offending byte is left out of the length, so it is decoded afresh: in E2 82 41 the first
    // two bytes are one invalid sequence and "A" survives.
    if (b < min || b > max) return {0xFFFD, i, false};
    scalar = (scalar << 6) | (b & 0x3F);
  }
  return {scalar, need + 1, true};
}

// The caller must pass a scalar value; nothing is checked here. U+20AC lies below 0x10000 and is
// written as E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Decoded d = decode_utf8(text, begin);
    if (!d.valid || !is_white_space(d.scalar)) break;
    begin += d.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last sequence (at most 4 bytes back).
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const Decoded d = decode_utf8(text, start);
    // The sequence must end exactly at `end`; otherwise stray continuation bytes after a
    // white-space character would be cut off along with it.
    if (!d.valid || start + d.length != end || !is_white_space(d.scalar)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) pos += decode_utf8(text, pos).length;
  return count;
}

std::u32string to_scalars(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_utf8(text, pos);
    out.push_back(d.valid ? d.scalar : U'\uFFFD');
    pos += d.length;
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_utf8(text, pos);
    if (!d.valid) return false;
    pos += d.length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  // A guess at the size only: U+FFFD takes three bytes, so replacing single bad bytes can make the
  // text longer than its source.
  out.reserve(text.size() + 8);
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_utf8(text, pos);
    if (d.valid) {
      out.append(text.substr(pos, d.length));
    } else {
      append_utf8(out, 0xFFFD);
    }
    pos += d.length;
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool equal_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    const char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

std::string unicode_lower(std::string_view text) {
  icu::UnicodeString wide =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  wide.toLower(icu::Locale::getRoot());
  std::string out;
  wide.toUTF8String(out);
  return out;
}

// Returns a view into the caller's text, which must outlive it. The limit counts scalars and not
// bytes, and a name of exactly `max_chars` is accepted.
std::optional<std::string_view> name_within(std::string_view name, std::size_t max_chars) {
  const std::string_view trimmed = trim_white_space(name);
  if (trimmed.empty()) return std::nullopt;
  std::size_t chars = 0;
  for (std::size_t pos = 0; pos < trimmed.size(); ++chars) {
    const Decoded d = decode_utf8(trimmed, pos);
    // Refuses the C0 controls, DEL and the C1 controls. A tab at either end has already been
    // trimmed, so only one inside the name leads to refusal.
    if (!d.valid || d.scalar < 0x20 || (d.scalar >= 0x7F && d.scalar <= 0x9F)) return std::nullopt;
    pos += d.length;
  }
  if (chars > max_chars) return std::nullopt;
  return trimmed;
}

}  // namespace bfx_core::util
