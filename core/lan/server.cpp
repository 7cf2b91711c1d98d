#include "core/lan/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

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
// Threads of the pool beyond the slots: requests that hold no slot (refused
// by the admission check, or answered 400/431 by the server) are answered by
// them while every slot is busy.
constexpr std::size_t kSpareWorkers = 4;
// Connections accepted per wake-up of the event thread, so that a flood of
// connections cannot hold off the reading of heads.
constexpr int kAcceptBurst = 64;
constexpr int kEvents = 128;

using Clock = std::chrono::steady_clock;
using error::SystemError;

// One connection. Its socket is closed under the server's mutex, so that a
// stop never shuts down a number the system already gave to another file.
//
// A connection belongs to the event thread while it waits for a request head
// (or drains after its last response) and to one thread of the pool while
// its request is answered; the hand-over goes through the server's mutex, so
// the fields below the socket are only ever used by their current owner.
struct Connection {
  int fd = -1;                // guarded by Shared::mutex
  std::uint32_t address = 0;  // the client's IPv4 address
  bool holds_slot = false;    // guarded by Shared::mutex

  enum class Phase { Waiting, Answering, Draining };
  Phase phase = Phase::Waiting;
  std::string buffer;               // bytes received and not yet used
  std::size_t searched = 0;         // the buffer holds no blank line before this
  Clock::time_point waiting_since;  // when the wait for this head began: the oldest is closed first
  Clock::time_point head_deadline;  // the head must be whole by then
  Clock::time_point read_deadline;  // the next bytes must come by then
  std::size_t drained = 0;
  bool registered = false;                                  // in the event thread's epoll set
  std::list<std::shared_ptr<Connection>>::iterator listed;  // in Shared::connections, while open
};

// What the pool is given: the connection with its request head, or the
// answer the server makes itself to a head it cannot read.
struct Job {
  std::shared_ptr<Connection> connection;
  std::optional<Request> request;
  std::optional<Response> refusal;
  std::size_t head_end = 0;
  bool keep_alive = false;
  Clock::time_point slot_deadline;  // while it waits for a slot
};

// Whether the client asked to keep the connection and the request leaves it
// fit for another: a "keep-alive" in its Connection header (HTTP/1.1 or 1.0),
// no "close", and no body, which the server never reads.
bool keep_alive_asked(const Request& request) {
  bool asked = false;
  for (const auto& [name, value] : request.headers) {
    if (name == "content-length") {
      if (value != "0") return false;
    } else if (name == "transfer-encoding") {
      return false;
    } else if (name == "connection") {
      std::string_view rest = value;
      while (!rest.empty()) {
        const auto comma = rest.find(',');
        std::string_view token = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
        while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
        auto is = [&](std::string_view word) {
          return token.size() == word.size() &&
                 std::equal(token.begin(), token.end(), word.begin(), [](char a, char b) {
                   return static_cast<char>(std::tolower(static_cast<unsigned char>(a))) == b;
                 });
        };
        if (is("close")) return false;
        if (is("keep-alive")) asked = true;
      }
    }
  }
  return asked;
}

// What the event thread and the pool share.
struct Shared {
  std::shared_ptr<Handler> handler;
  std::string name;
  ServerLimits limits;
  std::atomic<std::size_t> live{0};
  util::UniqueFd wake;  // an eventfd: the pool hands connections back through it

  std::mutex mutex;
  std::condition_variable work;
  std::list<std::shared_ptr<Connection>> connections;  // guarded by mutex: every open one
  std::map<std::uint32_t, std::size_t> per_address;    // guarded by mutex: slots held per address
  std::size_t slots = 0;                               // guarded by mutex
  bool stopping = false;                               // guarded by mutex
  std::deque<Job> jobs;                                // guarded by mutex
  std::deque<Job> for_slot;                            // guarded by mutex: whole heads waiting for a slot, oldest first
  std::vector<std::shared_ptr<Connection>> returned;   // guarded by mutex: back to the event thread
  std::vector<std::thread> workers;                    // guarded by mutex
  std::size_t idle_workers = 0;                        // guarded by mutex
  bool filling = false;                                // guarded by mutex

  // Takes a slot for the request, unless every slot or its address's share
  // is taken.
  bool take_slot_locked(Connection& connection) {
    const auto held = per_address.find(connection.address);
    if (slots >= limits.max_connections || (held != per_address.end() && held->second >= limits.max_per_address)) {
      return false;
    }
    connection.holds_slot = true;
    ++slots;
    ++per_address[connection.address];
    return true;
  }
  // The slot is free once the response is written: only the short, bounded
  // close or the wait for the next request remains, neither of which holds
  // one. A client that makes its requests one after another is never refused
  // because the previous connection's close has not quite finished.
  void give_slot_back_locked(Connection& connection) {
    if (!std::exchange(connection.holds_slot, false)) return;
    --slots;
    if (auto it = per_address.find(connection.address); it != per_address.end() && --it->second == 0) {
      per_address.erase(it);
    }
    fill_slots_locked();
  }

  // A request whose head found every slot (or its address's share) taken
  // waits a little for one: a burst of requests is answered in turn rather
  // than cut off, while the slots still bound what is answered at once.
  void wait_for_slot_locked(Job job) {
    if (for_slot.size() >= std::max<std::size_t>(limits.max_arriving, 1)) {
      close_locked(*for_slot.front().connection);
      for_slot.pop_front();
    }
    job.slot_deadline = std::min(Clock::now() + limits.slot_wait, job.connection->head_deadline);
    for_slot.push_back(std::move(job));
  }
  // Gives freed slots to the requests waiting for one, in their order.
  void fill_slots_locked() {
    if (filling) return;  // a close on the way gives its slot back to this same pass
    filling = true;
    for (auto it = for_slot.begin(); it != for_slot.end() && slots < limits.max_connections && !stopping;) {
      if (take_slot_locked(*it->connection)) {
        Job job = std::move(*it);
        it = for_slot.erase(it);
        submit_locked(std::move(job));
      } else {
        ++it;
      }
    }
    filling = false;
  }
  // Closes the requests whose wait for a slot ran out.
  void expire_waiting_locked(Clock::time_point now) {
    for (auto it = for_slot.begin(); it != for_slot.end();) {
      if (it->slot_deadline <= now) {
        close_locked(*it->connection);
        it = for_slot.erase(it);
      } else {
        ++it;
      }
    }
  }

  void close_locked(Connection& connection) {
    give_slot_back_locked(connection);
    if (connection.fd < 0) return;
    ::close(std::exchange(connection.fd, -1));
    live.fetch_sub(1, std::memory_order_acq_rel);
    connections.erase(connection.listed);
  }
  void close(Connection& connection) {
    std::lock_guard lock(mutex);
    close_locked(connection);
  }

  void wake_events() {
    const std::uint64_t one = 1;
    (void)!::write(wake.get(), &one, sizeof one);
  }

  // Queues the job and starts a thread for it when none is free and the pool
  // is not yet at its size.
  void submit_locked(Job job) {
    jobs.push_back(std::move(job));
    // Each idle thread takes one job; a thread woken for an earlier one still
    // counts as idle until it has taken it.
    if (jobs.size() <= idle_workers) {
      work.notify_one();
      return;
    }
    if (workers.size() >= limits.max_connections + kSpareWorkers) return;
    try {
      workers.emplace_back([this] { work_loop(); });
    } catch (...) {
      // The threads already running take the job in their turn.
      if (workers.empty()) {
        Job lost = std::move(jobs.back());
        jobs.pop_back();
        close_locked(*lost.connection);
      }
    }
  }

  void work_loop();
  void answer(Job& job);
  void finish(const std::shared_ptr<Connection>& connection, bool keep_alive);

  // Ends every connection (a site's call in progress runs to its end, then
  // its answer finds the socket shut) and joins every thread of the pool.
  void end_all() {
    std::vector<std::thread> pool;
    {
      std::lock_guard lock(mutex);
      stopping = true;
      for (auto& connection : connections) {
        if (connection->fd >= 0) ::shutdown(connection->fd, SHUT_RDWR);
      }
      pool.swap(workers);
    }
    work.notify_all();
    for (auto& thread : pool) thread.join();
    std::lock_guard lock(mutex);
    for (auto& job : jobs) close_locked(*job.connection);
    jobs.clear();
    for (auto& job : for_slot) close_locked(*job.connection);
    for_slot.clear();
    const std::vector<std::shared_ptr<Connection>> open(connections.begin(), connections.end());
    for (const auto& connection : open) close_locked(*connection);
    returned.clear();
  }
};

SystemError last_os_error() { return SystemError::from_errno(errno); }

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

std::optional<SystemError> write_response(int fd, const Response& response, bool with_body, const ServerLimits& limits,
                                          std::optional<std::chrono::seconds> keep_alive) {
  Pace pace(limits);
  std::string head = response_head(response, keep_alive);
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

void Shared::work_loop() {
  util::set_thread_name(name + "-conn");
  // A client that hangs up mid-file makes sendfile raise SIGPIPE, which has
  // no flag to turn it off; blocked here, it is dropped with the thread.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  std::unique_lock lock(mutex);
  while (!stopping) {
    if (jobs.empty()) {
      ++idle_workers;
      work.wait(lock, [&] { return stopping || !jobs.empty(); });
      --idle_workers;
      continue;
    }
    Job job = std::move(jobs.front());
    jobs.pop_front();
    lock.unlock();
    answer(job);
    job = {};
    lock.lock();
  }
}

void Shared::answer(Job& job) {
  Connection& connection = *job.connection;
  // Only a stop touches the socket meanwhile, and it shuts it down rather
  // than closing it until this thread has ended.
  const int fd = connection.fd;
  bool keep_alive = false;
  try {
    if (job.refusal) {
      if (auto failed = write_response(fd, *job.refusal, true, limits, std::nullopt)) {
        log::debug(kTarget, "local server response not sent", {{"error", failed->text()}});
      }
    } else {
      Response response;
      {
        i18n::ThreadLanguage language(job.request->lang);
        response = handler->respond(*job.request);
      }
      if (log::enabled(log::Level::Debug, kTarget)) {
        log::debug(kTarget, "local server request",
                   {{"path", mask_tokens(job.request->path)}, {"status", response.status}});
      }
      keep_alive = job.keep_alive;
      const auto idle =
          std::max(std::chrono::seconds(1), std::chrono::floor<std::chrono::seconds>(limits.idle_timeout));
      if (auto failed = write_response(fd, response, job.request->method != "HEAD", limits,
                                       keep_alive ? std::optional(idle) : std::nullopt)) {
        log::debug(kTarget, "local server response not sent", {{"error", failed->text()}});
        keep_alive = false;
      }
    }
  } catch (const std::exception& e) {
    log::warn(kTarget, "local server: the site failed", {{"error", e.what()}, {"server", name}});
    close(connection);
    return;
  } catch (...) {
    log::warn(kTarget, "local server: the site failed", {{"error", "unknown exception"}, {"server", name}});
    close(connection);
    return;
  }
  if (keep_alive) connection.buffer.erase(0, job.head_end);
  finish(job.connection, keep_alive);
}

// The response is written: the connection waits for the next request, or
// half-closes and drains what the client still sends, so that the close does
// not reset the connection before the client has read the response. Either
// way it goes back to the event thread, holding no slot.
void Shared::finish(const std::shared_ptr<Connection>& connection, bool keep_alive) {
  Connection& c = *connection;
  const auto now = Clock::now();
  c.searched = 0;
  if (keep_alive) {
    c.phase = Connection::Phase::Waiting;
    c.waiting_since = now;
    c.head_deadline = now + limits.head_deadline;
    c.read_deadline = now + limits.idle_timeout;
  } else {
    ::shutdown(c.fd, SHUT_WR);
    c.phase = Connection::Phase::Draining;
    std::string().swap(c.buffer);
    c.drained = 0;
    c.read_deadline = now + limits.drain_timeout;
  }
  {
    std::lock_guard lock(mutex);
    give_slot_back_locked(c);
    if (stopping) {
      close_locked(c);
      return;
    }
    returned.push_back(connection);
  }
  wake_events();
}

// The event thread: accepts connections, reads their request heads, hands
// each whole head to the pool, drains connections after their last response
// and closes the ones whose time ran out. It alone reads from connections
// that wait, so none of them costs a thread.
class EventLoop {
 public:
  EventLoop(util::UniqueFd listener, util::UniqueFd epoll, std::shared_ptr<Shared> shared)
      : listener_(std::move(listener)), epoll_(std::move(epoll)), shared_(std::move(shared)) {}

  void run(const std::atomic<bool>& stop) {
    util::set_thread_name(shared_->name);
    const int flags = ::fcntl(listener_.get(), F_GETFL);
    if (flags < 0 || ::fcntl(listener_.get(), F_SETFL, flags | O_NONBLOCK) < 0) {
      // The event wait below still wakes for the stop flag; only a connection
      // that vanishes between the wait and the accept could then block the loop.
      log::warn(kTarget, "local server: cannot poll for connections",
                {{"error", last_os_error().text()}, {"server", shared_->name}});
    }
    if (!watch(listener_.get(), &listener_) || !watch(shared_->wake.get(), &shared_->wake)) {
      log::warn(kTarget, "local server: cannot poll for connections",
                {{"error", last_os_error().text()}, {"server", shared_->name}});
    }
    epoll_event events[kEvents];
    while (!stop.load(std::memory_order_acquire)) {
      const int ready = ::epoll_wait(epoll_.get(), events, kEvents, wait_ms());
      if (ready < 0 && errno != EINTR) std::this_thread::sleep_for(kAcceptPause);
      for (int i = 0; i < ready; ++i) {
        void* tag = events[i].data.ptr;
        if (tag == &listener_) {
          accept_some();
        } else if (tag == &shared_->wake) {
          take_returned();
        } else {
          readable(static_cast<Connection*>(tag));
        }
      }
      expire();
      ended_.clear();
    }
  }

 private:
  bool watch(int fd, void* tag) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = tag;
    return ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) == 0;
  }

  // Until the nearest deadline of a waiting connection, at most one poll interval.
  int wait_ms() const {
    auto until = Clock::now() + kAcceptPoll;
    for (const auto& [_, connection] : owned_) until = std::min(until, deadline(*connection));
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    return static_cast<int>(std::max<long long>(left, 0));
  }
  static Clock::time_point deadline(const Connection& c) {
    return c.phase == Connection::Phase::Waiting ? std::min(c.read_deadline, c.head_deadline) : c.read_deadline;
  }

  void accept_some() {
    for (int n = 0; n < kAcceptBurst; ++n) {
      sockaddr_in peer{};
      socklen_t peer_length = sizeof peer;
      const int fd =
          ::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &peer_length, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) std::this_thread::sleep_for(kAcceptPause);
        return;
      }
      arrive(fd, peer.sin_addr.s_addr);
    }
  }

  void arrive(int fd, std::uint32_t address) {
    // Small answers go out at once; the writes that belong together say so with MSG_MORE.
    const int on = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto connection = std::make_shared<Connection>();
    connection->fd = fd;
    connection->address = address;
    const auto now = Clock::now();
    connection->waiting_since = now;
    connection->head_deadline = now + shared_->limits.head_deadline;
    connection->read_deadline = now + shared_->limits.read_timeout;
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->stopping) {
        ::close(fd);
        return;
      }
      connection->listed = shared_->connections.insert(shared_->connections.end(), connection);
      shared_->live.fetch_add(1, std::memory_order_acq_rel);
    }
    make_room();
    own(connection);
    if (!watch(fd, connection.get())) return end(*connection);
    connection->registered = true;
  }

  void own(const std::shared_ptr<Connection>& connection) {
    if (connection->phase == Connection::Phase::Waiting) ++waiting_;
    owned_.emplace(connection.get(), connection);
  }

  // Makes room for one more waiting connection by closing the oldest one
  // still waiting for its head: a client that sends its request at once is
  // then never kept out by connections that send nothing.
  void make_room() {
    if (waiting_ < std::max<std::size_t>(shared_->limits.max_arriving, 1)) return;
    Connection* oldest = nullptr;
    for (const auto& [key, connection] : owned_) {
      if (connection->phase != Connection::Phase::Waiting) continue;
      if (!oldest || connection->waiting_since < oldest->waiting_since) oldest = key;
    }
    if (oldest) end(*oldest);
  }

  // Closes a connection of this thread's without a response.
  void end(Connection& connection) {
    const auto it = owned_.find(&connection);
    if (it == owned_.end()) return;
    if (connection.phase == Connection::Phase::Waiting) --waiting_;
    ended_.push_back(it->second);  // kept until the events of this round are through
    owned_.erase(it);
    shared_->close(connection);
  }

  // Gives up ownership before the connection goes to the pool.
  std::shared_ptr<Connection> release(Connection& connection) {
    const auto it = owned_.find(&connection);
    auto held = it->second;
    owned_.erase(it);
    --waiting_;
    if (connection.registered) {
      (void)::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, connection.fd, nullptr);
      connection.registered = false;
    }
    return held;
  }

  void readable(Connection* connection) {
    if (!owned_.contains(connection) || connection->fd < 0) return;
    if (connection->phase == Connection::Phase::Draining) return drain(*connection);
    while (connection->buffer.size() <= kMaxHeadBytes) {
      const std::size_t before = connection->buffer.size();
      const std::size_t want = std::min(kReadBytes, kMaxHeadBytes + 1 - before);
      connection->buffer.resize(before + want);
      const ssize_t got = ::recv(connection->fd, connection->buffer.data() + before, want, MSG_DONTWAIT);
      connection->buffer.resize(before + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      // An error or a hang-up before the head ended: no response.
      if (got <= 0) return end(*connection);
      connection->read_deadline = Clock::now() + shared_->limits.read_timeout;
      if (head_whole(*connection)) return;
    }
    hand_over(*connection, 0);  // too large: 431
  }

  // Hands the connection over when its buffer holds a whole head.
  bool head_whole(Connection& connection) {
    const auto blank = connection.buffer.find("\r\n\r\n", connection.searched);
    if (blank == std::string::npos) {
      connection.searched = connection.buffer.size() >= 3 ? connection.buffer.size() - 3 : 0;
      return false;
    }
    hand_over(connection, blank + 4);
    return true;
  }

  void drain(Connection& connection) {
    char sink[4096];
    while (connection.drained < kDrainBytes) {
      const ssize_t got =
          ::recv(connection.fd, sink, std::min(sizeof sink, kDrainBytes - connection.drained), MSG_DONTWAIT);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (got <= 0) break;
      connection.drained += static_cast<std::size_t>(got);
    }
    end(connection);
  }

  // The head is whole (or too large, `head_end` 0): the request takes a slot
  // and goes to the pool, or is closed without a response when every slot or
  // its address's share is taken. A head the server cannot read is answered
  // without a slot, as is one the admission check refuses.
  void hand_over(Connection& connection, std::size_t head_end) {
    Job job;
    job.head_end = head_end;
    if (head_end == 0 || head_end > kMaxHeadBytes) {
      job.refusal = Response::text(431, "Request Header Fields Too Large");
    } else if (auto request = parse_head(std::string_view(connection.buffer).substr(0, head_end))) {
      job.keep_alive = keep_alive_asked(*request);
      job.request = std::move(request);
    } else {
      job.refusal = Response::text(400, "Bad Request");
    }
    const bool needs_slot = job.request && (!shared_->limits.admits || shared_->limits.admits(*job.request));
    job.connection = release(connection);
    ended_.push_back(job.connection);
    connection.phase = Connection::Phase::Answering;
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopping) {
      shared_->close_locked(connection);
    } else if (needs_slot && !shared_->take_slot_locked(connection)) {
      shared_->wait_for_slot_locked(std::move(job));
    } else {
      shared_->submit_locked(std::move(job));
    }
  }

  void take_returned() {
    std::uint64_t count = 0;
    (void)!::read(shared_->wake.get(), &count, sizeof count);
    std::vector<std::shared_ptr<Connection>> back;
    {
      std::lock_guard lock(shared_->mutex);
      back.swap(shared_->returned);
    }
    for (auto& connection : back) {
      if (connection->fd < 0) continue;
      if (connection->phase == Connection::Phase::Waiting) make_room();
      own(connection);
      // A request sent right behind the last one is already here.
      if (connection->phase == Connection::Phase::Waiting && head_whole(*connection)) continue;
      if (!watch(connection->fd, connection.get())) {
        end(*connection);
        continue;
      }
      connection->registered = true;
    }
  }

  // Closes, without a response, every connection whose time ran out: silent,
  // a head still arriving at its deadline, idle between requests, or
  // draining for longer than the drain allows.
  void expire() {
    const auto now = Clock::now();
    {
      std::lock_guard lock(shared_->mutex);
      shared_->expire_waiting_locked(now);
    }
    std::vector<Connection*> late;
    for (const auto& [key, connection] : owned_) {
      if (deadline(*connection) <= now) late.push_back(key);
    }
    for (Connection* connection : late) end(*connection);
  }

  util::UniqueFd listener_;
  util::UniqueFd epoll_;
  std::shared_ptr<Shared> shared_;
  std::unordered_map<Connection*, std::shared_ptr<Connection>> owned_;
  std::size_t waiting_ = 0;  // of owned_, those waiting for a head
  std::vector<std::shared_ptr<Connection>> ended_;
};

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
  running->shared->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  util::UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
  if (!running->shared->wake || !epoll) return std::unexpected(last_os_error());
  try {
    auto loop = std::make_shared<EventLoop>(std::move(listener), std::move(epoll), running->shared);
    running->thread = std::thread([loop, stop = running->stop] {
      try {
        loop->run(*stop);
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
