// The error value of every file-structure reader, and the soft-failure helper.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace bfx_formats {

// Io always reaches the caller; Truncated and Invalid mark damaged structure,
// which readers usually skip; Unsupported is a kind no reader handles.
class FormatError {
 public:
  enum class Kind : std::uint8_t { Io, Truncated, Invalid, Unsupported };

  static FormatError io(bfx_core::error::SystemError source) { return FormatError(Kind::Io, {}, std::move(source)); }
  static FormatError io_errno(int code) { return io(bfx_core::error::SystemError::from_errno(code)); }
  static FormatError truncated() { return FormatError(Kind::Truncated, {}, {}); }
  static FormatError invalid(std::string text) { return FormatError(Kind::Invalid, std::move(text), {}); }
  static FormatError unsupported(std::string text) { return FormatError(Kind::Unsupported, std::move(text), {}); }

  Kind kind() const { return kind_; }
  bool is_io() const { return kind_ == Kind::Io; }
  // Invalid and Unsupported: the carried text.
  const std::string& text() const { return text_; }
  // Io: the operating system's error.
  const bfx_core::error::SystemError& source() const { return source_; }
  // "i/o error: ...", "file is truncated", "invalid data: ...", "unsupported: ...".
  std::string to_string() const;

  bool operator==(const FormatError& other) const {
    return kind_ == other.kind_ && text_ == other.text_ && source_.os_code == other.source_.os_code &&
           source_.own_message == other.source_.own_message;
  }

 private:
  FormatError(Kind kind, std::string text, bfx_core::error::SystemError source)
      : kind_(kind), text_(std::move(text)), source_(std::move(source)) {}
  Kind kind_;
  std::string text_;
  bfx_core::error::SystemError source_;
};

template <class T>
using FormatResult = std::expected<T, FormatError>;
using FormatStatus = std::expected<void, FormatError>;

inline std::unexpected<FormatError> fail(FormatError e) { return std::unexpected<FormatError>(std::move(e)); }

namespace util {

// A success becomes a present value, an Io error stays an error, and every
// other failure (damaged structure) becomes absent.
template <class T>
FormatResult<std::optional<T>> soft(FormatResult<T> result) {
  if (result) return std::optional<T>(std::move(*result));
  if (result.error().is_io()) return fail(std::move(result.error()));
  return std::optional<T>();
}

}  // namespace util
}  // namespace bfx_formats
