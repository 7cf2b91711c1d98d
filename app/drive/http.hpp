// One HTTPS exchange of the Drive client through libcurl: a handle of its
// own, no redirect followed, every status an answer, the body capped at
// 10 MiB and checked as UTF-8, every header kept.
//
// Threading: any thread; nothing is shared between exchanges.
#pragma once

#include <chrono>
#include <expected>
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
  std::chrono::seconds limit{120};
  // A certificate authority file the peers are checked against instead of the
  // system's (tests' own authority); empty: the system's.
  std::string ca_file;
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

// application/x-www-form-urlencoded as the WHATWG URL standard writes it.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);
// The decoded pairs of a query ("+" as space, escapes decoded, bad UTF-8 replaced).
std::vector<std::pair<std::string, std::string>> form_decode(std::string_view query);

}  // namespace brimcott_framesift_lib::drive::http
