// Slow readers against a site on the local server, for the tests of the
// server and of each site on it: connections from a few or from many
// loopback addresses, each with a tiny receive buffer, send many pipelined
// kept-alive requests at once and never read a byte, while a guest at
// another address asks for pages one after another.
#pragma once

#include <fmt/format.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/lan/tests/loopback_client.hpp"

namespace bfx_test::lan {

struct SlowReaders {
  int addresses = 4;     // 127.0.0.2 and on
  int connections = 40;  // spread over the addresses in turn
  int pipelined = 20;    // requests each connection sends at once
  int receive_buffer = 2048;
};

struct GuestPages {
  int asked = 0;
  int on_time = 0;  // whole, status 200, within the time
};

// Starts the slow readers on `target`, gives the server a moment to fill
// their buffers, then the guest at 127.0.0.250 asks for `guest_target`
// `pages` times, each on a new connection. The guest stops asking once more
// than a twentieth of the pages came late, so a server that shuts it out
// fails the test in a few seconds rather than after every page.
inline GuestPages guest_among_slow_readers(std::uint16_t port, std::string_view target, const SlowReaders& how,
                                           std::string_view guest_target, int pages = 20,
                                           std::chrono::milliseconds within = std::chrono::seconds(1)) {
  const std::string one = fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n", target);
  std::string requests;
  for (int i = 0; i < how.pipelined; ++i) requests += one;
  std::vector<Client> slow;
  for (int i = 0; i < how.connections; ++i) {
    const std::string from = fmt::format("127.0.0.{}", 2 + i % how.addresses);
    slow.emplace_back(port, from.c_str(), how.receive_buffer);
    if (!slow.back().connected()) continue;
    // Sent as far as the server takes them: it need not read them all.
    std::string_view left = requests;
    while (!left.empty()) {
      const ssize_t sent = ::send(slow.back().fd(), left.data(), left.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent <= 0) break;
      left.remove_prefix(static_cast<std::size_t>(sent));
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  GuestPages got;
  const std::string request = fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", guest_target);
  for (int i = 0; i < pages && (got.asked - got.on_time) * 20 <= pages; ++i) {
    ++got.asked;
    const auto start = std::chrono::steady_clock::now();
    Client guest(port, "127.0.0.250");
    if (!guest.connected() || !guest.send(request)) continue;
    set_receive_timeout(guest, within);
    std::string raw;
    if (!guest.read_to_end(&raw)) continue;
    const Reply reply = parse_reply(std::move(raw));
    const auto length = reply.header("Content-Length");
    const bool whole = reply.status == 200 && length && reply.body.size() == std::stoull(*length);
    if (whole && std::chrono::steady_clock::now() - start <= within) ++got.on_time;
  }
  return got;
}

}  // namespace bfx_test::lan
