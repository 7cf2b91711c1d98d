/*
 * Looks for the first C0 control character in a typed name and, when there is one, puts its
 * visible form into an English and an Indonesian refusal for i18n::tr; a name without one gives
 * nullopt.
 */
#include "core/catalog/names.hpp"

#include <string>

#include "core/i18n.hpp"
#include "core/util/controls.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::catalog::names {

std::optional<CoreError> control_problem(std::string_view name, Subject subject) {
  const auto control = util::first_scalar(name, util::is_c0_control);
  if (!control) return std::nullopt;
  const std::string shown = util::shown_char(*control);
  return CoreError::invalid_input(
      i18n::tr(std::string(subject.english) + " cannot contain \u201c" + shown + "\u201d",
               std::string(subject.indonesian) + " tidak boleh berisi \u201c" + shown + "\u201d"));
}

}  // namespace bfx_core::catalog::names
