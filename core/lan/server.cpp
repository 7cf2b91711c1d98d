#include "core/lan/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <optional>
#include <system_error>
#include <thread>

#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/util/thread.hpp"

namespace bfx_core::lan {

namespace {

constexpr std::string_view kTarget = "bfx_core::lan";
constexpr std::chrono::milliseconds kAcceptPoll{100};
constexpr std::chrono::milliseconds kAcceptPause{50};
constexpr std::size_t kMinTokenRun = 16;

using Clock = std::chrono::steady_clock;
using error::SystemError;

// Owns one file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// What the accept thread and every connection thread share. Connection
// threads may outlive the server, so they hold this (and the handler) too.
struct Shared {
  std::shared_ptr<Handler> handler;
  std::string name;
  ServerLimits limits;
  std::atomic<std::size_t> live{0};
};

SystemError last_os_error() { return SystemError::from_errno(errno); }

void set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
  const auto ms = std::max<long long>(timeout.count(), 1);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  (void)::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// Reads what has arrived, waiting at most until `deadline`. Returns the byte
// count, 0 at the end of the stream, -1 on an error or when time ran out.
ssize_t read_before(int fd, char* data, std::size_t size, Clock::time_point deadline) {
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return -1;
    pollfd waiting{fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (ready < 0 && errno != EINTR) return -1;
    if (ready <= 0) continue;
    const ssize_t got = ::recv(fd, data, size, 0);
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

std::optional<SystemError> send_all(int fd, std::string_view bytes, int flags) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), flags | MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    if (sent == 0) return SystemError::custom("failed to write whole buffer");
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return std::nullopt;
}

// Copies `length` bytes of the file from `offset` to the connection without
// holding the file in memory.
std::optional<SystemError> send_file(int fd, const std::filesystem::path& path, std::uint64_t offset,
                                     std::uint64_t length) {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return last_os_error();
  auto position = static_cast<off_t>(offset);
  while (length > 0) {
    const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(length, 1u << 30));
    const ssize_t sent = ::sendfile(fd, file.get(), &position, chunk);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    if (sent == 0) return SystemError::custom("the file got shorter");
    length -= static_cast<std::uint64_t>(sent);
  }
  return std::nullopt;
}

std::optional<SystemError> write_response(int fd, const Response& response, bool with_body) {
  std::string head = response_head(response);
  if (!with_body) return send_all(fd, head, 0);
  if (const auto* bytes = std::get_if<MemoryBody>(&response.body)) {
    head += *bytes;  // one write, so the body never waits behind the head for an acknowledgement
    return send_all(fd, head, 0);
  }
  if (auto failed = send_all(fd, head, MSG_MORE)) return failed;
  if (const auto* file = std::get_if<FileBody>(&response.body)) return send_file(fd, file->path, 0, file->length);
  const auto& part = std::get<FilePartBody>(response.body);
  return send_file(fd, part.path, part.offset, part.length);
}

// Half-closes, then reads and drops what the client still sends so that the
// close does not reset the connection before the client has read the response.
void close_gracefully(Fd& conn, const ServerLimits& limits) {
  ::shutdown(conn.get(), SHUT_WR);
  set_timeout(conn.get(), SO_RCVTIMEO, limits.drain_timeout);
  const auto deadline = Clock::now() + limits.drain_timeout;
  char sink[4096];
  std::size_t dropped = 0;
  while (dropped < kDrainBytes) {
    const ssize_t got = read_before(conn.get(), sink, std::min(sizeof sink, kDrainBytes - dropped), deadline);
    if (got <= 0) break;
    dropped += static_cast<std::size_t>(got);
  }
  conn.reset();
}

void respond_and_close(Fd& conn, const Response& response, bool with_body, const ServerLimits& limits) {
  if (auto failed = write_response(conn.get(), response, with_body)) {
    log::debug(kTarget, "local server response not sent", {{"error", failed->text()}});
  }
  close_gracefully(conn, limits);
}

void serve(Fd& conn, Clock::time_point accepted_at, Shared& shared) {
  const ServerLimits& limits = shared.limits;
  set_timeout(conn.get(), SO_RCVTIMEO, limits.read_timeout);
  set_timeout(conn.get(), SO_SNDTIMEO, limits.write_timeout);

  const auto head_deadline = accepted_at + limits.head_deadline;
  std::string buffer;
  std::size_t head_end = 0;
  while (true) {
    const std::size_t before = buffer.size();
    buffer.resize(before + kReadBytes);
    const auto deadline = std::min(Clock::now() + limits.read_timeout, head_deadline);
    const ssize_t got = read_before(conn.get(), buffer.data() + before, kReadBytes, deadline);
    if (got <= 0) return;  // silence, a late head, an error or a hang-up: no response
    buffer.resize(before + static_cast<std::size_t>(got));
    const auto blank = buffer.find("\r\n\r\n", before >= 3 ? before - 3 : 0);
    if (blank != std::string::npos) {
      head_end = blank + 4;
      break;
    }
    if (buffer.size() > kMaxHeadBytes) break;
  }
  if (head_end == 0 || head_end > kMaxHeadBytes) {
    respond_and_close(conn, Response::text(431, "Request Header Fields Too Large"), true, limits);
    return;
  }
  auto request = parse_head(std::string_view(buffer).substr(0, head_end));
  if (!request) {
    respond_and_close(conn, Response::text(400, "Bad Request"), true, limits);
    return;
  }

  Response response;
  {
    i18n::ThreadLanguage language(request->lang);
    response = shared.handler->respond(*request);
  }
  if (log::enabled(log::Level::Debug, kTarget)) {
    log::debug(kTarget, "local server request", {{"path", mask_tokens(request->path)}, {"status", response.status}});
  }
  respond_and_close(conn, response, request->method != "HEAD", limits);
}

void run_connection(int fd, Clock::time_point accepted_at, const std::shared_ptr<Shared>& shared) {
  // Declared first so that it runs last: the slot is free only once the socket is closed.
  struct Release {
    Shared& shared;
    ~Release() { shared.live.fetch_sub(1, std::memory_order_acq_rel); }
  } release{*shared};
  Fd conn(fd);
  try {
    util::set_thread_name(shared->name + "-conn");
    // A client that hangs up mid-file makes sendfile raise SIGPIPE, which has
    // no flag to turn it off; blocked here, it is dropped with the thread.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    serve(conn, accepted_at, *shared);
  } catch (const std::exception& e) {
    log::warn(kTarget, "local server: the site failed", {{"error", e.what()}, {"server", shared->name}});
  } catch (...) {
    log::warn(kTarget, "local server: the site failed", {{"error", "unknown exception"}, {"server", shared->name}});
  }
}

void accept_loop(Fd listener, std::shared_ptr<Shared> shared, std::shared_ptr<std::atomic<bool>> stop) {
  util::set_thread_name(shared->name);
  const int flags = ::fcntl(listener.get(), F_GETFL);
  if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) < 0) {
    // poll() below still wakes for the stop flag; only a connection that
    // vanishes between poll and accept could then block the loop.
    log::warn(kTarget, "local server: cannot poll for connections",
              {{"error", last_os_error().text()}, {"server", shared->name}});
  }
  while (!stop->load(std::memory_order_acquire)) {
    // Waiting in poll rather than sleeping answers a connection at once while
    // still waking every interval to look at the stop flag.
    pollfd waiting{listener.get(), POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(kAcceptPoll.count()));
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    if (ready < 0) {
      std::this_thread::sleep_for(kAcceptPause);
      continue;
    }
    const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) std::this_thread::sleep_for(kAcceptPause);
      continue;
    }
    const auto accepted_at = Clock::now();
    if (shared->live.load(std::memory_order_acquire) >= shared->limits.max_connections) {
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
      continue;
    }
    shared->live.fetch_add(1, std::memory_order_acq_rel);
    try {
      std::thread([fd, accepted_at, shared] { run_connection(fd, accepted_at, shared); }).detach();
    } catch (...) {
      ::close(fd);
      shared->live.fetch_sub(1, std::memory_order_acq_rel);
    }
  }
}

}  // namespace

struct HttpServer::Running {
  std::shared_ptr<Shared> shared;
  std::shared_ptr<std::atomic<bool>> stop;
  std::thread thread;
  std::uint16_t port = 0;
};

HttpServer::HttpServer(std::unique_ptr<Running> running) : running_(std::move(running)) {}
HttpServer::HttpServer(HttpServer&& other) noexcept = default;

HttpServer& HttpServer::operator=(HttpServer&& other) noexcept {
  if (this != &other) {
    stop();
    running_ = std::move(other.running_);
  }
  return *this;
}

HttpServer::~HttpServer() { stop(); }

std::uint16_t HttpServer::port() const { return running_ ? running_->port : 0; }

const std::string& HttpServer::name() const {
  static const std::string none;
  return running_ ? running_->shared->name : none;
}

std::size_t HttpServer::active_connections() const {
  return running_ ? running_->shared->live.load(std::memory_order_acquire) : 0;
}

void HttpServer::stop() {
  if (!running_) return;
  running_->stop->store(true, std::memory_order_release);
  if (running_->thread.joinable()) running_->thread.join();
  log::info(kTarget, "local server stopped", {{"port", running_->port}, {"server", running_->shared->name}});
  running_.reset();
}

std::expected<HttpServer, SystemError> HttpServer::start(const std::vector<std::uint16_t>& ports,
                                                          std::shared_ptr<Handler> handler, std::string_view name,
                                                          const ServerLimits& limits) {
  if (ports.empty()) return std::unexpected(SystemError::custom("no port to listen on"));
  Fd listener;
  SystemError last_failure;
  for (std::uint16_t port : ports) {
    Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) {
      last_failure = last_os_error();
      continue;
    }
    // A site started again right after a stop must get its port back while
    // the old connections still linger in TIME_WAIT.
    const int on = 1;
    (void)::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0 ||
        ::listen(socket.get(), SOMAXCONN) < 0) {
      last_failure = last_os_error();
      continue;
    }
    listener = std::move(socket);
    break;
  }
  if (!listener) return std::unexpected(last_failure);

  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &length) < 0) {
    return std::unexpected(last_os_error());
  }

  auto running = std::make_unique<Running>();
  running->port = ntohs(bound.sin_port);
  running->stop = std::make_shared<std::atomic<bool>>(false);
  running->shared = std::make_shared<Shared>();
  running->shared->handler = std::move(handler);
  running->shared->name = std::string(name);
  running->shared->limits = limits;
  try {
    running->thread = std::thread(
        [listener = std::move(listener), shared = running->shared, stop = running->stop]() mutable {
          try {
            accept_loop(std::move(listener), std::move(shared), std::move(stop));
          } catch (...) {
            // The owner only waits for the thread; how it ended is not its concern.
          }
        });
  } catch (const std::system_error& e) {
    return std::unexpected(SystemError::from_error_code(e.code()));
  }
  log::info(kTarget, "local server started", {{"port", running->port}, {"server", running->shared->name}});
  return HttpServer(std::move(running));
}

std::string mask_tokens(std::string_view path) {
  auto token_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '%';
  };
  std::string out;
  out.reserve(path.size());
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t run = i;
    while (run < path.size() && token_char(path[run])) ++run;
    if (run - i >= kMinTokenRun) {
      out += "***";
    } else {
      out.append(path.substr(i, run - i));
    }
    if (run < path.size()) out += path[run];
    i = run + 1;
  }
  return out;
}

}  // namespace bfx_core::lan
