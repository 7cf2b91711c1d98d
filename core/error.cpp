/*
 * Gives each failure three readings: English text for logs, a message in the user's language, and
 * a code for the window. A `SystemError` holds either an errno value or the program's own message,
 * and a `CoreError` of kind Io joins one to a path. `ErrorPayload::from` takes the code from
 * `code_of` and the message from `user_message`, and `to_json_text` writes both through the table
 * at the end.
 */
#include "core/error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/i18n.hpp"
#include "core/json.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::error {

// Only these two categories carry errno values here. Another category's number would be misread as
// an errno, so just its message is kept, with `os_code` 0, and the `is_...` tests then answer
// false. A code of value 0 in these two categories becomes an own message that is empty.
SystemError SystemError::from_error_code(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return from_errno(ec.value());
  }
  return custom(ec.message());
}

std::string SystemError::text() const {
  if (!is_os()) return own_message;
  char buffer[256];
  // GNU strerror_r returns the message pointer (maybe not into the buffer).
  const char* message = strerror_r(os_code, buffer, sizeof buffer);
  // ENOENT reads "No such file or directory (os error 2)" in the C locale.
  return fmt::format("{} (os error {})", message, os_code);
}

namespace {

// One errno value with its wording in both languages. Several codes may share a wording, but a
// code listed twice would only ever use its first entry, as `user_text` stops at the first match.
struct PlainWords {
  int code;
  const char* english;
  const char* indonesian;
};

// The system errors a photographer meets, in words that say what happened
// without the system's jargon or its number.
constexpr PlainWords kPlainWords[] = {
    {ENOENT, "file or folder not found", "berkas atau folder tidak ditemukan"},
    {EACCES, "access denied", "akses ditolak"},
    {EPERM, "access denied", "akses ditolak"},
    {ENOSPC, "disk full", "disk penuh"},
    {EDQUOT, "disk full", "disk penuh"},
    {EROFS, "the drive can only be read, not written", "drive hanya dapat dibaca, tidak dapat ditulisi"},
    {EEXIST, "a file or folder with this name already exists", "berkas atau folder dengan nama ini sudah ada"},
    {ENOTDIR, "part of the path is not a folder", "sebagian jalur bukan folder"},
    {EISDIR, "this is a folder, not a file", "ini folder, bukan berkas"},
    {ENOTEMPTY, "the folder is not empty", "folder tidak kosong"},
    {EIO, "the drive could not be read or written", "drive tidak dapat dibaca atau ditulisi"},
    {EBUSY, "the file or drive is in use", "berkas atau drive sedang dipakai"},
    {ETXTBSY, "the file is in use", "berkas sedang dipakai"},
    {ENAMETOOLONG, "the name is too long", "nama terlalu panjang"},
    {ELOOP, "too many links in the path", "terlalu banyak tautan di jalur"},
    {EMFILE, "too many files are open", "terlalu banyak berkas yang terbuka"},
    {ENFILE, "too many files are open", "terlalu banyak berkas yang terbuka"},
    {ENOMEM, "not enough memory", "memori tidak cukup"},
    {EXDEV, "it cannot be moved to another drive this way", "tidak dapat dipindahkan ke drive lain dengan cara ini"},
    {EFBIG, "the file is too large", "berkas terlalu besar"},
    {EINVAL, "the request does not fit this file or drive", "permintaan tidak sesuai untuk berkas atau drive ini"},
    {ENODEV, "the device is not available", "perangkat tidak tersedia"},
    {ENXIO, "the device is not available", "perangkat tidak tersedia"},
    {ENOTCONN, "the drive is not connected", "drive tidak terhubung"},
    {ESTALE, "the file is no longer available", "berkas tidak tersedia lagi"},
    {ETIMEDOUT, "it took too long", "waktu habis"},
    {EAGAIN, "busy for the moment; try again", "sedang sibuk; coba lagi"},
    {EOPNOTSUPP, "the drive does not support this", "drive tidak mendukung ini"},
    {ECONNREFUSED, "the connection was refused", "sambungan ditolak"},
    {ECONNRESET, "the connection was broken", "sambungan terputus"},
    {EPIPE, "the connection was closed", "sambungan ditutup"},
    {ENETUNREACH, "the network cannot be reached", "jaringan tidak dapat dijangkau"},
    {EHOSTUNREACH, "the network cannot be reached", "jaringan tidak dapat dijangkau"},
    {ECANCELED, "cancelled", "dibatalkan"},
    {ENOEXEC, "not a program that can run", "bukan program yang dapat dijalankan"},
    {ENOSYS, "not supported on this system", "tidak didukung di sistem ini"},
};

}  // namespace

// The language is chosen on each call, so the result should not be kept across a language change.
// A code missing from the table falls through to the system's own text in English, and to the bare
// number in Indonesian, for which there is no wording to show.
std::string SystemError::user_text() const {
  if (!is_os()) return own_message;
  for (const PlainWords& words : kPlainWords) {
    if (words.code == os_code) return i18n::tr(words.english, words.indonesian);
  }
  char buffer[256];
  const char* message = strerror_r(os_code, buffer, sizeof buffer);
  // `message` may point into `buffer`, so it has to be copied into the returned string before this
  // function ends.
  return i18n::tr(message, fmt::format("kesalahan sistem {}", os_code));
}

bool SystemError::is_not_found() const { return os_code == ENOENT; }
bool SystemError::is_permission_denied() const { return os_code == EACCES || os_code == EPERM; }
// A full drive reported by the program itself has `os_code` 0, so the flag set by `storage_full`
// is what lets `code_of` answer DiskFull for it.
bool SystemError::is_storage_full() const { return os_code == ENOSPC || own_storage_full; }

// The path is stored as valid UTF-8 so that it can go into messages and JSON. A name with broken
// bytes is therefore altered: use `path()` for display, not to open the file again.
CoreError CoreError::io(const std::filesystem::path& path, SystemError source) {
  CoreError e(ErrorKind::Io, util::to_valid_utf8(path.native()));
  e.source_ = std::move(source);
  return e;
}

// The noun is translated when the error is made, but the "not found" prefix when it is shown. An
// error made under Indonesian therefore logs as "not found: data".
CoreError CoreError::missing_row() { return not_found(i18n::tr("record", "data")); }

CoreError CoreError::json(std::string_view text) { return other(fmt::format("serialization error: {}", text)); }

// Io is the one kind that reads `source_`; in the others it stays at its default. Offline and
// Other carry a complete sentence, so they get no prefix.
std::string CoreError::to_string() const {
  switch (kind_) {
    case ErrorKind::Database:
      return "database error: " + text_;
    case ErrorKind::Io:
      return text_ + ": " + source_.text();
    case ErrorKind::NotFound:
      return "not found: " + text_;
    case ErrorKind::InvalidInput:
      return "invalid input: " + text_;
    case ErrorKind::Unsupported:
      return "unsupported format: " + text_;
    case ErrorKind::Decode:
      return "decode failed: " + text_;
    case ErrorKind::Cancelled:
      return "operation cancelled";
    case ErrorKind::Model:
      return "model error: " + text_;
    case ErrorKind::Offline:
    case ErrorKind::Other:
      return text_;
  }
  return text_;
}

// Differs from `to_string` in more than language: InvalidInput shows its text without a prefix,
// and Io uses the plain words of `user_text`. Only the prefixes are translated here; `text_`
// appears as it was given when the error was made.
std::string CoreError::user_message() const {
  using i18n::tr;
  switch (kind_) {
    case ErrorKind::Database:
      return tr("database error: " + text_, "kesalahan katalog: " + text_);
    case ErrorKind::Io:
      return text_ + ": " + source_.user_text();
    case ErrorKind::NotFound:
      return tr("not found: " + text_, "tidak ditemukan: " + text_);
    case ErrorKind::InvalidInput:
      return text_;
    case ErrorKind::Unsupported:
      return tr("unsupported format: " + text_, "format tidak didukung: " + text_);
    case ErrorKind::Decode:
      return tr("decode failed: " + text_, "gambar tidak dapat dibaca: " + text_);
    case ErrorKind::Cancelled:
      return tr("operation cancelled", "operasi dibatalkan");
    case ErrorKind::Model:
      return tr("model error: " + text_, "kesalahan model: " + text_);
    case ErrorKind::Offline:
    case ErrorKind::Other:
      return text_;
  }
  return text_;
}

std::string CoreError::debug() const {
  // Indexed by the value of `ErrorKind`, so the names must keep the enum's order, and a new kind
  // needs its name at the same position.
  static constexpr const char* names[] = {"Database", "Io",        "NotFound", "InvalidInput", "Unsupported",
                                          "Decode",   "Cancelled", "Model",    "Offline",      "Other"};
  const char* name = names[static_cast<int>(kind_)];
  if (kind_ == ErrorKind::Io) {
    // `{:?}` quotes and escapes the strings, so a line break or quote in a path cannot be mistaken
    // for the end of the field. An own message shows code 0.
    return fmt::format("Io {{ path: {:?}, source: {{ code: {}, message: {:?} }} }}", text_, source_.os_code,
                       source_.text());
  }
  if (kind_ == ErrorKind::Cancelled) return name;
  return fmt::format("{}({:?})", name, text_);
}

// `CodeWord` writes these words and finds a code again by comparing with them, so each code needs
// a word of its own.
std::string_view code_name(ErrorCode code) {
  switch (code) {
    case ErrorCode::Database:
      return "database";
    case ErrorCode::Io:
      return "io";
    case ErrorCode::NotFound:
      return "not_found";
    case ErrorCode::PermissionDenied:
      return "permission_denied";
    case ErrorCode::DiskFull:
      return "disk_full";
    case ErrorCode::InvalidInput:
      return "invalid_input";
    case ErrorCode::Unsupported:
      return "unsupported";
    case ErrorCode::Decode:
      return "decode";
    case ErrorCode::Cancelled:
      return "cancelled";
    case ErrorCode::Model:
      return "model";
    case ErrorCode::Offline:
      return "offline";
    case ErrorCode::Internal:
      return "internal";
  }
  return "internal";
}

ErrorCode code_of(const CoreError& error) {
  switch (error.kind()) {
    case ErrorKind::Database:
      return ErrorCode::Database;
    // An Io error is split by its cause: ENOENT gives NotFound, the same code as a missing catalog
    // row, EPERM gives PermissionDenied, and EIO stays Io. PermissionDenied and DiskFull arise
    // only here.
    case ErrorKind::Io: {
      const auto& source = error.source();
      if (source.is_not_found()) return ErrorCode::NotFound;
      if (source.is_permission_denied()) return ErrorCode::PermissionDenied;
      if (source.is_storage_full()) return ErrorCode::DiskFull;
      return ErrorCode::Io;
    }
    case ErrorKind::NotFound:
      return ErrorCode::NotFound;
    case ErrorKind::InvalidInput:
      return ErrorCode::InvalidInput;
    case ErrorKind::Unsupported:
      return ErrorCode::Unsupported;
    case ErrorKind::Decode:
      return ErrorCode::Decode;
    case ErrorKind::Cancelled:
      return ErrorCode::Cancelled;
    case ErrorKind::Model:
      return ErrorCode::Model;
    case ErrorKind::Offline:
      return ErrorCode::Offline;
    case ErrorKind::Other:
      return ErrorCode::Internal;
  }
  return ErrorCode::Internal;
}

namespace {

// The code as the window's word for it, and back.
struct CodeWord {
  static constexpr std::string_view ts_name = "string";
  static json::Json write(ErrorCode code) { return std::string(code_name(code)); }
  // Returns nothing on success and the complaint on failure, when `out` is left untouched.
  static std::optional<std::string> read(const json::Json& value, ErrorCode& out) {
    // Walks the enum by value, so Database must stay its first member and Internal its last; a
    // code added after Internal would be written but never read back.
    for (auto i = static_cast<std::size_t>(ErrorCode::Database); i <= static_cast<std::size_t>(ErrorCode::Internal);
         ++i) {
      const auto code = static_cast<ErrorCode>(i);
      // The type test must come first, since `get_ref` throws on a value that is not a string.
      if (value.is_string() && value.get_ref<const std::string&>() == code_name(code)) {
        out = code;
        return std::nullopt;
      }
    }
    return "unknown error code: " + json::describe(value);
  }
};

// Declared here rather than beside the record: the JSON header depends on this one.
constexpr auto kPayloadTable = json::table<ErrorPayload>(
    "ErrorPayload", json::field<CodeWord>("code", &ErrorPayload::code), json::field("message", &ErrorPayload::message));

}  // namespace

// The -1 keeps the JSON on one line. With the library's default strict handler, `dump` would throw
// on broken UTF-8 and the error would never reach the window.
std::string ErrorPayload::to_json_text() const {
  // A message with broken UTF-8 still goes out, with the bad bytes replaced.
  return kPayloadTable.write(*this).dump(-1, ' ', false, json::Json::error_handler_t::replace);
}

}  // namespace bfx_core::error
