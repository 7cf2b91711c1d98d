// The local network HTTP/1.1 server that the booth sites and the client
// galleries share: plain HTTP, no request bodies, and HTTP/1.1 keep-alive for
// clients that ask for it ("Connection: keep-alive", as browsers send).
//
// Admission: a connection takes one of the server's slots only once its
// request head has arrived, and only while that request is being answered.
// Until then (and while a kept-alive connection waits for its next request)
// it waits among a bounded number of others, and the oldest waiting is
// closed when one more arrives, so connections that send nothing never keep
// a real request out. A response the client does not take at once waits
// for it without a slot or a thread, and that connection's next request is
// not read until the response is whole; those slow readers are bounded in
// all and per address (see `ServerLimits::max_slow_readers`).
//
// Threads: one event thread per server, named after the server, which
// ends the connections whose time ran out and starts a thread of the pool
// when requests wait while every thread is held; and a pool of at most
// `max_connections` + 4 threads, named after the server followed by
// "-conn", started as the requests need them (see `ServerLimits::
// core_workers`) and ending when long idle. The pool's threads wait on the
// listening socket and every connection at once (an epoll set, each armed
// for one thread at a time): the thread that accepts a connection reads its
// request and answers it itself, without a hand-off to another thread; they
// read the request heads, call the site and write its responses as far as
// the client takes them (the rest when it has room); a thread that wrote a
// kept-alive response reads that connection's next request itself when it
// has come by then (it is admitted as any other). The server joins every
// thread it starts when it stops. The handler is called from the pool's
// threads at once; each call runs with the visitor's language as its
// thread's language override.
#pragma once

#include <algorithm>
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
#include "core/util/cpu.hpp"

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
  // A kept-alive connection waits at most this long for its next request to
  // begin; that request's head must then be whole `head_deadline` after the
  // previous response.
  std::chrono::milliseconds idle_timeout{5'000};
  // Requests being answered at once. A request whose head arrives while
  // every slot is taken waits for one at most `slot_wait` (and never past
  // its head deadline), then is closed without a response. A freed slot
  // goes to the waiting request whose address used the least slot time
  // lately: an address's share is the time its requests hold slots, not
  // their count.
  std::size_t max_connections = 32;
  // Requests from one client address being answered at once; one more from
  // that address waits in the same way, so one client cannot take every slot.
  std::size_t max_per_address = 8;
  std::chrono::milliseconds slot_wait{2'000};
  // Connections whose response waits for the client to take more of it
  // hold no slot and no thread (and their next request is not read
  // meanwhile); at most this many of them, and this many from one address:
  // past either, the one whose client took nothing for the longest is
  // closed.
  std::size_t max_slow_readers = 32;
  std::size_t max_slow_per_address = 4;
  // When set, only the requests this accepts take a slot: for a route whose
  // clients all share one address (127.0.0.1), where the requests of any
  // other local process would else count against the real client's share.
  // A request this refuses is still handed to the site, which must answer it
  // at once, but it never holds a slot.
  std::function<bool(const Request&)> admits;
  // Connections waiting for a request head (new ones, and kept-alive ones
  // between requests); the oldest of them is closed when one more arrives.
  // As many requests may wait for a slot, the oldest closed first likewise.
  std::size_t max_arriving = 64;
  // The pool's threads, in loops: one loop per usable processor (at most
  // `core_workers`), each with a thread of its own from the start. A loop
  // is held when a request is ready in it while its threads are busy and
  // none has taken a request for `grow_after` (a slow site), looked at every
  // `grow_after`: its ready requests then go to an idle loop. Only when no
  // loop is idle, its threads began no answer meanwhile and none of them is
  // on a processor or waits for the pool's own lock does it get one more
  // thread. So threads that are merely working, or waiting for a processor
  // or that lock, do not multiply into more threads competing for it. The
  // core set is one thread per usable processor (8 to 16): while the pool
  // has more, a thread that has had nothing to do for `worker_idle` ends,
  // never a loop's last.
  std::size_t core_workers = std::clamp<std::size_t>(util::usable_processors(), 8, 16);
  std::chrono::milliseconds grow_after{5};
  std::chrono::milliseconds worker_idle{10'000};
};

class HttpServer {
 public:
  // Listens on the IPv4 address (every interface by default; "127.0.0.1"
  // for this computer only) at the first port of the list that can be bound
  // (0: any free port) and starts the event thread named `name`. Fails with
  // "no port to listen on" for an empty list, else with the last bind error.
  [[nodiscard]] static std::expected<HttpServer, error::SystemError> start(const std::vector<std::uint16_t>& ports,
                                                                           std::shared_ptr<Handler> handler,
                                                                           std::string_view name,
                                                                           const ServerLimits& limits = {},
                                                                           std::string_view bind_address = "0.0.0.0");

  HttpServer(HttpServer&& other) noexcept;
  HttpServer& operator=(HttpServer&& other) noexcept;
  // Stops accepting, shuts every connection (a site's call in progress runs
  // to its end; its answer is then not sent) and returns once the event
  // thread and every thread of the pool have ended. So a site's
  // `respond` must not drop its own server: it hands the stop to another thread.
  ~HttpServer();

  // The port actually bound.
  std::uint16_t port() const;
  const std::string& name() const;
  // Connections still open: waiting for a request, being answered, or
  // closing.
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
