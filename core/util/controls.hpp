// Control characters in names: which are refused and how a message shows them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bfx_core::util {

// The C0 control characters, U+0000 to U+001F.
bool is_c0_control(char32_t c);
// The bidirectional embedding, override and isolate characters (U+202A to
// U+202E, U+2066 to U+2069): invisible, they reorder how the rest of a text
// displays, so "photo<U+202E>gpj.exe" shows as "photoexe.jpg".
bool is_bidi_control(char32_t c);
// Whether the names of files and folders the program makes may not hold the
// character: the controls (U+0000 to U+001F, U+007F to U+009F), the
// bidirectional controls above, and / \\ : * ? " < > | (which some file
// systems refuse). The one rule for every such name, whether typed by the
// photographer, made from a template or taken from a camera's metadata.
bool refused_in_file_name(char32_t c);
// The first valid scalar of the text for which `refused` holds (invalid
// UTF-8 is passed over), or none.
std::optional<char32_t> first_scalar(std::string_view text, bool (*refused)(char32_t));
// A character as a message shows it: tab, line feed and carriage return as
// \t, \n and \r; the double quote and the backslash after a backslash; the
// other controls (U+0000 to U+001F, U+007F to U+009F) and the bidirectional
// controls as \u{hex} (lower case, no leading zeros); anything else as itself.
std::string shown_char(char32_t c);

}  // namespace bfx_core::util
