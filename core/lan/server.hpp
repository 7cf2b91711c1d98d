// The local network HTTP/1.1 server that the booth sites and the client
// galleries share: plain HTTP, one request per connection, no request bodies,
// no keep-alive, one thread per connection.
//
// Threads: one accept thread per server, named after the server, and one
// thread per live connection, named after the server followed by "-conn".
// The server owns every thread it starts and joins them when it stops.
// The handler is called from the connection threads at once; each call runs
// with the visitor's language as its thread's language override.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/lan/http.hpp"

namespace bfx_core::lan {

// The request head (request line, headers and the blank line) may be at most this long.
inline constexpr std::size_t kMaxHeadBytes = 8192;
// Bytes asked for per read while the head arrives.
inline constexpr std::size_t kReadBytes = 1024;
// After the response, at most this much of what the client still sends is read and dropped.
inline constexpr std::size_t kDrainBytes = 65536;

struct ServerLimits {
  // Waiting for the client's next bytes, per read.
  std::chrono::milliseconds read_timeout{10'000};
  // The minimum pace of a response: each `pace_bytes` of it must be taken
  // by the client within this time, else the connection is closed. A slow
  // reader cannot hold a slot for long, while a large download may take as
  // long as its size needs.
  std::chrono::milliseconds write_timeout{30'000};
  std::uint64_t pace_bytes = 65536;
  // The whole request head must have arrived this long after the accept; a
  // client trickling bytes would otherwise hold its slot for hours.
  std::chrono::milliseconds head_deadline{10'000};
  // Reading and dropping what the client still sends after the response, in all.
  std::chrono::milliseconds drain_timeout{1'000};
  // Connections served at once; one more is closed without a response.
  std::size_t max_connections = 32;
  // Connections from one client address at once; one more from that address
  // is closed without a response, so one client cannot take every slot.
  std::size_t max_per_address = 8;
  // When set, a connection takes one of the slots above only once its request
  // head has arrived and this accepts the request: for a route whose clients
  // all share one address (127.0.0.1), where slots taken at the accept would
  // let idle connections of any local process starve the real clients. Until
  // then the connection waits, at most `head_deadline`, among at most
  // `max_arriving` others, and the oldest of them is closed when one more
  // arrives. A request this refuses is still handed to the site, which must
  // answer it at once, but it never holds a slot.
  std::function<bool(const Request&)> admits;
  std::size_t max_arriving = 64;
};

class HttpServer {
 public:
  // Listens on the IPv4 address (every interface by default; "127.0.0.1"
  // for this computer only) at the first port of the list that can be bound
  // (0: any free port) and starts the accept thread named `name`. Fails with
  // "no port to listen on" for an empty list, else with the last bind error.
  [[nodiscard]] static std::expected<HttpServer, error::SystemError> start(const std::vector<std::uint16_t>& ports,
                                                                           std::shared_ptr<Handler> handler,
                                                                           std::string_view name,
                                                                           const ServerLimits& limits = {},
                                                                           std::string_view bind_address = "0.0.0.0");

  HttpServer(HttpServer&& other) noexcept;
  HttpServer& operator=(HttpServer&& other) noexcept;
  // Stops accepting, shuts every connection being served (a site's call in
  // progress runs to its end; its answer is then not sent) and returns once
  // the accept thread and every connection thread have ended. So a site's
  // `respond` must not drop its own server: it hands the stop to another thread.
  ~HttpServer();

  // The port actually bound.
  std::uint16_t port() const;
  const std::string& name() const;
  // Connections whose threads are still running.
  std::size_t active_connections() const;

  struct Running;

 private:
  explicit HttpServer(std::unique_ptr<Running> running);
  void stop();
  std::unique_ptr<Running> running_;
};

// The path as it may be logged: every run of 16 or more letters, digits, "-",
// "_" or "%" (the form of the sites' secret link tokens) becomes "***".
std::string mask_tokens(std::string_view path);

}  // namespace bfx_core::lan
