// A minimal HTTP client for the server's tests and benchmarks. It talks to
// 127.0.0.1 only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bfx_test::lan {

class Client {
 public:
  // Connects to 127.0.0.1:port; `connected()` tells whether that worked.
  // `from` is the loopback address the connection comes from (the whole of
  // 127.0.0.0/8 is this machine), 127.0.0.1 when not given; `receive_buffer`
  // makes the client's receive buffer that small (0: the system's size).
  explicit Client(std::uint16_t port, const char* from = nullptr, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    if (receive_buffer > 0) (void)::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    if (from) {
      sockaddr_in source{};
      source.sin_family = AF_INET;
      if (::inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
          ::bind(fd_, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) {
        close();
        return;
      }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) close();
  }
  Client(Client&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Client& operator=(Client&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Client() { close(); }

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // Reads until the server closes; keeps the bytes when `keep` is given.
  // Returns the byte count, or none when the connection failed (a reset).
  std::optional<std::uint64_t> read_to_end(std::string* keep) {
    static thread_local char buffer[1 << 16];
    std::uint64_t total = 0;
    while (true) {
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return std::nullopt;
      if (got == 0) return total;
      total += static_cast<std::uint64_t>(got);
      if (keep) keep->append(buffer, static_cast<std::size_t>(got));
    }
  }

 private:
  int fd_ = -1;
};

// Makes the client's reads fail after waiting this long, so that a test
// whose server never answers fails instead of hanging.
inline void set_receive_timeout(const Client& client, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  (void)::setsockopt(client.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

struct Reply {
  bool ok = false;   // connected, sent and read to the end
  std::string raw;   // every byte received
  int status = 0;    // from the status line, 0 when there is none
  std::string head;  // up to and including the blank line
  std::string body;  // what follows the head

  // The value of the first header with this name (exact case), if any.
  std::optional<std::string> header(std::string_view name) const {
    const std::string key = "\r\n" + std::string(name) + ": ";
    const auto at = head.find(key);
    if (at == std::string::npos) return std::nullopt;
    const auto from = at + key.size();
    return head.substr(from, head.find("\r\n", from) - from);
  }
};

inline Reply parse_reply(std::string raw) {
  Reply reply;
  reply.raw = std::move(raw);
  const auto blank = reply.raw.find("\r\n\r\n");
  if (blank != std::string::npos) {
    reply.head = reply.raw.substr(0, blank + 4);
    reply.body = reply.raw.substr(blank + 4);
  }
  if (reply.raw.starts_with("HTTP/1.1 ") && reply.raw.size() >= 12) reply.status = std::stoi(reply.raw.substr(9, 3));
  return reply;
}

// Sends the raw request on a new connection (from the loopback address
// `from`, 127.0.0.1 when none) and reads the whole answer.
inline Reply send_request(std::uint16_t port, const char* from, std::string_view request) {
  Client client(port, from);
  if (!client.connected() || !client.send(request)) return {};
  std::string raw;
  const bool read = client.read_to_end(&raw).has_value();
  Reply reply = parse_reply(std::move(raw));
  reply.ok = read;
  return reply;
}

// The body of one answer on a connection kept open, read to its last byte
// by its Content-Length (a large one in large reads, its head parsed once);
// empty when the connection failed first or the head gave no length.
inline std::string kept_reply_body(const Client& client) {
  std::string raw;
  std::vector<char> buffer(1 << 16);
  std::optional<std::size_t> whole;
  std::size_t head_end = 0;
  while (!whole || raw.size() < *whole) {
    const ssize_t got = ::recv(client.fd(), buffer.data(), buffer.size(), 0);
    if (got <= 0) return std::string();
    raw.append(buffer.data(), static_cast<std::size_t>(got));
    if (const auto blank = raw.find("\r\n\r\n"); !whole && blank != std::string::npos) {
      head_end = blank + 4;
      const auto length = parse_reply(raw.substr(0, head_end)).header("Content-Length");
      if (!length) return std::string();
      whole = head_end + std::stoull(*length);
    }
  }
  return raw.substr(head_end, *whole - head_end);
}

inline Reply get(std::uint16_t port, std::string_view target, std::string_view extra_headers = {},
                 const char* from = nullptr) {
  std::string request = "GET ";
  request += target;
  request += " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  request += extra_headers;
  request += "\r\n";
  return send_request(port, from, request);
}

inline Reply send_request(std::uint16_t port, std::string_view request) { return send_request(port, nullptr, request); }

}  // namespace bfx_test::lan
