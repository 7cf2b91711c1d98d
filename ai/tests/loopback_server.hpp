// A one-connection-at-a-time HTTP server on 127.0.0.1 for download tests:
// it answers every request with a scripted body, optionally stalling after
// some bytes until it is stopped.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace bfx_test {

// The constructor binds and listens before it starts the thread, so url() can be used at once and
// an early connection waits in the listen queue. After that the body and the stall point are read
// and not changed, while the stop flag and the request count cross threads as atomics.
class LoopbackServer {
 public:
  // `stall_after`: bytes of the body sent before the server goes quiet.
  explicit LoopbackServer(std::string body, std::size_t stall_after = std::string::npos)
      : body_(std::move(body)), stall_after_(stall_after) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero from the initialiser, which makes the kernel choose a free one;
    // getsockname then reads back which.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: the flag ends the thread's loops, the join waits for that, and the listener
  // is closed once nobody polls it.
  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path = "/model.onnx") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int requests() const { return requests_.load(); }

  // A port on which nothing listens.
  static std::uint16_t closed_port() {
    // The socket is bound to get a free port number but never listens, and is closed before the
    // number is returned.
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(s);
    return ntohs(addr.sin_port);
  }

 private:
  // Waits in slices of 50 ms so that a stop is noticed without any traffic. False means stopped;
  // true can also mean that the peer hung up, which the following read reports.
  bool wait_readable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) return true;
    }
    return false;
  }
  void serve() {
    while (wait_readable(listener_)) {
      const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ++requests_;
      std::string request;
      char buffer[4096];
      // A request can arrive in pieces, so reading goes on until the blank line that ends the
      // headers.
      while (request.find("\r\n\r\n") == std::string::npos && wait_readable(c)) {
        const ssize_t n = ::read(c, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      // The length is that of the whole body even when a stall will hold part of it back.
      const std::string head =
          "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n";
      send_all(c, head.data(), head.size());
      // The default stall point is npos, so the minimum is then the full body and no stall
      // follows.
      const std::size_t first = std::min(stall_after_, body_.size());
      send_all(c, body_.data(), first);
      if (first < body_.size()) {
        while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ::close(c);
    }
  }
  void send_all(int fd, const char* data, std::size_t size) {
    while (size > 0 && !stop_) {
      // A send may take part of the data, hence the loop. MSG_NOSIGNAL turns a client that has
      // gone, as after a cancel, into an error return instead of a SIGPIPE that would end the test
      // program.
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }

  std::string body_;
  std::size_t stall_after_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

}  // namespace bfx_test
