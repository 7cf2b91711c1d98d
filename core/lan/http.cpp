/*
 * Turns the bytes of a request head into a `Request`, and a `Response` into the bytes of its head.
 * `parse_head` splits and trims but decodes no percent escapes; `param` and `cookie` search the
 * stored text afresh at each call, and `param` decodes only the value it returns. The `Response`
 * builders pick a status and one kind of body, with `byte_range` choosing between the whole, a
 * part and 416. File and stream bodies are only described here: their bytes are read later, while
 * the server sends them, so the length stored here is the one announced. Header text passes
 * through `append_without_line_breaks` both when it is added and when the head is written.
 */
#include "core/lan/http.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "core/util/unicode.hpp"

namespace bfx_core::lan {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The two characters after a "%" as a byte value: two hexadecimal digits only.
std::optional<unsigned char> hex_byte(char first, char second) {
  const int high = hex_digit(first);
  const int low = hex_digit(second);
  if (high < 0 || low < 0) return std::nullopt;
  // Both digits are known to be 0 to 15 here, so the result fits a byte: "4" and "1" give 4 * 16 +
  // 1 = 65, the letter "A".
  return static_cast<unsigned char>(high * 16 + low);
}

// "+" is a space and "%XX" the byte XX. A "%" whose next two characters are
// not two hexadecimal digits is kept with them as it stands ("%+5" stays
// "%+5", its "+" no space), as is one cut short by the end of the value.
std::string decode_component(std::string_view value) {
  std::string bytes;
  bytes.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%') {
      if (i + 2 < value.size()) {
        if (auto byte = hex_byte(value[i + 1], value[i + 2])) {
          bytes += static_cast<char>(*byte);
          // With the loop's own step this passes the whole escape, so a decoded byte is never
          // looked at again: "%2541" becomes "%41", not "A".
          i += 2;
          continue;
        }
      }
      // At most two characters follow, fewer at the end of the value: for "a%4" the "%" is at 1,
      // so min(2, 3 - 1 - 1) = 1 and "%4" is kept. Stepping over them is what keeps a "+" among
      // them from becoming a space.
      const std::size_t kept = std::min<std::size_t>(2, value.size() - 1 - i);
      bytes.append(value.substr(i, 1 + kept));
      i += kept;
    } else {
      bytes += c;
    }
  }
  // Checked only once all bytes are together, since one character may come from several escapes:
  // "%C3%A9" is a single "é", though neither byte is valid alone.
  return util::to_valid_utf8(bytes);
}

// An unsigned 64-bit decimal: an optional "+", then digits only, no overflow.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, which would otherwise wrap around. With
    // 1844674407370955161 read so far, a last digit 5 still fits (the largest 64-bit value), while
    // 6 lowers the bound to 1844674407370955160 and gives none.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Digits after an optional "+", however many.
bool is_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::optional<std::string_view> Request::header(std::string_view lower_name) const {
  // The view returned points into this request's own headers, so it must not outlive the request
  // or a change to them. Names are compared exactly, which works because `parse_head` stored them
  // in lower case.
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return std::string_view(value);
  }
  return std::nullopt;
}

std::optional<std::string> Request::param(std::string_view name) const {
  std::string_view rest = query;
  while (true) {
    const auto amp = rest.find('&');
    // Without a further "&" the position is npos and `substr` takes all that is left, so the last
    // piece needs no case of its own. The same holds for a key without "=".
    const std::string_view piece = rest.substr(0, amp);
    const auto eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    // A key without "=" counts as present with an empty value: for "a=1&b", "b" gives "" and "c"
    // gives none. Only the first "=" splits, so "a=x=y" gives "x=y" for "a".
    if (key == name) return decode_component(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    if (amp == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(amp + 1);
  }
}

std::optional<std::string> Request::cookie(std::string_view name) const {
  // Only the first Cookie header is searched; cookies in a second one are not found.
  auto value = header("cookie");
  if (!value) return std::nullopt;
  std::string_view rest = *value;
  while (true) {
    const auto semi = rest.find(';');
    const std::string_view piece = util::trim_white_space(rest.substr(0, semi));
    const auto eq = piece.find('=');
    // A piece without "=" is passed over, unlike in `param`. The value is copied, so it stays
    // usable after the request is gone.
    if (eq != std::string_view::npos && piece.substr(0, eq) == name) return std::string(piece.substr(eq + 1));
    if (semi == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(semi + 1);
  }
}

Response Response::text(std::uint16_t status, std::string_view message) {
  Response r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.body = std::string(message) + "\n";
  return r;
}

Response Response::html(std::uint16_t status, std::string page, std::string_view content_security_policy) {
  Response r;
  r.status = status;
  r.content_type = "text/html; charset=utf-8";
  r.body = std::move(page);
  r.header("Cache-Control", "no-store").header("Content-Security-Policy", content_security_policy);
  return r;
}

Response Response::json(std::uint16_t status, std::string json_text) {
  Response r;
  r.status = status;
  r.content_type = "application/json; charset=utf-8";
  r.body = std::move(json_text);
  r.header("Cache-Control", "no-store");
  return r;
}

std::optional<ByteRange> byte_range(std::optional<std::string_view> range, std::uint64_t size) {
  if (!range) return std::nullopt;
  // The guard for an empty body keeps 0 - 1 from wrapping to the largest 64-bit number.
  const std::uint64_t last = size == 0 ? 0 : size - 1;
  std::string_view range_text = util::trim_white_space(*range);
  if (!range_text.starts_with("bytes=")) return std::nullopt;
  range_text.remove_prefix(6);
  // Cuts off every range after the first: "bytes=0-99,200-299" is treated as "bytes=0-99".
  range_text = range_text.substr(0, range_text.find(','));
  const auto dash = range_text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view start_text = util::trim_white_space(range_text.substr(0, dash));
  const std::string_view end_text = util::trim_white_space(range_text.substr(dash + 1));
  const auto start_number = parse_u64(start_text);
  const auto end_number = parse_u64(end_text);
  // A first position that is given but cannot be read (not digits, or too
  // large for 64 bits) makes the range invalid: it is ignored, never taken
  // for the suffix form. So does a last position that is not digits ("--5",
  // "-5-") and a range with neither: only a number too large for 64 bits
  // still reads as "to the end".
  if (!start_text.empty() && !start_number) return std::nullopt;
  // `parse_u64` gives none both for text that is not a number and for one too large; `is_decimal`
  // tells them apart. "bytes=0-99999999999999999999" passes here and keeps `end` at the last byte.
  if (!end_text.empty() && !end_number && !is_decimal(end_text)) return std::nullopt;
  if (start_text.empty() && end_text.empty()) return std::nullopt;

  std::uint64_t start = 0;
  std::uint64_t end = last;
  if (!start_number) {
    // Suffix form: the last N bytes.
    start = end_number && *end_number <= size ? size - *end_number : 0;
  } else {
    start = *start_number;
    // An end past the last byte is left at `last`: for 1000 bytes, "bytes=900-5000" serves 900 to
    // 999.
    if (end_number && *end_number <= last) end = *end_number;
  }
  // A part returned from here always has first <= last < size, which the callers rely on when they
  // compute its length. With a size of 0 every range that could be read is unsatisfiable, and so
  // is "bytes=-0", whose start equals the size.
  if (size > 0 && start < size && end >= start) return ByteRange{start, end, false};
  return ByteRange{0, 0, true};
}

Response Response::file_range(const std::filesystem::path& path, std::string_view content_type,
                              std::optional<std::string_view> range) {
  std::error_code ec;
  // The size is taken once, and both the range and the announced length follow from it. The server
  // opens the path only when it sends, and a file that has shrunk by then makes the sending fail.
  const std::uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return text(404, "Not Found");

  Response r;
  r.content_type = std::string(content_type);
  r.header("Accept-Ranges", "bytes");
  r.status = 200;
  r.body = FileBody{path, size};
  const auto wanted = byte_range(range, size);
  if (!wanted) return r;
  if (wanted->unsatisfiable) {
    // A fresh response replaces `r`, so the file's content type and Accept-Ranges are not sent
    // with the 416. The "*" form tells the client the full size.
    return text(416, "Range Not Satisfiable").header("Content-Range", fmt::format("bytes */{}", size));
  }
  r.status = 206;
  r.header("Content-Range", fmt::format("bytes {}-{}/{}", wanted->first, wanted->last, size));
  // Both positions are inclusive, hence the + 1: bytes 0 to 99 are 100 bytes.
  r.body = FilePartBody{path, wanted->first, wanted->last - wanted->first + 1};
  return r;
}

Response Response::stream_range(StreamReader read, std::uint64_t length, std::string_view content_type,
                                std::optional<std::string_view> range) {
  Response r;
  r.content_type = std::string(content_type);
  r.header("Accept-Ranges", "bytes");
  r.status = 200;
  const auto wanted = byte_range(range, length);
  if (wanted && wanted->unsatisfiable) {
    // The reader has not been moved yet and is dropped without having been called.
    return text(416, "Range Not Satisfiable").header("Content-Range", fmt::format("bytes */{}", length));
  }
  if (!wanted) {
    r.body = StreamBody{std::move(read), 0, length};
    return r;
  }
  r.status = 206;
  r.header("Content-Range", fmt::format("bytes {}-{}/{}", wanted->first, wanted->last, length));
  // The reader is given absolute offsets: the server begins at `first` and counts up from there,
  // so `read` needs to know nothing of ranges.
  r.body = StreamBody{std::move(read), wanted->first, wanted->last - wanted->first + 1};
  return r;
}

namespace {

// Appends the text without CR and LF, a run at a time.
void append_without_line_breaks(std::string& out, std::string_view text) {
  // A scan of its own: `find_first_of` looks each character up in the set
  // with a call of its own, which on every header of every answer cost more
  // than the rest of the head's writing.
  auto run = text.begin();
  for (auto at = text.begin(); at != text.end(); ++at) {
    if (*at != '\r' && *at != '\n') continue;
    out.append(run, at);
    // The next run starts after the removed character. For "a\r\nb" the runs are "a", an empty one
    // between CR and LF, and "b", which the append after the loop adds.
    run = at + 1;
  }
  out.append(run, text.end());
}

}  // namespace

Response& Response::header(std::string_view name, std::string_view value) & {
  // A response has a few: room for them at the first, not a copy at each.
  if (headers.capacity() == 0) headers.reserve(4);
  auto& [clean_name, clean_value] = headers.emplace_back();
  append_without_line_breaks(clean_name, name);
  append_without_line_breaks(clean_value, value);
  return *this;
}

Response&& Response::header(std::string_view name, std::string_view value) && {
  // Inside the function `*this` is an lvalue, so this calls the `&` overload and not itself. The
  // `&&` form lets a temporary such as `text(...)` be extended and returned in one expression.
  header(name, value);
  return std::move(*this);
}

std::uint64_t Response::content_length() const {
  // One overload for each alternative of `Body`; a new kind of body needs its own here and a
  // branch in the server's `Outgoing`. The number goes out as Content-Length, so it must equal the
  // bytes sent. For HEAD it is still announced although no body follows.
  struct Length {
    std::uint64_t operator()(const MemoryBody& bytes) const { return bytes.size(); }
    std::uint64_t operator()(const FileBody& file) const { return file.length; }
    std::uint64_t operator()(const FilePartBody& part) const { return part.length; }
    std::uint64_t operator()(const OpenFileBody& open) const { return open.length; }
    std::uint64_t operator()(const StreamBody& stream) const { return stream.length; }
    std::uint64_t operator()(const SharedBody& bytes) const { return bytes ? bytes->size() : 0; }
  };
  return std::visit(Length{}, body);
}

std::vector<std::string_view> path_segments(std::string_view path) {
  // The segments are views into the caller's text, which must outlive them, and are not
  // percent-decoded. "/" alone gives one empty segment, not none.
  std::vector<std::string_view> out;
  if (path.empty() || path.front() != '/') return out;
  path.remove_prefix(1);
  for (;;) {
    const auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

bool inside_folder(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;
    // Comparing whole parts rather than text keeps "/a/bc" from counting as inside "/a/b".
    if (p == path.end() || *p != *f) return false;
  }
  // Something must be left of `path` after the folder's parts, which is why the folder itself
  // gives false.
  return p != path.end();
}

std::optional<std::uint8_t> small_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after every digit, so `value` never grows past 2559 and cannot overflow however long
    // the text is. "256" fails at its last digit, while "007" is 7.
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Each input character is replaced once and the output is never read again, so the "&" of an
  // inserted "&lt;" is not escaped a second time. With both quotes replaced, the result also fits
  // inside a quoted attribute.
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string disposition(std::string_view kind, std::string_view name) {
  std::string fallback;
  for (std::size_t pos = 0; pos < name.size();) {
    const auto decoded = util::decode_utf8(name, pos);
    // Advances by whole characters, so the fallback gets one "_" for each character it cannot
    // show, not one for each byte. The loop ends only because each decode reports a length above
    // zero.
    pos += decoded.length;
    const char32_t c = decoded.scalar;
    if (!decoded.valid) {
      fallback += '_';
    } else if (c == U' ') {
      // Has its own branch because the next one turns everything up to 0x20, the space included,
      // into "_".
      fallback += ' ';
    } else if (c <= 0x20 || c > 0x7E || c == U'"' || c == U'\\') {
      // A quote or backslash would end or alter the quoted string the fallback is placed in.
      fallback += '_';
    } else {
      fallback += static_cast<char>(c);
    }
  }
  std::string encoded;
  // Read as unsigned, so that bytes from 0x80 up format as two hexadecimal digits and not as
  // negative numbers. "é.txt" becomes "%C3%A9.txt" here and "_.txt" in the fallback.
  for (unsigned char byte : name) {
    const bool keep = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                      byte == '-' || byte == '.' || byte == '_' || byte == '~';
    if (keep) {
      encoded += static_cast<char>(byte);
    } else {
      encoded += fmt::format("%{:02X}", byte);
    }
  }
  return fmt::format("{}; filename=\"{}\"; filename*=UTF-8''{}", kind, fallback, encoded);
}

std::string file_size(std::uint64_t bytes) {
  if (bytes >= 1'000'000) {
    std::string number = fmt::format("{:.1f}", static_cast<double>(bytes) / 1'000'000.0);
    // `fmt` writes a point whatever the language unless asked for a locale, so the comma is put in
    // afterwards.
    if (i18n::effective() == i18n::Lang::Indonesian) std::replace(number.begin(), number.end(), '.', ',');
    return number + " MB";
  }
  // Rounds up by the remainder: 1,001 bytes are 2 KB and 0 bytes are 1 KB. Just below the megabyte
  // bound, 999,001 bytes and more read as "1000 KB".
  const std::uint64_t kilobytes = std::max<std::uint64_t>(bytes / 1000 + (bytes % 1000 != 0 ? 1 : 0), 1);
  return fmt::format("{} KB", kilobytes);
}

std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 416:
      return "Range Not Satisfiable";
    case 431:
      return "Request Header Fields Too Large";
    case 503:
      return "Service Unavailable";
    default:
      return "";
  }
}

std::string without_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_without_line_breaks(out, text);
  return out;
}

std::optional<Request> parse_head(std::string_view head) {
  // Heads are nearly always plain ASCII, which is UTF-8 as it stands; only
  // one with other bytes is decoded to check it.
  const bool ascii = std::all_of(head.begin(), head.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii && !util::is_valid_utf8(head)) return std::nullopt;
  std::string_view rest = head;
  auto next_line = [&rest]() -> std::string_view {
    const auto end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    // Removes the line with its CR LF. Without a further line end everything left is the line and
    // `rest` becomes empty, which ends the header loop.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
    return line;
  };

  const std::string_view request_line = next_line();
  if (request_line.empty()) return std::nullopt;
  // Exactly three parts at single spaces: a doubled space makes an empty fourth.
  std::string_view parts[3];
  std::size_t spaces = 0;
  for (std::size_t from = 0;; ++spaces) {
    const auto space = request_line.find(' ', from);
    // Parts beyond the third are only counted, never stored, as the array holds three. After the
    // last space the length is larger than what is left, and `substr` cuts it to the end.
    if (spaces < 3) parts[spaces] = request_line.substr(from, space - from);
    // Leaves before the loop's increment, so `spaces` is the number of spaces found: 2 for "GET /
    // HTTP/1.1".
    if (space == std::string_view::npos) break;
    from = space + 1;
  }
  if (spaces != 2) return std::nullopt;
  const std::string_view method = parts[0], target = parts[1], version = parts[2];
  if (version.size() < 7 || !version.starts_with("HTTP/1.")) return std::nullopt;
  if (target.empty() || target[0] != '/') return std::nullopt;

  Request request;
  request.method = std::string(method);
  const auto question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));

  while (!rest.empty()) {
    const std::string_view line = next_line();
    if (line.empty()) break;
    const auto colon = line.find(':');
    // A line without a colon is skipped and does not make the head invalid.
    if (colon == std::string_view::npos) continue;
    // Split at the first colon only, so "Host: example:80" keeps "example:80" as its value. The
    // lower-casing is what `Request::header` and the server's keep-alive check depend on.
    request.headers.emplace_back(util::ascii_lower(util::trim_white_space(line.substr(0, colon))),
                                 std::string(util::trim_white_space(line.substr(colon + 1))));
  }

  if (auto accept = request.header("accept-language")) {
    // Takes the first language listed and does not weigh the "q" values: "id-ID,en;q=0.8" gives
    // "id-ID".
    const std::string_view first = accept->substr(0, accept->find_first_of(";,"));
    request.lang = i18n::Lang::from_code(util::trim_white_space(first));
  }
  return request;
}

namespace {

template <class Number>
void append_number(std::string& out, Number number) {
  // Room for the longest 64-bit number, 20 characters with or without a sign, so `to_chars` cannot
  // fail here. It writes no terminating zero, hence the append up to `end`.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out.append(digits, end);
}

}  // namespace

// Written into one buffer sized for it: the head is made for every response.
std::string response_head(const Response& response, std::optional<std::chrono::seconds> keep_alive) {
  std::size_t size = 192 + response.content_type.size();
  // The 4 is for ": " and the line end. The sum is only a reservation: a longer head still comes
  // out right, at the cost of another allocation.
  for (const auto& [name, value] : response.headers) size += name.size() + value.size() + 4;
  std::string head;
  head.reserve(size);
  head += "HTTP/1.1 ";
  append_number(head, response.status);
  head += ' ';
  // The phrase may be empty for a status not in the list; the space before it is written all the
  // same, as the status line requires.
  head += reason_phrase(response.status);
  head += "\r\nContent-Type: ";
  // The content type is a public field that never passes through `header`, so its line breaks are
  // removed here.
  append_without_line_breaks(head, response.content_type);
  head += "\r\nContent-Length: ";
  append_number(head, response.content_length());
  head += "\r\n";
  if (keep_alive) {
    head += "Connection: keep-alive\r\nKeep-Alive: timeout=";
    append_number(head, keep_alive->count());
    head += "\r\n";
  } else {
    head += "Connection: close\r\n";
  }
  head += "X-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n";
  // Headers are cleaned again here: the record's fields are public, so a site
  // may have filled them without going through `header`.
  for (const auto& [name, value] : response.headers) {
    append_without_line_breaks(head, name);
    head += ": ";
    append_without_line_breaks(head, value);
    head += "\r\n";
  }
  // The blank line ends the head, and the server sends the body's bytes right behind it.
  head += "\r\n";
  return head;
}

}  // namespace bfx_core::lan
