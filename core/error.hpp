// The one error type of the core libraries, its codes and the reply record.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace bfx_core::error {

enum class ErrorKind : std::uint8_t {
  Database,
  Io,
  NotFound,
  InvalidInput,
  Unsupported,
  Decode,
  Cancelled,
  Model,
  Offline,
  Other,
};

// A failure reported by the operating system (with its error number) or made
// by the program itself (number 0, own message).
struct SystemError {
  int os_code = 0;
  std::string own_message;
  // An own message for a full drive (it keeps its figures in every language).
  bool own_storage_full = false;

  static SystemError from_errno(int code) { return SystemError{code, {}}; }
  static SystemError custom(std::string message) { return SystemError{0, std::move(message)}; }
  static SystemError storage_full(std::string message) { return SystemError{0, std::move(message), true}; }
  static SystemError from_error_code(const std::error_code& ec);

  bool is_os() const { return os_code != 0; }
  // "<strerror> (os error N)" for system errors, the own message otherwise:
  // the English form of logs.
  std::string text() const;
  // What the window shows: plain words in the current language for the
  // common system errors (no error number), the system's text for a rare
  // one in English and a numbered "system error" in Indonesian, the own
  // message otherwise.
  std::string user_text() const;
  bool is_not_found() const;
  bool is_permission_denied() const;
  bool is_storage_full() const;
};

class CoreError {
 public:
  static CoreError database(std::string text) { return CoreError(ErrorKind::Database, std::move(text)); }
  static CoreError io(const std::filesystem::path& path, SystemError source);
  static CoreError io(const std::filesystem::path& path, const std::error_code& ec) {
    return io(path, SystemError::from_error_code(ec));
  }
  static CoreError io_errno(const std::filesystem::path& path, int code) {
    return io(path, SystemError::from_errno(code));
  }
  static CoreError not_found(std::string text) { return CoreError(ErrorKind::NotFound, std::move(text)); }
  static CoreError invalid_input(std::string text) { return CoreError(ErrorKind::InvalidInput, std::move(text)); }
  static CoreError unsupported(std::string text) { return CoreError(ErrorKind::Unsupported, std::move(text)); }
  static CoreError decode(std::string text) { return CoreError(ErrorKind::Decode, std::move(text)); }
  static CoreError cancelled() { return CoreError(ErrorKind::Cancelled, {}); }
  static CoreError model(std::string text) { return CoreError(ErrorKind::Model, std::move(text)); }
  static CoreError offline(std::string text) { return CoreError(ErrorKind::Offline, std::move(text)); }
  static CoreError other(std::string text) { return CoreError(ErrorKind::Other, std::move(text)); }

  // The no-rows case of a catalog lookup: NotFound "record" / "data".
  static CoreError missing_row();
  // Any other SQLite failure: Database with SQLite's own text.
  static CoreError sqlite(std::string text) { return database(std::move(text)); }
  // A JSON reader or writer failure: Other "serialization error: {}".
  static CoreError json(std::string_view text);

  ErrorKind kind() const { return kind_; }
  bool is(ErrorKind k) const { return kind_ == k; }
  // The text the variant carries (empty for Io and Cancelled).
  const std::string& text() const { return text_; }
  // Io only: the path's display text and the system error.
  const std::string& path() const { return text_; }
  const SystemError& source() const { return source_; }

  // English display form, used in logs.
  std::string to_string() const;
  // Message for the user in the language of the calling thread, made fresh;
  // a system error in plain words (SystemError::user_text).
  std::string user_message() const;
  // Debugging form naming the variant and its fields.
  std::string debug() const;

 private:
  CoreError(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  ErrorKind kind_;
  std::string text_;  // the carried text, or the Io path
  SystemError source_;
};

// std::expected with CoreError, whose value must not be dropped: a failure
// ignored by accident is a failure reported as success. Where dropping one is
// right, say why next to a (void) cast.
template <class T>
class [[nodiscard]] Result : public std::expected<T, CoreError> {
  using Base = std::expected<T, CoreError>;

 public:
  using Base::Base;
  constexpr Result() = default;
  constexpr Result(const Base& other) : Base(other) {}
  constexpr Result(Base&& other) : Base(std::move(other)) {}
};
using Status = Result<void>;

inline std::unexpected<CoreError> fail(CoreError e) { return std::unexpected<CoreError>(std::move(e)); }

enum class ErrorCode : std::uint8_t {
  Database,
  Io,
  NotFound,
  PermissionDenied,
  DiskFull,
  InvalidInput,
  Unsupported,
  Decode,
  Cancelled,
  Model,
  Offline,
  Internal,
};

std::string_view code_name(ErrorCode code);
// The code the user interface sees for an error (Io by the system error's kind).
ErrorCode code_of(const CoreError& error);

struct ErrorPayload {
  ErrorCode code;
  std::string message;

  static ErrorPayload from(const CoreError& error) { return {code_of(error), error.user_message()}; }
  // {"code":"...","message":"..."} in this order.
  std::string to_json_text() const;
};

}  // namespace bfx_core::error

namespace bfx_core {
using error::CoreError;
using error::ErrorKind;
using error::fail;
using error::Result;
using error::Status;
}  // namespace bfx_core
