// One HTTPS exchange of the Drive client through libcurl: a handle of its
// own, no redirect followed, every status an answer, the body capped at
// 10 MiB and checked as UTF-8, every header kept.
//
// Threading: any thread; nothing is shared between exchanges.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brimcott_framesift_lib::drive::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  // Sent for POST, PUT and PATCH (empty when none).
  std::optional<std::string> body;
  // A body the caller keeps, sent in place of `body` without a copy.
  const std::string* body_ref = nullptr;
  std::chrono::seconds limit{120};
  // A certificate authority file the peers are checked against instead of the
  // system's (tests' own authority); empty: the system's.
  std::string ca_file;
  // Told how many bytes of the body went out, as they go (from curl's own
  // thread, which is the caller's).
  std::function<void(std::uint64_t sent)> sent;
  // The answer's body goes here as it arrives instead of being kept, with no
  // cap and no text check; false cuts the exchange off.
  std::function<bool(std::string_view bytes)> sink;
  // When set, only an answer of this status goes to `sink`; any other is
  // kept as usual (an error's text is never written into a file).
  std::optional<std::uint16_t> sink_only_status;
  // The largest body kept, and whether it must be UTF-8 text.
  std::size_t cap = 10 * 1024 * 1024;
  bool text = true;
  // Raised by another thread: the exchange is cut off at once (the exit).
  const std::atomic<bool>* abort = nullptr;
};

struct Response {
  std::uint16_t status = 0;
  Headers headers;
  std::string body;
};

constexpr std::size_t kBodyCap = 10 * 1024 * 1024;

// The answer, or the HTTP client's description of what went wrong (no
// connection, the time limit, a body over the cap or not UTF-8).
std::expected<Response, std::string> exchange(const Request& request);

// `reference` read against `base` (a relative one joined to it, an absolute
// one in its place), or the URL parser's text.
std::expected<std::string, std::string> resolve(const std::string& base, const std::string& reference);
// The parts of an absolute address that make its origin; the parser's text
// when it is not one.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;  // the default port of the scheme when none is written

  bool operator==(const Origin&) const = default;
};
std::expected<Origin, std::string> origin_of(const std::string& url);

// application/x-www-form-urlencoded as the WHATWG URL standard writes it.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);
// The decoded pairs of a query ("+" as space, escapes decoded, bad UTF-8 replaced).
std::vector<std::pair<std::string, std::string>> form_decode(std::string_view query);

}  // namespace brimcott_framesift_lib::drive::http
