// Unicode helpers: White_Space trimming, scalar counting, lossy UTF-8 repair,
// lower-casing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bfx_core::util {

// True for the 25 code points with the Unicode White_Space property.
bool is_white_space(char32_t c);
// The text without White_Space code points at either end. Invalid UTF-8 is
// never trimmed (it is not white space).
std::string_view trim_white_space(std::string_view text);
// Number of Unicode scalar values (each invalid sequence counts once, as the
// replacement character it would become).
std::size_t scalar_count(std::string_view text);
// The scalar values, each invalid sequence as U+FFFD, so that every step over
// the result counts characters as `scalar_count` does.
std::u32string to_scalars(std::string_view text);
// The text with every maximal invalid UTF-8 subsequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);
bool is_valid_utf8(std::string_view text);

// Decodes one scalar at `pos`; returns its length in bytes, 0 when the bytes
// there are not a valid sequence (then `length` holds the maximal invalid
// subsequence's length, at least 1).
struct Decoded {
  char32_t scalar;
  std::size_t length;
  bool valid;
};
Decoded decode_utf8(std::string_view text, std::size_t pos);
void append_utf8(std::string& out, char32_t scalar);

// Full Unicode lower-casing in the root locale (ICU): "ẞ" and "Σ" as any
// language without special rules lowers them. Invalid UTF-8 becomes U+FFFD.
std::string unicode_lower(std::string_view text);

// A name a photographer typed, trimmed of White_Space; none when it is empty,
// not UTF-8, holds a control character or has more than `max_chars` scalars.
std::optional<std::string_view> name_within(std::string_view name, std::size_t max_chars);

// ASCII letters lowered; every other byte unchanged (extensions, header names).
std::string ascii_lower(std::string_view text);
// Equal but for the case of ASCII letters.
bool equal_ascii_case(std::string_view a, std::string_view b);

}  // namespace bfx_core::util
