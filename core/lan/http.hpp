// Requests, responses and the small text helpers of the local network sites.
//
// A site implements `Handler`; the server (server.hpp) parses each request
// into a `Request`, calls the site and writes the `Response` it returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/i18n.hpp"
#include "core/util/file.hpp"

namespace bfx_core::lan {

using Header = std::pair<std::string, std::string>;

// One parsed request. Nothing is percent-decoded; header names are lower-cased.
struct Request {
  std::string method;           // as sent, case kept
  std::string path;             // the target up to its first "?", always begins with "/"
  std::string query;            // the text after the first "?", empty when none
  std::vector<Header> headers;  // in the order received; names trimmed and lower-cased, values trimmed
  i18n::Lang lang;              // from the first Accept-Language header, English without one
  std::uint32_t client = 0;     // the client's IPv4 address as the socket gave it; 0 when none

  // The value of the first header with this (lower-case) name.
  std::optional<std::string_view> header(std::string_view lower_name) const;
  // The first query parameter whose key, as sent, equals `name`, decoded
  // ("+" is a space, "%XX" a byte; invalid UTF-8 becomes U+FFFD).
  std::optional<std::string> param(std::string_view name) const;
  // The value, as sent, of the first cookie named exactly `name`.
  std::optional<std::string> cookie(std::string_view name) const;
};

// Bytes held in memory.
using MemoryBody = std::string;
// A whole file: its path and the number of bytes to send.
struct FileBody {
  std::filesystem::path path;
  std::uint64_t length = 0;
};
// A part of a file: its path, the first byte's offset and the number of bytes.
struct FilePartBody {
  std::filesystem::path path;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};
// Bytes of a file the site opened itself (refusing links, say), sent from
// the descriptor by the kernel: never read into memory, never opened again
// by its name. The descriptor is closed with the last copy of the response.
struct OpenFileBody {
  std::shared_ptr<const util::UniqueFd> file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};
// Bytes read from a source while they are sent, `kStreamPiece` at a time, so
// a large body is never held in memory (a remuxed clip's virtual movie).
using StreamReader =
    std::function<std::expected<std::size_t, error::SystemError>(std::uint64_t offset, std::span<std::uint8_t> out)>;
struct StreamBody {
  StreamReader read;  // fills `out` from the offset; fewer bytes only at the end
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};
inline constexpr std::size_t kStreamPiece = 1 << 20;
// Bytes a site keeps and sends again and again (a page, a small picture):
// every response holding them shares them, none copies them. None: empty.
using SharedBody = std::shared_ptr<const std::string>;
using Body = std::variant<MemoryBody, FileBody, FilePartBody, OpenFileBody, StreamBody, SharedBody>;

// The one byte range served for a Range header over `size` bytes: none for
// the whole (no header, or one that cannot be read), the first and last
// positions for a part, and `unsatisfiable` when the range lies outside.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  bool unsatisfiable = false;
};
std::optional<ByteRange> byte_range(std::optional<std::string_view> range, std::uint64_t size);

struct Response {
  std::vector<Header> headers;  // extra headers, written after the fixed ones in this order
  Body body;
  std::string content_type;
  std::uint16_t status = 200;

  // "text/plain; charset=utf-8"; the body is the message and a line feed.
  static Response text(std::uint16_t status, std::string_view message);
  // "text/html; charset=utf-8" with Cache-Control no-store and the given Content-Security-Policy.
  static Response html(std::uint16_t status, std::string page, std::string_view content_security_policy);
  // "application/json; charset=utf-8" with Cache-Control no-store.
  static Response json(std::uint16_t status, std::string json_text);
  // A whole file (200), one byte range of it (206), 404 when the file cannot
  // be read, 416 when the range cannot be met. Only the first range counts.
  static Response file_range(const std::filesystem::path& path, std::string_view content_type,
                             std::optional<std::string_view> range);
  // The same answers over `length` bytes that `read` gives, read while sent.
  static Response stream_range(StreamReader read, std::uint64_t length, std::string_view content_type,
                               std::optional<std::string_view> range);

  // Appends one header. CR and LF are removed from name and value so that a
  // value taken from outside can never start a header line of its own.
  Response& header(std::string_view name, std::string_view value) &;
  Response&& header(std::string_view name, std::string_view value) &&;

  // The number of bytes the body announces (a file body's stored count, not its size on disk).
  std::uint64_t content_length() const;
};

// A site. `respond` is called from many connection threads at once.
class Handler {
 public:
  virtual ~Handler() = default;
  virtual Response respond(const Request& request) = 0;
};

// The text escaped for HTML (& < > " ').
std::string escape(std::string_view text);
// A Content-Disposition value: kind; filename="ASCII fallback"; filename*=UTF-8''percent-encoded.
std::string disposition(std::string_view kind, std::string_view name);
// The segments of a request path after its leading "/", empty ones kept
// ("/a//b/" gives "a", "", "b", ""); none for a path without the leading "/".
std::vector<std::string_view> path_segments(std::string_view path);
// Whether `path` lies strictly below `folder`, compared part by part (both
// already lexically normal; the folder itself is not inside).
bool inside_folder(const std::filesystem::path& path, const std::filesystem::path& folder);
// A decimal number from 0 to 255 with an optional leading "+", digits only.
std::optional<std::uint8_t> small_number(std::string_view text);
// "2.5 MB" from 1,000,000 bytes up (a decimal comma in Indonesian), else whole kilobytes rounded up, at least 1.
std::string file_size(std::uint64_t bytes);

// --- The wire format, shared by the server and its tests ---

// The reason phrase of a status, empty for statuses the sites do not use.
std::string_view reason_phrase(std::uint16_t status);
// The text without CR and LF.
std::string without_line_breaks(std::string_view text);
// Parses a request head (request line, header lines and the blank line).
// None for a head the server answers with 400: not UTF-8, or a malformed
// request line, version or target.
std::optional<Request> parse_head(std::string_view head);
// The response head: status line, the fixed headers, the extra headers and
// the blank line. With `keep_alive` the connection stays open for the next
// request, at most that long idle ("Connection: keep-alive" and
// "Keep-Alive: timeout=N"), else "Connection: close".
std::string response_head(const Response& response, std::optional<std::chrono::seconds> keep_alive = std::nullopt);

}  // namespace bfx_core::lan
