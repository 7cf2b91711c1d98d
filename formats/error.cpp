/*
 * Words each kind of error as one phrase, with the system's message or the carried text appended
 * where there is one.
 */
#include "formats/error.hpp"

namespace bfx_formats {

std::string FormatError::to_string() const {
  switch (kind_) {
    case Kind::Io:
      return "i/o error: " + source_.text();
    case Kind::Truncated:
      return "file is truncated";
    case Kind::Invalid:
      return "invalid data: " + text_;
    case Kind::Unsupported:
      return "unsupported: " + text_;
  }
  return text_;
}

}  // namespace bfx_formats
