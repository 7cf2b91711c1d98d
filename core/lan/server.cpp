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
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/util/file.hpp"
#include "core/util/thread.hpp"

namespace bfx_core::lan {

namespace {

constexpr std::string_view kTarget = "bfx_core::lan";
constexpr std::chrono::milliseconds kAcceptPoll{100};
constexpr std::chrono::milliseconds kAcceptPause{50};
constexpr std::size_t kMinTokenRun = 16;

using Clock = std::chrono::steady_clock;
using error::SystemError;

// One connection being served. Its socket is closed under the server's
// mutex, so that a stop never shuts down a number the system already gave
// to another file.
struct Connection {
  int fd = -1;
  std::uint32_t address = 0;  // the client's IPv4 address
  std::thread thread;
  bool counts_for_address = true;  // until its response has been written
  bool finished = false;           // the thread's work is over; it only remains to be joined
  // With an admission check: waiting for its head to earn a slot; closed
  // early to make room for a newer arrival; holding one of the slots.
  bool arriving = false;
  bool evicted = false;
  bool holds_slot = false;
};

// What the accept thread and every connection thread share.
struct Shared {
  std::shared_ptr<Handler> handler;
  std::string name;
  ServerLimits limits;
  std::atomic<std::size_t> live{0};

  std::mutex mutex;
  std::list<std::shared_ptr<Connection>> connections;  // guarded by mutex
  std::map<std::uint32_t, std::size_t> per_address;    // guarded by mutex
  bool stopping = false;                               // guarded by mutex
  // With an admission check: connections waiting for their head, and those
  // holding a slot (without one, `live` counts the slots).
  std::size_t arriving = 0;  // guarded by mutex
  std::size_t slots = 0;     // guarded by mutex

  // The connection no longer counts against its client's share: its response
  // is written and only the short, bounded close remains. A client that
  // makes its requests one after another is never refused because the
  // previous connection's close has not quite finished.
  void leave_address(Connection& connection) {
    std::lock_guard lock(mutex);
    leave_address_locked(connection);
  }
  void leave_address_locked(Connection& connection) {
    if (!connection.counts_for_address) return;
    connection.counts_for_address = false;
    if (auto it = per_address.find(connection.address); it != per_address.end() && --it->second == 0) {
      per_address.erase(it);
    }
  }

  // An arriving connection whose head the admission check accepted takes a
  // slot, unless every slot or its address's share is taken (or it was
  // closed meanwhile to make room).
  bool take_slot(Connection& connection) {
    std::lock_guard lock(mutex);
    if (stopping || connection.evicted || connection.fd < 0) return false;
    const auto held = per_address.find(connection.address);
    if (slots >= limits.max_connections || (held != per_address.end() && held->second >= limits.max_per_address)) {
      return false;
    }
    stop_arriving_locked(connection);
    connection.holds_slot = true;
    ++slots;
    connection.counts_for_address = true;
    ++per_address[connection.address];
    return true;
  }
  void stop_arriving_locked(Connection& connection) {
    if (!connection.arriving) return;
    connection.arriving = false;
    --arriving;
  }

  // Closes the connection's socket and gives its slot back.
  void release(Connection& connection) {
    std::lock_guard lock(mutex);
    if (connection.fd >= 0) ::close(connection.fd);
    connection.fd = -1;
    leave_address_locked(connection);
    stop_arriving_locked(connection);
    if (std::exchange(connection.holds_slot, false)) --slots;
    live.fetch_sub(1, std::memory_order_acq_rel);
    connection.finished = true;
  }

  // Joins the threads whose work is over.
  void reap() {
    std::list<std::shared_ptr<Connection>> over;
    {
      std::lock_guard lock(mutex);
      for (auto it = connections.begin(); it != connections.end();) {
        if ((*it)->finished) {
          over.push_back(std::move(*it));
          it = connections.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& connection : over) {
      if (connection->thread.joinable()) connection->thread.join();
    }
  }

  // Ends every connection (a site's call in progress runs to its end, then
  // its answer finds the socket shut) and joins every thread.
  void end_all() {
    std::list<std::shared_ptr<Connection>> all;
    {
      std::lock_guard lock(mutex);
      stopping = true;
      for (auto& connection : connections) {
        if (connection->fd >= 0) ::shutdown(connection->fd, SHUT_RDWR);
      }
      all.swap(connections);
    }
    for (auto& connection : all) {
      if (connection->thread.joinable()) connection->thread.join();
    }
  }
};

SystemError last_os_error() { return SystemError::from_errno(errno); }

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
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    return got;
  }
}

// The minimum pace of a response: every `pace_bytes` must be taken by the
// client within `write_timeout`. A client that reads a trickle loses its
// connection, while a large download may take as long as its size needs.
class Pace {
 public:
  explicit Pace(const ServerLimits& limits) : limits_(limits), window_start_(Clock::now()) {}
  Clock::time_point deadline() const { return window_start_ + limits_.write_timeout; }
  void taken(std::uint64_t bytes) {
    in_window_ += bytes;
    if (in_window_ >= limits_.pace_bytes) {
      window_start_ = Clock::now();
      in_window_ = 0;
    }
  }

 private:
  const ServerLimits& limits_;
  Clock::time_point window_start_;
  std::uint64_t in_window_ = 0;
};

SystemError too_slow() { return SystemError::custom("the client took its response too slowly"); }

// Waits until the socket takes more bytes; false when the pace's deadline passed first or the connection failed.
bool wait_writable(int fd, Clock::time_point deadline) {
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd waiting{fd, POLLOUT, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0) return true;  // writable, or an error the next write reports
  }
}

std::optional<SystemError> send_all(int fd, std::string_view bytes, int flags, Pace& pace) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), flags | MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!wait_writable(fd, pace.deadline())) return too_slow();
        continue;
      }
      return last_os_error();
    }
    if (sent == 0) return SystemError::custom("failed to write whole buffer");
    pace.taken(static_cast<std::uint64_t>(sent));
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return std::nullopt;
}

// Copies `length` bytes of the file from `offset` to the connection without
// holding the file in memory.
std::optional<SystemError> send_file(int fd, const std::filesystem::path& path, std::uint64_t offset,
                                     std::uint64_t length, Pace& pace) {
  util::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file) return last_os_error();
  auto position = static_cast<off_t>(offset);
  while (length > 0) {
    const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(length, 1u << 30));
    const ssize_t sent = ::sendfile(fd, file.get(), &position, chunk);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!wait_writable(fd, pace.deadline())) return too_slow();
        continue;
      }
      return last_os_error();
    }
    if (sent == 0) return SystemError::custom("the file got shorter");
    pace.taken(static_cast<std::uint64_t>(sent));
    length -= static_cast<std::uint64_t>(sent);
  }
  return std::nullopt;
}

// Reads the stream a piece at a time and sends each piece before the next read.
std::optional<SystemError> send_stream(int fd, const StreamBody& stream, Pace& pace) {
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::uint64_t>(stream.length, kStreamPiece)));
  std::uint64_t offset = stream.offset;
  std::uint64_t left = stream.length;
  while (left > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
    auto got = stream.read(offset, std::span<std::uint8_t>(piece.data(), want));
    if (!got) return got.error();
    if (*got == 0) return SystemError::custom("the source got shorter");
    const auto n = std::min(*got, want);
    if (auto failed = send_all(fd, std::string_view(reinterpret_cast<const char*>(piece.data()), n),
                               n < left ? MSG_MORE : 0, pace)) {
      return failed;
    }
    offset += n;
    left -= n;
  }
  return std::nullopt;
}

std::optional<SystemError> write_response(int fd, const Response& response, bool with_body,
                                          const ServerLimits& limits) {
  Pace pace(limits);
  std::string head = response_head(response);
  if (!with_body) return send_all(fd, head, 0, pace);
  if (const auto* bytes = std::get_if<MemoryBody>(&response.body)) {
    head += *bytes;  // one write, so the body never waits behind the head for an acknowledgement
    return send_all(fd, head, 0, pace);
  }
  if (auto failed = send_all(fd, head, MSG_MORE, pace)) return failed;
  if (const auto* file = std::get_if<FileBody>(&response.body)) {
    return send_file(fd, file->path, 0, file->length, pace);
  }
  if (const auto* stream = std::get_if<StreamBody>(&response.body)) return send_stream(fd, *stream, pace);
  const auto& part = std::get<FilePartBody>(response.body);
  return send_file(fd, part.path, part.offset, part.length, pace);
}

// Half-closes, then reads and drops what the client still sends so that the
// close does not reset the connection before the client has read the response.
// (The socket itself is closed by the caller.)
void close_gracefully(int conn, const ServerLimits& limits) {
  ::shutdown(conn, SHUT_WR);
  const auto deadline = Clock::now() + limits.drain_timeout;
  char sink[4096];
  std::size_t dropped = 0;
  while (dropped < kDrainBytes) {
    const ssize_t got = read_before(conn, sink, std::min(sizeof sink, kDrainBytes - dropped), deadline);
    if (got <= 0) break;
    dropped += static_cast<std::size_t>(got);
  }
}

void respond_and_close(Connection& conn, const Response& response, bool with_body, Shared& shared) {
  if (auto failed = write_response(conn.fd, response, with_body, shared.limits)) {
    log::debug(kTarget, "local server response not sent", {{"error", failed->text()}});
  }
  shared.leave_address(conn);
  close_gracefully(conn.fd, shared.limits);
}

// The socket is non-blocking: every wait is a poll with its own deadline.
void serve(Connection& conn, Clock::time_point accepted_at, Shared& shared) {
  const ServerLimits& limits = shared.limits;

  const auto head_deadline = accepted_at + limits.head_deadline;
  std::string buffer;
  std::size_t head_end = 0;
  while (true) {
    const std::size_t before = buffer.size();
    buffer.resize(before + kReadBytes);
    const auto deadline = std::min(Clock::now() + limits.read_timeout, head_deadline);
    const ssize_t got = read_before(conn.fd, buffer.data() + before, kReadBytes, deadline);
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
    respond_and_close(conn, Response::text(431, "Request Header Fields Too Large"), true, shared);
    return;
  }
  auto request = parse_head(std::string_view(buffer).substr(0, head_end));
  if (!request) {
    respond_and_close(conn, Response::text(400, "Bad Request"), true, shared);
    return;
  }
  // With an admission check, a refused request is answered without ever
  // holding a slot; a full server closes an accepted one without a response,
  // as at the accept.
  if (limits.admits && limits.admits(*request) && !shared.take_slot(conn)) return;

  Response response;
  {
    i18n::ThreadLanguage language(request->lang);
    response = shared.handler->respond(*request);
  }
  if (log::enabled(log::Level::Debug, kTarget)) {
    log::debug(kTarget, "local server request", {{"path", mask_tokens(request->path)}, {"status", response.status}});
  }
  respond_and_close(conn, response, request->method != "HEAD", shared);
}

void run_connection(Connection& connection, Clock::time_point accepted_at, Shared& shared) {
  // Declared first so that it runs last: the slot is free only once the socket is closed.
  struct Release {
    Shared& shared;
    Connection& connection;
    ~Release() { shared.release(connection); }
  } release{shared, connection};
  try {
    util::set_thread_name(shared.name + "-conn");
    // A client that hangs up mid-file makes sendfile raise SIGPIPE, which has
    // no flag to turn it off; blocked here, it is dropped with the thread.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    serve(connection, accepted_at, shared);
  } catch (const std::exception& e) {
    log::warn(kTarget, "local server: the site failed", {{"error", e.what()}, {"server", shared.name}});
  } catch (...) {
    log::warn(kTarget, "local server: the site failed", {{"error", "unknown exception"}, {"server", shared.name}});
  }
}

// Makes room for one more arriving connection by closing the oldest one
// still waiting for its head: a client that sends its request at once is
// then never kept out by connections that send nothing.
void evict_oldest_arriving(Shared& shared) {
  for (auto& connection : shared.connections) {
    if (!connection->arriving) continue;
    connection->evicted = true;
    shared.stop_arriving_locked(*connection);
    if (connection->fd >= 0) ::shutdown(connection->fd, SHUT_RDWR);
    return;
  }
}

// Takes the accepted connection into a slot and starts its thread, or closes
// it without a response: all slots busy, or this client already holds its share.
// With an admission check the connection only arrives here; its head earns
// it a slot later (take_slot).
void admit(int fd, std::uint32_t address, Clock::time_point accepted_at, const std::shared_ptr<Shared>& shared) {
  std::lock_guard lock(shared->mutex);
  const ServerLimits& limits = shared->limits;
  const bool gated = static_cast<bool>(limits.admits);
  auto held = shared->per_address.find(address);
  if (shared->stopping || (!gated && (shared->live.load(std::memory_order_acquire) >= limits.max_connections ||
                                      (held != shared->per_address.end() && held->second >= limits.max_per_address)))) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    return;
  }
  if (gated && shared->arriving >= std::max<std::size_t>(limits.max_arriving, 1)) evict_oldest_arriving(*shared);
  auto connection = std::make_shared<Connection>();
  connection->fd = fd;
  connection->address = address;
  connection->counts_for_address = !gated;
  connection->arriving = gated;
  try {
    connection->thread =
        std::thread([connection, accepted_at, shared] { run_connection(*connection, accepted_at, *shared); });
  } catch (...) {
    ::close(fd);
    return;
  }
  // Counted before the thread can end (it releases under this same mutex).
  shared->live.fetch_add(1, std::memory_order_acq_rel);
  if (gated) {
    ++shared->arriving;
  } else {
    ++shared->per_address[address];
  }
  shared->connections.push_back(std::move(connection));
}

void accept_loop(util::UniqueFd listener, std::shared_ptr<Shared> shared, std::shared_ptr<std::atomic<bool>> stop) {
  util::set_thread_name(shared->name);
  const int flags = ::fcntl(listener.get(), F_GETFL);
  if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) < 0) {
    // poll() below still wakes for the stop flag; only a connection that
    // vanishes between poll and accept could then block the loop.
    log::warn(kTarget, "local server: cannot poll for connections",
              {{"error", last_os_error().text()}, {"server", shared->name}});
  }
  while (!stop->load(std::memory_order_acquire)) {
    shared->reap();
    // Waiting in poll rather than sleeping answers a connection at once while
    // still waking every interval to look at the stop flag.
    pollfd waiting{listener.get(), POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(kAcceptPoll.count()));
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    if (ready < 0) {
      std::this_thread::sleep_for(kAcceptPause);
      continue;
    }
    sockaddr_in peer{};
    socklen_t peer_length = sizeof peer;
    const int fd =
        ::accept4(listener.get(), reinterpret_cast<sockaddr*>(&peer), &peer_length, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) std::this_thread::sleep_for(kAcceptPause);
      continue;
    }
    admit(fd, peer.sin_addr.s_addr, Clock::now(), shared);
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
  running_->shared->end_all();
  log::info(kTarget, "local server stopped", {{"port", running_->port}, {"server", running_->shared->name}});
  running_.reset();
}

std::expected<HttpServer, SystemError> HttpServer::start(const std::vector<std::uint16_t>& ports,
                                                         std::shared_ptr<Handler> handler, std::string_view name,
                                                         const ServerLimits& limits, std::string_view bind_address) {
  if (ports.empty()) return std::unexpected(SystemError::custom("no port to listen on"));
  in_addr bind_to{};
  if (::inet_pton(AF_INET, std::string(bind_address).c_str(), &bind_to) != 1) {
    return std::unexpected(SystemError::custom("not an IPv4 address: " + std::string(bind_address)));
  }
  util::UniqueFd listener;
  SystemError last_failure;
  for (std::uint16_t port : ports) {
    util::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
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
    address.sin_addr = bind_to;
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
    running->thread =
        std::thread([listener = std::move(listener), shared = running->shared, stop = running->stop]() mutable {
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
