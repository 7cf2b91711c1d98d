// The characters the names people type (of projects, moments, people) may
// not hold.
#pragma once

#include <optional>
#include <string_view>

#include "core/error.hpp"

namespace bfx_core::catalog::names {

// What the name is, in each language, as the refusal says it: {"project
// name", "nama proyek"}.
struct Subject {
  std::string_view english;
  std::string_view indonesian;
};

// InvalidInput "<subject> cannot contain “<c>”" / "<subject> tidak boleh
// berisi “<c>”" for the first C0 control character (U+0000 to U+001F) of the
// name, written as util::shown_char shows it; none when there is none. A
// U+0000 cuts the name short wherever it meets a C interface, and line
// breaks and other controls break lists and titles.
std::optional<CoreError> control_problem(std::string_view name, Subject subject);

}  // namespace bfx_core::catalog::names
