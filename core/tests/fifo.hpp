// A FIFO where a file is expected, and a guard for calls that might wait on it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>

namespace bfx_test {

inline void make_fifo(const std::filesystem::path& path) {
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed: " + path.string());
}

// Runs `call` on a thread of its own and returns its result, or none when it
// was still waiting on the FIFO after a generous while: the FIFO is then
// opened for writing and closed, which lets the stuck reader go, so a failing
// test ends instead of hanging.
template <class F>
auto without_waiting(const std::filesystem::path& fifo, F call) -> std::optional<decltype(call())> {
  auto done = std::async(std::launch::async, std::move(call));
  if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return done.get();
  // Closed before the wait: a reader that reads on to the end sees it at once.
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (writer >= 0) ::close(writer);
  done.wait();
  return std::nullopt;
}

}  // namespace bfx_test
